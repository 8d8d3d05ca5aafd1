"""The dialogs, message boxes and right-click menu as a person meets them:
an office with the extension installed shows its windows on a private X
display, and the test types and presses keys there.

The dialogs are made by the job's own classes in this process, over the
bridge, so that the test can read their models while they are open; the
message boxes and the right-click menu come from the installed job.
"""

import functools
import os
import re
import tempfile
import threading
import time
import unittest

import uno  # noqa: F401 (makes the com.sun.star modules importable)
from com.sun.star.accessibility.AccessibleRole import MENU_ITEM, POPUP_MENU, SEPARATOR

import office
from display import Display
from documents import add_mark, add_text
from library_service import LibraryService
from scrivela import document, fields, service, words

import scrivela_job

PACKAGE = os.environ.get("SCRIVELA_WRITER_PACKAGE", "")
SCREENSHOTS = os.environ.get("SCRIVELA_SCREENSHOTS") or tempfile.gettempdir()
JOB_URL = "service:org.kestrovane.scrivela.Job?"
WAIT = 30

# The dialogs' layouts as drawn: name, kind, x, y, width, height, and the settings checked.
WORKS_TABLE = [
    ("label", "FixedText", 8, 8, 364, 10, {"Label": "Search your Scrivela library by author, year, title or journal"}),
    ("query", "Edit", 8, 20, 300, 14, {}),
    ("search", "Button", 312, 20, 60, 14, {"Label": "Search"}),
    ("list", "ListBox", 8, 40, 364, 118, {"MultiSelection": True}),
    ("pagekind", "ListBox", 8, 164, 70, 14, {"Dropdown": True, "LineCount": 10}),
    ("page", "Edit", 82, 164, 60, 14, {}),
    ("pagelabel", "FixedText", 148, 166, 160, 10, {"Label": "for a citation of one work"}),
    ("prefix", "Edit", 8, 182, 70, 14, {}),
    ("suffix", "Edit", 82, 182, 70, 14, {}),
    ("affixlabel", "FixedText", 158, 184, 214, 10, {"Label": "words before and after, for a citation of one work"}),
    ("note", "FixedText", 8, 200, 364, 10, {}),
    ("ok", "Button", 256, 212, 56, 14, {"DefaultButton": True}),
    ("cancel", "Button", 316, 212, 56, 14, {"Label": "Cancel", "PushButtonType": 2}),
]
STYLE_TABLE = [
    ("label", "FixedText", 8, 8, 204, 10, {"Label": "Use this style for citations and the bibliography:"}),
    ("list", "ListBox", 8, 20, 204, 100, {}),
    ("ok", "Button", 96, 128, 56, 14, {"Label": "Use", "PushButtonType": 1, "DefaultButton": True}),
    ("cancel", "Button", 156, 128, 56, 14, {"Label": "Cancel", "PushButtonType": 2}),
]
LABEL_NAMES = tuple(shown for _, shown in fields.LOCATOR_LABELS)

DISPLAY = None
OFFICE = None
SERVICE = None
WORKS = {}


def setUpModule():
    global DISPLAY, OFFICE, SERVICE
    SERVICE = LibraryService("document.bib")
    os.environ["SCRIVELA_PORT"] = str(SERVICE.port)
    try:
        DISPLAY = Display()
        OFFICE = office.Office(extension=PACKAGE, environment={"SCRIVELA_PORT": str(SERVICE.port)},
                               display=DISPLAY.name)
    except BaseException:
        tearDownModule()
        raise
    document.context = OFFICE.context
    for work in service.Service().works():
        WORKS[work["author"]] = work["id"]


def tearDownModule():
    # The office goes before its display.
    for part in (OFFICE, DISPLAY, SERVICE):
        if part is not None:
            try:
                part.stop()
            except Exception as failure:
                print("could not stop %s: %s" % (type(part).__name__, failure))


def keep_screenshot(test):
    """Keeps a picture of the display when the test fails."""
    @functools.wraps(test)
    def run(self, *arguments):
        try:
            return test(self, *arguments)
        except BaseException:
            path = os.path.join(SCREENSHOTS, "%s.png" % self.id())
            try:
                DISPLAY.screenshot(path)
                print("\nscreenshot of the display: " + path)
            except Exception as failure:
                print("\nno screenshot: %s" % failure)
            raise
    return run


class Background:
    """A call that blocks on the office (a modal dialog or box), made on a
    thread of its own."""

    def __init__(self, call):
        self.answer = None
        self.failure = None

        def run():
            try:
                self.answer = call()
            except BaseException as failure:
                self.failure = failure

        self.thread = threading.Thread(target=run, daemon=True)
        self.thread.start()

    def result(self):
        self.thread.join(WAIT)
        if self.thread.is_alive():
            raise AssertionError("the office did not come back within %d seconds" % WAIT)
        if self.failure is not None:
            raise self.failure
        return self.answer


def active_title():
    """The title of the window the office itself takes as active, or None."""
    try:
        window = OFFICE.create("com.sun.star.awt.Toolkit").getActiveTopWindow()
        return window.getAccessibleContext().getAccessibleName() if window is not None else None
    except Exception:
        return None


class OfficeWindow:
    """A window of the office on the display, with the title it shows.

    The office handles the focus it is given on its own time, and keys that
    arrive before it has are lost; so keys wait for the office to say the
    window is active, not only for X to have focused it. Even then a loaded
    office now and then loses a key, so the keys that close a window are
    pressed again while it stays open."""

    def __init__(self, title, id=None):
        self.title = title
        self.id = id or DISPLAY.window(re.escape(title))

    def shown(self):
        return DISPLAY.mapped(self.id)

    def ready(self):
        """Whether the office has taken the window as active; False once the
        window has gone."""
        # The office can miss the focus event of a window it had not mapped
        # yet, and then X has the window focused while the office does not
        # know it; the focus is then given afresh.
        deadline = time.monotonic() + WAIT
        focus = DISPLAY.focus
        while self.shown():
            focus(self.id)
            focus = DISPLAY.refocus
            if settle(lambda: active_title() == self.title, 2):
                return True
            assert time.monotonic() < deadline, \
                "the office did not take %r as active (it has %r)" % (self.title, active_title())
        return False

    def keys(self, *keys):
        assert self.ready(), "the window %r went before its keys" % self.title
        DISPLAY.keys(self.id, *keys)

    def type(self, text):
        assert self.ready(), "the window %r went before its text" % self.title
        DISPLAY.type(self.id, text)

    def type_until(self, field, text, whole):
        """Types text into the focused edit whose model is `field`, until it
        holds `whole`: under load the keys of a typed text can reach the
        office out of order, and then the whole text is typed over it."""
        deadline = time.monotonic() + WAIT
        self.type(text)
        while not settle(lambda: field.Text == whole, 3):
            assert time.monotonic() < deadline, "the field holds %r, not %r" % (field.Text, whole)
            self.keys("ctrl+a")
            self.type(whole)

    def keys_until(self, done, *keys):
        """Presses keys whose effect `done` tells, again while it does not
        show; for keys that do no more when pressed twice."""
        deadline = time.monotonic() + WAIT
        while time.monotonic() < deadline:
            self.keys(*keys)
            if settle(done, 3):
                return True
        return False

    def close_with(self, *keys):
        deadline = time.monotonic() + WAIT
        while self.ready():
            DISPLAY.keys(self.id, *keys)
            if settle(lambda: not self.shown(), 3):
                return
            assert time.monotonic() < deadline, "the window %r stayed open" % self.title

    def menu_keys(self, *keys):
        """Keys for the menu open over this window: while a menu is open the
        office names no window active, and the menu takes the keys."""
        DISPLAY.keys(self.id, *keys)


def settle(condition, wait=10):
    """Waits until the office has done what the keys asked."""
    deadline = time.monotonic() + wait
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.1)
    return True


class Shown(unittest.TestCase):
    def setUp(self):
        self.document = OFFICE.desktop.loadComponentFromURL("private:factory/swriter", "_blank", 0, ())
        self.addCleanup(self.document.close, True)

    def check_table(self, model, table):
        for name, kind, x, y, width, height, settings in table:
            with self.subTest(name):
                control = model.getByName(name)
                self.assertTrue(control.supportsService("com.sun.star.awt.UnoControl%sModel" % kind))
                self.assertEqual((control.PositionX, control.PositionY, control.Width, control.Height),
                                 (x, y, width, height))
                for key, value in settings.items():
                    self.assertEqual(getattr(control, key), value, key)
        self.assertEqual(sorted(model.getElementNames()), sorted(row[0] for row in table))

    def open_works(self, **opening):
        dialog = scrivela_job.WorksDialog(OFFICE.context, service.Service(), **opening)
        running = Background(lambda: dialog.run(self.document))
        window = OfficeWindow("Edit Citation" if opening.get("editing") else "Insert Citation")
        return dialog, running, window


def note(dialog):
    return dialog.model.getByName("note").Label


class WorksDialog(Shown):
    @keep_screenshot
    def test_new_citation(self):
        dialog, running, window = self.open_works()
        model = dialog.model
        self.assertEqual((model.Title, model.Width, model.Height), ("Insert Citation", 380, 232))
        self.check_table(model, WORKS_TABLE)
        self.assertEqual(model.getByName("ok").Label, "Insert")
        self.assertEqual(model.getByName("pagekind").StringItemList, LABEL_NAMES)
        self.assertEqual(tuple(model.getByName("pagekind").SelectedItems), (0,))
        self.assertEqual(note(dialog), "3 works. Choose one or more, then Insert.")
        outer = self.document.getCurrentController().getFrame().getContainerWindow().getPosSize()
        inner = dialog.dialog.getPosSize()
        self.assertEqual((inner.X, inner.Y), (outer.X + (outer.Width - inner.Width) // 2,
                                              outer.Y + (outer.Height - inner.Height) // 2))

        # Insert with nothing chosen keeps the dialog open.
        self.assertTrue(window.keys_until(lambda: note(dialog) == "Choose a work in the list first.", "Return"))

        # Every change of the text searches; the selection stays across searches.
        listing = dialog.control("list")
        rows = model.getByName("list").StringItemList
        listing.selectItemPos(rows.index(words.row({"author": "Doe", "year": "2020",
                                                    "title": "A Plain Book about Nature and Cells"})), True)
        query = model.getByName("query")
        window.type_until(query, "Plai", "Plai")
        self.assertTrue(settle(lambda: note(dialog) == "1 work. Choose one or more, then Insert."))
        self.assertEqual(dialog.selected_ids(), [WORKS["Doe"]])
        window.type_until(query, "nzz", "Plainzz")
        self.assertTrue(settle(lambda: note(dialog) == "No works match \u201cPlainzz\u201d."))
        self.assertEqual(model.getByName("list").StringItemList, ())
        window.keys("ctrl+a", "BackSpace")
        self.assertTrue(settle(lambda: note(dialog) == "3 works. Choose one or more, then Insert."))
        self.assertEqual(dialog.selected_ids(), [])

        # Two rows chosen: no locator or words, and hints that say why.
        window.keys("Tab", "Tab", "Down", "shift+Down")
        self.assertTrue(settle(lambda: len(dialog.selected_ids()) == 2))
        # The dialog sets the boxes and then their hints, so wait for the last hint.
        self.assertTrue(settle(lambda: model.getByName("affixlabel").Label == "words need a citation of one work"))
        for name in ("pagekind", "page", "prefix", "suffix"):
            self.assertFalse(model.getByName(name).Enabled, name)
        self.assertEqual(model.getByName("pagelabel").Label, "a locator needs a citation of one work")
        window.keys("Down")
        self.assertTrue(settle(lambda: model.getByName("affixlabel").Label
                               == "words before and after, for a citation of one work"))
        self.assertTrue(model.getByName("page").Enabled)
        self.assertEqual(model.getByName("pagelabel").Label, "for a citation of one work")
        chosen = dialog.selected_ids()
        self.assertEqual(len(chosen), 1)

        # The words and the locator, then Insert.
        model.getByName("page").Text = "  14 "
        model.getByName("prefix").Text = " see "
        scrivela_job.select_rows(model.getByName("pagekind"), [1])
        window.keys("Tab", "Tab", "Tab")
        window.close_with("Return")
        choice = running.result()
        self.assertEqual(choice, scrivela_job.Choice(chosen, "14", "chapter", "see", ""))

    @keep_screenshot
    def test_cancel_answers_no_works(self):
        dialog, running, window = self.open_works()
        dialog.control("list").selectItemPos(0, True)
        window.close_with("Escape")
        self.assertEqual(running.result(), scrivela_job.NO_CHOICE)

    @keep_screenshot
    def test_editing(self):
        dialog, running, window = self.open_works(
            editing=True, shown=["urn:not-listed", WORKS["Roe"]], locator="12", label="chapter", prefix="see",
            suffix="too")
        model = dialog.model
        self.assertEqual(model.Title, "Edit Citation")
        self.assertEqual(model.getByName("ok").Label, "Update")
        self.assertEqual(note(dialog), "3 works. Choose one or more, then Update.")
        self.assertEqual(dialog.selected_ids(), [WORKS["Roe"]])
        self.assertEqual(tuple(model.getByName("pagekind").SelectedItems), (1,))
        self.assertEqual([model.getByName(name).Text for name in ("page", "prefix", "suffix")], ["12", "see", "too"])
        window.close_with("Return")
        self.assertEqual(running.result(), scrivela_job.Choice(["urn:not-listed", WORKS["Roe"]], "12", "chapter",
                                                               "see", "too"))

    @keep_screenshot
    def test_editing_with_nothing_chosen_changes_nothing(self):
        dialog, running, window = self.open_works(editing=True, shown=[WORKS["Doe"]])
        dialog.control("list").selectItemPos(dialog.control("list").getSelectedItemsPos()[0], False)
        window.close_with("Return")
        self.assertEqual(running.result().works, [])


class StyleDialog(Shown):
    @keep_screenshot
    def test_opens_on_the_documents_style(self):
        styles = service.Service().styles()
        document.set_style(self.document, "ieee")
        dialog = scrivela_job.StyleDialog(OFFICE.context, styles, document.style(self.document))
        model = dialog.model
        self.assertEqual((model.Title, model.Width, model.Height), ("Citation Style", 220, 150))
        self.check_table(model, STYLE_TABLE)
        names = [style["name"] for style in styles]
        self.assertEqual(list(model.getByName("list").StringItemList), names)
        ieee = [style["id"] for style in styles].index("ieee")
        self.assertEqual(tuple(model.getByName("list").SelectedItems), (ieee,))
        running = Background(lambda: dialog.run(self.document))
        window = OfficeWindow("Citation Style")
        # Down moves the choice once; it is pressed again only when the office lost it.
        self.assertTrue(window.keys_until(
            lambda: tuple(model.getByName("list").SelectedItems) == (ieee + 1,), "Down"))
        window.close_with("Return")
        self.assertEqual(running.result(), styles[ieee + 1]["id"])

    @keep_screenshot
    def test_cancel_answers_nothing(self):
        dialog = scrivela_job.StyleDialog(OFFICE.context, service.Service().styles(), "apa")
        running = Background(lambda: dialog.run(self.document))
        OfficeWindow("Citation Style").close_with("Escape")
        self.assertIsNone(running.result())


def box_windows():
    return set(DISPLAY.xdotool("search", "--onlyvisible", "--name", "^Scrivela$").split())


def next_box(seen):
    """A message box window the test has not answered yet."""
    found = []
    assert settle(lambda: found.extend(box_windows() - seen) or found, WAIT), "no message box showed"
    seen.add(found[0])
    return OfficeWindow("Scrivela", found[0])


class Boxes(Shown):
    def dispatch(self, command):
        frame = self.document.getCurrentController().getFrame()
        helper = OFFICE.create("com.sun.star.frame.DispatchHelper")
        return Background(lambda: helper.executeDispatch(frame, JOB_URL + command, "", 0, ()))

    @keep_screenshot
    def test_keep_edit_question(self):
        records, _ = service.Service().items([WORKS["Doe"]])
        body = self.document.getText()
        add_mark(self.document, body, fields.citation([{"id": WORKS["Doe"], "csl": records[WORKS["Doe"]]}],
                                                      "(Doe, 2020)"), "(kept by me)")
        add_text(body, " and ")
        add_mark(self.document, body, fields.citation([{"id": WORKS["Doe"], "csl": records[WORKS["Doe"]]}],
                                                      "(Doe, 2020)"), "(not kept)")
        seen = box_windows()
        running = self.dispatch("refresh")
        next_box(seen).close_with("alt+y")      # keep "(kept by me)"
        next_box(seen).close_with("alt+n")      # replace "(not kept)"
        next_box(seen).close_with("Return")     # what the refresh did
        running.result()
        self.assertEqual(body.getString(), "(kept by me) and (Doe, 2020)")
        kept, replaced = document.citations(self.document)
        self.assertIs(kept.data["properties"]["dontUpdate"], True)
        self.assertNotIn("dontUpdate", replaced.data["properties"])


def popup_menu():
    """The (role, name) of each entry of the open popup menu, read through
    the office's accessibility objects; None while no popup is open."""
    toolkit = OFFICE.create("com.sun.star.awt.Toolkit")
    for number in range(toolkit.getTopWindowCount()):
        try:
            context = toolkit.getTopWindow(number).getAccessibleContext()
        except Exception:
            continue
        if context.getAccessibleRole() == POPUP_MENU:
            entries = []
            for child in range(context.getAccessibleChildCount()):
                entry = context.getAccessibleChild(child).getAccessibleContext()
                entries.append((entry.getAccessibleRole(), entry.getAccessibleName()))
            return entries
    return None


class RightClick(Shown):
    @keep_screenshot
    def test_menu_over_a_citation(self):
        records, _ = service.Service().items([WORKS["Doe"]])
        body = self.document.getText()
        add_text(body, "Plain words ")
        add_mark(self.document, body, fields.citation([{"id": WORKS["Doe"], "csl": records[WORKS["Doe"]]}],
                                                      "(Doe, 2020)"), "(Doe, 2020)")
        window = OfficeWindow(self.document.getTitle() + " - LibreOffice Writer")
        view = self.document.getCurrentController().getViewCursor()
        menus = {}
        for place, over_citation in ((3, False), (15, True)):
            view.gotoStart(False)
            view.goRight(place, False)
            window.keys("shift+F10")
            found = []
            self.assertTrue(settle(lambda: found.append(popup_menu()) or found[-1]))
            menus[over_citation] = found[-1]
            window.menu_keys("Escape")
            self.assertTrue(settle(lambda: popup_menu() is None))
        self.assertEqual(menus[True][:2], [(MENU_ITEM, "Edit Citation\u2026"), (SEPARATOR, "")])
        self.assertEqual(menus[True][2:], menus[False])
        self.assertNotIn((MENU_ITEM, "Edit Citation\u2026"), menus[False])

        # The item runs Insert Citation on the citation, which edits it.
        window.keys("shift+F10")
        self.assertTrue(settle(lambda: popup_menu() is not None))
        window.menu_keys("Down", "Return")
        OfficeWindow("Edit Citation").close_with("Escape")


if __name__ == "__main__":
    unittest.main()
