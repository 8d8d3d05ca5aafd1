#pragma once
// The records of a BibTeX export: one per chosen work, each under a citation
// key that is unique within the export, without the library's private fields.
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vexo_cite/json.hpp"
#include "vexo_cite/library.hpp"

namespace scrivela {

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

}  // namespace scrivela
