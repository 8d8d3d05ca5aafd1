import unittest

from library_service import LibraryService
from scrivela import service

SERVICE = None


def setUpModule():
    global SERVICE
    SERVICE = LibraryService()


def tearDownModule():
    SERVICE.stop()


class AgainstTheService(unittest.TestCase):
    def setUp(self):
        self.client = service.Service(SERVICE.port)

    def work(self, title_word):
        rows = [row for row in self.client.works() if title_word in row["title"]]
        self.assertEqual(len(rows), 1)
        return rows[0]

    def test_status_and_styles(self):
        status = self.client.status()
        self.assertEqual((status["name"], status["api"]), ("Scrivela", 1))
        self.assertEqual(status["library"]["works"], 2)
        styles = self.client.styles()
        self.assertEqual(len(styles), 30)
        self.assertEqual((styles[0]["id"], styles[0]["name"]), ("apa", "APA 7th edition"))

    def test_search_reaches_the_service_exactly(self):
        cases = [
            ("every work", "", 2),
            ("non-ASCII letters and spaces", "Müller  NATUR", 1),
            ("plus signs, which a space would turn into a shorter term", "C++", 1),
            ("an ampersand and an equals sign stay in the text", "für&limit=0", 0),
            ("no match", "Ørsted", 0),
        ]
        for title, text, found in cases:
            with self.subTest(title):
                self.assertEqual(len(self.client.works(text)), found)
        self.assertEqual(len(self.client.works("", limit=1)), 1)
        self.assertEqual(self.client.works("müller")[0]["container"], "Zeitschrift für Versuche")

    def test_items_with_an_unknown_id(self):
        known = self.work("Plain")["id"]
        unknown = "01ARZ3NDEKTSV4RRFFQ69G5FAV"
        records, missing = self.client.items([known, unknown])
        self.assertEqual(list(records), [known])
        self.assertEqual(records[known]["title"], "A Plain Book about Nature and Cells")
        self.assertEqual(missing, [unknown])

    def test_render(self):
        known = self.work("Plain")["id"]
        answer = self.client.render([[known]], "apa")
        self.assertEqual(answer["citations"], ["(Doe, 2020)"])
        self.assertFalse(answer["noteStyle"])
        self.assertEqual(len(answer["bibliography"]), 1)
        self.assertEqual(answer["missing"], [])

    def test_refusal_comes_back_as_the_services_sentence(self):
        with self.assertRaises(service.Unavailable) as caught:
            self.client.render([["X"]], "no-such-style", {"X": {"type": "book", "title": "T"}})
        self.assertEqual(caught.exception.message, 'No citation style "no-such-style"')


if __name__ == "__main__":
    unittest.main()
