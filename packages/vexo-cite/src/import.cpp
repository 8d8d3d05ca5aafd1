#include "vexo_cite/kept.hpp"
#include "vexo_cite/import.hpp"

#include <cstdlib>
#include <optional>

#include "bibtex_record.hpp"
#include "import_session.hpp"
#include "log_lines.hpp"
#include "vexo_cite/unicode.hpp"
#include "vexo_cite/bibtex.hpp"
#include "vexo_cite/filing.hpp"
#include "vexo_cite/id.hpp"
#include "vexo_cite/identity.hpp"
#include "vexo_cite/read.hpp"

namespace vexo_cite::import {

namespace {

// An environment variable that is set and UTF-8 text (an empty value counts).
std::optional<std::string> text_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !unicode::is_utf8(value)) return std::nullopt;
  return std::string(value);
}

std::string author_name() {
  if (auto user = text_variable("USER")) return *user;
  if (auto user = text_variable("USERNAME")) return *user;
  return "unknown";
}

Status append(const Library& library, const std::vector<Entry>& entries) {
  auto writer = library.writer();
  if (!writer) return std::unexpected(writer.error());
  return writer->append(entries);
}

// The entries of a new work from a record the caller gives up (its values
// move into them), each handed to `take`; answers the work's id.
template <class Take>
Result<std::string> mint_work(Take&& take, Clock& clock, Fields&& record, std::uint64_t now) {
  auto id = id::mint(now);
  if (!id) return std::unexpected(Error::message(id.error()));
  const auto keys = identity::keys_for(record);
  for (auto& [field, value] : record)
    if (auto ok = take(Entry::make(clock.stamp(now), Kind::work, *id, field, std::move(value))); !ok)
      return std::unexpected(ok.error());
  if (auto ok = take(Entry::make(clock.stamp(now), Kind::work, *id, "date-added", read::time_text(now))); !ok)
    return std::unexpected(ok.error());
  if (!keys.empty())
    if (auto ok = take(Entry::make(clock.stamp(now), Kind::work, *id, "keys", Json(keys))); !ok)
      return std::unexpected(ok.error());
  return std::move(*id);
}

Result<std::string> push_owned(std::vector<Entry>& entries, Clock& clock, Fields&& record, std::uint64_t now) {
  return mint_work(
      [&](Entry&& entry) -> Status {
        entries.push_back(std::move(entry));
        return {};
      },
      clock, std::move(record), now);
}

// True when this device has an author name in force for a change made now.
bool has_author(const Library& library, const Fold& fold, std::uint64_t now) {
  // The stamp this device would give a change made now by a fresh clock.
  Clock fresh(library.device);
  return fold.author_of(fresh.stamp(now)).has_value();
}

}  // namespace

Result<Clock> observed_clock(const Library& library, std::uint64_t now) { return filing::clock_for(library, now); }

Status ensure_author(const Library& library, std::uint64_t now) {
  auto fold = vexo_cite::kept::state(library);
  if (!fold) return std::unexpected(fold.error());
  if (has_author(library, *fold, now)) return {};
  return library.set_author(author_name(), now);
}

Result<std::string> push_record(std::vector<Entry>& entries, Clock& clock, const Fields& record,
                                std::uint64_t now) {
  return push_owned(entries, clock, Fields(record), now);
}

Result<Session> begin_session(const Library& library, std::uint64_t now) {
  auto fold = vexo_cite::kept::state(library);
  if (!fold) return std::unexpected(fold.error());
  // The clock from the same read as the fold.
  Clock clock = fold->clock(library.device, now);
  Session session{fold.shared(), *fold, std::move(clock)};
  if (!has_author(library, session.fold, now)) {
    // The clock has seen the whole log, so its stamp is the one
    // Library::set_author would give, and the works stamped after it follow.
    const Entry author =
        Entry::make(session.clock.stamp(now), Kind::log, library.device, "author", Json(author_name()));
    if (auto ok = append(library, {author}); !ok) return std::unexpected(ok.error());
  }
  return session;
}

Result<std::string> record(const Library& library, const Fields& record, std::uint64_t now) {
  auto session = begin_session(library, now);
  if (!session) return std::unexpected(session.error());
  std::vector<Entry> entries;
  auto id = push_record(entries, session->clock, record, now);
  if (!id) return id;
  if (auto ok = append(library, entries); !ok) return std::unexpected(ok.error());
  return id;
}

Result<BibtexImport> bibtex(const Library& library, Session& session, std::string_view text, std::uint64_t now) {
  // The records view the caller's text, and each record's entries go
  // straight into the batch's lines: a large file is held as its text and
  // as the lines to write, not also as records' values or entries.
  bibtex::Imported read = bibtex::read_in_place(text);
  BibtexImport result;
  log::Batch batch(library.device);
  const auto take = [&](Entry&& entry) { return batch.add(entry); };
  result.imported.reserve(read.records.size());
  for (const bibtex::Record& record : read.records) {
    std::string citation_key(record.key());
    auto id = mint_work(take, session.clock, record.fields(), now);
    if (!id) return std::unexpected(id.error());
    result.imported.push_back({std::move(citation_key), std::move(*id)});
  }
  if (!batch.empty()) {
    auto writer = library.writer();
    if (!writer) return std::unexpected(writer.error());
    if (auto ok = writer->append(batch); !ok) return std::unexpected(ok.error());
  }

  result.count = read.records.size();
  result.problems.reserve(read.problems.size());
  for (const auto& problem : read.problems) result.problems.push_back(problem.text());
  return result;
}

Result<BibtexImport> bibtex(const Library& library, std::string_view text, std::uint64_t now) {
  auto session = begin_session(library, now);
  if (!session) return std::unexpected(session.error());
  return bibtex(library, *session, text, now);
}

}  // namespace vexo_cite::import
