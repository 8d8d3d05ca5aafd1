// Attachments as log entries: which blob a work carries, under what name.
#include "vexo_cite/kept.hpp"
#include "vexo_cite/attach.hpp"

#include <algorithm>
#include <system_error>

#include "attach_session.hpp"
#include "blob_store.hpp"
#include "files.hpp"
#include "vexo_cite/filing.hpp"
#include "vexo_cite/id.hpp"
#include "vexo_cite/unicode.hpp"

namespace vexo_cite::attach {

namespace {

// A stored size may hold any JSON. Both integer forms are accepted as long as the value is not
// negative; a missing field, a negative number, a fraction or a text gives 0.
std::uint64_t size_of(const Thing& thing) {
  const Value value = thing.get("size");
  if (!value) return 0;
  const Json size = value.json();
  if (size.is_number_unsigned()) return size.get<std::uint64_t>();
  if (size.is_number_integer() && size.get<std::int64_t>() >= 0) return size.get<std::uint64_t>();
  return 0;
}

bool holds_text(const Thing& thing, std::string_view field, std::string_view expected) {
  return thing.get(field).is_text(expected);
}

// False also when no path can be made for the blob name, or when the file system reports an error:
// the error code overload answers false instead of throwing.
bool is_available(const Library& library, std::string_view blob) {
  auto path = blob_path(library, blob);
  std::error_code ignored;
  return path && std::filesystem::is_regular_file(*path, ignored);
}

}  // namespace

// A missing field and a value that is not a string both read as the empty text, so callers cannot
// tell them apart.
std::string text(const Thing& thing, std::string_view field) { return thing.get(field).string().value_or(""); }

// An ordered_json keeps its members in insertion order, so the order of these assignments is the
// order in the output.
void to_json(nlohmann::ordered_json& out, const Attachment& attachment) {
  out = nlohmann::ordered_json::object();
  out["id"] = attachment.id;
  out["work"] = attachment.work;
  out["blob"] = attachment.blob;
  out["name"] = attachment.name;
  out["media_type"] = attachment.media_type;
  out["size"] = attachment.size;
  out["available"] = attachment.available;
}

nlohmann::ordered_json to_json(const Attachment& attachment) {
  nlohmann::ordered_json out;
  to_json(out, attachment);
  return out;
}

namespace {

struct Stored {
  std::string blob;
  std::uint64_t size = 0;
};

// Hashes the file and puts its bytes in the blob store, unless they are there.
Result<Stored> store_file(const Library& library, const std::filesystem::path& file) {
  // Hashing comes first because the blob's name is built from the hash.
  auto hashed = hash_file(file);
  if (!hashed) return std::unexpected(hashed.error());
  // The extension is part of the name, so equal bytes share a blob only when their extensions
  // agree too: hash H with "pdf" is stored as "H.pdf".
  Stored stored{hashed->sha256 + "." + store::extension_for(file), hashed->size};

  const std::filesystem::path blobs = library.path / "blobs";
  std::error_code made;
  // The result is true only when a folder was really made; an existing one gives false with no
  // error, which is why the error code is tested separately.
  const bool created = std::filesystem::create_directories(blobs, made);
  if (made) return std::unexpected(Error::io_at("create", blobs, made.value()));
  // A new folder is an entry in its parent, so the parent is what has to be synced.
  if (created)
    if (auto synced = files::sync_folder(library.path); !synced) return std::unexpected(synced.error());
  if (auto copied = store::copy_in(blobs, stored.blob, file, hashed->sha256); !copied)
    return std::unexpected(copied.error());
  return stored;
}

// The first live attachment (by id) of exactly this work id to this blob.
std::optional<std::string> held_attachment(const Fold& fold, std::string_view work, std::string_view blob) {
  // The work id is compared as it stands, without resolving merges: an attachment recorded under
  // another member of the same merged work does not count as held.
  for (const Thing& thing : fold.attachments)
    if (!thing.deleted && holds_text(thing, "work", work) && holds_text(thing, "blob", blob)) return std::string(thing.id);
  return std::nullopt;
}

// Writes the five entries of a new attachment in one append; answers its id.
Result<std::string> record(const Library& library, Clock& clock, std::string_view work,
                           const std::filesystem::path& file, const Stored& stored,
                           std::uint64_t now) {
  // The conversion runs only when a file name was obtained; otherwise the blob's own name is
  // shown.
  const std::string name = store::file_name(file).transform(unicode::lossy_utf8).value_or(stored.blob);
  const std::string_view media_type = store::media_type_for(stored.blob);
  auto minted = id::mint(now);
  if (!minted) return std::unexpected(Error::message(minted.error()));

  std::vector<Entry> entries;
  // Each call takes a fresh stamp from the clock, so the five entries do not share one.
  const auto add = [&](std::string field, Json value) {
    entries.push_back(
        Entry::make(clock.stamp(now), Kind::attachment, *minted, std::move(field), std::move(value)));
  };
  add("work", std::string(work));
  add("blob", stored.blob);
  add("name", name);
  add("media-type", std::string(media_type));
  add("size", stored.size);
  if (auto written = filing::write(library, std::move(entries)); !written) return std::unexpected(written.error());
  return *std::move(minted);
}

}  // namespace

// The bytes are stored before any entry names them, so a failure in storing leaves the log
// untouched. Attaching a file the work already holds writes nothing and answers the existing id.
Result<std::string> attach(const Library& library, std::string_view work, const std::filesystem::path& file,
                           std::uint64_t now) {
  auto stored = store_file(library, file);
  if (!stored) return std::unexpected(stored.error());

  // From here on the blob stays even when recording it fails: a later
  // attach of the same bytes finds it in place.
  auto fold = vexo_cite::kept::state(library);
  if (!fold) return std::unexpected(fold.error());
  if (auto held = held_attachment(*fold, work, stored->blob)) return *held;

  Clock clock = fold->clock(library.device, now);
  return record(library, clock, work, file, *stored, now);
}

// The session's fold is not read again between calls, so attachments made during the session are
// found through its written list instead.
Result<std::string> attach(const Library& library, Session& session, std::string_view work,
                           const std::filesystem::path& file, std::uint64_t now) {
  auto stored = store_file(library, file);
  if (!stored) return std::unexpected(stored.error());

  std::optional<std::string> held = held_attachment(session.fold, work, stored->blob);
  // The smallest id wins across the fold and the list, matching the first-by-id rule of the fold
  // search: with "b" held in the fold and "a" written since, the answer is "a".
  for (const Session::Written& earlier : session.written)
    if (earlier.work == work && earlier.blob == stored->blob && (!held || earlier.id < *held)) held = earlier.id;
  if (held) return *held;

  auto id = record(library, session.clock, work, file, *stored, now);
  // Noted only after a successful write, so a failed attach can be tried again.
  if (id) session.written.push_back({std::string(work), stored->blob, *id});
  return id;
}

// Detaching only adds a "deleted" entry; the blob file stays in the store.
Status detach(const Library& library, std::string_view attachment, std::uint64_t now) {
  auto clock = filing::clock_for(library, now);
  if (!clock) return std::unexpected(clock.error());
  std::vector<Entry> entries;
  entries.push_back(Entry::make(clock->stamp(now), Kind::attachment, std::string(attachment), "deleted", true));
  return filing::write(library, std::move(entries));
}

std::vector<Attachment> attachments_of(const Library& library, const Fold& fold, std::string_view work) {
  // Both the asked work and each owner are resolved, so attachments recorded under any member of a
  // merged work are listed. The rows carry the id that was asked for, not the owner's.
  const std::string representative = fold.resolve(work);
  std::vector<std::pair<std::string, Attachment>> keyed;
  for (const Thing& thing : fold.attachments) {
    if (thing.deleted) continue;
    const auto owner = thing.get("work").string();
    if (!owner || fold.resolve(*owner) != representative) continue;
    Attachment row{std::string(thing.id), std::string(work), text(thing, "blob"), text(thing, "name"), text(thing, "media-type"),
                   size_of(thing), false};
    row.available = is_available(library, row.blob);
    // The lower-cased name is worked out once per row here rather than in every comparison of the
    // sort.
    keyed.emplace_back(unicode::to_lower(row.name), std::move(row));
  }
  // Names differing only in case, such as "Notes.pdf" and "notes.pdf", have equal keys; the id
  // then decides, which keeps the order fixed although std::sort is not stable.
  std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return a.second.id < b.second.id;
  });
  std::vector<Attachment> rows;
  rows.reserve(keyed.size());
  for (auto& [key, row] : keyed) rows.push_back(std::move(row));
  return rows;
}

std::vector<std::string> sweep_purged(const Library& library, const Fold& fold) {
  IdSet in_use;
  // Deleted attachments are not skipped here, so a blob that one of them still names is kept as
  // well.
  for (const Thing& thing : fold.attachments)
    if (auto blob = thing.get("blob").string()) in_use.insert(std::move(*blob));
  std::vector<std::string> candidates;
  for (const std::string& blob : fold.purged_blobs) {
    if (!in_use.contains(blob)) candidates.push_back(blob);
  }
  return store::remove_regular_files(library.path / "blobs", candidates);
}

}  // namespace vexo_cite::attach
