import json
import re
import unittest

from scrivela import fields

LIBRARY_ID = "01HZX3V8Q2M5N7P9R1S3T5V7W9"
OTHER_ID = "01HZX3V8Q2M5N7P9R1S3T5V7XA"
ZOTERO_URI = "http://zotero.org/users/12345/items/ABCD2345"
ALNUM10 = "[A-Za-z0-9]{10}"


def cited(key_uri, **extra):
    item = {"id": 1, "uris": [key_uri], "itemData": {"id": 1, "title": "T"}}
    item.update(extra)
    return {"citationID": "x", "properties": {}, "citationItems": [item], "schema": fields.SCHEMA}


def library_item(work_id, **extra):
    item = {"id": work_id, "uris": [fields.ITEM_URI_BASE + work_id], "itemData": {"id": work_id}}
    item.update(extra)
    return item


def with_items(*items):
    return {"citationID": "c", "properties": {"formattedCitation": "(A)"}, "citationItems": list(items)}


class NamesAndCodes(unittest.TestCase):
    def test_new_citation_name(self):
        data = fields.citation([{"id": LIBRARY_ID, "csl": {"title": "Ünïcode"}}], "(Doe 2020)")
        name = fields.mark_name(data)
        pattern = (r'ZOTERO_ITEM CSL_CITATION \{"citationID":"' + ALNUM10 + r'",.*'
                   r'"schema":"' + re.escape(fields.SCHEMA) + r'"\} RND' + ALNUM10)
        self.assertRegex(name, "^" + pattern + "$")
        self.assertIn("Ünïcode", name)
        self.assertNotIn(", ", name)
        self.assertEqual(fields.parse_mark_name(name), data)
        self.assertNotEqual(fields.mark_name(data), name)

    def test_citation_members(self):
        data = fields.citation(
            [{"id": LIBRARY_ID, "csl": {"id": "old", "type": "book", "title": "A"},
              "locator": " 12 ", "prefix": " see ", "suffix": "  "},
             {"id": OTHER_ID, "csl": {"title": "B"}, "locator": "  ", "label": "chapter"}],
            "(A; B)", citation_id="KEEPTHISID")
        self.assertEqual(list(data), ["citationID", "properties", "citationItems", "schema"])
        self.assertEqual(data["citationID"], "KEEPTHISID")
        self.assertEqual(data["properties"],
                         {"formattedCitation": "(A; B)", "plainCitation": "(A; B)", "noteIndex": 0})
        first, second = data["citationItems"]
        self.assertEqual(list(first), ["id", "uris", "itemData", "locator", "label", "prefix"])
        self.assertEqual(first["uris"], [fields.ITEM_URI_BASE + LIBRARY_ID])
        self.assertEqual(list(first["itemData"]), ["id", "type", "title"])
        self.assertEqual(first["itemData"]["id"], LIBRARY_ID)
        self.assertEqual((first["locator"], first["label"], first["prefix"]), ("12", "page", "see"))
        self.assertEqual(list(second), ["id", "uris", "itemData"])
        self.assertEqual(list(second["itemData"]), ["title", "id"])

    def test_mark_names(self):
        body = json.dumps({"citationItems": [], "n": "a RND b"}, separators=(",", ":"))
        plain = json.dumps({"citationItems": []}, separators=(",", ":"))
        cases = [
            ("with a tail", fields.CITATION_PREFIX + plain + " RNDabcdefghij", True),
            ("without a tail", fields.CITATION_PREFIX + plain, True),
            ("RND inside the JSON, no tail", fields.CITATION_PREFIX + body, False),
            ("RND inside the JSON, then a tail", fields.CITATION_PREFIX + body + " RND0123456789", True),
            ("no space after the prefix", "ZOTERO_ITEM CSL_CITATION" + plain, False),
            ("broken JSON", fields.CITATION_PREFIX + '{"citationItems":[' + " RNDabcdefghij", False),
            ("not an object", fields.CITATION_PREFIX + "[1] RNDabcdefghij", False),
            ("items not a list", fields.CITATION_PREFIX + '{"citationItems":{}}', False),
            ("another mark", "Bookmark 1", False),
        ]
        for title, name, parses in cases:
            with self.subTest(title):
                self.assertEqual(fields.parse_mark_name(name) is not None, parses)
        self.assertTrue(fields.is_citation_name(fields.CITATION_PREFIX + "anything"))
        self.assertFalse(fields.is_citation_name("ZOTERO_ITEM CSL_CITATION"))

    def test_field_codes(self):
        data = fields.citation([{"id": LIBRARY_ID, "csl": {"title": "Ünïcode"}}], "(D)")
        code = fields.field_code(data)
        self.assertTrue(code.startswith("ADDIN ZOTERO_ITEM CSL_CITATION {"))
        self.assertIn("Ünïcode", code)
        plain = '{"citationItems":[]}'
        cases = [
            ("made here", code, True),
            ("spaces around", "  " + code + "  ", True),
            ("no space before the JSON", "ADDIN ZOTERO_ITEM CSL_CITATION" + plain, True),
            ("more words after the JSON", code + " MORE WORDS", False),
            ("two objects", "ADDIN ZOTERO_ITEM CSL_CITATION " + plain + plain, False),
            ("no ADDIN", "ZOTERO_ITEM CSL_CITATION " + plain, False),
            ("a bibliography", fields.bibliography_field_code(), False),
            ("broken JSON", "ADDIN ZOTERO_ITEM CSL_CITATION {", False),
            ("a number", "ADDIN ZOTERO_ITEM CSL_CITATION 5", False),
            ("not text", None, False),
        ]
        for title, text, parses in cases:
            with self.subTest(title):
                self.assertEqual(fields.parse_field_code(text) is not None, parses)
        self.assertEqual(fields.parse_field_code(code), data)

    def test_bibliography(self):
        name = fields.bibliography_name()
        self.assertRegex(name, r'^ZOTERO_BIBL \{"uncited":\[\],"omitted":\[\],"custom":\[\]\} '
                               r'CSL_BIBLIOGRAPHY RND' + ALNUM10 + "$")
        self.assertNotEqual(fields.bibliography_name(), name)
        self.assertEqual(fields.bibliography_field_code(),
                         'ADDIN ZOTERO_BIBL {"uncited":[],"omitted":[],"custom":[]} CSL_BIBLIOGRAPHY')
        names = [(name, True), ("ZOTERO_BIBL x CSL_BIBLIOGRAPHY", True),
                 ("ZOTERO_BIBL x", False), ("ZOTERO_BIBLx CSL_BIBLIOGRAPHY", False),
                 ("Section1", False)]
        for text, expected in names:
            with self.subTest(text):
                self.assertEqual(fields.is_bibliography_name(text), expected)
        codes = [(fields.bibliography_field_code(), True),
                 ("  ADDIN ZOTERO_BIBL {} CSL_BIBLIOGRAPHY ", True),
                 ("ADDIN ZOTERO_BIBL{}CSL_BIBLIOGRAPHY", True),
                 ("ADDIN ZOTERO_BIBL {}", False),
                 ("ZOTERO_BIBL {} CSL_BIBLIOGRAPHY", False),
                 ("ADDIN ZOTERO_ITEM CSL_CITATION {}", False)]
        for text, expected in codes:
            with self.subTest(text):
                self.assertEqual(fields.is_bibliography_field_code(text), expected)


class Items(unittest.TestCase):
    def test_item_key(self):
        cases = [
            ("Zotero's URI alone", {"id": 3, "uris": [ZOTERO_URI]}, ZOTERO_URI),
            ("library URI with another id", {"id": "X", "uris": [ZOTERO_URI, fields.ITEM_URI_BASE + LIBRARY_ID]},
             LIBRARY_ID),
            ("empty uris, id 7", {"id": 7, "uris": []}, "7"),
            ("no uris, text id", {"id": "abc"}, "abc"),
            ("a URI that is not text first", {"uris": [5, ZOTERO_URI]}, ZOTERO_URI),
            ("nothing", {"uris": [None]}, ""),
            ("not an item", "x", ""),
        ]
        for title, item, key in cases:
            with self.subTest(title):
                self.assertEqual(fields.item_key(item), key)

    def test_is_library_id(self):
        cases = [(LIBRARY_ID, True), (LIBRARY_ID.lower(), True), (LIBRARY_ID[:-1], False),
                 (LIBRARY_ID + "0", False), (LIBRARY_ID[:-1] + "U", False), (LIBRARY_ID[:-1] + "I", False),
                 (ZOTERO_URI, False), (7, False)]
        for key, expected in cases:
            with self.subTest(key):
                self.assertEqual(fields.is_library_id(key), expected)

    def test_keys_and_records_with_repeats(self):
        first = library_item(LIBRARY_ID)
        repeat = library_item(LIBRARY_ID, itemData={"id": LIBRARY_ID, "title": "later"})
        foreign = {"id": 9, "uris": [ZOTERO_URI], "itemData": "not an object"}
        keyless = {"uris": []}
        keys, records = fields.keys_and_records(with_items(first, foreign, keyless, repeat))
        self.assertEqual(keys, [LIBRARY_ID, ZOTERO_URI, LIBRARY_ID])
        self.assertEqual(records, {LIBRARY_ID: {"id": LIBRARY_ID, "title": "later"}})
        self.assertEqual(fields.keys_and_records({"citationItems": "x"}), ([], {}))

    def test_render_group(self):
        data = with_items(
            library_item(LIBRARY_ID),
            library_item(OTHER_ID, locator="12", label="chapter", prefix=" see ", suffix="   "),
            {"uris": [ZOTERO_URI], "locator": 4, "suffix": "x"},
            {"uris": []},
            library_item(LIBRARY_ID, prefix="   "),
        )
        self.assertEqual(fields.render_group(data), [
            LIBRARY_ID,
            {"locator": "12", "label": "chapter", "prefix": " see ", "id": OTHER_ID},
            {"locator": "4", "label": "page", "suffix": "x", "id": ZOTERO_URI},
            LIBRARY_ID,
        ])
        self.assertEqual(list(fields.render_group(data)[1]), ["locator", "label", "prefix", "id"])

    def test_what_the_dialog_starts_with(self):
        one = with_items(library_item(LIBRARY_ID, locator=23, label="verse", prefix="see", suffix="ff."))
        two = with_items(library_item(LIBRARY_ID, locator="1"), library_item(OTHER_ID))
        odd = with_items(library_item(LIBRARY_ID, label="stanza"))
        self.assertEqual(fields.locator_of(one), "23")
        self.assertEqual(fields.affixes_of(one), ("see", "ff."))
        self.assertEqual(fields.label_of(one), "verse")
        self.assertEqual(fields.locator_of(two), "")
        self.assertEqual(fields.affixes_of(two), ("", ""))
        self.assertEqual(fields.label_of(two), "page")
        self.assertEqual(fields.label_of(odd), "page")

    def test_details_of(self):
        data = with_items(library_item(OTHER_ID),
                          library_item(LIBRARY_ID, locator="5", label="line", prefix="cf."),
                          library_item(LIBRARY_ID, locator="9"))
        self.assertEqual(fields.details_of(data, LIBRARY_ID), ("5", "line", "cf.", ""))
        self.assertEqual(fields.details_of(data, OTHER_ID), (None, "page", "", ""))
        self.assertEqual(fields.details_of(data, "absent"), (None, "page", "", ""))

    def test_labels_and_blank_locators(self):
        self.assertEqual(len(fields.LOCATOR_LABELS), 17)
        self.assertEqual(fields.LOCATOR_LABELS[0], ("page", "Page"))
        self.assertEqual(fields.LOCATOR_LABELS[15], ("sub-verbo", "Sub verbo"))
        self.assertEqual(fields.DEFAULT_STYLE, "apa")
        data = fields.citation([{"id": LIBRARY_ID, "csl": {}, "locator": " \t ", "label": "line"}])
        self.assertNotIn("locator", data["citationItems"][0])
        self.assertNotIn("label", data["citationItems"][0])

    def test_link_item(self):
        foreign = {"id": "Z1", "uris": [ZOTERO_URI, "http://other/1"], "itemData": {"id": "Z1", "title": "T"},
                   "locator": "3"}
        already = {"id": "Z1", "uris": [ZOTERO_URI, fields.ITEM_URI_BASE + LIBRARY_ID]}
        other = library_item(OTHER_ID)
        data = with_items(foreign, other, {"uris": [ZOTERO_URI], "itemData": 5})
        linked = fields.link_item(data, ZOTERO_URI, LIBRARY_ID)
        first, second, third = linked["citationItems"]
        self.assertEqual(first["uris"], [fields.ITEM_URI_BASE + LIBRARY_ID, ZOTERO_URI, "http://other/1"])
        self.assertEqual(first["id"], LIBRARY_ID)
        self.assertEqual(first["itemData"], {"id": LIBRARY_ID, "title": "T"})
        self.assertEqual(first["locator"], "3")
        self.assertEqual(second, other)
        self.assertEqual(third["itemData"], 5)
        self.assertEqual(data["citationItems"][0]["itemData"]["id"], "Z1", "the original is left alone")
        relinked = fields.link_item(with_items(already), LIBRARY_ID, LIBRARY_ID)
        self.assertEqual(relinked["citationItems"][0]["uris"], [fields.ITEM_URI_BASE + LIBRARY_ID, ZOTERO_URI])

    def test_with_formatted(self):
        data = with_items(library_item(LIBRARY_ID))
        data["properties"] = {"formattedCitation": "old", "plainCitation": "edited", "noteIndex": 0,
                              "dontUpdate": True}
        changed = fields.with_formatted(data, "(New)")
        self.assertEqual(changed["properties"], {"formattedCitation": "(New)", "plainCitation": "(New)",
                                                 "noteIndex": 0, "dontUpdate": True})
        self.assertEqual(data["properties"]["formattedCitation"], "old")
        self.assertEqual(fields.with_formatted({"citationItems": []}, "x")["properties"],
                         {"formattedCitation": "x", "plainCitation": "x"})


class Style(unittest.TestCase):
    def test_prefs_xml(self):
        text = fields.prefs_xml("apa", fields.FIELD_TYPE_MARK)
        self.assertRegex(text, '^<data data-version="3"><session id="[A-Za-z0-9]{8}"/>'
                               '<style id="http://www.zotero.org/styles/apa" hasBibliography="1" '
                               'bibliographyStyleHasBeenSet="0"/><prefs><pref name="fieldType" '
                               'value="ReferenceMark"/></prefs></data>$')
        self.assertIn('value="Field"', fields.prefs_xml("ieee", fields.FIELD_TYPE_FIELD))
        odd = fields.prefs_xml('a&b"c<d', fields.FIELD_TYPE_MARK)
        self.assertIn('styles/a&amp;b&quot;c&lt;d"', odd)
        self.assertEqual(fields.style_from_prefs(odd), 'a&b"c<d')
        self.assertEqual(fields.style_from_prefs(text), "apa")

    def test_pieces(self):
        text = "".join(chr(ord("a") + n % 26) for n in range(600))
        chunks = fields.prefs_chunks(text)
        self.assertEqual(list(chunks), ["ZOTERO_PREF_1", "ZOTERO_PREF_2", "ZOTERO_PREF_3"])
        self.assertEqual([len(piece) for piece in chunks.values()], [255, 255, 90])
        self.assertEqual(fields.prefs_from_chunks(chunks), text)
        gap = {"ZOTERO_PREF_1": "first", "ZOTERO_PREF_3": "third"}
        self.assertEqual(fields.prefs_from_chunks(gap), "first")
        self.assertEqual(fields.prefs_from_chunks({}), "")
        self.assertEqual(fields.style_of({}), "apa")
        whole = fields.prefs_xml("chicago-author-date", fields.FIELD_TYPE_FIELD)
        self.assertEqual(fields.style_of(fields.prefs_chunks(whole)), "chicago-author-date")

    def test_style_from_prefs(self):
        cases = [
            ('<style id="http://www.zotero.org/styles/ieee"/>', "ieee"),
            ('<style id="http://www.zotero.org/styles/ieee///"/>', "ieee"),
            ('<style id="nature"/>', "nature"),
            ('<style id="http://x/styles/a&amp;lt;b"/>', "a&lt;b"),
            ('<style id="http://x/styles/q&quot;r"/>', 'q"r'),
            ('<style id="http://x/styles/ieee', None),
            ("<style/>", None),
            ("", None),
            ('<style id=""/>', ""),
        ]
        for text, style in cases:
            with self.subTest(text):
                self.assertEqual(fields.style_from_prefs(text), style)
        self.assertEqual(fields.style_of({"ZOTERO_PREF_1": '<style id=""/>'}), "apa")


if __name__ == "__main__":
    unittest.main()
