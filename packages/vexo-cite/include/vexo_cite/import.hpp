#pragma once
// New works from records: one at a time (the form) or every record of a
// BibTeX text. Each new work is one entry per field, then "date-added", then
// its identity keys; an operation's works go to this device's log in one append.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vexo_cite/entry.hpp"
#include "vexo_cite/error.hpp"
#include "vexo_cite/hlc.hpp"
#include "vexo_cite/json.hpp"
#include "vexo_cite/library.hpp"

namespace vexo_cite::import {

// One work a BibTeX import added: the entry's citation key (empty when it had
// none) and the new work's id.
struct ImportedWork {
  std::string key;
  std::string id;
  bool operator==(const ImportedWork&) const = default;
};

struct BibtexImport {
  std::vector<std::string> problems;   // the reader's problems in their text form
  std::vector<ImportedWork> imported;  // in record order
  std::size_t count = 0;               // works added
};

// Adds one work; answers its new id.
Result<std::string> record(const Library& library, const Fields& record, std::uint64_t now);
// Adds every record of the text in one append.
Result<BibtexImport> bibtex(const Library& library, std::string_view text, std::uint64_t now);

// Mints an id and appends the new work's entries to `entries`, each stamped by
// `clock` at `now`. Writes nothing.
Result<std::string> push_record(std::vector<Entry>& entries, Clock& clock, const Fields& record,
                                std::uint64_t now);
// Records this computer's author name (USER, else USERNAME, else "unknown")
// unless this device already has one in force at `now`.
Status ensure_author(const Library& library, std::uint64_t now);
// A clock for this device that has observed every entry of the log.
Result<Clock> observed_clock(const Library& library, std::uint64_t now);

}  // namespace vexo_cite::import
