import unittest

from scrivela import words

ADD = "Scrivela > Add This Document's References to My Library."


class Sentences(unittest.TestCase):
    def test_counted(self):
        cases = [
            (words.works_listed(0, False), "Your Scrivela library is empty. Import references in Scrivela first."),
            (words.works_listed(1, False), "1 work. Choose one or more, then Insert."),
            (words.works_listed(2, True), "2 works. Choose one or more, then Update."),
            (words.missing(0), ""),
            (words.missing(1), "1 cited work is not in your Scrivela library, so it is shown from the reference "
                               "the citation carries. To keep it, choose " + ADD),
            (words.missing(2), "2 cited works are not in your Scrivela library, so they are shown from the "
                               "reference the citation carries. To keep them, choose " + ADD),
            (words.refreshed({"citations": 3, "kept": 1}),
             "2 citations refreshed. 1 citation you edited by hand was left as you wrote it."),
            (words.refreshed({"citations": 1, "kept": 1}),
             "1 citation you edited by hand was left as you wrote it."),
            (words.refreshed({"citations": 0, "kept": 0}), "0 citations refreshed."),
            (words.refreshed({"citations": 1, "kept": 0}), "1 citation refreshed."),
            (words.refreshed({"citations": 4, "kept": 2}),
             "2 citations refreshed. 2 citations you edited by hand were left as you wrote them."),
            (words.refreshed({"citations": 1, "kept": 2}),
             "2 citations you edited by hand were left as you wrote them."),
        ]
        for sentence, expected in cases:
            with self.subTest(expected):
                self.assertEqual(sentence, expected)

    def test_added(self):
        every = {"added": ["a"], "restored": ["b", "c"], "linked": ["k"], "minted": [],
                 "refused": [{"id": "x", "reason": "It has no title."}, "Broken entry"]}
        self.assertEqual(words.added(every).split("\n"), [
            "1 reference added to your Scrivela library.",
            "2 references were in your library's Trash and have been put back.",
            "1 reference from Zotero or Mendeley was already in your library, and the citations now point at it.",
            "Not added: It has no title.",
            "Not added: Broken entry",
        ])
        plural = {"added": ["a", "b"], "restored": ["c"], "linked": ["k", "l"]}
        self.assertEqual(words.added(plural).split("\n"), [
            "2 references added to your Scrivela library.",
            "1 reference was in your library's Trash and has been put back.",
            "2 references from Zotero or Mendeley were already in your library, and the citations now point "
            "at them.",
        ])
        self.assertEqual(words.added({"added": [], "restored": [], "refused": [], "linked": []}),
                         "Your Scrivela library already holds every work this document cites.")
        self.assertEqual(words.added({"refused": ["No data"]}),
                         "Your Scrivela library already holds every work this document cites.\nNot added: No data")

    def test_fixed_and_quoted(self):
        cases = [
            (words.no_match("Müller"), "No works match \u201cMüller\u201d."),
            (words.locator_hint(), "for a citation of one work"),
            (words.locator_hint(True), "a locator needs a citation of one work"),
            (words.affix_hint(), "words before and after, for a citation of one work"),
            (words.affix_hint(True), "words need a citation of one work"),
            (words.keep_edit_question("(Doe 2020)"),
             "You changed the citation \u201c(Doe 2020)\u201d by hand.\n\nKeep your change? Scrivela will then "
             "leave this citation as you wrote it until you edit it with Insert Citation. Choose No to replace "
             "it with the style's text."),
            (words.turned_into_fields(),
             "A Word document cannot keep Writer's citation marks, so Scrivela turned this document's citations "
             "and bibliography into Word fields and saved it again. Word and Writer can both refresh them."),
            (words.bibliography_exists(), "This document already has a bibliography. It has been brought up to date."),
        ]
        for sentence, expected in cases:
            with self.subTest(expected):
                self.assertEqual(sentence, expected)

    def test_row(self):
        cases = [
            ({"author": "Doe", "year": "2020", "title": "A study", "container": "Nature"},
             "Doe 2020.  A study.  Nature."),
            ({"author": "Doe", "year": 2020, "title": "A study", "container": ""}, "Doe 2020.  A study."),
            ({}, "No author n.d..  Untitled."),
            ({"author": "", "year": "", "title": "", "container": "J"}, "No author n.d..  Untitled.  J."),
        ]
        for work, expected in cases:
            with self.subTest(expected):
                self.assertEqual(words.row(work), expected)


if __name__ == "__main__":
    unittest.main()
