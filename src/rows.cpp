/*
 * Shapes a fold into page rows in three steps: tables of what other records say about each work,
 * one merged view per group of merged works, then a sort. The tables and the rows meet on the
 * representative id, so every work id taken from a membership, note or attachment is resolved
 * before it is used as a key. The library summary walks the same views, which makes its count of
 * works agree with the rows outside the Trash.
 */
#include "scrivela/rows.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "scrivela/reply.hpp"
#include "services.hpp"
#include "vexo_cite/read.hpp"
#include "vexo_cite/unicode.hpp"

namespace scrivela {

namespace read = vexo_cite::read;
namespace unicode = vexo_cite::unicode;
using vexo_cite::Fold;
using vexo_cite::Json;
using vexo_cite::Fields;
using vexo_cite::Thing;
using vexo_cite::Value;

namespace {

std::optional<std::string> text_field(const Thing& thing, std::string_view name) { return thing.get(name).string(); }

bool is_blank(std::string_view text) { return unicode::trim(text).empty(); }

// A rating is a plain whole number from 1 to 255; anything else is none.
std::optional<std::uint8_t> rating_of(const Thing& view) {
  // The JSON library keeps signed and unsigned whole numbers apart, so both are checked. The range
  // test comes before the cast, which would otherwise turn 256 into 0. A value of 4.0 is a
  // floating-point number and gives no rating.
  const Json rating = view.get("rating").json();
  const Json* value = &rating;
  if (!value || !value->is_number_integer()) return std::nullopt;
  if (value->is_number_unsigned()) {
    const auto n = value->get<std::uint64_t>();
    if (n >= 1 && n <= 255) return static_cast<std::uint8_t>(n);
    return std::nullopt;
  }
  const auto n = value->get<std::int64_t>();
  if (n >= 1 && n <= 255) return static_cast<std::uint8_t>(n);
  return std::nullopt;
}

struct Tally {
  std::uint64_t count = 0;
  bool pdf = false;
};

// What only the whole library tells about a row, by representative id.
struct Tables {
  std::unordered_map<std::string, std::vector<std::string>> collections;
  std::unordered_set<std::string> noted;
  std::unordered_map<std::string, Tally> attachments;
};

Tables tables_of(const Fold& fold) {
  Tables tables;
  for (const Thing& membership : fold.memberships) {
    if (membership.deleted) continue;
    const auto collection = text_field(membership, "collection");
    const auto work = text_field(membership, "work");
    if (!collection || !work) continue;
    const Thing* live = fold.collections.find(*collection);
    // A membership counts only while its collection exists and is not deleted.
    if (!live || live->deleted) continue;
    tables.collections[fold.resolve(*work)].push_back(*collection);
  }
  for (auto& [work, ids] : tables.collections) {
    // Two merged works filed in the same collection give its id twice under one representative.
    // Sorting brings equal ids together, which `unique` needs to drop the repeats.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  }
  for (const Thing& note : fold.notes) {
    if (note.deleted) continue;
    const auto body = text_field(note, "body");
    const auto work = text_field(note, "work");
    // A note of white space alone does not mark the row as having one.
    if (body && work && !is_blank(*body)) tables.noted.insert(fold.resolve(*work));
  }
  for (const Thing& attachment : fold.attachments) {
    if (attachment.deleted) continue;
    const auto work = text_field(attachment, "work");
    if (!work) continue;
    Tally& tally = tables.attachments[fold.resolve(*work)];
    // Attachments of all works in a merge group add up: two on one and one on another give 3. One
    // PDF among them is enough to set `pdf`.
    ++tally.count;
    if (attachment.get("media-type").is_text("application/pdf")) tally.pdf = true;
  }
  return tables;
}

// True when the id is in a merge group of more than one id: only then does
// its merged view differ from its own record.
bool in_group(const Fold& fold, std::string_view id) {
  auto rep = fold.merges.representative.find(id);
  if (rep == fold.merges.representative.end()) return false;
  auto group = fold.merges.members.find(rep->second);
  return group != fold.merges.members.end() && group->second.size() > 1;
}

// Calls `visit` with the merged view of every representative work; the
// view of a work in no group is its own record, not a copy.
template <class Visit>
void each_view(const Fold& fold, Visit&& visit) {
  for (const Thing& work : fold.works) {
    if (!in_group(fold, work.id)) {
      visit(work);
      continue;
    }
    // In a group of a and b represented by a, the view is visited at a and b is skipped, so the
    // group gives one row.
    if (fold.resolve(work.id) != work.id) continue;
    if (auto view = fold.view(work.id)) visit(*view);
  }
}

}  // namespace

Work work_from(const Thing& view) {
  // Only the fields a row shows are built as Json.
  Fields fields;
  for (std::string_view name : {"author", "issued", "title", "type", "year"})
    if (const Value value = view.get(name)) fields.emplace(std::string(name), value.json());
  Work row;
  row.id = view.id;
  row.title = read::text(fields, "title");
  row.author = read::authors(fields);
  row.year = read::year(fields);
  // Built from the two fields set just above, so it must follow them.
  row.inline_label = read::inline_label(row.author, row.year);
  row.kind = read::text(fields, "type");
  row.read = view.get("read-state").is_text("read");
  row.rating = rating_of(view);
  // Any valid rating makes a favourite, even 1.
  row.favourite = row.rating.has_value();
  row.read_at = read::read_at(view);
  row.added = read::added(view);
  return row;
}

std::vector<Work> works_in(const Fold& fold, bool trash) {
  Tables tables = tables_of(fold);
  std::vector<Work> rows;
  each_view(fold, [&](const Thing& view) {
    // The merged view's deleted state decides for the whole group, not that of its single records.
    if (view.deleted != trash) return;
    Work row = work_from(view);
    row.has_note = tables.noted.contains(row.id);
    if (auto tally = tables.attachments.find(row.id); tally != tables.attachments.end()) {
      row.attachments = tally->second.count;
      row.has_pdf = tally->second.pdf;
    }
    // The list can be moved out of the table because each representative id is visited only once.
    if (auto held = tables.collections.find(row.id); held != tables.collections.end())
      row.collections = std::move(held->second);
    rows.push_back(std::move(row));
  });

  // Each row's keys are lower-cased once; comparing them gives the order of
  // lower-casing in every comparison.
  struct Keyed {
    std::string author;
    std::string title;
    std::size_t row;
  };
  std::vector<Keyed> keys;
  keys.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i)
    keys.push_back({unicode::to_lower(rows[i].author), unicode::to_lower(rows[i].title), i});
  // Years are compared as text, so an empty year comes before "1999". Rows equal in all three keys
  // keep the order of the fold.
  std::stable_sort(keys.begin(), keys.end(), [&](const Keyed& a, const Keyed& b) {
    if (int c = a.author.compare(b.author); c != 0) return c < 0;
    if (int c = rows[a.row].year.compare(rows[b.row].year); c != 0) return c < 0;
    return a.title < b.title;
  });
  std::vector<Work> sorted;
  sorted.reserve(rows.size());
  // Moving waits until the sort is over, since the comparison still reads the years from `rows`.
  for (const Keyed& key : keys) sorted.push_back(std::move(rows[key.row]));
  return sorted;
}

std::expected<std::vector<Work>, std::string> works_in(const vexo_cite::Library& library, bool trash) {
  auto fold = library.state();
  if (!fold) return std::unexpected(err(std::move(fold.error())));
  return works_in(*fold, trash);
}

std::string library_name(const std::filesystem::path& folder) {
  std::string last;
  // Empty parts and "." are passed over, so "/a/b/" and "/a/b/." both give "b". A path that comes
  // down to the root or ends in ".." has no usable name.
  for (const auto& part : folder) {
    const std::string& text = part.native();
    if (text.empty() || text == ".") continue;
    last = text;
  }
  if (last.empty() || last == "/" || last == "..") return "Library";
  return lossy_text(last);
}

std::expected<LibraryInfo, std::string> info_from(const vexo_cite::Library& library) {
  auto fold = library.state();
  if (!fold) return std::unexpected(err(std::move(fold.error())));
  LibraryInfo info;
  info.id = library.id;
  info.name = library_name(library.path);
  // Merged works count once, as a group.
  each_view(*fold, [&](const Thing& view) {
    if (!view.deleted) ++info.works;
  });
  for (const Thing& collection : fold->collections)
    if (!collection.deleted) ++info.collections;
  return info;
}

std::vector<std::string> full_names(const Json& names) {
  std::vector<std::string> out;
  if (!names.is_array()) return out;
  for (const Json& name : names) {
    if (!name.is_object()) continue;
    auto trimmed = [&](const char* key) -> std::string {
      auto found = name.find(key);
      if (found == name.end() || !found->is_string()) return {};
      return std::string(unicode::trim(found->get_ref<const std::string&>()));
    };
    // A literal name wins over the parts, which are then not looked at.
    if (std::string literal = trimmed("literal"); !literal.empty()) {
      out.push_back(std::move(literal));
      continue;
    }
    const std::string particle = trimmed("non-dropping-particle");
    const std::string family = trimmed("family");
    const std::string given = trimmed("given");
    // The particle joins only a family name: "de", "Boer" and "Ann" give "de Boer, Ann". Without a
    // family name the particle is dropped and the given name stands alone.
    std::string head = !particle.empty() && !family.empty() ? particle + " " + family : family;
    if (!head.empty())
      out.push_back(given.empty() ? std::move(head) : head + ", " + given);
    else if (!given.empty())
      out.push_back(given);
  }
  return out;
}

}  // namespace scrivela
