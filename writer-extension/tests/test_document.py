"""The document operations in a real headless office, against the real
citation service on a temporary library."""

import json
import re
import unittest

import office
from documents import (Documents, add_footnote, add_mark, add_paragraph, add_table_cell, add_text, end_cursor,
                       fieldmarks, paragraph_objects, paragraphs, text_before)
from library_service import LibraryService
from scrivela import document, fields, service
from standin import StandIn

OFFICE = None
SERVICE = None
DOCUMENTS = None
WORKS = {}
CITATION_NAME = re.compile(r'^ZOTERO_ITEM CSL_CITATION (\{.*\}) RND[A-Za-z0-9]{10}$')
ZOTERO_URI = "http://zotero.org/users/7/items/QWERTY12"


def setUpModule():
    global OFFICE, SERVICE, DOCUMENTS
    SERVICE = LibraryService("document.bib")
    try:
        OFFICE = office.Office()
    except BaseException:
        SERVICE.stop()
        raise
    document.context = OFFICE.context
    DOCUMENTS = Documents(OFFICE)
    for work in service.Service(SERVICE.port).works():
        WORKS[work["author"]] = work["id"]


def tearDownModule():
    OFFICE.stop()
    SERVICE.stop()


def client():
    return service.Service(SERVICE.port)


def record_of(author):
    records, _ = client().items([WORKS[author]])
    return records[WORKS[author]]


def library_citation(*authors, formatted=""):
    return fields.citation([{"id": WORKS[author], "csl": record_of(author)} for author in authors], formatted)


def cited_ids(citation):
    return [item["id"] for item in citation.data["citationItems"]]


class InTheOffice(unittest.TestCase):
    def open(self, made):
        self.addCleanup(made.close, True)
        return made

    def new(self, text=""):
        return self.open(DOCUMENTS.new(text))

    def word(self, text=""):
        return self.open(DOCUMENTS.word(text))

    def reload(self, made, ending=".odt", filter_name="writer8"):
        return self.open(DOCUMENTS.reload(made, ending, filter_name))

    def view_to_end(self, made):
        made.getCurrentController().getViewCursor().gotoRange(made.getText().getEnd(), False)


class Inserting(InTheOffice):
    def test_into_a_writer_document(self):
        made = self.new("Earlier ")
        body = made.getText()
        # An earlier citation whose stored text the style renders longer.
        add_mark(made, body, library_citation("Roe", formatted="(Roe)"), "(Roe)")
        add_text(body, " and later ")
        self.view_to_end(made)
        answer = document.insert_citation(made, client(), [WORKS["Müller"]])
        self.assertEqual(answer, {"citations": 2, "changed": 2, "kept": 0, "missing": []})

        names = [name for name in made.getReferenceMarks().getElementNames() if WORKS["Müller"] in name]
        self.assertEqual(len(names), 1)
        self.assertRegex(names[0], CITATION_NAME)
        inserted = document.citation_at(made, made.getReferenceMarks().getByName(names[0]).getAnchor())
        self.assertEqual(inserted.text, "(Müller, 2019)")
        self.assertEqual(inserted.data["properties"]["formattedCitation"], "(Müller, 2019)")
        self.assertEqual(body.getString(), "Earlier (Roe, 2018) and later (Müller, 2019)")
        view = made.getCurrentController().getViewCursor()
        self.assertEqual(text_before(made, view), "Earlier (Roe, 2018) and later (Müller, 2019)")

        reloaded = self.reload(made)
        names = reloaded.getReferenceMarks().getElementNames()
        self.assertEqual(len(names), 2)
        self.assertTrue(any("Zeitschrift für Versuche" in name and "Über" in name for name in names))
        self.assertEqual([c.text for c in document.citations(reloaded)], ["(Roe, 2018)", "(Müller, 2019)"])

    def test_view_cursor_stays_after_the_citation_in_the_middle(self):
        made = self.new("Before  after.")
        view = made.getCurrentController().getViewCursor()
        view.gotoStart(False)
        view.goRight(7, False)
        document.insert_citation(made, client(), [WORKS["Doe"]], locator=" 12 ", label="chapter")
        self.assertEqual(made.getText().getString(), "Before (Doe, 2020, Chapter 12) after.")
        self.assertEqual(text_before(made, view), "Before (Doe, 2020, Chapter 12)")
        (citation,) = document.citations(made)
        self.assertEqual(citation.data["citationItems"][0]["locator"], "12")

    def test_several_works_drop_the_locator_and_words(self):
        made = self.new()
        document.insert_citation(made, client(), [WORKS["Doe"], WORKS["Roe"]], locator="5", prefix="see",
                                 suffix="too")
        (citation,) = document.citations(made)
        for item in citation.data["citationItems"]:
            self.assertEqual(set(item), {"id", "uris", "itemData"})
        self.assertEqual(citation.text, "(Doe, 2020; Roe, 2018)")

    def test_into_a_word_document(self):
        made = self.word("Text ")
        self.view_to_end(made)
        document.insert_citation(made, client(), [WORKS["Doe"]])
        self.assertEqual(made.getReferenceMarks().getElementNames(), ())
        (citation,) = document.citations(made)
        self.assertEqual((citation.kind, citation.text), (document.FIELD, "(Doe, 2020)"))
        add_paragraph(made.getText())
        self.view_to_end(made)
        answer = document.insert_bibliography(made, client())
        self.assertFalse(answer["existing"])
        bibliography = document.bibliography_section(made)
        entry = [p for p in paragraph_objects(made.getText()) if p.getString().startswith("Doe, J. (2020)")]
        self.assertEqual(len(entry), 1)
        self.assertEqual((entry[0].ParaLeftMargin, entry[0].ParaFirstLineIndent), (1270, -1270))
        self.assertEqual(document.result_range(bibliography).getString(),
                         "Doe, J. (2020). A Plain Book about Nature and Cells. Example Press.")
        view = made.getCurrentController().getViewCursor()
        # The caret waits on a new, plain line after the bibliography.
        self.assertTrue(view.isAtStartOfLine() and view.isAtEndOfLine())
        self.assertEqual(made.getText().getString().split("\n")[-1], "")
        paragraph = paragraph_objects(made.getText())[-1]
        self.assertEqual((paragraph.ParaLeftMargin, paragraph.ParaFirstLineIndent), (0, 0))
        document.insert_citation(made, client(), [WORKS["Roe"]], where=made.getText().getStart())

        made.store()
        reloaded = self.reload(made, ".docx", "MS Word 2007 XML")
        marks = fieldmarks(reloaded)
        self.assertEqual(len(marks), 3, marks)
        for field_type, code in marks:
            self.assertEqual(field_type, fields.WORD_FIELD_TYPE)
        codes = [code for _, code in marks]
        self.assertEqual(sum(code.startswith('ADDIN ZOTERO_ITEM CSL_CITATION {') for code in codes), 2)
        self.assertEqual(codes.count('ADDIN ZOTERO_BIBL {"uncited":[],"omitted":[],"custom":[]} '
                                     'CSL_BIBLIOGRAPHY'), 1)
        self.assertEqual([c.text for c in document.citations(reloaded)], ["(Roe, 2018)", "(Doe, 2020)"])

    def test_a_citation_right_after_another(self):
        for title, make in (("Writer's format", self.new), ("Word", self.word)):
            with self.subTest(title):
                made = make("See ")
                document.set_style(made, "ieee")
                for author in ("Doe", "Roe", "Müller"):
                    self.view_to_end(made)
                    document.insert_citation(made, client(), [WORKS[author]])
                self.assertEqual([c.text for c in document.citations(made)], ["[1]", "[2]", "[3]"])
                # A new first citation renumbers the others, whose texts stay apart.
                document.insert_citation(made, client(), [WORKS["Müller"]],
                                         where=document.citations(made)[0].mark.getAnchor())
                self.assertEqual([c.text for c in document.citations(made)], ["[1]", "[2]", "[3]", "[1]"])
                self.assertEqual(made.getText().getString(), "See [1][2][3][1]")
                answer = document.refresh(made, client(), None, lambda c: self.fail("asked about " + c.text))
                self.assertEqual((answer["changed"], answer["kept"]), (0, 0))

                # At the very start of a paragraph that begins with a citation.
                made = make()
                document.set_style(made, "ieee")
                for author in ("Doe", "Roe"):
                    document.insert_citation(made, client(), [WORKS[author]], where=made.getText().getStart())
                self.assertEqual(made.getText().getString(), "[1][2]")
                self.assertEqual([c.keys for c in document.citations(made)], [[WORKS["Roe"]], [WORKS["Doe"]]])

    def test_citation_at(self):
        for title, make in (("Writer's format", self.new), ("Word", self.word)):
            with self.subTest(title):
                made = make("Before ")
                self.view_to_end(made)
                document.insert_citation(made, client(), [WORKS["Doe"]])
                add_text(made.getText(), " after")
                body = made.getText()
                cursor = body.createTextCursor()
                found = []
                for _ in range(len(body.getString()) + 1):
                    citation = document.citation_at(made, cursor)
                    found.append("C" if citation is not None and citation.text == "(Doe, 2020)" else "-")
                    cursor.goRight(1, False)
                # Writer reports a mark from its first character; a field is
                # found strictly inside its start and end.
                expected = "-" * 7 + "C" * 11 + "-" * 7 if title != "Word" else "-" * 8 + "C" * 13 + "-" * 4
                self.assertEqual("".join(found)[:len(expected)], expected)

    def test_shown_text_has_no_language(self):
        made = self.new("Text ")
        self.view_to_end(made)
        document.insert_citation(made, client(), [WORKS["Doe"]])
        add_paragraph(made.getText())
        self.view_to_end(made)
        document.insert_bibliography(made, client())
        citation = document.citations(made)[0].mark.getAnchor()
        entry = document.bibliography_section(made).getAnchor()
        for shown in (citation, entry):
            self.assertEqual(shown.getPropertyValue("CharLocale").Language, "zxx")
        self.assertNotEqual(made.getText().getStart().getPropertyValue("CharLocale").Language, "zxx")

    def test_unknown_works_leave_the_document_untouched(self):
        made = self.new("Words.")
        document.insert_citation(made, client(), [WORKS["Doe"]])
        before = made.getText().getString()
        names = made.getReferenceMarks().getElementNames()
        unknown = ["01ARZ3NDEKTSV4RRFFQ69G5FAV", "01ARZ3NDEKTSV4RRFFQ69G5FAW"]
        with self.assertRaises(document.NotInLibrary) as caught:
            document.insert_citation(made, client(), [WORKS["Roe"]] + unknown)
        self.assertEqual(caught.exception.message, "Not in your Scrivela library: " + ", ".join(unknown))
        (citation,) = document.citations(made)
        with self.assertRaises(document.NotInLibrary) as caught:
            document.edit_citation(made, client(), citation, [unknown[0]])
        self.assertEqual(caught.exception.message, "Not in your Scrivela library: " + unknown[0])
        self.assertEqual(made.getText().getString(), before)
        self.assertEqual(made.getReferenceMarks().getElementNames(), names)


class Order(InTheOffice):
    def test_body_footnotes_and_table(self):
        made = self.new()
        body = made.getText()
        tagged = {}

        def cite(text, tag):
            data = library_citation("Doe")
            data["citationID"] = tag
            tagged[tag] = add_mark(made, text, data, "(" + tag + ")")

        cite(body, "first")
        add_text(body, " text ")
        cell = add_table_cell(made, body)
        cite(cell, "cell")
        add_paragraph(body, "More ")
        note = add_footnote(made, body)
        cite(note, "note-a")
        add_text(note, " and ")
        cite(note, "note-b")
        add_text(body, " then ")
        cite(body, "later")
        add_text(body, " and ")
        cite(add_footnote(made, body, "See "), "last-note")
        order = [citation.data["citationID"] for citation in document.citations(made)]
        self.assertEqual(order, ["first", "note-a", "note-b", "later", "last-note", "cell"])


class FakeService:
    """The real service with its render answer cut short."""

    def __init__(self, keep):
        self.real = client()
        self.keep = keep

    def render(self, groups, style, items=None):
        answer = self.real.render(groups, style, items)
        answer["citations"] = answer["citations"][:self.keep]
        answer["citationsHtml"] = answer["citationsHtml"][:self.keep]
        return answer


class Refreshing(InTheOffice):
    def test_note_style_and_back(self):
        made = self.new("One ")
        body = made.getText()
        add_mark(made, body, library_citation("Doe"), "(Doe)")
        add_text(body, ". Two ")
        add_mark(made, body, library_citation("Roe"), "(Roe)")
        note = add_footnote(made, body, "My own note about ")
        add_mark(made, note, library_citation("Müller"), "(Müller)")
        add_text(body, " end.")

        answer = document.refresh(made, client(), "chicago-notes")
        self.assertEqual(answer["citations"], 3)
        # Footnote numbers stand where the citations stood, the space before each gone.
        self.assertEqual(body.getString(), "One1. Two23 end.")
        notes = made.getFootnotes()
        self.assertEqual(notes.getCount(), 3)
        texts = [notes.getByIndex(n).getString() for n in range(3)]
        self.assertEqual(texts[0], "John Doe, A Plain Book about Nature and Cells (Example Press, 2020).")
        self.assertTrue(texts[1].startswith("Richard Roe, “Cells in Order,”"), texts[1])
        self.assertTrue(texts[2].startswith("My own note about Jörg Müller, “Über"), texts[2])
        # The title's italics come from the rendered HTML.
        first = paragraphs(notes.getByIndex(0))[0]
        self.assertEqual([(p.text, p.italic) for p in first if p.text],
                         [("John Doe, ", False), ("A Plain Book about Nature and Cells", True),
                          (" (Example Press, 2020).", False)])

        document.refresh(made, client(), "apa")
        self.assertEqual(made.getFootnotes().getCount(), 1)
        self.assertEqual(made.getFootnotes().getByIndex(0).getString(), "My own note about (Müller, 2019)")
        self.assertEqual(body.getString(), "One (Doe, 2020). Two (Roe, 2018)1 end.")

    def test_word_fields_into_notes_and_back(self):
        made = self.word("Claim ")
        self.view_to_end(made)
        document.insert_citation(made, client(), [WORKS["Doe"]])
        document.refresh(made, client(), "chicago-notes")
        note = made.getFootnotes().getByIndex(0)
        self.assertEqual(note.getString(), " John Doe, A Plain Book about Nature and Cells (Example Press, 2020).")
        (citation,) = document.citations(made)
        self.assertEqual(citation.kind, document.FIELD)
        document.refresh(made, client(), "apa")
        self.assertEqual(made.getFootnotes().getCount(), 0)
        self.assertEqual(made.getText().getString(), "Claim (Doe, 2020)")
        self.assertEqual(len(fieldmarks(made)), 1)

    def test_note_style_leaves_citations_where_notes_cannot_go(self):
        made = self.new("Body ")
        page = made.getStyleFamilies().getByName("PageStyles").getByName("Standard")
        page.HeaderIsOn = True
        header = page.HeaderText
        add_mark(made, header, library_citation("Doe"), "(Doe)")
        add_mark(made, made.getText(), library_citation("Roe"), "(Roe)")
        answer = document.refresh(made, client(), "chicago-notes")
        self.assertEqual(answer["citations"], 2)
        self.assertEqual(header.getString(), "John Doe, A Plain Book about Nature and Cells (Example Press, 2020).")
        self.assertEqual(made.getFootnotes().getCount(), 1)

    def test_hand_edits(self):
        made = self.new("A ")
        body = made.getText()
        add_mark(made, body, library_citation("Doe", formatted="(Doe, 2020)"), "(Doe 2020, my words)")
        add_text(body, " B ")
        add_mark(made, body, library_citation("Roe", formatted="(Roe, 2018)"), "(Roe, my words)")
        asked = []

        def keep_first(citation):
            asked.append(citation.text)
            return citation.text.startswith("(Doe")

        answer = document.refresh(made, client(), None, keep_first)
        self.assertEqual(asked, ["(Doe 2020, my words)", "(Roe, my words)"])
        self.assertEqual((answer["changed"], answer["kept"]), (1, 1))
        self.assertEqual(body.getString(), "A (Doe 2020, my words) B (Roe, 2018)")
        kept = document.citations(made)[0]
        self.assertIs(kept.data["properties"]["dontUpdate"], True)
        self.assertEqual(kept.data["properties"]["plainCitation"], "(Doe 2020, my words)")
        self.assertEqual(kept.data["properties"]["formattedCitation"], "(Doe, 2020)")

        for _ in range(2):
            answer = document.refresh(made, client(), None, lambda citation: asked.append(citation) or False)
            self.assertEqual((answer["citations"], answer["changed"], answer["kept"]), (2, 0, 1))
        self.assertEqual(len(asked), 2)

        document.edit_citation(made, client(), document.citations(made)[0], [WORKS["Doe"]], locator="3")
        first = document.citations(made)[0]
        self.assertNotIn("dontUpdate", first.data["properties"])
        self.assertEqual(first.text, "(Doe, 2020, p. 3)")

    def test_without_a_question_every_hand_edit_is_kept(self):
        made = self.new()
        add_mark(made, made.getText(), library_citation("Doe", formatted="(Doe, 2020)"), "(mine)")
        answer = document.refresh(made, client())
        self.assertEqual(answer["kept"], 1)
        self.assertEqual(made.getText().getString(), "(mine)")

    def test_rich_text_from_zotero_is_no_hand_edit(self):
        made = self.new()
        data = library_citation("Doe")
        data["properties"] = {"formattedCitation": "{\\rtf (Doe, {\\i{}2020})}", "plainCitation": "(Doe, 2020)",
                              "noteIndex": 0}
        add_mark(made, made.getText(), data, "(Doe, 2020)")
        answer = document.refresh(made, client(), None, lambda citation: self.fail("asked about " + citation.text))
        self.assertEqual((answer["changed"], answer["kept"]), (1, 0))
        (citation,) = document.citations(made)
        self.assertEqual(citation.data["properties"]["formattedCitation"], "(Doe, 2020)")

    def test_a_short_render_answer_leaves_the_rest(self):
        made = self.new()
        body = made.getText()
        add_mark(made, body, library_citation("Doe"), "(old one)")
        add_text(body, " ")
        add_mark(made, body, library_citation("Roe"), "(old two)")
        answer = document.refresh(made, FakeService(1))
        self.assertEqual((answer["citations"], answer["changed"]), (2, 1))
        self.assertEqual(body.getString(), "(Doe, 2020) (old two)")

    def test_carried_works_render_and_are_missing(self):
        made = self.new()
        foreign = {"citationID": "z", "properties": {"formattedCitation": "", "plainCitation": "", "noteIndex": 0},
                   "citationItems": [{"id": 9, "uris": [ZOTERO_URI],
                                      "itemData": {"id": 9, "type": "book", "title": "Elsewhere",
                                                   "author": [{"family": "Far", "given": "Ann"}],
                                                   "issued": {"date-parts": [[2001]]}}}]}
        add_mark(made, made.getText(), foreign, "(citation)")
        answer = document.refresh(made, client())
        self.assertEqual(answer["missing"], [ZOTERO_URI])
        self.assertEqual(made.getText().getString(), "(Far, 2001)")


class Bibliography(InTheOffice):
    def test_in_a_writer_document(self):
        made = self.new("Text ")
        body = made.getText()
        self.view_to_end(made)
        document.insert_citation(made, client(), [WORKS["Müller"]])
        document.refresh(made, client())
        self.assertIsNone(document.bibliography_section(made))
        add_paragraph(body)
        self.view_to_end(made)
        answer = document.insert_bibliography(made, client())
        self.assertEqual(answer["existing"], False)
        section = document.bibliography_section(made)
        self.assertTrue(fields.is_bibliography_name(section.getName()))
        entry = paragraphs(section.getAnchor())[0]
        self.assertEqual([(p.text, p.italic) for p in entry if p.text],
                         [("Müller, J. (2019). Über die Natur der Dinge. ", False),
                          ("Zeitschrift Für Versuche", True), (", ", False), ("12", True),
                          (", 1–20. https://doi.org/10.1234/natur.2019", False)])

        body.insertString(body.getStart(), "Start ", False)
        document.insert_citation(made, client(), [WORKS["Doe"]], where=body.getStart())
        name = section.getName()
        answer = document.insert_bibliography(made, client(), where=body.getStart())
        self.assertEqual(answer["existing"], True)
        self.assertEqual(made.getTextSections().getElementNames(), (name,))
        self.assertTrue(body.getString().startswith("(Doe, 2020)Start Text (Müller, 2019)\n"))
        self.assertEqual(section.getAnchor().getString().split("\n"),
                         ["Doe, J. (2020). A Plain Book about Nature and Cells. Example Press.",
                          "Müller, J. (2019). Über die Natur der Dinge. Zeitschrift Für Versuche, 12, 1–20. "
                          "https://doi.org/10.1234/natur.2019"])

    def test_without_citations_it_stays_empty(self):
        made = self.new("Nothing cited.")
        answer = document.insert_bibliography(made, client())
        self.assertEqual(answer, {"citations": 0, "changed": 0, "kept": 0, "missing": [], "existing": False})
        self.assertEqual(document.bibliography_section(made).getAnchor().getString(), "")

    def test_runs_land_on_their_text(self):
        made = self.new()
        section = made.createInstance("com.sun.star.text.TextSection")
        section.setName(fields.bibliography_name())
        made.getText().insertTextContent(made.getText().getEnd(), section, False)
        document.fill_bibliography(made, section, [
            'A <i>B</i> <b>C <a href="https://example.org/d">D</a></b> E',
            '<span class="csl-left-margin">[2]</span><span class="csl-right-inline">Plain &amp; simple</span>',
            "Only text"])
        found = [[(p.text, p.italic, p.bold, p.link) for p in entry if p.text]
                 for entry in paragraphs(section.getAnchor())]
        self.assertEqual(found, [
            [("A ", False, False, ""), ("B", True, False, ""), (" ", False, False, ""),
             ("C ", False, True, ""), ("D", False, True, "https://example.org/d"), (" E", False, False, "")],
            [("[2]\tPlain & simple", False, False, "")],
            [("Only text", False, False, "")]])
        for paragraph in paragraph_objects(section.getAnchor()):
            self.assertEqual((paragraph.ParaLeftMargin, paragraph.ParaFirstLineIndent), (1270, -1270))

    def test_a_word_hyperlink_style_stays_out_of_the_entries(self):
        made = self.new("See ")
        body = made.getText()
        cursor = end_cursor(body)
        body.insertString(cursor, "the site", False)
        cursor.goLeft(8, True)
        cursor.setPropertyValue("HyperLinkURL", "https://example.org/")
        made = self.reload(made, ".docx", "MS Word 2007 XML")
        body = made.getText()
        linked = [p for p in paragraphs(body)[0] if p.text == "the site"]
        self.assertEqual(linked[0].link, "https://example.org/")
        view = made.getCurrentController().getViewCursor()
        view.gotoRange(body.getEnd(), False)
        document.insert_citation(made, client(), [WORKS["Doe"]])
        document.insert_bibliography(made, client(), where=body.getEnd())
        (entry,) = paragraphs(document.result_range(document.bibliography_section(made)))
        self.assertEqual("".join(p.text for p in entry), "Doe, J. (2020). A Plain Book about Nature and Cells. "
                                                          "Example Press.")
        for portion in entry:
            self.assertEqual((portion.link, portion.char_style), ("", ""), portion)


def prefs(made):
    container = made.getDocumentProperties().getUserDefinedProperties()
    return {p.Name: container.getPropertyValue(p.Name) for p in container.getPropertySetInfo().getProperties()
            if p.Name.startswith("ZOTERO_PREF_")}


class Style(InTheOffice):
    def test_set_and_read(self):
        made = self.new()
        self.assertEqual(document.style(made), "apa")
        container = made.getDocumentProperties().getUserDefinedProperties()
        container.addProperty("ZOTERO_PREF_2", 128, "stale")
        container.addProperty("ZOTERO_PREF_3", 0, "stale, not removable")
        document.set_style(made, "ieee")
        values = prefs(made)
        self.assertTrue(values["ZOTERO_PREF_1"].startswith('<data data-version="3"><session id="'))
        self.assertNotIn("ZOTERO_PREF_2", values)
        self.assertEqual(values.get("ZOTERO_PREF_3", ""), "")
        joined = fields.prefs_from_chunks(values)
        self.assertTrue(joined.endswith('value="ReferenceMark"/></prefs></data>'), joined)
        self.assertEqual(fields.style_from_prefs(joined), "ieee")
        self.assertEqual(document.style(made), "ieee")
        reloaded = self.reload(made)
        self.assertEqual(document.style(reloaded), "ieee")

    def test_a_word_document_says_field(self):
        made = self.word()
        document.set_style(made, "chicago-notes")
        self.assertTrue(fields.prefs_from_chunks(prefs(made)).endswith('value="Field"/></prefs></data>'))

    def test_the_first_citation_stores_the_settings(self):
        for make, field_type in ((self.new, "ReferenceMark"), (self.word, "Field")):
            with self.subTest(field_type):
                made = make()
                self.assertEqual(prefs(made), {})
                document.insert_citation(made, client(), [WORKS["Doe"]])
                joined = fields.prefs_from_chunks(prefs(made))
                self.assertTrue(joined.endswith('value="%s"/></prefs></data>' % field_type), joined)
                self.assertEqual(fields.style_from_prefs(joined), "apa")
                # A style already given is left as it is, session and all.
                document.set_style(made, "ieee")
                given = prefs(made)
                document.insert_citation(made, client(), [WORKS["Roe"]])
                self.assertEqual(prefs(made), given)


class WordFields(InTheOffice):
    def test_marks_and_section_become_fields(self):
        made = self.new("Begun ")
        body = made.getText()
        first = library_citation("Doe", formatted="(Doe, 2020)")
        second = library_citation("Müller", formatted="(Müller, 2019)")
        add_mark(made, body, first, "(Doe, 2020)")
        add_text(body, " and ")
        add_mark(made, body, second, "(Müller, 2019)")
        add_paragraph(body)
        section = made.createInstance("com.sun.star.text.TextSection")
        section.setName(fields.bibliography_name())
        body.insertTextContent(body.getEnd(), section, False)
        entries = ['Doe. <i>Book</i>. <a href="https://example.org/">link</a>', "<b>Müller</b>. Article."]
        document.fill_bibliography(made, section, entries)
        document.set_style(made, "ieee")
        self.assertEqual(document.to_word_fields(made), {"citations": 0, "bibliography": False})

        DOCUMENTS.save_as(made, ".docx", "MS Word 2007 XML")
        self.assertEqual(document.to_word_fields(made), {"citations": 2, "bibliography": True})
        self.assertEqual(made.getReferenceMarks().getElementNames(), ())
        self.assertEqual(made.getTextSections().getElementNames(), ())
        turned = document.citations(made)
        self.assertEqual([(c.kind, c.text, c.data) for c in turned],
                         [(document.FIELD, "(Doe, 2020)", first), (document.FIELD, "(Müller, 2019)", second)])
        self.assertEqual(body.getString().split("\n")[0], "Begun (Doe, 2020) and (Müller, 2019)")
        bibliography = document.bibliography_section(made)
        result = document.result_range(bibliography)
        self.assertEqual(result.getString(), "Doe. Book. link\nMüller. Article.")
        found = [[(p.text, p.italic, p.bold, p.link) for p in entry if p.kind == "Text" and p.text]
                 for entry in paragraphs(result)]
        self.assertEqual(found, [
            [("Doe. ", False, False, ""), ("Book", True, False, ""), (". ", False, False, ""),
             ("link", False, False, "https://example.org/")],
            [("Müller", False, True, ""), (". Article.", False, False, "")]])
        self.assertEqual(len(fieldmarks(made)), 3)
        # The settings follow: Word fields now, in the same style.
        joined = fields.prefs_from_chunks(prefs(made))
        self.assertTrue(joined.endswith('value="Field"/></prefs></data>'), joined)
        self.assertEqual(document.style(made), "ieee")
        self.assertEqual(document.to_word_fields(made), {"citations": 0, "bibliography": False})


class Editing(InTheOffice):
    def test_edit_keeps_carried_works_and_the_citation_id(self):
        made = self.new()
        foreign_record = {"id": 4, "type": "book", "title": "Carried Only", "author": [{"family": "Away"}],
                          "issued": {"date-parts": [[1999]]}}
        data = {"citationID": "KEEPME", "properties": {"formattedCitation": "", "plainCitation": "",
                                                         "noteIndex": 0},
                "citationItems": [{"id": 4, "uris": [ZOTERO_URI], "itemData": foreign_record, "locator": "7"},
                                  {"id": WORKS["Doe"], "uris": [fields.ITEM_URI_BASE + WORKS["Doe"]],
                                   "itemData": dict(record_of("Doe"), id=WORKS["Doe"])}]}
        add_mark(made, made.getText(), data, "(citation)")
        (citation,) = document.citations(made)
        document.edit_citation(made, client(), citation, [ZOTERO_URI, WORKS["Roe"]],
                               shown_keys={ZOTERO_URI: ZOTERO_URI})
        (citation,) = document.citations(made)
        self.assertEqual(citation.data["citationID"], "KEEPME")
        self.assertEqual(cited_ids(citation), [ZOTERO_URI, WORKS["Roe"]])
        carried = citation.data["citationItems"][0]
        self.assertEqual(carried["itemData"]["title"], "Carried Only")
        self.assertEqual(carried["locator"], "7")
        self.assertEqual(citation.text, "(Away, 1999, p. 7; Roe, 2018)")


class Library(InTheOffice):
    """Adding a document's works; which works stand in the library is the service's to say."""

    def zotero_citation(self, author, key):
        record = dict(record_of(author), id=key)
        return {"citationID": "z" + author, "properties": {"formattedCitation": "", "plainCitation": "",
                                                           "noteIndex": 0},
                "citationItems": [{"id": key, "uris": [key], "itemData": record}]}

    def test_editing_map_with_the_service_down(self):
        made = self.new()
        add_mark(made, made.getText(), self.zotero_citation("Müller", ZOTERO_URI), "(M)")
        (citation,) = document.citations(made)
        down = StandIn()
        down.close()
        self.assertEqual(document.editing_map(service.Service(down.port), citation), [(ZOTERO_URI, ZOTERO_URI)])

    def test_carried_items(self):
        made = self.new()
        body = made.getText()
        add_mark(made, body, self.zotero_citation("Müller", ZOTERO_URI), "(M)")
        add_mark(made, body, library_citation("Doe", "Müller"), "(D)")
        carried = document.carried_items(made)
        self.assertEqual([item["id"] for item in carried], [ZOTERO_URI, WORKS["Doe"], WORKS["Müller"]])
        self.assertNotIn("id", carried[0]["csl"])
        self.assertEqual(carried[0]["csl"]["title"], "Über die Natur der Dinge")


class LibraryStandIn(InTheOffice):
    """add_missing and editing_map against scripted standing and add answers."""

    def setUp(self):
        self.stand_in = StandIn()
        self.addCleanup(self.stand_in.close)

    def test_links_and_mints(self):
        colleague = "01HZX3V8Q2M5N7P9R1S3T5V7W9"
        made = self.new()
        body = made.getText()
        for key in (ZOTERO_URI, fields.ITEM_URI_BASE + colleague, "urn:missing"):
            add_mark(made, body, {"citationID": "c", "properties": {},
                                  "citationItems": [{"id": key, "uris": [key], "itemData": {"title": key}}]}, "(x)")
            add_text(body, " ")
        standings = {"works": [
            {"id": ZOTERO_URI, "standing": "same", "libraryId": WORKS["Doe"]},
            {"id": colleague, "standing": "same", "libraryId": WORKS["Roe"]},
            {"id": "urn:missing", "standing": "missing", "libraryId": None}]}
        added = {"added": ["01NEWNEWNEWNEWNEWNEWNEWNEW"], "restored": [], "refused": [],
                 "minted": [{"from": "urn:missing", "id": "01NEWNEWNEWNEWNEWNEWNEWNEW"}]}
        self.stand_in.answer(200, standings)
        real = service.Service(self.stand_in.port)

        class Scripted:
            def standing(self, items):
                return real.standing(items)

            def add(self, items):
                self.sent = items
                return added

        scripted = Scripted()
        answer = document.add_missing(made, scripted)
        self.assertEqual([item["id"] for item in scripted.sent], ["urn:missing"])
        self.assertEqual(answer["linked"], [ZOTERO_URI, colleague])
        self.assertEqual(answer["minted"], added["minted"])
        self.assertEqual(answer["added"], added["added"])
        uris = [c.data["citationItems"][0]["uris"] for c in document.citations(made)]
        self.assertEqual(uris, [
            [fields.ITEM_URI_BASE + WORKS["Doe"], ZOTERO_URI],
            [fields.ITEM_URI_BASE + WORKS["Roe"], fields.ITEM_URI_BASE + colleague],
            [fields.ITEM_URI_BASE + "01NEWNEWNEWNEWNEWNEWNEWNEW", "urn:missing"]])
        self.assertEqual(body.getString(), "(x) (x) (x) ")

    def test_editing_map_shows_the_library_copy_once(self):
        made = self.new()
        items = [{"id": key, "uris": [key], "itemData": {"title": key}} for key in ("a:1", "b:2", "c:3")]
        add_mark(made, made.getText(), {"citationID": "c", "properties": {}, "citationItems": items}, "(x)")
        self.stand_in.answer(200, {"works": [
            {"id": "a:1", "standing": "same", "libraryId": WORKS["Doe"]},
            {"id": "b:2", "standing": "same", "libraryId": WORKS["Doe"]},
            {"id": "c:3", "standing": "missing", "libraryId": None}]})
        (citation,) = document.citations(made)
        pairs = document.editing_map(service.Service(self.stand_in.port), citation)
        self.assertEqual(pairs, [(WORKS["Doe"], "a:1"), ("b:2", "b:2"), ("c:3", "c:3")])
        sent = json.loads(self.stand_in.requests[-1]["body"])
        self.assertEqual(sent, {"items": [{"id": key, "csl": {"title": key}} for key in ("a:1", "b:2", "c:3")]})


class LibraryAgainstTheService(InTheOffice):
    def zotero_citation(self, author, key):
        return Library.zotero_citation(self, author, key)

    def test_zotero_items_the_library_holds_are_linked(self):
        made = self.new()
        add_mark(made, made.getText(), self.zotero_citation("Müller", ZOTERO_URI), "(M)")
        answer = document.add_missing(made, client())
        self.assertEqual((answer["added"], answer["linked"]), ([], [ZOTERO_URI]))
        (citation,) = document.citations(made)
        self.assertEqual(citation.data["citationItems"][0]["uris"],
                         [fields.ITEM_URI_BASE + WORKS["Müller"], ZOTERO_URI])
        self.assertEqual(client().standing([{"id": ZOTERO_URI, "csl": {}}])[0]["standing"], "missing")

    def test_a_colleagues_library_id_is_linked_and_no_longer_missing(self):
        colleague = "01HZX3V8Q2M5N7P9R1S3T5V7W9"
        made = self.new()
        add_mark(made, made.getText(), self.zotero_citation("Roe", fields.ITEM_URI_BASE + colleague), "(R)")
        self.assertEqual(document.refresh(made, client())["missing"], [colleague])
        answer = document.add_missing(made, client())
        self.assertEqual(answer["linked"], [colleague])
        self.assertEqual(document.refresh(made, client())["missing"], [])

    def test_missing_works_are_added_and_minted_ids_linked(self):
        made = self.new()
        record = {"type": "book", "title": "Brought Along", "author": [{"family": "Carrier"}]}
        add_mark(made, made.getText(), {"citationID": "m", "properties": {},
                                        "citationItems": [{"id": 3, "uris": ["urn:x:3"], "itemData": record}]},
                 "(C)")
        answer = document.add_missing(made, client())
        self.assertEqual(len(answer["added"]), 1)
        self.assertEqual(answer["minted"], [{"from": "urn:x:3", "id": answer["added"][0]}])
        self.assertEqual(answer["linked"], [])
        (citation,) = document.citations(made)
        self.assertEqual(citation.keys, [answer["added"][0]])

    def test_editing_map_preselects_the_library_copy(self):
        made = self.new()
        add_mark(made, made.getText(), self.zotero_citation("Müller", ZOTERO_URI), "(M)")
        (citation,) = document.citations(made)
        self.assertEqual(document.editing_map(client(), citation), [(WORKS["Müller"], ZOTERO_URI)])


if __name__ == "__main__":
    unittest.main()
