"""The extension's package and its job in a headless office that has the
package installed, against the real citation service on a temporary
library. Documents are hidden, so message boxes are dropped and questions
count as "keep"."""

import importlib.util
import os
import tempfile
import unittest
import zipfile

import office
from documents import Documents, add_mark, add_paragraph, add_text, fieldmarks
from library_service import LibraryService
from scrivela import context_menu, document, fields, service, undo
from standin import StandIn

import scrivela_job

PACKAGE = os.environ.get("SCRIVELA_WRITER_PACKAGE", "")
SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
IDENTIFIER = "org.kestrovane.scrivela.writer"
JOB_URL = "service:org.kestrovane.scrivela.Job?"
MEMBERS = [
    "Addons.xcu", "Jobs.xcu", "META-INF/manifest.xml", "description-en.txt", "description.xml",
    "pythonpath/scrivela/__init__.py", "pythonpath/scrivela/context_menu.py", "pythonpath/scrivela/document.py",
    "pythonpath/scrivela/fields.py", "pythonpath/scrivela/richtext.py", "pythonpath/scrivela/service.py",
    "pythonpath/scrivela/undo.py", "pythonpath/scrivela/words.py", "scrivela_job.py"]
MENU = [("Insert Citation\u2026", JOB_URL + "insert"), ("Insert Bibliography", JOB_URL + "bibliography"),
        ("Refresh Citations", JOB_URL + "refresh"), ("Citation Style\u2026", JOB_URL + "style"),
        ("Add This Document's References to My Library", JOB_URL + "addmissing")]
ZOTERO_URI = "http://zotero.org/users/7/items/QWERTY12"

OFFICE = None
SERVICE = None
DOCUMENTS = None
WORKS = {}


def setUpModule():
    global OFFICE, SERVICE, DOCUMENTS
    SERVICE = LibraryService("document.bib")
    # The job made inside this process reaches the same service.
    os.environ["SCRIVELA_PORT"] = str(SERVICE.port)
    try:
        OFFICE = office.Office(extension=PACKAGE, identifier=IDENTIFIER,
                               environment={"SCRIVELA_PORT": str(SERVICE.port)})
    except BaseException:
        SERVICE.stop()
        raise
    document.context = OFFICE.context
    DOCUMENTS = Documents(OFFICE)
    for work in service.Service().works():
        WORKS[work["author"]] = work["id"]


def tearDownModule():
    OFFICE.stop()
    SERVICE.stop()


def library_citation(author, formatted=""):
    records, _ = service.Service().items([WORKS[author]])
    return fields.citation([{"id": WORKS[author], "csl": records[WORKS[author]]}], formatted)


def foreign_citation(key, title):
    return {"citationID": "f" + title, "properties": {"formattedCitation": "", "plainCitation": "", "noteIndex": 0},
            "citationItems": [{"id": key, "uris": [key],
                               "itemData": {"type": "book", "title": title, "author": [{"family": title}],
                                            "issued": {"date-parts": [[2001]]}}}]}


class Package(unittest.TestCase):
    def test_archive(self):
        with open(PACKAGE, "rb") as built:
            first = built.read()
        spec = importlib.util.spec_from_file_location("pack", os.path.join(SOURCE, "cmake", "pack.py"))
        pack = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(pack)
        with tempfile.TemporaryDirectory() as folder:
            again = os.path.join(folder, "again.oxt")
            pack.pack(SOURCE, again)
            with open(again, "rb") as packed:
                self.assertEqual(packed.read(), first)
        with zipfile.ZipFile(PACKAGE) as archive:
            self.assertEqual(archive.comment, b"")
            infos = archive.infolist()
            self.assertEqual([info.filename for info in infos], MEMBERS)
            for info in infos:
                with self.subTest(info.filename):
                    self.assertEqual(info.compress_type, zipfile.ZIP_STORED)
                    self.assertEqual(info.date_time, (1980, 1, 1, 0, 0, 0))
                    self.assertEqual((info.external_attr >> 16) & 0o7777, 0o644)
                    with open(os.path.join(SOURCE, info.filename), "rb") as source:
                        self.assertEqual(archive.read(info), source.read())

    def test_listed_by_unopkg(self):
        self.assertEqual(OFFICE.listing.returncode, 0, OFFICE.listing.stderr)
        self.assertIn("Identifier: " + IDENTIFIER, OFFICE.listing.stdout)
        self.assertIn("Version: 0.1.0", OFFICE.listing.stdout)


class InTheOffice(unittest.TestCase):
    def new(self, text=""):
        made = DOCUMENTS.new(text)
        self.addCleanup(made.close, True)
        return made

    def dispatch(self, made, command):
        frame = made.getCurrentController().getFrame()
        # A hidden document is the current one only once its frame is active.
        frame.activate()
        helper = OFFICE.create("com.sun.star.frame.DispatchHelper")
        helper.executeDispatch(frame, JOB_URL + command, "", 0, ())

    def titles(self, made):
        return list(made.getUndoManager().getAllUndoActionTitles())


class MenuCommands(InTheOffice):
    def test_refresh_and_bibliography(self):
        made = self.new("See ")
        add_mark(made, made.getText(), library_citation("Doe", formatted="(Doe)"), "(Doe)")
        self.dispatch(made, "refresh")
        self.assertEqual(made.getText().getString(), "See (Doe, 2020)")
        self.assertEqual(self.titles(made)[0], "Scrivela: Refresh Citations")
        add_paragraph(made.getText())
        made.getCurrentController().getViewCursor().gotoEnd(False)
        self.dispatch(made, "bibliography")
        self.assertEqual(self.titles(made)[0], "Scrivela: Insert Bibliography")
        section = document.bibliography_section(made)
        self.assertEqual(section.getAnchor().getString(),
                         "Doe, J. (2020). A Plain Book about Nature and Cells. Example Press.")

    def test_unknown_command_does_nothing(self):
        made = DOCUMENTS.reload(DOCUMENTS.new("Word "), ".docx", "MS Word 2007 XML")
        self.addCleanup(made.close, True)
        add_mark(made, made.getText(), library_citation("Doe", formatted="(Doe)"), "(Doe)")
        titles = self.titles(made)
        for command in ("nonsense", "", "Refresh", "refresh "):
            with self.subTest(repr(command)):
                self.dispatch(made, command)
                self.assertEqual(self.titles(made), titles)
                self.assertEqual(len(made.getReferenceMarks().getElementNames()), 1)
                self.assertEqual(made.getText().getString(), "Word (Doe)")

    def test_hidden_document_keeps_hand_edits_and_shows_nothing(self):
        made = self.new()
        add_mark(made, made.getText(), library_citation("Doe", formatted="(Doe, 2020)"), "(my own)")
        self.dispatch(made, "refresh")
        (citation,) = document.citations(made)
        self.assertEqual(citation.text, "(my own)")
        self.assertIs(citation.data["properties"]["dontUpdate"], True)

    def test_addmissing_refreshes(self):
        made = self.new()
        data = library_citation("Roe", formatted="(Roe)")
        # Nothing carried: nothing to ask the library about, only the refresh.
        del data["citationItems"][0]["itemData"]
        add_mark(made, made.getText(), data, "(Roe)")
        self.dispatch(made, "addmissing")
        self.assertEqual(made.getText().getString(), "(Roe, 2018)")
        self.assertEqual(self.titles(made)[0], "Scrivela: Refresh Citations")

    def test_addmissing(self):
        made = self.new()
        data = foreign_citation(ZOTERO_URI, "Kept")
        data["citationItems"][0]["itemData"] = dict(library_citation("Müller")["citationItems"][0]["itemData"])
        add_mark(made, made.getText(), data, "(M)")
        self.dispatch(made, "addmissing")
        (citation,) = document.citations(made)
        self.assertEqual(citation.keys, [WORKS["Müller"]])
        self.assertEqual(citation.text, "(Müller, 2019)")
        self.assertEqual(self.titles(made)[0], "Scrivela: Refresh Citations")

    def test_menu_bar(self):
        made = self.new()
        frame = made.getCurrentController().getFrame()
        frame.activate()
        layout = frame.LayoutManager
        bar = layout.getElement("private:resource/menubar/menubar")
        if bar is None:
            layout.createElement("private:resource/menubar/menubar")
            bar = layout.getElement("private:resource/menubar/menubar")
        menu_bar = bar.getPropertyValue("XMenuBar")
        found = None
        for position in range(menu_bar.getItemCount()):
            item = menu_bar.getItemId(position)
            if menu_bar.getItemText(item) == "Scrivela":
                found = menu_bar.getPopupMenu(item)
        self.assertIsNotNone(found)
        items = [(found.getItemText(found.getItemId(n)), found.getCommand(found.getItemId(n)))
                 for n in range(found.getItemCount())]
        self.assertEqual(items, MENU)


class SaveEvents(InTheOffice):
    def test_word_save_turns_marks_into_fields_once(self):
        made = self.new("Begun in Writer ")
        body = made.getText()
        add_mark(made, body, library_citation("Doe", formatted="(Doe, 2020)"), "(Doe, 2020)")
        add_paragraph(body)
        section = made.createInstance("com.sun.star.text.TextSection")
        section.setName(fields.bibliography_name())
        body.insertTextContent(body.getEnd(), section, False)
        document.fill_bibliography(made, section, ["Doe, J. (2020). <i>A Plain Book</i>."])

        url = DOCUMENTS.save_as(made, ".docx", "MS Word 2007 XML")
        self.assertEqual(made.getReferenceMarks().getElementNames(), ())
        self.assertEqual([kind for kind, _ in fieldmarks(made)], [fields.WORD_FIELD_TYPE] * 2)
        self.assertEqual(self.titles(made)[0], "Scrivela: Citations as Word fields")
        self.assertFalse(made.isModified())
        made.store()
        self.assertEqual(len(fieldmarks(made)), 2)

        reopened = DOCUMENTS.load(url)
        self.addCleanup(reopened.close, True)
        self.assertEqual([c.text for c in document.citations(reopened)], ["(Doe, 2020)"])
        self.assertEqual(document.result_range(document.bibliography_section(reopened)).getString(),
                         "Doe, J. (2020). A Plain Book.")

    def test_writer_save_leaves_marks(self):
        made = self.new()
        add_mark(made, made.getText(), library_citation("Doe", formatted="(Doe, 2020)"), "(Doe, 2020)")
        DOCUMENTS.save_as(made, ".odt", "writer8")
        self.assertEqual(len(made.getReferenceMarks().getElementNames()), 1)
        self.assertEqual(fieldmarks(made), [])


class Recorded:
    """What the job, run in this process, says and asks."""

    def __init__(self, test, choices=()):
        self.said = []
        self.choices = list(choices)
        for name, replacement in (("message", self.message), ("choose_works", self.choose_works)):
            original = getattr(scrivela_job, name)
            setattr(scrivela_job, name, replacement)
            test.addCleanup(setattr, scrivela_job, name, original)

    def message(self, text_document, text):
        self.said.append(text)

    def choose_works(self, context, text_document, client, **opening):
        self.opened = opening
        return self.choices.pop(0)


class InThisProcess(InTheOffice):
    """The job made here, over the bridge, as the office would make it."""

    def trigger(self, made, command):
        made.getCurrentController().getFrame().activate()
        scrivela_job.Job(OFFICE.context).trigger(command)

    def test_told_missing_memory(self):
        made = self.new()
        body = made.getText()
        add_mark(made, body, foreign_citation("urn:a", "Alpha"), "(A)")
        add_text(body, " ")
        pick_doe = scrivela_job.Choice([WORKS["Doe"]], None, "page", "", "")
        recorded = Recorded(self, [pick_doe, pick_doe])
        one = "1 cited work is not in your Scrivela library"
        two = "2 cited works are not in your Scrivela library"

        for _ in range(2):
            self.trigger(made, "refresh")
            self.assertEqual(len(recorded.said), 1)
            self.assertTrue(recorded.said.pop().startswith("1 citation refreshed.\n\n" + one))
        made.getCurrentController().getViewCursor().gotoEnd(False)
        self.trigger(made, "insert")
        self.assertEqual(recorded.said, [])
        self.assertEqual(recorded.opened, {})

        add_mark(made, body, foreign_citation("urn:b", "Beta"), "(B)")
        made.getCurrentController().getViewCursor().gotoEnd(False)
        self.trigger(made, "insert")
        self.assertEqual(len(recorded.said), 1)
        self.assertTrue(recorded.said[0].startswith(two), recorded.said)
        self.assertEqual(len(document.citations(made)), 4)

    def test_editing_opens_with_the_citations_details(self):
        made = self.new()
        data = library_citation("Doe")
        data["citationItems"][0].update(locator="12", label="chapter", prefix="see", suffix="too")
        add_mark(made, made.getText(), data, "(x)")
        made.getCurrentController().getViewCursor().gotoStart(False)
        recorded = Recorded(self, [scrivela_job.Choice([WORKS["Roe"]], "3", "page", "", "")])
        self.trigger(made, "insert")
        self.assertEqual(recorded.opened, {"editing": True, "shown": [WORKS["Doe"]], "locator": "12",
                                           "label": "chapter", "prefix": "see", "suffix": "too"})
        (citation,) = document.citations(made)
        self.assertEqual(citation.text, "(Roe, 2018, p. 3)")
        self.assertEqual(citation.data["citationID"], data["citationID"])
        self.assertEqual(made.getUndoManager().getCurrentUndoActionTitle(), "Scrivela: Edit Citation")

    def test_failures_are_told(self):
        made = self.new("Text ")
        add_mark(made, made.getText(), library_citation("Doe", formatted="(old)"), "(old)")
        recorded = Recorded(self, [scrivela_job.Choice(["01ARZ3NDEKTSV4RRFFQ69G5FAV"], None, "page", "", "")])
        made.getCurrentController().getViewCursor().gotoEnd(False)
        self.trigger(made, "insert")
        self.assertEqual(recorded.said, ["Not in your Scrivela library: 01ARZ3NDEKTSV4RRFFQ69G5FAV"])
        down = StandIn()
        down.close()
        os.environ["SCRIVELA_PORT"] = str(down.port)
        self.addCleanup(os.environ.__setitem__, "SCRIVELA_PORT", str(SERVICE.port))
        self.trigger(made, "refresh")
        self.assertEqual(recorded.said[1:], ["Scrivela is not running. Start Scrivela, then try again."])
        self.assertEqual(made.getText().getString(), "Text (old)")

    def test_view_created_registers_the_menu_once(self):
        made = self.new()
        event = [office.value("Environment", (office.value("EventName", "OnViewCreated"),
                                              office.value("Model", made)))]
        job = scrivela_job.Job(OFFICE.context)
        self.assertEqual(job.execute(tuple(event)), ())
        registered = context_menu._registry[undo.document_key(made)]
        job.execute(tuple(event))
        self.trigger(made, "nonsense")
        self.trigger(made, "refresh")
        self.assertIs(context_menu._registry[undo.document_key(made)], registered)

    def test_boxes_for_hidden_documents(self):
        made = self.new()
        scrivela_job.message(made, "Nobody reads this.")
        self.assertTrue(scrivela_job.ask(made, "Keep it?"))


if __name__ == "__main__":
    unittest.main()
