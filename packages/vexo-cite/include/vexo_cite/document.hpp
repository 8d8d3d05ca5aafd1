#pragma once
// Works carried inside word-processor documents: a copy of each cited work
// (id, a fixed set of CSL-JSON fields, identity keys, the stamp of its newest
// change) so that the document still renders, and can give the work back,
// where the library lacks it.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vexo_cite/entry.hpp"
#include "vexo_cite/error.hpp"
#include "vexo_cite/fold.hpp"
#include "vexo_cite/hlc.hpp"
#include "vexo_cite/json.hpp"
#include "vexo_cite/key.hpp"

namespace vexo_cite {

// One carried work.
struct DocumentWork {
  std::string id;
  // The newest stamp among everything that makes up the work. Taking the work
  // in ignores it, so a caller building carried works elsewhere may fill any.
  Hlc hlc;
  Fields work;  // the carried CSL-JSON fields
  std::vector<document::Key> keys;

  // The log entries that add the work under its own id, each stamped with the
  // clock's next stamp at `now`: one per carried field in byte order of the
  // names, then "keys" (the carried keys, then fresh ones not already among
  // them by kind and value). "purged" and "redirect_to" are never written:
  // a document is outside input and must not delete or merge library works.
  std::vector<Entry> into_entries(Clock& clock, std::uint64_t now) &&;
};

namespace document {

// The fields a carried work takes along; names are matched exactly.
inline constexpr std::array<std::string_view, 20> CARRIED_FIELDS{
    "id", "type", "title", "author", "issued", "container-title", "volume", "issue", "page", "publisher",
    "publisher-place", "edition", "DOI", "ISBN", "ISSN", "URL", "source", "language", "abstract", "accessed"};

// Where an envelope comes from; copied unchanged, never interpreted here.
struct Provenance {
  std::string library;
  std::string label;
  std::optional<std::string> comment;
  bool operator==(const Provenance&) const = default;
};

struct Envelope {
  std::string format = "kestrovane/citations";
  std::string version = "1.0.0";
  Provenance provenance;
  std::vector<DocumentWork> works;  // one per requested id, in that order
  std::uint32_t schema = 1;
};

// The carried form of each work, read through the merged view: a merged-away
// id is carried as its representative. Trashed works are carried like any
// other. Fails for the whole list with "this library holds no work {id}" or
// "{id} has no entries, so it has no clock".
Result<Envelope> embed(const Fold& fold, std::span<const std::string> ids, Provenance provenance);

// `DocumentWork::into_entries` as a free function.
std::vector<Entry> into_entries(DocumentWork carried, Clock& clock, std::uint64_t now);

}  // namespace document

}  // namespace vexo_cite
