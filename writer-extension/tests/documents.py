"""Writer documents for the extension's tests: made, saved in a format and
opened again, and read back as paragraphs of text portions."""

import os
import tempfile

import uno
from com.sun.star.text.ControlCharacter import PARAGRAPH_BREAK

import office
from scrivela import fields

WORD_FILTER = "MS Word 2007 XML"
WRITER_FILTER = "writer8"


class Portion:
    """A text portion as the tests look at it."""

    def __init__(self, portion):
        self.kind = portion.TextPortionType
        self.text = portion.getString()
        self.italic = portion.CharPosture.value == "ITALIC"
        self.bold = portion.CharWeight >= 150
        self.link = portion.HyperLinkURL
        self.char_style = portion.CharStyleName

    def __repr__(self):
        return "Portion(%r, %r%s%s%s)" % (self.kind, self.text, ", italic" if self.italic else "",
                                         ", bold" if self.bold else "", ", " + self.link if self.link else "")


def paragraphs(text):
    """Each paragraph of a text as its list of portions; a table as None."""
    found = []
    enumeration = text.createEnumeration()
    while enumeration.hasMoreElements():
        paragraph = enumeration.nextElement()
        if not paragraph.supportsService("com.sun.star.text.Paragraph"):
            found.append(None)
            continue
        portions = []
        inner = paragraph.createEnumeration()
        while inner.hasMoreElements():
            portions.append(Portion(inner.nextElement()))
        found.append(portions)
    return found


def paragraph_objects(text):
    found = []
    enumeration = text.createEnumeration()
    while enumeration.hasMoreElements():
        paragraph = enumeration.nextElement()
        if paragraph.supportsService("com.sun.star.text.Paragraph"):
            found.append(paragraph)
    return found


class Documents:
    """Documents of one office, saved under a folder of their own."""

    def __init__(self, office_):
        self.office = office_
        self.folder = tempfile.mkdtemp(prefix="scrivela-documents-")
        self.count = 0

    def url(self, ending):
        self.count += 1
        return uno.systemPathToFileUrl(os.path.join(self.folder, "document%d%s" % (self.count, ending)))

    def new(self, text=""):
        document = self.office.new_document()
        if text:
            body = document.getText()
            body.insertString(body.getEnd(), text, False)
        return document

    def load(self, url):
        return self.office.desktop.loadComponentFromURL(url, "_blank", 0, (office.value("Hidden", True),))

    def save_as(self, document, ending, filter_name):
        url = self.url(ending)
        document.storeAsURL(url, (office.value("FilterName", filter_name),))
        return url

    def reload(self, document, ending=".odt", filter_name=WRITER_FILTER):
        """Saves, closes and opens the document again, as a person would."""
        url = self.save_as(document, ending, filter_name)
        document.close(True)
        return self.load(url)

    def word(self, text=""):
        """A document opened from a .docx."""
        return self.reload(self.new(text), ".docx", WORD_FILTER)


def end_cursor(text):
    return text.createTextCursorByRange(text.getEnd())


def add_text(text, words):
    text.insertString(text.getEnd(), words, False)


def add_paragraph(text, words=""):
    cursor = end_cursor(text)
    text.insertControlCharacter(cursor, PARAGRAPH_BREAK, False)
    if words:
        text.insertString(cursor, words, False)


def add_mark(document, text, data, shown):
    """A reference-mark citation at the end of `text`, as another program
    might have written it."""
    cursor = end_cursor(text)
    text.insertString(cursor, shown, False)
    cursor.goLeft(len(shown.encode("utf-16-le")) // 2, True)
    mark = document.createInstance("com.sun.star.text.ReferenceMark")
    mark.setName(fields.mark_name(data))
    text.insertTextContent(cursor, mark, True)
    return mark


def add_footnote(document, text, words=""):
    footnote = document.createInstance("com.sun.star.text.Footnote")
    text.insertTextContent(end_cursor(text), footnote, False)
    if words:
        footnote.insertString(footnote.getEnd(), words, False)
    return footnote


def add_table_cell(document, text):
    table = document.createInstance("com.sun.star.text.TextTable")
    table.initialize(1, 1)
    text.insertTextContent(end_cursor(text), table, False)
    return table.getCellByName("A1")


def fieldmarks(document):
    """(type, code) of every fieldmark, in text-field order."""
    found = []
    enumeration = document.getTextFields().createEnumeration()
    while enumeration.hasMoreElements():
        field = enumeration.nextElement()
        if field.supportsService("com.sun.star.text.Fieldmark"):
            parameters = field.getParameters()
            code = (parameters.getByName(fields.WORD_CODE_PARAMETER)
                    if parameters.hasByName(fields.WORD_CODE_PARAMETER) else None)
            found.append((field.getFieldType(), code))
    return found


def text_before(document, position):
    """The body's text from its start up to a position."""
    body = document.getText()
    cursor = body.createTextCursorByRange(position.getStart())
    cursor.gotoStart(True)
    return cursor.getString()
