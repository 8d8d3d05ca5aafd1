""""Edit Citation…" on a document's right-click menu over a citation.

In a .docx Writer refuses typing inside a Word field and only says the
content is write-protected; Insert Citation with the cursor in a citation
is the way to change it, which this item offers where the person looks.
"""

import unohelper
from com.sun.star.ui import XContextMenuInterceptor
from com.sun.star.ui.ContextMenuInterceptorAction import EXECUTE_MODIFIED, IGNORED

from scrivela import document, undo

EDIT_TEXT = "Edit Citation\u2026"
EDIT_URL = "service:org.kestrovane.scrivela.Job?insert"
LINE = 0


def _first_range(selection):
    if selection is None:
        return None
    if hasattr(selection, "getCount") and hasattr(selection, "getByIndex"):
        if selection.getCount() < 1:
            return None
        selection = selection.getByIndex(0)
    return selection if hasattr(selection, "getStart") else None


class Interceptor(unohelper.Base, XContextMenuInterceptor):
    def __init__(self, text_document):
        self.document = text_document

    def notifyContextMenuExecute(self, event):
        try:
            where = _first_range(event.Selection.getSelection())
            if where is None or document.citation_at(self.document, where) is None:
                return IGNORED
            menu = event.ActionTriggerContainer
            item = menu.createInstance("com.sun.star.ui.ActionTrigger")
            item.setPropertyValue("Text", EDIT_TEXT)
            item.setPropertyValue("CommandURL", EDIT_URL)
            separator = menu.createInstance("com.sun.star.ui.ActionTriggerSeparator")
            separator.setPropertyValue("SeparatorType", LINE)
            menu.insertByIndex(0, item)
            menu.insertByIndex(1, separator)
            return EXECUTE_MODIFIED
        except Exception:
            return IGNORED


# One interceptor per document, for as long as the office runs.
_registry = {}


def register(text_document):
    """The document's interceptor, registered with its controller the first time."""
    key = undo.document_key(text_document)
    interceptor = _registry.get(key)
    if interceptor is None:
        interceptor = Interceptor(text_document)
        text_document.getCurrentController().registerContextMenuInterceptor(interceptor)
        _registry[key] = interceptor
    return interceptor
