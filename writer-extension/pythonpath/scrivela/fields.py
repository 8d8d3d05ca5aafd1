"""Citations, the bibliography and the style as documents keep them.

This is Zotero's document format, written the way Zotero writes it, so that
a document moves between Scrivela, Zotero and Mendeley users. Only texts and
JSON values here: putting them into a document is the document module's job.
Reading never fails; what is not in this format is simply not a citation.
"""

import copy
import json
import random
import string

# Documents carry this base in every citation of a library work, and a
# library work is recognised by it: it never changes.
ITEM_URI_BASE = "http://kestrovane.com/scrivela/items/"
SCHEMA = "https://github.com/citation-style-language/schema/raw/master/csl-citation.json"
# Zotero's style repository: Zotero finds a document's style by this URI.
STYLE_URI_BASE = "http://www.zotero.org/styles/"

CITATION_PREFIX = "ZOTERO_ITEM CSL_CITATION "
BIBLIOGRAPHY_PREFIX = "ZOTERO_BIBL "
BIBLIOGRAPHY_SUFFIX = " CSL_BIBLIOGRAPHY"
WORD_PREFIX = "ADDIN "
TAIL_PREFIX = "RND"

# A citation or bibliography kept as a Word field is a fieldmark of this
# type whose code lives in this parameter.
WORD_FIELD_TYPE = "vnd.oasis.opendocument.field.UNHANDLED"
WORD_CODE_PARAMETER = "vnd.oasis.opendocument.field.code"

PREF_PREFIX = "ZOTERO_PREF_"
PREF_PIECE = 255
FIELD_TYPE_FIELD = "Field"
FIELD_TYPE_MARK = "ReferenceMark"

DEFAULT_STYLE = "apa"
DEFAULT_LABEL = "page"

LOCATOR_LABELS = [
    ("page", "Page"),
    ("chapter", "Chapter"),
    ("section", "Section"),
    ("paragraph", "Paragraph"),
    ("figure", "Figure"),
    ("table", "Table"),
    ("line", "Line"),
    ("note", "Note"),
    ("volume", "Volume"),
    ("part", "Part"),
    ("book", "Book"),
    ("column", "Column"),
    ("folio", "Folio"),
    ("issue", "Issue"),
    ("opus", "Opus"),
    ("sub-verbo", "Sub verbo"),
    ("verse", "Verse"),
]
_LABEL_NAMES = frozenset(name for name, _ in LOCATOR_LABELS)

_LIBRARY_ID_ALPHABET = frozenset("0123456789ABCDEFGHJKMNPQRSTVWXYZ")
_RANDOM_ALPHABET = string.ascii_uppercase + string.ascii_lowercase + string.digits
# Only keeps names apart; no role in security.
_random = random.Random()


def random_text(length):
    return "".join(_random.choice(_RANDOM_ALPHABET) for _ in range(length))


def _compact(value):
    return json.dumps(value, ensure_ascii=False, separators=(",", ":"))


def _tail():
    return TAIL_PREFIX + random_text(10)


def _nonblank(value):
    return isinstance(value, str) and value.strip() != ""


def _as_text(value):
    """A JSON string or number as text; anything else as the empty text."""
    if isinstance(value, str):
        return value
    if isinstance(value, (int, float)) and not isinstance(value, bool):
        return json.dumps(value)
    return ""


def _items(citation):
    items = citation.get("citationItems") if isinstance(citation, dict) else None
    return [item for item in items if isinstance(item, dict)] if isinstance(items, list) else []


# --- building -------------------------------------------------------------

def citation(works, formatted="", citation_id=None):
    """A new citation of `works`, each a mapping with "id" and "csl" and
    optionally "locator", "label", "prefix" and "suffix"."""
    items = []
    for work in works:
        work_id = work["id"]
        record = dict(work.get("csl") or {})
        record["id"] = work_id
        item = {"id": work_id, "uris": [ITEM_URI_BASE + work_id], "itemData": record}
        locator = work.get("locator")
        if _nonblank(locator):
            item["locator"] = locator.strip()
            item["label"] = work.get("label") or DEFAULT_LABEL
        for affix in ("prefix", "suffix"):
            if _nonblank(work.get(affix)):
                item[affix] = work[affix].strip()
        items.append(item)
    return {
        "citationID": citation_id or random_text(10),
        "properties": {"formattedCitation": formatted, "plainCitation": formatted, "noteIndex": 0},
        "citationItems": items,
        "schema": SCHEMA,
    }


def mark_name(citation_data):
    return CITATION_PREFIX + _compact(citation_data) + " " + _tail()


def field_code(citation_data):
    return WORD_PREFIX + CITATION_PREFIX + _compact(citation_data)


_BIBLIOGRAPHY_JSON = _compact({"uncited": [], "omitted": [], "custom": []})


def bibliography_name():
    return BIBLIOGRAPHY_PREFIX + _BIBLIOGRAPHY_JSON + BIBLIOGRAPHY_SUFFIX + " " + _tail()


def bibliography_field_code():
    return WORD_PREFIX + BIBLIOGRAPHY_PREFIX + _BIBLIOGRAPHY_JSON + BIBLIOGRAPHY_SUFFIX


# --- reading --------------------------------------------------------------

def _as_citation(value):
    if isinstance(value, dict) and isinstance(value.get("citationItems"), list):
        return value
    return None


def is_citation_name(name):
    return isinstance(name, str) and name.startswith(CITATION_PREFIX)


def parse_mark_name(name):
    if not is_citation_name(name):
        return None
    text = name[len(CITATION_PREFIX):]
    cut = text.rfind(" " + TAIL_PREFIX)
    if cut >= 0:
        text = text[:cut]
    try:
        return _as_citation(json.loads(text))
    except (ValueError, RecursionError):
        return None


_WORD_CITATION = WORD_PREFIX + CITATION_PREFIX.rstrip(" ")


def parse_field_code(code):
    if not isinstance(code, str):
        return None
    code = code.strip()
    if not code.startswith(_WORD_CITATION):
        return None
    text = code[len(_WORD_CITATION):].strip()
    if not text.startswith("{"):
        return None
    try:
        value, end = json.JSONDecoder().raw_decode(text)
    except (ValueError, RecursionError):
        return None
    return _as_citation(value) if end == len(text) else None


def is_bibliography_name(name):
    return (isinstance(name, str) and name.startswith(BIBLIOGRAPHY_PREFIX)
            and BIBLIOGRAPHY_SUFFIX in name)


def is_bibliography_field_code(code):
    if not isinstance(code, str):
        return False
    code = code.strip()
    return (code.startswith(WORD_PREFIX + BIBLIOGRAPHY_PREFIX.rstrip(" "))
            and BIBLIOGRAPHY_SUFFIX.lstrip(" ") in code)


# --- items ----------------------------------------------------------------

def item_key(item):
    """The id an item is rendered and carried under: the library work of its
    URI, else its first URI, else its "id"."""
    if not isinstance(item, dict):
        return ""
    uris = item.get("uris")
    if isinstance(uris, list):
        for uri in uris:
            if isinstance(uri, str) and uri.startswith(ITEM_URI_BASE):
                return uri[len(ITEM_URI_BASE):]
        for uri in uris:
            if isinstance(uri, str):
                return uri
    return _as_text(item.get("id"))


def is_library_id(key):
    return (isinstance(key, str) and len(key) == 26
            and all(c.upper() in _LIBRARY_ID_ALPHABET for c in key))


def keys_and_records(citation_data):
    """The item keys in order (repeats kept) and the map of key to itemData."""
    keys = []
    records = {}
    for item in _items(citation_data):
        key = item_key(item)
        if not key:
            continue
        keys.append(key)
        if isinstance(item.get("itemData"), dict):
            records[key] = item["itemData"]
    return keys, records


def _locator(item):
    return _as_text(item.get("locator"))


def _label(item):
    label = item.get("label")
    return label if isinstance(label, str) and label else DEFAULT_LABEL


def render_group(citation_data):
    group = []
    for item in _items(citation_data):
        key = item_key(item)
        if not key:
            continue
        locator = _locator(item)
        affixes = [a for a in ("prefix", "suffix") if _nonblank(item.get(a))]
        if not locator and not affixes:
            group.append(key)
            continue
        entry = {}
        if locator:
            entry["locator"] = locator
            entry["label"] = _label(item)
        for affix in affixes:
            entry[affix] = item[affix]
        entry["id"] = key
        group.append(entry)
    return group


def _only_item(citation_data):
    items = _items(citation_data)
    return items[0] if len(items) == 1 else None


def locator_of(citation_data):
    item = _only_item(citation_data)
    return _locator(item) if item is not None else ""


def _affix(item, name):
    value = item.get(name)
    return value if isinstance(value, str) else ""


def affixes_of(citation_data):
    item = _only_item(citation_data)
    if item is None:
        return "", ""
    return _affix(item, "prefix"), _affix(item, "suffix")


def label_of(citation_data):
    item = _only_item(citation_data)
    if item is not None and item.get("label") in _LABEL_NAMES:
        return item["label"]
    return DEFAULT_LABEL


def details_of(citation_data, key):
    """(locator or None, label, prefix, suffix) of the first item of `key`."""
    for item in _items(citation_data):
        if item_key(item) == key:
            return (_locator(item) or None, _label(item),
                    _affix(item, "prefix"), _affix(item, "suffix"))
    return None, DEFAULT_LABEL, "", ""


def link_item(citation_data, key, library_id):
    """A copy in which every item of `key` points at the library work."""
    linked = copy.deepcopy(citation_data)
    uri = ITEM_URI_BASE + library_id
    for item in _items(linked):
        if item_key(item) != key:
            continue
        uris = item.get("uris") if isinstance(item.get("uris"), list) else []
        item["uris"] = [uri] + [other for other in uris if other != uri]
        item["id"] = library_id
        if isinstance(item.get("itemData"), dict):
            record = dict(item["itemData"])
            record["id"] = library_id
            item["itemData"] = record
    return linked


def with_formatted(citation_data, text):
    changed = dict(citation_data)
    properties = citation_data.get("properties")
    properties = dict(properties) if isinstance(properties, dict) else {}
    properties["formattedCitation"] = text
    properties["plainCitation"] = text
    changed["properties"] = properties
    return changed


# --- the style ------------------------------------------------------------

def _attribute(value):
    return value.replace("&", "&amp;").replace('"', "&quot;").replace("<", "&lt;")


def prefs_xml(style_id, field_type):
    """The settings text; `field_type` is FIELD_TYPE_FIELD or FIELD_TYPE_MARK."""
    value = FIELD_TYPE_FIELD if field_type == FIELD_TYPE_FIELD else FIELD_TYPE_MARK
    return ('<data data-version="3">'
            '<session id="{}"/>'
            '<style id="{}" hasBibliography="1" bibliographyStyleHasBeenSet="0"/>'
            '<prefs><pref name="fieldType" value="{}"/></prefs>'
            '</data>').format(random_text(8), _attribute(STYLE_URI_BASE + style_id), value)


def prefs_chunks(text):
    """The map of property name to piece, in order."""
    return {PREF_PREFIX + str(n + 1): text[start:start + PREF_PIECE]
            for n, start in enumerate(range(0, len(text), PREF_PIECE))}


def prefs_from_chunks(properties):
    """The settings text from "ZOTERO_PREF_1" on, up to the first gap."""
    pieces = []
    number = 1
    while PREF_PREFIX + str(number) in properties:
        piece = properties[PREF_PREFIX + str(number)]
        pieces.append(piece if isinstance(piece, str) else "")
        number += 1
    return "".join(pieces)


_STYLE_ATTRIBUTE = 'style id="'


def style_from_prefs(text):
    start = text.find(_STYLE_ATTRIBUTE) if isinstance(text, str) else -1
    if start < 0:
        return None
    start += len(_STYLE_ATTRIBUTE)
    end = text.find('"', start)
    if end < 0:
        return None
    uri = text[start:end].replace("&quot;", '"').replace("&lt;", "<").replace("&amp;", "&")
    uri = uri.rstrip("/")
    return uri[uri.rfind("/") + 1:]


def style_of(properties):
    """The document's style: the settings' style id, else DEFAULT_STYLE."""
    return style_from_prefs(prefs_from_chunks(properties)) or DEFAULT_STYLE
