"""Each command as one undo step, with Word fields' codes kept right.

Writer's undo and redo bring back a Word field and its text but not its
code, since a fieldmark's parameters are not part of its undo. So every
step records the codes before and after it, and a listener on the undo
manager puts them back when the step is undone or redone.
"""

import collections

import unohelper
from com.sun.star.document import XUndoManagerListener

from scrivela import fields

TITLE_PREFIX = "Scrivela: "
RECORD_LIMIT = 200

Step = collections.namedtuple("Step", "title before after")


def document_key(document):
    try:
        key = document.RuntimeUID
        if key:
            return key
    except Exception:
        pass
    return id(document)


def _word_fieldmarks(document):
    marks = []
    enumeration = document.getTextFields().createEnumeration()
    while enumeration.hasMoreElements():
        field = enumeration.nextElement()
        if (field.supportsService("com.sun.star.text.Fieldmark")
                and field.getFieldType() == fields.WORD_FIELD_TYPE):
            marks.append(field)
    return marks


def field_codes(document):
    """The code of every Word fieldmark in text-field order; None for one without."""
    codes = []
    for mark in _word_fieldmarks(document):
        parameters = mark.getParameters()
        has_code = parameters.hasByName(fields.WORD_CODE_PARAMETER)
        codes.append(parameters.getByName(fields.WORD_CODE_PARAMETER) if has_code else None)
    return codes


def restore_field_codes(document, codes):
    """Puts the codes back, position by position, when the document has
    exactly as many Word fieldmarks as there are codes."""
    marks = _word_fieldmarks(document)
    if len(marks) != len(codes):
        return False
    for mark, code in zip(marks, codes):
        if code is None:
            continue
        parameters = mark.getParameters()
        if not parameters.hasByName(fields.WORD_CODE_PARAMETER):
            parameters.insertByName(fields.WORD_CODE_PARAMETER, code)
        elif parameters.getByName(fields.WORD_CODE_PARAMETER) != code:
            parameters.replaceByName(fields.WORD_CODE_PARAMETER, code)
    return True


def _drop_selection(document):
    # Writer selects what an undo changed, for a restyle every note and the
    # whole bibliography.
    cursor = document.getCurrentController().getViewCursor()
    if not cursor.isCollapsed():
        cursor.collapseToStart()


class Listener(unohelper.Base, XUndoManagerListener):
    """The undo record of one document and its bookkeeping."""

    def __init__(self, document, key):
        self.document = document
        self.key = key
        self.done = []
        self.undone = []
        # The title of the last outermost context left with actions in it.
        self.left = None

    def record(self, step):
        self.done.append(step)
        del self.done[:-RECORD_LIMIT]
        self.undone.clear()

    def _move(self, source, target, codes_of, title):
        if not source or source[-1].title != title:
            return
        step = source.pop()
        target.append(step)
        try:
            restore_field_codes(self.document, codes_of(step))
            _drop_selection(self.document)
        except Exception:
            pass

    def actionUndone(self, event):
        self._move(self.done, self.undone, lambda step: step.before, event.UndoActionTitle)

    def actionRedone(self, event):
        self._move(self.undone, self.done, lambda step: step.after, event.UndoActionTitle)

    def redoActionsCleared(self, event):
        self.undone.clear()

    def allActionsCleared(self, event):
        self.done.clear()
        self.undone.clear()

    def resetAll(self, event):
        self.allActionsCleared(event)

    def disposing(self, event):
        if _listeners.get(self.key) is self:
            del _listeners[self.key]

    def undoActionAdded(self, event):
        pass

    def enteredContext(self, event):
        pass

    def enteredHiddenContext(self, event):
        pass

    def leftContext(self, event):
        if event.UndoContextDepth == 0:
            self.left = event.UndoActionTitle

    def leftHiddenContext(self, event):
        pass

    def cancelledContext(self, event):
        pass


# One listener per document, for as long as its undo manager lives.
_listeners = {}


def listener_of(document, manager):
    key = document_key(document)
    listener = _listeners.get(key)
    if listener is None:
        listener = Listener(document, key)
        manager.addUndoManagerListener(listener)
        _listeners[key] = listener
    return listener


def step(document, title, command):
    """Runs `command` as one undo step titled "Scrivela: " + title and
    answers what it answers; without an undo manager it simply runs."""
    full_title = TITLE_PREFIX + title
    try:
        manager = document.getUndoManager()
        listener = listener_of(document, manager)
        before = field_codes(document)
        titles = manager.getAllUndoActionTitles()
    except Exception:
        return command()
    listener.left = None
    manager.enterUndoContext(full_title)
    try:
        answer = command()
    finally:
        manager.leaveUndoContext()
    try:
        now = manager.getAllUndoActionTitles()
        # A step that changed nothing leaves no action; recording it would
        # pair it with a later undo of another step of the same title. Once
        # the manager holds its most steps, a new step of the same title as
        # all the others leaves the list of titles as it was, so the context
        # left with actions in it counts too.
        changed = now != titles or listener.left == full_title
        if now and now[0] == full_title and changed:
            listener.record(Step(full_title, before, field_codes(document)))
    except Exception:
        pass
    return answer
