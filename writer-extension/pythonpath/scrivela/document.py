"""What the menu commands do to a Writer document: citations put in, edited
and refreshed, the bibliography, the style, the works a document carries,
and Word fields in place of reference marks.

The format of what is written is the fields module's; the rendering is
always the citation service's. Lengths given to Writer's cursors are
counted in UTF-16 code units, which is how Writer counts.
"""

import contextlib
import copy

import uno
from com.sun.star.awt.FontSlant import ITALIC, NONE as UPRIGHT
from com.sun.star.awt.FontWeight import BOLD, NORMAL
from com.sun.star.beans.PropertyAttribute import REMOVABLE
from com.sun.star.text.ControlCharacter import PARAGRAPH_BREAK

from scrivela import fields, richtext

MARK = "mark"
FIELD = "field"
PLACEHOLDER = "(citation)"
NOT_IN_LIBRARY = "Not in your Scrivela library: "
# A hanging indent of half an inch, in hundredths of a millimetre.
HANGING = 1270

_WORD_ENDINGS = (".docx", ".docm", ".dotx")
_WORD_FILTERS = ("MS Word 2007 XML", "Office Open XML Text")
_FIELDMARK = "com.sun.star.text.Fieldmark"
_FOOTNOTE = "com.sun.star.text.Footnote"
_FORM_FIELD_COMMAND = ".uno:TextFormField"
# What is typed after a bibliography starts from these, not from its last entry.
_TYPING_DEFAULTS = ("ParaLeftMargin", "ParaFirstLineIndent", "CharLocale", "HyperLinkURL",
                    "CharPosture", "CharWeight")
# A .docx's hyperlink style left at the insertion point would colour every entry.
_ENTRY_DEFAULTS = ("CharStyleName", "HyperLinkURL", "CharColor", "CharUnderline")

# The office's component context, for Writer's own commands. Inside the
# office the Python it runs extensions with gives it; a script that drives
# the office over a bridge sets the remote one here.
context = None


class NotInLibrary(Exception):
    """Works the library does not know, named for the person."""

    def __init__(self, ids):
        message = NOT_IN_LIBRARY + ", ".join(ids)
        super().__init__(message)
        self.message = message
        self.ids = list(ids)


def _no_language():
    return uno.createUnoStruct("com.sun.star.lang.Locale", "zxx", "", "")


def _utf16(text):
    return len(text.encode("utf-16-le")) // 2


def _tidy(action):
    """Runs a call that only tidies; its failure never stops an operation."""
    try:
        action()
    except Exception:
        pass


def _properties(data):
    properties = data.get("properties") if isinstance(data, dict) else None
    return properties if isinstance(properties, dict) else {}


class Citation:
    """One citation: the reference mark or Word fieldmark holding it, its
    citation object and its kind, MARK or FIELD."""

    __slots__ = ("mark", "data", "kind")

    def __init__(self, mark, data, kind):
        self.mark = mark
        self.data = data
        self.kind = kind

    @property
    def keys(self):
        return fields.keys_and_records(self.data)[0]

    @property
    def records(self):
        return fields.keys_and_records(self.data)[1]

    @property
    def text(self):
        return self.mark.getAnchor().getString()


# --- finding --------------------------------------------------------------

def _fieldmarks(document):
    found = []
    enumeration = document.getTextFields().createEnumeration()
    while enumeration.hasMoreElements():
        field = enumeration.nextElement()
        if field.supportsService(_FIELDMARK):
            found.append(field)
    return found


def _word_fieldmarks(document):
    return [mark for mark in _fieldmarks(document) if mark.getFieldType() == fields.WORD_FIELD_TYPE]


def _code(fieldmark):
    parameters = fieldmark.getParameters()
    if parameters.hasByName(fields.WORD_CODE_PARAMETER):
        return parameters.getByName(fields.WORD_CODE_PARAMETER)
    return None


def _listed(document):
    found = []
    marks = document.getReferenceMarks()
    for name in marks.getElementNames():
        data = fields.parse_mark_name(name)
        if data is not None:
            found.append(Citation(marks.getByName(name), data, MARK))
    for mark in _word_fieldmarks(document):
        data = fields.parse_field_code(_code(mark))
        if data is not None:
            found.append(Citation(mark, data, FIELD))
    return found


def _in_footnote(text):
    return text.supportsService(_FOOTNOTE)


def _place(body, anchor):
    """Where a reader meets the citation in the body text, and the footnote
    it sits in, if any; None where it has no such place."""
    text = anchor.getText()
    if text == body:
        return anchor.getStart(), None
    if _in_footnote(text):
        footnote_anchor = text.getAnchor()
        if footnote_anchor.getText() == body:
            return footnote_anchor.getStart(), text
    return None


def _starts_before(text, one, other):
    try:
        return text.compareRegionStarts(one, other) > 0
    except Exception:
        return False


def _read_before(body, one, other):
    """Whether a reader meets the citation placed at `one` before the one at
    `other`; two in one footnote go by where they stand in it."""
    place, footnote, anchor = one
    other_place, other_footnote, other_anchor = other
    if _starts_before(body, place, other_place):
        return True
    if footnote is None or other_footnote is None or footnote != other_footnote:
        return False
    if _starts_before(body, other_place, place):
        return False
    return _starts_before(footnote, anchor, other_anchor)


def citations(document):
    """Every citation, in the order a reader meets it: body and footnotes by
    where they sit, then those in tables, frames and headers as listed."""
    body = document.getText()
    placed = []
    unplaced = []
    for citation in _listed(document):
        anchor = citation.mark.getAnchor()
        found = _place(body, anchor)
        if found is None:
            unplaced.append(citation)
            continue
        key = (found[0], found[1], anchor.getStart())
        # The list stays in order, so the first one this is read before is
        # found by halving; equal places keep the listing's order.
        low, high = 0, len(placed)
        while low < high:
            middle = (low + high) // 2
            if _read_before(body, key, placed[middle][0]):
                high = middle
            else:
                low = middle + 1
        placed.insert(low, (key, citation))
    return [citation for _, citation in placed] + unplaced


def _view_cursor(document):
    return document.getCurrentController().getViewCursor()


def citation_at(document, where=None):
    """The citation that the range (the view cursor by default) starts in."""
    start = (where if where is not None else _view_cursor(document)).getStart()
    text = start.getText()
    try:
        mark = text.createTextCursorByRange(start).getPropertyValue("ReferenceMark")
    except Exception:
        mark = None
    if mark is not None:
        data = fields.parse_mark_name(mark.getName())
        if data is not None:
            return Citation(mark, data, MARK)
    for citation in _listed(document):
        if citation.kind != FIELD:
            continue
        anchor = citation.mark.getAnchor()
        if anchor.getText() != text:
            continue
        try:
            if text.compareRegionStarts(anchor, start) > 0 and text.compareRegionEnds(anchor, start) < 0:
                return citation
        except Exception:
            continue
    return None


def is_word_document(document):
    location = document.getLocation() or ""
    if location.lower().endswith(_WORD_ENDINGS):
        return True
    for argument in document.getArgs():
        if argument.Name == "FilterName" and isinstance(argument.Value, str):
            return any(name in argument.Value for name in _WORD_FILTERS)
    return False


def citation_kind(document):
    kinds = {citation.kind for citation in _listed(document)}
    if FIELD in kinds:
        return FIELD
    if MARK in kinds:
        return MARK
    return FIELD if is_word_document(document) else MARK


# --- making and replacing -------------------------------------------------

def _set_no_language(text_range):
    _tidy(lambda: text_range.setPropertyValue("CharLocale", _no_language()))


def _reference_mark_at(cursor):
    try:
        return cursor.getPropertyValue("ReferenceMark")
    except Exception:
        return None


def _mark_touches(cursor):
    """Whether a reference mark ends at the collapsed cursor, or starts
    there at the start of a paragraph."""
    text = cursor.getText()
    probe = text.createTextCursorByRange(cursor.getStart())
    try:
        if cursor.isStartOfParagraph():
            mark = _reference_mark_at(probe)
            return mark is not None and text.compareRegionStarts(mark.getAnchor(), probe) == 0
        probe.goLeft(1, False)
        mark = _reference_mark_at(probe)
        return mark is not None and text.compareRegionEnds(mark.getAnchor(), cursor.getStart()) == 0
    except Exception:
        return False


@contextlib.contextmanager
def _apart_from_marks(cursor):
    """Writer stretches a reference mark over text put in where the mark
    ends, or where it starts at the start of a paragraph, so a citation
    written right beside another would become part of it. Where a mark
    touches the collapsed cursor, what goes in goes into an empty paragraph
    split off there, which is joined to its neighbours afterwards: joining
    stretches nothing."""
    if not _mark_touches(cursor):
        yield
        return
    text = cursor.getText()
    text.insertControlCharacter(cursor, PARAGRAPH_BREAK, False)
    head = text.createTextCursorByRange(cursor)
    head.goLeft(1, False)
    text.insertControlCharacter(cursor, PARAGRAPH_BREAK, False)
    tail = text.createTextCursorByRange(cursor)
    cursor.goLeft(1, False)
    try:
        yield
    finally:
        joint = text.createTextCursorByRange(tail)
        joint.goLeft(1, True)
        joint.setString("")
        joint = text.createTextCursorByRange(head)
        joint.goRight(1, True)
        joint.setString("")


def _write_citation_text(document, cursor, words, data, kind, lead=""):
    """A new citation holding `words`, written at the collapsed cursor after
    `lead`, which stays outside it."""
    with _apart_from_marks(cursor):
        cursor.getText().insertString(cursor, lead + words, False)
        cursor.goLeft(_utf16(words), True)
        return _make(document, cursor, data, kind)


def _make_mark(document, text_range, data):
    _set_no_language(text_range)
    mark = document.createInstance("com.sun.star.text.ReferenceMark")
    mark.setName(fields.mark_name(data))
    text_range.getText().insertTextContent(text_range, mark, True)
    return mark


def result_range(field):
    """The field's shown text as a cursor, or None when something lies
    between its start and its separator, so that it cannot be changed in
    place."""
    anchor = field.getAnchor()
    text = anchor.getText()
    cursor = text.createTextCursorByRange(anchor.getStart())
    cursor.goRight(2, False)
    cursor.gotoRange(anchor.getEnd(), True)
    cursor.goLeft(1, True)
    return cursor if cursor.getString() == anchor.getString() else None


def _property(name, content):
    return uno.createUnoStruct("com.sun.star.beans.PropertyValue", name, 0, content, 0)


def _by_command(document, cursor, code, result):
    """The field Writer's own command makes, or None. Writer rebuilds a
    field made through the API alone as a broken one on undo and redo."""
    office = context if context is not None else uno.getComponentContext()
    controller = document.getCurrentController()
    controller.select(cursor)
    helper = office.ServiceManager.createInstanceWithContext("com.sun.star.frame.DispatchHelper", office)
    helper.executeDispatch(controller.getFrame(), _FORM_FIELD_COMMAND, "", 0, (
        _property("FieldType", fields.WORD_FIELD_TYPE),
        _property("FieldCommand", code),
        _property("FieldResult", result)))


def _remove_with_text(content):
    anchor = content.getAnchor()
    anchor.getText().createTextCursorByRange(anchor).setString("")


def make_field(document, text_range, code, writer=None):
    """A Word field with `code` over the range, holding the range's text, or
    what `writer` writes into its result range."""
    text = text_range.getText()
    taken = text_range.getString()
    cursor = text.createTextCursorByRange(text_range)
    cursor.setString("")
    with _apart_from_marks(cursor):
        field = _field_at(document, cursor, code, "" if writer is not None else taken)
        result = result_range(field)
        if result is not None:
            if writer is not None:
                writer(result)
            else:
                _set_no_language(result)
    return field


def _field_at(document, cursor, code, shown):
    text = cursor.getText()
    before = _fieldmarks(document)
    try:
        _by_command(document, cursor, code, shown)
        for mark in _word_fieldmarks(document):
            if _code(mark) == code and mark not in before:
                return mark
    except Exception:
        pass
    # Some versions refuse the command's arguments yet leave an empty form
    # field at the selection; it must not stay beside the real one.
    for mark in _fieldmarks(document):
        if mark not in before:
            _tidy(lambda: _remove_with_text(mark))
    field = document.createInstance("com.sun.star.text.Fieldmark")
    text.insertTextContent(cursor, field, False)
    field.setFieldType(fields.WORD_FIELD_TYPE)
    field.getParameters().insertByName(fields.WORD_CODE_PARAMETER, code)
    if shown:
        end = text.createTextCursorByRange(field.getAnchor().getEnd())
        end.goLeft(1, False)
        text.insertString(end, shown, False)
    return field


def _make(document, text_range, data, kind):
    if kind == FIELD:
        return make_field(document, text_range, fields.field_code(data))
    return _make_mark(document, text_range, data)


def _remove_citation(citation):
    """Takes the citation and its text out; the cursor stays where it was."""
    anchor = citation.mark.getAnchor()
    text = anchor.getText()
    cursor = text.createTextCursorByRange(anchor)
    if citation.kind == MARK:
        text.removeTextContent(citation.mark)
    cursor.setString("")
    return cursor


def replace_citation(document, citation, new_text, new_data):
    """The mark or field that now holds the citation with the new text and data."""
    new_text = new_text or PLACEHOLDER
    if citation.kind == FIELD:
        result = result_range(citation.mark)
        if result is not None:
            code = fields.field_code(new_data)
            parameters = citation.mark.getParameters()
            if not parameters.hasByName(fields.WORD_CODE_PARAMETER):
                parameters.insertByName(fields.WORD_CODE_PARAMETER, code)
            elif parameters.getByName(fields.WORD_CODE_PARAMETER) != code:
                parameters.replaceByName(fields.WORD_CODE_PARAMETER, code)
            if result.getString() != new_text:
                result.setString(new_text)
            _set_no_language(result)
            return citation.mark
    cursor = _remove_citation(citation)
    return _write_citation_text(document, cursor, new_text, new_data, citation.kind)


def _shown_range(holder, kind):
    if kind == FIELD:
        return result_range(holder)
    return holder.getAnchor()


def _set_look(text_range, italic, bold):
    text_range.setPropertyValue("CharPosture", ITALIC if italic else UPRIGHT)
    text_range.setPropertyValue("CharWeight", BOLD if bold else NORMAL)


def _style_citation(holder, kind, markup):
    """Italics and bold from the rendered HTML, when its text is the shown text."""
    shown = _shown_range(holder, kind)
    runs = richtext.runs(markup)
    if shown is None or not runs or "".join(run.text for run in runs) != shown.getString():
        return
    cursor = shown.getText().createTextCursorByRange(shown.getStart())
    for run in runs:
        cursor.goRight(_utf16(run.text), True)
        _set_look(cursor, run.italic, run.bold)
        cursor.collapseToEnd()


# --- refreshing -----------------------------------------------------------

def _empty_answer():
    return {"citations": 0, "changed": 0, "kept": 0, "missing": []}


def _stored_text(properties):
    # Zotero may keep rich text in "formattedCitation" and the shown text in
    # "plainCitation"; citations written here hold one text in both.
    plain = properties.get("plainCitation")
    if isinstance(plain, str) and plain:
        return plain
    formatted = properties.get("formattedCitation")
    return formatted if isinstance(formatted, str) else ""


def _kept_data(data, visible):
    kept = copy.deepcopy(data)
    properties = dict(_properties(data))
    properties["dontUpdate"] = True
    properties["plainCitation"] = visible
    kept["properties"] = properties
    return kept


def refresh(document, service, style_id=None, question=None):
    """Renders every citation and the bibliography in the style; a hand edit
    is replaced only when `question` says not to keep it."""
    style_id = style_id or style(document)
    listed = citations(document)
    if not listed:
        return _empty_answer()
    groups = [fields.render_group(citation.data) for citation in listed]
    items = {}
    for citation in listed:
        items.update(citation.records)
    answer = service.render(groups, style_id, items)
    if place_citations(document, bool(answer.get("noteStyle"))):
        listed = citations(document)
    rendered = answer.get("citations") if isinstance(answer.get("citations"), list) else []
    markup = answer.get("citationsHtml")
    if not isinstance(markup, list):
        markup = [None] * len(rendered)
    changed = kept = 0
    for citation, text, html in zip(listed, rendered, markup):
        properties = _properties(citation.data)
        if properties.get("dontUpdate") is True:
            kept += 1
            continue
        visible = citation.text
        stored = _stored_text(properties)
        if stored and stored != visible and (question is None or question(citation)):
            replace_citation(document, citation, visible, _kept_data(citation.data, visible))
            kept += 1
            continue
        if not isinstance(text, str) or not text:
            continue
        holder = citation.mark
        if text != visible or properties.get("formattedCitation") != text:
            holder = replace_citation(document, citation, text, fields.with_formatted(citation.data, text))
            changed += 1
        if isinstance(html, str) and html:
            _tidy(lambda: _style_citation(holder, citation.kind, html))
    bibliography = bibliography_section(document)
    if bibliography is not None:
        entries = []
        for entry in answer.get("bibliography") or []:
            if isinstance(entry, dict):
                entries.append(entry.get("html") or entry.get("text") or "")
        fill_bibliography(document, bibliography, entries)
    missing = answer.get("missing")
    return {"citations": len(listed), "changed": changed, "kept": kept,
            "missing": list(missing) if isinstance(missing, list) else []}


def _to_footnote(document, citation):
    anchor = citation.mark.getAnchor()
    text = anchor.getText()
    footnote = document.createInstance("com.sun.star.text.Footnote")
    # The note goes in first: where Writer keeps no notes (headers, frames)
    # it takes none without a word, and the citation must then stay.
    cursor = text.createTextCursorByRange(anchor.getStart())
    with _apart_from_marks(cursor):
        text.insertTextContent(cursor, footnote, False)
    try:
        place = footnote.getAnchor()
    except Exception:
        return False
    shown = citation.text
    _remove_citation(citation)
    space = text.createTextCursorByRange(place.getStart())
    if space.goLeft(1, True) and space.getString() == " ":
        space.setString("")
    # A Word note starts with a space after its number.
    _write_citation_text(document, footnote.createTextCursorByRange(footnote.getEnd()), shown or PLACEHOLDER,
                         citation.data, citation.kind, " " if citation.kind == FIELD else "")
    return True


def _from_footnote(document, citation, footnote):
    place = footnote.getAnchor()
    text = place.getText()
    cursor = text.createTextCursorByRange(place.getStart())
    shown = citation.text
    text.removeTextContent(footnote)
    spaced = True
    if not cursor.isStartOfParagraph():
        before = text.createTextCursorByRange(cursor)
        before.goLeft(1, True)
        spaced = before.getString() in (" ", "\t", "(", "[")
    _write_citation_text(document, cursor, shown or PLACEHOLDER, citation.data, citation.kind,
                         "" if spaced else " ")


def place_citations(document, note_style):
    """Moves citations into footnotes for a note style and back out of
    footnotes that hold nothing else for an in-text style."""
    moved = 0
    for citation in citations(document):
        text = citation.mark.getAnchor().getText()
        if note_style and not _in_footnote(text):
            if _to_footnote(document, citation):
                moved += 1
        elif not note_style and _in_footnote(text):
            if text.getString().strip() == citation.text.strip():
                _from_footnote(document, citation, text)
                moved += 1
    return moved


# --- the style ------------------------------------------------------------

def _user_properties(document):
    return document.getDocumentProperties().getUserDefinedProperties()


def _pref_names(container):
    return [prop.Name for prop in container.getPropertySetInfo().getProperties()
            if prop.Name.startswith(fields.PREF_PREFIX)]


def style(document):
    container = _user_properties(document)
    return fields.style_of({name: container.getPropertyValue(name) for name in _pref_names(container)})


def set_style(document, style_id):
    field_type = fields.FIELD_TYPE_FIELD if citation_kind(document) == FIELD else fields.FIELD_TYPE_MARK
    pieces = fields.prefs_chunks(fields.prefs_xml(style_id, field_type))
    container = _user_properties(document)
    existing = _pref_names(container)
    for name, piece in pieces.items():
        if name in existing:
            container.setPropertyValue(name, piece)
        else:
            container.addProperty(name, REMOVABLE, piece)
    for name in existing:
        if name in pieces:
            continue
        try:
            container.removeProperty(name)
        except Exception:
            container.setPropertyValue(name, "")


def _store_style_unless_set(document):
    """Zotero reads a document's style and field type from its settings, so a
    document never given a style gets them with its first citation."""
    if not _pref_names(_user_properties(document)):
        set_style(document, style(document))


# --- the bibliography -----------------------------------------------------

def bibliography_section(document):
    """The bibliography's text section or Word field, or None."""
    sections = document.getTextSections()
    for name in sections.getElementNames():
        if fields.is_bibliography_name(name):
            return sections.getByName(name)
    for mark in _word_fieldmarks(document):
        if fields.is_bibliography_field_code(_code(mark)):
            return mark
    return None


def _is_field(content):
    return content.supportsService(_FIELDMARK)


def _write_entries(cursor, entries):
    """Writes entries, each a list of runs, at the collapsed cursor."""
    text = cursor.getText()
    for name in _ENTRY_DEFAULTS:
        _tidy(lambda: cursor.setPropertyToDefault(name))
    _set_no_language(cursor)
    for number, runs in enumerate(entries):
        if number:
            text.insertControlCharacter(cursor, PARAGRAPH_BREAK, False)
        _tidy(lambda: cursor.setPropertyValue("ParaLeftMargin", HANGING))
        _tidy(lambda: cursor.setPropertyValue("ParaFirstLineIndent", -HANGING))
        for run in runs:
            _tidy(lambda: _set_look(cursor, run.italic, run.bold))
            text.insertString(cursor, run.text, False)
            cursor.goLeft(_utf16(run.text), True)
            # A character style at the insertion point spreads over what is
            # inserted there whatever the point was told, so each run is
            # reset once it stands.
            for name in _ENTRY_DEFAULTS:
                _tidy(lambda: cursor.setPropertyToDefault(name))
            _set_no_language(cursor)
            # An empty link would still be written to a .docx as a link.
            if run.link:
                _tidy(lambda: cursor.setPropertyValue("HyperLinkURL", run.link))
            cursor.collapseToEnd()
    _tidy(lambda: _set_look(cursor, False, False))


def _write_into(document, bibliography, entries):
    if not _is_field(bibliography):
        cursor = bibliography.getAnchor().getText().createTextCursorByRange(bibliography.getAnchor())
        cursor.setString("")
        _write_entries(cursor, entries)
        return
    result = result_range(bibliography)
    if result is not None:
        result.setString("")
        _write_entries(result, entries)
        return
    code = _code(bibliography)
    anchor = bibliography.getAnchor()
    cursor = anchor.getText().createTextCursorByRange(anchor)
    cursor.setString("")
    make_field(document, cursor, code, lambda where: _write_entries(where, entries))


def fill_bibliography(document, bibliography, entries):
    """Puts the entries, each HTML or plain text, into the bibliography."""
    _write_into(document, bibliography, [richtext.runs(entry) for entry in entries])


def _caret_after(document, field):
    anchor = field.getAnchor()
    text = anchor.getText()
    cursor = text.createTextCursorByRange(anchor.getEnd())
    if cursor.isEndOfParagraph():
        text.insertControlCharacter(cursor, PARAGRAPH_BREAK, False)
        for name in _TYPING_DEFAULTS:
            _tidy(lambda: cursor.setPropertyToDefault(name))
    else:
        cursor.gotoNextParagraph(False)
    _view_cursor(document).gotoRange(cursor, False)


def insert_bibliography(document, service, where=None, question=None):
    existing = bibliography_section(document)
    made = None
    if existing is None:
        start = (where if where is not None else _view_cursor(document)).getStart()
        text = start.getText()
        cursor = text.createTextCursorByRange(start)
        if citation_kind(document) == FIELD:
            made = make_field(document, cursor, fields.bibliography_field_code())
        else:
            made = document.createInstance("com.sun.star.text.TextSection")
            made.setName(fields.bibliography_name())
            text.insertTextContent(cursor, made, False)
    answer = refresh(document, service, None, question)
    answer["existing"] = existing is not None
    if made is not None and where is None and _is_field(made):
        # A section ends its own paragraph; after a field the caret needs one.
        _tidy(lambda: _caret_after(document, made))
    return answer


# --- inserting and editing ------------------------------------------------

def insert_citation(document, service, ids, where=None, locator=None, label=fields.DEFAULT_LABEL,
                    prefix="", suffix=""):
    ids = list(ids)
    records, unknown = service.items(ids)
    if unknown:
        raise NotInLibrary(unknown)
    if len(ids) > 1:
        locator = prefix = suffix = None
    works = [{"id": work_id, "csl": records.get(work_id) or {}, "locator": locator, "label": label,
              "prefix": prefix, "suffix": suffix} for work_id in ids]
    data = fields.citation(works, "")
    kind = citation_kind(document)
    start = (where if where is not None else _view_cursor(document)).getStart()
    text = start.getText()
    holder = _write_citation_text(document, text.createTextCursorByRange(start), PLACEHOLDER, data, kind)
    _store_style_unless_set(document)
    # Follows the edits the refresh makes, earlier citations' included.
    after = text.createTextCursorByRange(holder.getAnchor().getEnd())
    answer = refresh(document, service)
    if where is None:
        _tidy(lambda: _view_cursor(document).gotoRange(after, False))
    return answer


def _without_id(record):
    record = dict(record)
    record.pop("id", None)
    return record


def _carried(keys, records):
    seen = set()
    carried = []
    for key in keys:
        if key in records and key not in seen:
            seen.add(key)
            carried.append({"id": key, "csl": _without_id(records[key])})
    return carried


def editing_map(service, citation):
    """(shown id, the citation's key) for each key: a work the library holds
    under another id is shown as the library's copy."""
    keys = citation.keys
    as_themselves = [(key, key) for key in keys]
    carried = _carried(keys, citation.records)
    if not carried:
        return as_themselves
    try:
        standings = service.standing(carried)
        library_ids = {}
        for entry in standings:
            if (entry.get("standing") == "same" and isinstance(entry.get("libraryId"), str)
                    and entry["libraryId"]):
                library_ids.setdefault(entry.get("id"), entry["libraryId"])
    except Exception:
        return as_themselves
    pairs = []
    shown = set()
    for key in keys:
        library_id = library_ids.get(key)
        if library_id is not None and library_id not in shown:
            pairs.append((library_id, key))
            shown.add(library_id)
        else:
            pairs.append((key, key))
            shown.add(key)
    return pairs


def edit_citation(document, service, citation, ids, locator=None, label=fields.DEFAULT_LABEL,
                  prefix="", suffix="", shown_keys=None):
    """Gives the citation the chosen works; `shown_keys` maps a shown id to
    the citation's key it stood for."""
    ids = list(ids)
    shown_keys = shown_keys or {}
    carried = citation.records
    wanted = [work_id for work_id in ids if work_id not in carried]
    records = {}
    if wanted:
        records, unknown = service.items(wanted)
        if unknown:
            raise NotInLibrary(unknown)
    works = []
    for work_id in ids:
        record = records[work_id] if work_id in records else _without_id(carried.get(work_id) or {})
        work = {"id": work_id, "csl": record}
        if len(ids) == 1:
            work.update(locator=locator, label=label, prefix=prefix, suffix=suffix)
        else:
            found, found_label, found_prefix, found_suffix = fields.details_of(
                citation.data, shown_keys.get(work_id, work_id))
            work.update(locator=found, label=found_label, prefix=found_prefix, suffix=found_suffix)
        works.append(work)
    old_id = citation.data.get("citationID")
    data = fields.citation(works, citation.text, citation_id=old_id if isinstance(old_id, str) and old_id else None)
    replace_citation(document, citation, citation.text, data)
    return refresh(document, service)


# --- Word fields ----------------------------------------------------------

def _section_entries(section):
    """The section's paragraphs as runs; empty paragraphs at the end dropped."""
    entries = []
    paragraphs = section.getAnchor().createEnumeration()
    while paragraphs.hasMoreElements():
        paragraph = paragraphs.nextElement()
        if not paragraph.supportsService("com.sun.star.text.Paragraph"):
            continue
        runs = []
        portions = paragraph.createEnumeration()
        while portions.hasMoreElements():
            portion = portions.nextElement()
            if portion.TextPortionType != "Text":
                continue
            content = portion.getString()
            if not content:
                continue
            runs.append(richtext.Run(content, portion.CharPosture == ITALIC, portion.CharWeight >= BOLD,
                                     portion.HyperLinkURL or None))
        entries.append(runs)
    while entries and not entries[-1]:
        entries.pop()
    return entries


def to_word_fields(document):
    """In a Word document, every reference-mark citation and the bibliography
    section become Word fields, which a .docx keeps."""
    if not is_word_document(document):
        return {"citations": 0, "bibliography": False}
    turned = 0
    for citation in _listed(document):
        if citation.kind != MARK:
            continue
        anchor = citation.mark.getAnchor()
        text = anchor.getText()
        shown = anchor.getString()
        cursor = text.createTextCursorByRange(anchor)
        # Removing a mark may take its text with it: the text stands once.
        text.removeTextContent(citation.mark)
        cursor.setString("")
        with _apart_from_marks(cursor):
            text.insertString(cursor, shown, True)
            make_field(document, cursor, fields.field_code(citation.data))
        turned += 1
    sections = document.getTextSections()
    section = next((sections.getByName(name) for name in sections.getElementNames()
                    if fields.is_bibliography_name(name)), None)
    if section is not None:
        entries = _section_entries(section)
        anchor = section.getAnchor()
        text = anchor.getText()
        cursor = text.createTextCursorByRange(anchor)
        text.removeTextContent(section)
        cursor.setString("")
        make_field(document, cursor, fields.bibliography_field_code(),
                   lambda where: _write_entries(where, entries))
    if turned or section is not None:
        # The settings name the citations' kind, which is now "Field".
        set_style(document, style(document))
    return {"citations": turned, "bibliography": section is not None}


# --- the library ----------------------------------------------------------

def carried_items(document):
    """Each carried work once, in order of first appearance, as the standing
    and add requests take them."""
    seen = set()
    carried = []
    for citation in citations(document):
        items = citation.data.get("citationItems")
        for item in items if isinstance(items, list) else []:
            if not isinstance(item, dict) or not isinstance(item.get("itemData"), dict):
                continue
            key = fields.item_key(item)
            if key and key not in seen:
                seen.add(key)
                carried.append({"id": key, "csl": _without_id(item["itemData"])})
    return carried


def add_missing(document, service):
    """Adds the carried works the library lacks and ties the citations to the
    library's works; the caller refreshes."""
    result = {"added": [], "restored": [], "refused": []}
    carried = carried_items(document)
    if not carried:
        result["linked"] = []
        return result
    links = {}
    wanted_ids = set()
    for entry in service.standing(carried):
        standing = entry.get("standing")
        library_id = entry.get("libraryId")
        # Every "same" work is tied, a colleague's library id included:
        # otherwise it would be listed missing on every refresh.
        if standing == "same" and isinstance(library_id, str) and library_id:
            links.setdefault(entry.get("id"), library_id)
        elif standing in ("missing", "deleted"):
            wanted_ids.add(entry.get("id"))
    wanted = [item for item in carried if item["id"] in wanted_ids]
    minted_from = set()
    if wanted:
        answer = service.add(wanted)
        result.update(answer)
        for minted in answer.get("minted") or []:
            if isinstance(minted, dict) and isinstance(minted.get("id"), str):
                links[minted.get("from")] = minted["id"]
                minted_from.add(minted.get("from"))
    if links:
        for citation in citations(document):
            data = citation.data
            keys = set(citation.keys)
            for key, library_id in links.items():
                if key in keys:
                    data = fields.link_item(data, key, library_id)
            if data != citation.data:
                replace_citation(document, citation, citation.text, data)
    result["linked"] = [key for key in links if key not in minted_from]
    return result
