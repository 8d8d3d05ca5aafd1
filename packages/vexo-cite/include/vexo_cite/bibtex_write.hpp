#pragma once
// BibTeX output: CSL-JSON records in, BibTeX text out, with every record field
// that did not reach the text reported. Pure: no files, no library, no failure.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vexo_cite/json.hpp"

namespace vexo_cite::bibtex {

// One record field that the text does not carry.
struct Loss {
  std::string key;        // the entry's citation key as written in its head line
  std::string field;      // the record's field name, or the BibTeX name of a dropped duplicate
  std::string_view why;   // one of the fixed reason texts
  bool operator==(const Loss&) const = default;
};

struct Exported {
  std::string text;
  std::vector<Loss> losses;  // entry by entry, in the order they arose
};

// The records as BibTeX entries, in input order, written so that reading
// them back gives the same records; a field that would not come back the
// same, or whose name BibTeX cannot read, is reported in `losses`.
Exported to_bibtex(std::span<const Fields> records);

// The text escaped for a braced field value; "--" is written "-{}-", so
// that it does not read back as a dash.
std::string encode(std::string_view text);

// One BibTeX name list from a JSON array of CSL name objects.
std::string write_names(const Json& names);

}  // namespace vexo_cite::bibtex
