"""Scrivela's Writer extension: citations and bibliographies from the Scrivela library, kept in documents in Zotero's format."""
