import unittest

import office
from scrivela import fields, undo

# Below this version ".uno:TextFormField" ignores its arguments, so Word
# fields can only be made through the API, and Writer rebuilds such a field
# as a broken one on undo and redo.
WORD_FIELD_COMMAND_VERSION = (7, 5)
INSERT = "Scrivela: Insert Citation"

OFFICE = None


def setUpModule():
    global OFFICE
    OFFICE = office.Office()


def tearDownModule():
    OFFICE.stop()


def insert_citation(document, label="(Doe 2020)"):
    text = document.getText()
    cursor = text.createTextCursorByRange(text.getEnd())
    text.insertString(cursor, label, False)
    cursor.goLeft(len(label), True)
    mark = document.createInstance("com.sun.star.text.ReferenceMark")
    mark.setName(fields.mark_name(fields.citation([{"id": "W", "csl": {}}], label)))
    text.insertTextContent(cursor, mark, True)
    return mark


def insert_word_field(document, code):
    text = document.getText()
    cursor = text.createTextCursorByRange(text.getEnd())
    mark = document.createInstance("com.sun.star.text.Fieldmark")
    text.insertTextContent(cursor, mark, False)
    mark.setFieldType(fields.WORD_FIELD_TYPE)
    if code is not None:
        mark.getParameters().insertByName(fields.WORD_CODE_PARAMETER, code)
    return mark


def dispatch(document, command, *arguments):
    helper = OFFICE.create("com.sun.star.frame.DispatchHelper")
    frame = document.getCurrentController().getFrame()
    return helper.executeDispatch(frame, command, "", 0, tuple(arguments))


class UndoSteps(unittest.TestCase):
    def setUp(self):
        self.document = OFFICE.new_document()
        self.addCleanup(self.document.close, True)
        self.manager = self.document.getUndoManager()
        text = self.document.getText()
        text.insertString(text.getEnd(), "Before. ", False)

    def marks(self):
        return len(self.document.getReferenceMarks().getElementNames())

    def record(self):
        return undo.listener_of(self.document, self.manager)

    def test_insert_is_one_step_undone_and_redone(self):
        titles = self.manager.getAllUndoActionTitles()
        answer = undo.step(self.document, "Insert Citation", lambda: insert_citation(self.document) and "done")
        self.assertEqual(answer, "done")
        self.assertEqual(self.manager.getAllUndoActionTitles(), (INSERT,) + titles)
        self.assertEqual(self.marks(), 1)
        self.assertEqual([step.title for step in self.record().done], [INSERT])

        self.manager.undo()
        self.assertEqual(self.marks(), 0)
        self.assertEqual(self.manager.getAllUndoActionTitles(), titles)
        self.assertEqual(self.record().done, [])
        self.assertEqual([step.title for step in self.record().undone], [INSERT])

        self.manager.redo()
        self.assertEqual(self.marks(), 1)
        self.assertEqual(self.document.getText().getString(), "Before. (Doe 2020)")
        self.assertEqual([step.title for step in self.record().done], [INSERT])

    def test_failure_leaves_the_context_and_reaches_the_caller(self):
        def failing():
            insert_citation(self.document)
            raise ValueError("refused")
        with self.assertRaises(ValueError):
            undo.step(self.document, "Insert Citation", failing)
        self.assertEqual(self.manager.getCurrentUndoActionTitle(), INSERT)
        self.manager.undo()  # refused while a context is open
        self.assertEqual(self.marks(), 0)

    def test_step_that_changes_nothing(self):
        undo.step(self.document, "Insert Citation", lambda: insert_citation(self.document))
        titles = self.manager.getAllUndoActionTitles()
        self.assertEqual(undo.step(self.document, "Insert Citation", lambda: 7), 7)
        undo.step(self.document, "Refresh Citations", lambda: None)
        self.assertEqual(self.manager.getAllUndoActionTitles(), titles)
        self.assertEqual(len(self.record().done), 1)

    def test_record_keeps_200_steps_and_forgets_redo_on_a_new_step(self):
        text = self.document.getText()
        for number in range(undo.RECORD_LIMIT + 1):
            undo.step(self.document, "Refresh Citations",
                      lambda: text.insertString(text.getEnd(), str(number % 10), False))
        record = self.record()
        self.assertEqual(len(record.done), undo.RECORD_LIMIT)
        self.manager.undo()
        self.assertEqual(len(record.done), undo.RECORD_LIMIT - 1)
        self.assertEqual(len(record.undone), 1)
        undo.step(self.document, "Insert Citation", lambda: insert_citation(self.document))
        self.assertEqual(record.undone, [])
        self.assertEqual(record.done[-1].title, INSERT)

    def test_clearing_and_resetting_empty_the_record(self):
        for reset in (self.manager.clear, self.manager.reset):
            with self.subTest(reset.__name__ if hasattr(reset, "__name__") else str(reset)):
                undo.step(self.document, "Insert Citation", lambda: insert_citation(self.document))
                undo.step(self.document, "Insert Citation", lambda: insert_citation(self.document))
                self.manager.undo()
                record = self.record()
                self.assertEqual((len(record.done), len(record.undone)), (1, 1))
                reset()
                self.assertEqual((record.done, record.undone), ([], []))
        undo.step(self.document, "Insert Citation", lambda: insert_citation(self.document))
        self.manager.undo()
        self.manager.clearRedo()
        self.assertEqual(self.record().undone, [])

    def test_undo_of_another_title_is_left_alone(self):
        undo.step(self.document, "Insert Citation", lambda: insert_citation(self.document))
        text = self.document.getText()
        self.manager.enterUndoContext("Typing")
        text.insertString(text.getEnd(), "typed", False)
        self.manager.leaveUndoContext()
        self.manager.undo()
        self.assertEqual([step.title for step in self.record().done], [INSERT])
        self.assertEqual(self.record().undone, [])


class FieldCodes(unittest.TestCase):
    def setUp(self):
        self.document = OFFICE.new_document()
        self.addCleanup(self.document.close, True)

    def test_codes_put_back_only_when_the_count_matches(self):
        insert_word_field(self.document, "ADDIN A")
        insert_word_field(self.document, None)
        insert_word_field(self.document, "ADDIN C")
        self.assertEqual(undo.field_codes(self.document), ["ADDIN A", None, "ADDIN C"])
        self.assertFalse(undo.restore_field_codes(self.document, ["X", "Y"]))
        self.assertEqual(undo.field_codes(self.document), ["ADDIN A", None, "ADDIN C"])
        self.assertTrue(undo.restore_field_codes(self.document, [None, "ADDIN B", "ADDIN C2"]))
        self.assertEqual(undo.field_codes(self.document), ["ADDIN A", "ADDIN B", "ADDIN C2"])

    def test_other_fieldmarks_are_not_word_fields(self):
        text = self.document.getText()
        mark = self.document.createInstance("com.sun.star.text.Fieldmark")
        text.insertTextContent(text.getEnd(), mark, False)
        mark.setFieldType("vnd.oasis.opendocument.field.FORMTEXT")
        insert_word_field(self.document, "ADDIN A")
        self.assertEqual(undo.field_codes(self.document), ["ADDIN A"])

    def test_word_field_codes_over_undo_and_redo(self):
        if OFFICE.version() < WORD_FIELD_COMMAND_VERSION:
            self.skipTest("LibreOffice %s ignores the arguments of .uno:TextFormField, so Word fields are "
                          "made through the API, which Writer rebuilds as broken fields on undo and redo"
                          % ".".join(map(str, OFFICE.version())))
        insert_word_field(self.document, "ADDIN OLD")

        def insert():
            dispatch(self.document, ".uno:TextFormField",
                     office.value("FieldType", fields.WORD_FIELD_TYPE),
                     office.value("FieldCommand", "ADDIN NEW"),
                     office.value("FieldResult", "(New)"))
            first = undo.field_codes(self.document)
            undo.restore_field_codes(self.document, ["ADDIN CHANGED"] + first[1:])

        undo.step(self.document, "Insert Citation", insert)
        after = undo.field_codes(self.document)
        self.assertEqual(len(after), 2)
        self.document.getUndoManager().undo()
        self.assertEqual(undo.field_codes(self.document), ["ADDIN OLD"])
        self.document.getUndoManager().redo()
        self.assertEqual(undo.field_codes(self.document), after)


if __name__ == "__main__":
    unittest.main()
