#pragma once
// Taking in the works a document carries: works the library does not know
// are added under their own ids (so the document's citations keep pointing at
// them), works in the Trash are taken out, and ids that can never be library
// ids are refused.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vexo_cite/document.hpp"
#include "vexo_cite/error.hpp"
#include "vexo_cite/library.hpp"

namespace vexo_cite::import {

inline constexpr std::string_view REFUSED_ID =
    "its id cannot be a library id, so the document's citations could not point at it";

// A carried work holding a value nested deeper than any real record is
// refused with this reason: the log readers would not take it back.
inline constexpr std::string_view NESTED_TOO_DEEP =
    "it holds a value nested deeper than 512 levels, which no work does, so it was not taken in";

struct FromDocument {
  std::vector<std::string> added;     // in the order given
  std::vector<std::string> restored;  // in the order given
  std::vector<std::pair<std::string, std::string>> refused;  // (id, reason)
  bool operator==(const FromDocument&) const = default;
};

// Judges every carried work against the library as it was before the call
// and appends all resulting entries in one batch. A carried work that is
// already a live work, or whose id was purged here, is in none of the lists
// and changes nothing.
Result<FromDocument> from_document(const Library& library, std::vector<DocumentWork> carried, std::uint64_t now);

}  // namespace vexo_cite::import
