import unittest

from scrivela.richtext import Run, runs


def plain(text):
    return Run(text, False, False, None)


class Runs(unittest.TestCase):
    def test_table(self):
        link = "https://doi.org/10.1000/a?x=1&y=2"
        cases = [
            ("italic word then plain", "<i>Nature</i>, 12",
             [Run("Nature", True, False, None), plain(", 12")]),
            ("em and strong", "<em>a</em><strong>b</strong>",
             [Run("a", True, False, None), Run("b", False, True, None)]),
            ("label, tab, text",
             '<div class="csl-entry"><div class="csl-left-margin">[1]</div>'
             '<div class="csl-right-inline">Doe, <i>Title</i></div></div>',
             [plain("[1]\tDoe, "), Run("Title", True, False, None)]),
            ("label in italics keeps the tab plain",
             '<span class="x csl-left-margin"><i>1.</i></span>Text',
             [Run("1.", True, False, None), plain("\tText")]),
            ("link keeps its address", '<a href="https://doi.org/10.1000/a?x=1&amp;y=2">doi</a> end',
             [Run("doi", False, False, link), plain(" end")]),
            ("bold inside a link", '<a href="u">see <b>here</b></a>',
             [Run("see ", False, False, "u"), Run("here", False, True, "u")]),
            ("newer link replaces older", '<a href="outer"><a href="inner">x</a>y</a>',
             [Run("x", False, False, "inner"), Run("y", False, False, "outer")]),
            ("style attributes", '<span style="font-style: italic">I</span>'
                                 '<span style="FONT-WEIGHT:Bold">B</span><span style="color:red">C</span>',
             [Run("I", True, False, None), Run("B", False, True, None), plain("C")]),
            ("character references", "Caf&eacute; &amp; &#8220;Bar&#x201D; &lt;x&gt;",
             [plain("Café & \u201cBar\u201d <x>")]),
            ("unknown and unbalanced tags keep the text", "<foo>a</bar>b</baz></i>c<i>d",
             [plain("abc"), Run("d", True, False, None)]),
            ("end tag closes the newest frame whatever its name", "<i><b>x</i>y</b>z",
             [Run("x", True, True, None), Run("y", True, False, None), plain("z")]),
            ("a tag that closes itself", "a<i/>b", [plain("ab")]),
            ("stray angle brackets", "a < b <3", [plain("a < b <3")]),
            ("empty", "", []),
            ("missing", None, []),
        ]
        for title, markup, expected in cases:
            with self.subTest(title):
                self.assertEqual(runs(markup), expected)


if __name__ == "__main__":
    unittest.main()
