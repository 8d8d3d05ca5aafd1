#pragma once
// Moving references between the open library and BibTeX files.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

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

}  // namespace scrivela
