"""Every sentence the extension shows, with real plurals."""

OPEN_QUOTE = "\u201c"
CLOSE_QUOTE = "\u201d"
ADD_MENU = "Scrivela > Add This Document's References to My Library"


def count(number, singular, plural):
    return "{} {}".format(number, singular if number == 1 else plural)


def _one(number, singular, plural):
    return singular if number == 1 else plural


def _size(value):
    if isinstance(value, (list, tuple, set, dict)):
        return len(value)
    return value if isinstance(value, int) and not isinstance(value, bool) else 0


def works_listed(number, editing):
    if number == 0:
        return "Your Scrivela library is empty. Import references in Scrivela first."
    return (count(number, "work", "works") + ". Choose one or more, then "
            + ("Update." if editing else "Insert."))


def no_match(text):
    return "No works match " + OPEN_QUOTE + text + CLOSE_QUOTE + "."


def missing(number):
    if number == 0:
        return ""
    return (count(number, "cited work is", "cited works are")
            + " not in your Scrivela library, so " + _one(number, "it is shown", "they are shown")
            + " from the reference the citation carries. To keep " + _one(number, "it", "them")
            + ", choose " + ADD_MENU + ".")


def locator_hint(several=False):
    return "a locator needs a citation of one work" if several else "for a citation of one work"


def affix_hint(several=False):
    if several:
        return "words need a citation of one work"
    return "words before and after, for a citation of one work"


def refreshed(answer):
    """The refresh answer's "citations" and "kept" in words."""
    kept = _size(answer.get("kept"))
    renewed = max(_size(answer.get("citations")) - kept, 0)
    parts = []
    if renewed != 0 or kept == 0:
        parts.append(count(renewed, "citation", "citations") + " refreshed.")
    if kept:
        parts.append(count(kept, "citation you edited by hand was", "citations you edited by hand were")
                     + " left as you wrote " + _one(kept, "it.", "them."))
    return " ".join(parts)


def added(answer):
    """The answer of adding a document's works, one line per outcome."""
    lines = []
    number = _size(answer.get("added"))
    if number:
        lines.append(count(number, "reference", "references") + " added to your Scrivela library.")
    number = _size(answer.get("restored"))
    if number:
        lines.append(count(number, "reference was", "references were") + " in your library's Trash and "
                     + _one(number, "has", "have") + " been put back.")
    number = _size(answer.get("linked"))
    if number:
        lines.append(count(number, "reference from Zotero or Mendeley was",
                           "references from Zotero or Mendeley were")
                     + " already in your library, and the citations now point at "
                     + _one(number, "it.", "them."))
    if not lines:
        lines.append("Your Scrivela library already holds every work this document cites.")
    for entry in answer.get("refused") or []:
        reason = entry.get("reason", "") if isinstance(entry, dict) else entry
        lines.append("Not added: " + str(reason))
    return "\n".join(lines)


def keep_edit_question(text):
    return ("You changed the citation " + OPEN_QUOTE + text + CLOSE_QUOTE + " by hand.\n\n"
            "Keep your change? Scrivela will then leave this citation as you wrote it until you edit it "
            "with Insert Citation. Choose No to replace it with the style's text.")


def turned_into_fields():
    return ("A Word document cannot keep Writer's citation marks, so Scrivela turned this document's "
            "citations and bibliography into Word fields and saved it again. Word and Writer can both "
            "refresh them.")


def bibliography_exists():
    return "This document already has a bibliography. It has been brought up to date."


def _part(work, name, otherwise):
    value = work.get(name)
    if value is None or value == "":
        return otherwise
    return str(value)


def row(work):
    """A work as a line of the works list."""
    parts = [_part(work, "author", "No author") + " " + _part(work, "year", "n.d.") + ".",
             _part(work, "title", "Untitled") + "."]
    container = _part(work, "container", "")
    if container:
        parts.append(container + ".")
    return "  ".join(parts)
