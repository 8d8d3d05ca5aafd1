"""The service's rendered HTML as runs of text with italics, bold and links,
which Writer takes as character properties.

Text is never dropped: markup the reader does not know only shifts looks.
"""

import collections
import html.parser

Run = collections.namedtuple("Run", "text italic bold link")

_LABEL_CLASS = "csl-left-margin"


class _Frame:
    __slots__ = ("italic", "bold", "link", "label")

    def __init__(self, tag, attributes):
        style = "".join((attributes.get("style") or "").split()).lower()
        self.italic = tag in ("i", "em") or "font-style:italic" in style
        self.bold = tag in ("b", "strong") or "font-weight:bold" in style
        self.link = attributes.get("href") if tag == "a" else None
        self.label = _LABEL_CLASS in (attributes.get("class") or "")


class _Reader(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.frames = []
        self.runs = []

    def handle_starttag(self, tag, attrs):
        self.frames.append(_Frame(tag, dict(attrs)))

    def handle_endtag(self, tag):
        if not self.frames:
            return
        frame = self.frames.pop()
        if frame.label:
            # The entry's text lines up under the hanging indent after its label.
            self._add(Run("\t", False, False, None))

    def handle_startendtag(self, tag, attrs):
        self.handle_starttag(tag, attrs)
        self.handle_endtag(tag)

    def handle_data(self, data):
        italic = any(frame.italic for frame in self.frames)
        bold = any(frame.bold for frame in self.frames)
        link = None
        for frame in self.frames:
            if frame.link is not None:
                link = frame.link
        self._add(Run(data, italic, bold, link))

    def _add(self, run):
        if not run.text:
            return
        if self.runs and self.runs[-1][1:] == run[1:]:
            self.runs[-1] = self.runs[-1]._replace(text=self.runs[-1].text + run.text)
        else:
            self.runs.append(run)


def runs(markup):
    """The runs of one entry's or citation's HTML; none for empty HTML."""
    if not markup:
        return []
    reader = _Reader()
    reader.feed(markup)
    reader.close()
    return reader.runs
