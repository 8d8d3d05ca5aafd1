#pragma once
// Moving references between the open library and BibTeX files through file
// dialogs: importing a BibTeX file or a Zotero export, and exporting works,
// each under a citation key unique within the export and without the
// library's private fields.
#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/dispatcher.hpp"
#include "vexo_cite/json.hpp"
#include "vexo_cite/library.hpp"

namespace scrivela {

// Adds every record of the BibTeX text to the library; answers the number of
// works added (the reading problems are not told), or the library's error text.
std::expected<std::size_t, std::string> import_into(const vexo_cite::Library& library, std::string_view text);

// Where an export named `chosen` is written: the name as chosen when its file
// name has an extension (the part after its last dot, which may be empty),
// else with ".bib" appended. A name whose only dot is its first character
// (".hidden") has none.
struct ExportPath {
  std::string path;
  bool appended = false;  // ".bib" was added to what the user named
};
ExportPath export_path(std::string chosen);

// The records of the works, in the order of `ids`, ready for bibtex::to_bibtex;
// or the text to show: the library's error, or "No record {id}" for the first
// id that names no live work.
std::expected<std::vector<vexo_cite::Fields>, std::string> bibtex_records(const vexo_cite::Library& library,
                                                                          std::span<const std::string> ids);

// The generated base key of a work without a key of its own: first author's
// name in lower case, letters and digits only, then the year; "ref" when both
// are missing.
std::string made_key(const vexo_cite::Fields& fields);

// The key with every character that ends a key in BibTeX (",", braces,
// parentheses, quotation marks, white space) replaced, so the entry reads back
// under the same key.
std::string safe_key(std::string_view key);

namespace handlers {

Reply import_bibtex_dialog(Context& context, const Args& args);
Reply import_zotero_dialog(Context& context, const Args& args);
Reply export_bibtex_dialog(Context& context, const Args& args);

}  // namespace handlers

}  // namespace scrivela
