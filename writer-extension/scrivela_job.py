"""The component LibreOffice calls: the Scrivela menu's commands, the
document events, the works and style dialogs and the message boxes.

Everything runs on the office's own thread; the dialogs are modal.
"""

import collections

import uno
import unohelper
from com.sun.star.awt import XActionListener, XItemListener, XTextListener
from com.sun.star.awt.MessageBoxType import INFOBOX, QUERYBOX
from com.sun.star.task import XJob, XJobExecutor

from scrivela import context_menu, document, fields, service, undo, words

IMPLEMENTATION = "org.kestrovane.scrivela.Job"
SERVICES = ("com.sun.star.task.Job",)
TITLE = "Scrivela"
CHOOSE_FIRST = "Choose a work in the list first."
TEXT_DOCUMENT = "com.sun.star.text.TextDocument"
SAVE_EVENTS = ("OnSaveDone", "OnSaveAsDone")

# Message boxes' buttons (com.sun.star.awt.MessageBoxButtons) and answer
# (MessageBoxResults).
BUTTONS_OK = 1
BUTTONS_YES_NO = 3
YES = 2
# Push-button types of a dialog's buttons and what execute answers.
PUSH_OK = 1
PUSH_CANCEL = 2
DIALOG_OK = 1
# Only the position of a window is set (com.sun.star.awt.PosSize.POS).
POSITION = 3

WORKS_WIDTH, WORKS_HEIGHT = 380, 232
STYLE_WIDTH, STYLE_HEIGHT = 220, 150

Choice = collections.namedtuple("Choice", "works locator label prefix suffix")
NO_CHOICE = Choice([], None, fields.DEFAULT_LABEL, "", "")

# For each document key, the missing works the person was last told about.
_told = {}


def _tidy(action):
    try:
        action()
    except Exception:
        pass


# --- message boxes --------------------------------------------------------

def _window(text_document):
    return text_document.getCurrentController().getFrame().getContainerWindow()


def _box(text_document, kind, buttons, text):
    """The box's answer, or None where nobody could answer it: a hidden
    document has nobody to answer, and a box would wait for ever."""
    try:
        window = _window(text_document)
        if not window.isVisible():
            return None
        box = window.getToolkit().createMessageBox(window, kind, buttons, TITLE, text)
        try:
            return box.execute()
        finally:
            _tidy(box.dispose)
    except Exception:
        return None


def message(text_document, text):
    _box(text_document, INFOBOX, BUTTONS_OK, text)


def ask(text_document, text):
    """Yes or No; where nobody can answer, "yes", which keeps what the person wrote."""
    answer = _box(text_document, QUERYBOX, BUTTONS_YES_NO, text)
    return answer is None or answer == YES


# --- dialogs --------------------------------------------------------------

class _Listener(unohelper.Base, XActionListener, XTextListener, XItemListener):
    def __init__(self, call):
        self.call = call

    def actionPerformed(self, event):
        self.call()

    def textChanged(self, event):
        self.call()

    def itemStateChanged(self, event):
        self.call()

    def disposing(self, event):
        pass


def make_dialog(context, title, width, height, controls):
    """A dialog from a table of (name, kind, (x, y, width, height), settings)."""
    manager = context.ServiceManager
    model = manager.createInstanceWithContext("com.sun.star.awt.UnoControlDialogModel", context)
    model.Title = title
    model.Width = width
    model.Height = height
    for name, kind, (x, y, w, h), settings in controls:
        control = model.createInstance("com.sun.star.awt.UnoControl" + kind + "Model")
        control.PositionX = x
        control.PositionY = y
        control.Width = w
        control.Height = h
        for key, value in settings.items():
            setattr(control, key, value)
        model.insertByName(name, control)
    dialog = manager.createInstanceWithContext("com.sun.star.awt.UnoControlDialog", context)
    dialog.setModel(model)
    return dialog


def select_rows(listbox_model, positions):
    """Selects rows through the model, so that a dialog opens with them."""
    uno.invoke(listbox_model, "setPropertyValue",
               ("SelectedItems", uno.Any("[]short", tuple(sorted(positions)))))


def show_dialog(context, dialog, text_document, answer):
    """Runs the dialog centred over the document's window and gives what it
    executed with to `answer`, which reads the dialog before it goes: it is
    disposed whatever happens."""
    try:
        toolkit = context.ServiceManager.createInstanceWithContext("com.sun.star.awt.Toolkit", context)
        parent = None
        try:
            parent = _window(text_document)
        except Exception:
            parent = None
        dialog.createPeer(toolkit, parent)
        if parent is not None:
            outer = parent.getPosSize()
            inner = dialog.getPosSize()
            dialog.setPosSize(outer.X + max(outer.Width - inner.Width, 0) // 2,
                              outer.Y + max(outer.Height - inner.Height, 0) // 2, 0, 0, POSITION)
        return answer(dialog.execute())
    finally:
        _tidy(dialog.dispose)


def works_controls(editing, locator, label, prefix, suffix):
    label_names = [name for name, _ in fields.LOCATOR_LABELS]
    return [
        ("label", "FixedText", (8, 8, 364, 10),
         {"Label": "Search your Scrivela library by author, year, title or journal"}),
        ("query", "Edit", (8, 20, 300, 14), {}),
        ("search", "Button", (312, 20, 60, 14), {"Label": "Search"}),
        ("list", "ListBox", (8, 40, 364, 118), {"MultiSelection": True}),
        ("pagekind", "ListBox", (8, 164, 70, 14),
         {"Dropdown": True, "LineCount": 10, "StringItemList": tuple(shown for _, shown in fields.LOCATOR_LABELS)}),
        ("page", "Edit", (82, 164, 60, 14), {"Text": locator or ""}),
        ("pagelabel", "FixedText", (148, 166, 160, 10), {"Label": words.locator_hint()}),
        ("prefix", "Edit", (8, 182, 70, 14), {"Text": prefix or ""}),
        ("suffix", "Edit", (82, 182, 70, 14), {"Text": suffix or ""}),
        ("affixlabel", "FixedText", (158, 184, 214, 10), {"Label": words.affix_hint()}),
        ("note", "FixedText", (8, 200, 364, 10), {"Label": ""}),
        ("ok", "Button", (256, 212, 56, 14), {"Label": "Update" if editing else "Insert", "DefaultButton": True}),
        ("cancel", "Button", (316, 212, 56, 14), {"Label": "Cancel", "PushButtonType": PUSH_CANCEL}),
    ], (label_names.index(label) if label in label_names else 0)


class WorksDialog:
    """The works dialog, for a new citation or, with `shown` ids, for
    editing one."""

    def __init__(self, context, client, editing=False, shown=(), locator="", label=fields.DEFAULT_LABEL,
                 prefix="", suffix=""):
        self.context = context
        self.client = client
        self.editing = editing
        self.shown = list(shown)
        self.works = client.works("")
        controls, kind = works_controls(editing, locator, label, prefix, suffix)
        self.dialog = make_dialog(context, "Edit Citation" if editing else "Insert Citation",
                                  WORKS_WIDTH, WORKS_HEIGHT, controls)
        self.model = self.dialog.getModel()
        select_rows(self.model.getByName("pagekind"), [kind])
        self._show_works(set(self.shown) if editing else set())
        self._note(words.works_listed(len(self.works), editing))
        self.update_boxes()
        self.control("query").addTextListener(_Listener(self.relist))
        self.control("search").addActionListener(_Listener(self.relist))
        self.control("list").addItemListener(_Listener(self.update_boxes))
        self.control("ok").addActionListener(_Listener(self.choose))
        self.chosen = False

    def control(self, name):
        return self.dialog.getControl(name)

    def _note(self, text):
        self.model.getByName("note").Label = text

    def _show_works(self, selected):
        listing = self.model.getByName("list")
        listing.StringItemList = tuple(words.row(work) for work in self.works)
        select_rows(listing, [n for n, work in enumerate(self.works) if work.get("id") in selected])

    def selected_ids(self):
        positions = sorted(self.control("list").getSelectedItemsPos())
        return [self.works[position]["id"] for position in positions if position < len(self.works)]

    def relist(self):
        selected = set(self.selected_ids())
        text = self.control("query").getText()
        try:
            found = self.client.works(text)
        except service.Unavailable as failure:
            self._note(failure.message)
            return
        self.works = found
        self._show_works(selected)
        self._note(words.works_listed(len(found), self.editing) if found or not text else words.no_match(text))
        self.update_boxes()

    def update_boxes(self):
        several = len(self.control("list").getSelectedItemsPos()) > 1
        for name in ("pagekind", "page", "prefix", "suffix"):
            self.model.getByName(name).Enabled = not several
        self.model.getByName("pagelabel").Label = words.locator_hint(several)
        self.model.getByName("affixlabel").Label = words.affix_hint(several)

    def choose(self):
        if not self.editing and not self.selected_ids():
            self._note(CHOOSE_FIRST)
            return
        self.chosen = True
        self.dialog.endDialog(DIALOG_OK)

    def choice(self):
        """What the dialog answers once it has closed."""
        if not self.chosen:
            return NO_CHOICE
        selected = self.selected_ids()
        if self.editing:
            listed = {work.get("id") for work in self.works}
            kept = [work_id for work_id in self.shown if work_id not in listed]
            selected = kept + [work_id for work_id in selected if work_id not in kept]
        kinds = self.control("pagekind").getSelectedItemsPos()
        label = fields.LOCATOR_LABELS[kinds[0]][0] if kinds else fields.DEFAULT_LABEL
        return Choice(selected, self.control("page").getText().strip() or None, label,
                      self.control("prefix").getText().strip(), self.control("suffix").getText().strip())

    def run(self, text_document):
        try:
            self.control("query").setFocus()
        except Exception:
            pass
        return show_dialog(self.context, self.dialog, text_document, lambda executed: self.choice())


def style_controls(styles, current):
    names = tuple(style.get("name", "") for style in styles)
    return [
        ("label", "FixedText", (8, 8, 204, 10), {"Label": "Use this style for citations and the bibliography:"}),
        ("list", "ListBox", (8, 20, 204, 100), {"StringItemList": names}),
        ("ok", "Button", (96, 128, 56, 14), {"Label": "Use", "PushButtonType": PUSH_OK, "DefaultButton": True}),
        ("cancel", "Button", (156, 128, 56, 14), {"Label": "Cancel", "PushButtonType": PUSH_CANCEL}),
    ], next((n for n, style in enumerate(styles) if style.get("id") == current), 0)


class StyleDialog:
    def __init__(self, context, styles, current):
        self.context = context
        self.styles = list(styles)
        controls, position = style_controls(self.styles, current)
        self.dialog = make_dialog(context, "Citation Style", STYLE_WIDTH, STYLE_HEIGHT, controls)
        self.model = self.dialog.getModel()
        if self.styles:
            select_rows(self.model.getByName("list"), [position])

    def run(self, text_document):
        """The chosen style's id, or None."""
        return show_dialog(self.context, self.dialog, text_document, self._chosen)

    def _chosen(self, executed):
        position = self.dialog.getControl("list").getSelectedItemPos()
        if executed == DIALOG_OK and 0 <= position < len(self.styles):
            return self.styles[position].get("id")
        return None


def choose_works(context, text_document, client, **opening):
    return WorksDialog(context, client, **opening).run(text_document)


def choose_style(context, text_document, styles, current):
    return StyleDialog(context, styles, current).run(text_document)


# --- the commands ---------------------------------------------------------

def tell_missing(text_document, answer):
    """Says which works are missing only when they changed since the person
    was last told."""
    missing = set(answer.get("missing") or [])
    key = undo.document_key(text_document)
    if missing == _told.get(key, set()):
        return
    _told[key] = missing
    sentence = words.missing(len(missing))
    if sentence:
        message(text_document, sentence)


class _Command:
    """One menu command against one document."""

    def __init__(self, context, text_document):
        self.context = context
        self.document = text_document
        self.client = service.Service()
        self.question = lambda citation: ask(text_document, words.keep_edit_question(citation.text))
        self.keeper = None

    def keep_caret(self):
        try:
            view = self.document.getCurrentController().getViewCursor()
            self.keeper = view.getText().createTextCursorByRange(view)
        except Exception:
            self.keeper = None

    def caret_back(self):
        if self.keeper is not None:
            _tidy(lambda: self.document.getCurrentController().select(self.keeper))

    def step(self, title, action):
        return undo.step(self.document, title, action)

    def insert(self):
        citation = document.citation_at(self.document)
        if citation is None:
            choice = choose_works(self.context, self.document, self.client)
            if not choice.works:
                return
            answer = self.step("Insert Citation", lambda: document.insert_citation(
                self.document, self.client, choice.works, None, choice.locator, choice.label, choice.prefix,
                choice.suffix))
            tell_missing(self.document, answer)
            return
        pairs = document.editing_map(self.client, citation)
        prefix, suffix = fields.affixes_of(citation.data)
        choice = choose_works(self.context, self.document, self.client, editing=True,
                              shown=[shown for shown, _ in pairs], locator=fields.locator_of(citation.data),
                              label=fields.label_of(citation.data), prefix=prefix, suffix=suffix)
        if not choice.works:
            return
        answer = self.step("Edit Citation", lambda: document.edit_citation(
            self.document, self.client, citation, choice.works, choice.locator, choice.label, choice.prefix,
            choice.suffix, dict(pairs)))
        tell_missing(self.document, answer)
        self.caret_back()

    def bibliography(self):
        answer = self.step("Insert Bibliography", lambda: document.insert_bibliography(
            self.document, self.client, None, self.question))
        if answer.get("existing"):
            message(self.document, words.bibliography_exists())
            self.caret_back()
        tell_missing(self.document, answer)

    def refresh(self):
        answer = self.step("Refresh Citations", lambda: document.refresh(self.document, self.client, None,
                                                                         self.question))
        self.caret_back()
        missing = answer.get("missing") or []
        message(self.document, (words.refreshed(answer) + "\n\n" + words.missing(len(missing))).strip())
        _told[undo.document_key(self.document)] = set(missing)

    def style(self):
        chosen = choose_style(self.context, self.document, self.client.styles(), document.style(self.document))
        if not chosen:
            return

        def restyle():
            document.set_style(self.document, chosen)
            return document.refresh(self.document, self.client, None, self.question)

        answer = self.step("Citation Style", restyle)
        tell_missing(self.document, answer)
        self.caret_back()

    def addmissing(self):
        message(self.document, words.added(document.add_missing(self.document, self.client)))
        self.step("Refresh Citations", lambda: document.refresh(self.document, self.client, None, self.question))
        self.caret_back()


COMMANDS = ("insert", "bibliography", "refresh", "style", "addmissing")


def _text_document(component):
    try:
        return component is not None and component.supportsService(TEXT_DOCUMENT)
    except Exception:
        return False


def run_command(context, name):
    """A menu command against the current document; any other text does nothing."""
    if name not in COMMANDS:
        return
    desktop = context.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", context)
    text_document = desktop.getCurrentComponent()
    if not _text_document(text_document):
        return
    command = _Command(context, text_document)
    # A document opened before the extension was installed had no view event.
    _tidy(lambda: context_menu.register(text_document))
    undo.step(text_document, "Citations as Word fields", lambda: document.to_word_fields(text_document))
    command.keep_caret()
    try:
        getattr(command, name)()
    except (service.Unavailable, document.NotInLibrary) as failure:
        message(text_document, failure.message)
    except ValueError as failure:
        # An answer that is not JSON, or lacks what it must hold.
        message(text_document, str(failure))


def handle_event(arguments):
    environment = {}
    for argument in arguments:
        if argument.Name == "Environment":
            environment = {entry.Name: entry.Value for entry in argument.Value}
    text_document = environment.get("Model")
    if not _text_document(text_document):
        return
    event = environment.get("EventName")
    if event == "OnViewCreated":
        _tidy(lambda: context_menu.register(text_document))
    elif event in SAVE_EVENTS:
        def turn():
            turned = undo.step(text_document, "Citations as Word fields",
                               lambda: document.to_word_fields(text_document))
            if turned["citations"] or turned["bibliography"]:
                # Storing again raises another save event, which then finds
                # nothing to turn.
                text_document.store()
                message(text_document, words.turned_into_fields())
        _tidy(turn)


class Job(unohelper.Base, XJobExecutor, XJob):
    def __init__(self, context):
        self.context = context

    def trigger(self, command):
        run_command(self.context, command)

    def execute(self, arguments):
        _tidy(lambda: handle_event(arguments))
        return ()


g_ImplementationHelper = unohelper.ImplementationHelper()
g_ImplementationHelper.addImplementation(Job, IMPLEMENTATION, SERVICES)
