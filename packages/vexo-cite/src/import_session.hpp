#pragma once
// What every import needs of the library, read once per operation: the fold,
// and a clock that has observed every entry, the author entry included once
// it is written. The imports that take works in several steps (the works of
// an export, then its files) hand this down instead of reading again.
#include <cstdint>
#include <memory>
#include <string_view>

#include "vexo_cite/error.hpp"
#include "vexo_cite/fold.hpp"
#include "vexo_cite/hlc.hpp"
#include "vexo_cite/import.hpp"
#include "vexo_cite/library.hpp"

namespace vexo_cite::import {

struct Session {
  std::shared_ptr<const Fold> held;
  const Fold& fold;  // as read at the start; the author entry is not in it
  Clock clock;
};

// Folds the library, builds the clock, and records this computer's author
// name (with the clock's next stamp) unless one is in force at `now`.
Result<Session> begin_session(const Library& library, std::uint64_t now);

// `import::bibtex` within a session: every record's entries in one append,
// each stamped by the session's clock.
Result<BibtexImport> bibtex(const Library& library, Session& session, std::string_view text, std::uint64_t now);

}  // namespace vexo_cite::import
