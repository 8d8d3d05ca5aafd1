#include "commands/reading.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "vexo_cite/kept.hpp"
#include "vexo_cite/collections.hpp"
#include "vexo_cite/read.hpp"
#include "vexo_cite/unicode.hpp"

namespace scrivela {

namespace read = vexo_cite::read;
namespace unicode = vexo_cite::unicode;
using vexo_cite::Fold;
using vexo_cite::Json;
using vexo_cite::Thing;
using vexo_cite::Value;

namespace {

std::optional<std::string> text_field(const Thing& thing, std::string_view name) { return thing.get(name).string(); }

bool is_blank(std::string_view text) { return unicode::trim(text).empty(); }

// A field as display text: a string as it is, a number as its JSON text.
std::string display(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number()) return value.dump();
  return {};
}

// The same, read from a field's JSON text; only a number is built as a Json.
std::string display(const Value& value) {
  if (value.is_string()) return *value.string();
  const std::string_view text = value.text();
  if (text.empty() || (text.front() != '-' && (text.front() < '0' || text.front() > '9'))) return {};
  return display(value.json());
}

// A rating is a plain whole number from 1 to 255; anything else is none.
std::optional<std::uint8_t> rating_of(const Value& field) {
  if (!field) return std::nullopt;
  const Json rating = field.json();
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

// The representative of a work id, as a view into the fold; none when the id
// is no work of the fold, since then no row can carry it.
std::optional<std::string_view> representative(const Fold& fold, std::string_view id) {
  if (auto rep = fold.merges.representative.find(id); rep != fold.merges.representative.end())
    return std::string_view(rep->second);
  if (const Thing* work = fold.works.find(id)) return work->id;
  return std::nullopt;
}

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
    if (!live || live->deleted) continue;
    if (auto rep = representative(fold, *work)) tables.collections[std::string(*rep)].emplace_back(live->id);
  }
  for (auto& [work, ids] : tables.collections) {
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  }
  for (const Thing& note : fold.notes) {
    if (note.deleted) continue;
    const auto body = text_field(note, "body");
    const auto work = text_field(note, "work");
    if (!body || !work || is_blank(*body)) continue;
    if (auto rep = representative(fold, *work)) tables.noted.emplace(*rep);
  }
  for (const Thing& attachment : fold.attachments) {
    if (attachment.deleted) continue;
    const auto work = text_field(attachment, "work");
    if (!work) continue;
    const auto rep = representative(fold, *work);
    if (!rep) continue;
    Tally& tally = tables.attachments[std::string(*rep)];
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
    if (fold.resolve(work.id) != work.id) continue;
    if (auto view = fold.view(work.id)) visit(*view);
  }
}

// Calls `visit` with the merged view of the row `id` is part of, when there
// is one: the same view each_view gives for that row.
template <class Visit>
void view_of_row(const Fold& fold, std::string_view id, Visit&& visit) {
  const auto rep = representative(fold, id);
  if (!rep) return;
  const Thing* own = fold.works.find(*rep);
  if (!own) return;  // each_view walks the works: a group without its representative has no row
  if (!in_group(fold, own->id)) {
    visit(*own);
    return;
  }
  if (fold.resolve(own->id) != own->id) return;
  if (auto view = fold.view(own->id)) visit(*view);
}

Work row_of(const Thing& view, const Tables& tables) {
  Work row = work_from(view);
  row.has_note = tables.noted.contains(row.id);
  if (auto tally = tables.attachments.find(row.id); tally != tables.attachments.end()) {
    row.attachments = tally->second.count;
    row.has_pdf = tally->second.pdf;
  }
  if (auto held = tables.collections.find(row.id); held != tables.collections.end()) row.collections = held->second;
  return row;
}

// Where a row stands in the list: by author, year and title, lower-cased
// once, then by id (the order the works are walked in).
struct Place {
  std::string author;
  std::string year;
  std::string title;
  std::string id;
  auto operator<=>(const Place&) const = default;
};

Place place_of(const Work& row) { return {sort_key(row.author), row.year, sort_key(row.title), row.id}; }

// The rows of the list and of the Trash, each row's JSON text kept by its
// place, over the library's folds one after another: after a change only
// the rows of the works it touched are made again.
class KeptRows {
 public:
  // The answer (a JSON array) for this fold.
  std::shared_ptr<const std::string> answer(const vexo_cite::kept::SharedFold& fold, bool trash);

 private:
  struct List {
    std::map<Place, std::string> rows;
    std::shared_ptr<const std::string> text;  // none until asked for after a change
  };
  struct Where {
    bool trash = false;
    Place place;
  };
  void rebuild(const Fold& fold);
  void put(const Thing& view);
  void remove(const std::string& id);

  std::mutex lock_;
  std::uint64_t generation_ = 0;
  std::unique_ptr<Tables> tables_;
  std::array<List, 2> lists_;  // live, then the Trash
  std::unordered_map<std::string, Where> where_;
};

}  // namespace

std::string sort_key(std::string_view text) {
  // Only the capital sigma's lower form depends on its neighbours in the root
  // locale; every other character maps on its own, which spares the whole-text
  // conversion for most texts beyond ASCII.
  if (unicode::is_ascii(text) || text.find("\xCE\xA3") != std::string_view::npos) return unicode::to_lower(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte < 0x80) {
      out += static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte - 'A' + 'a' : byte);
      ++pos;
      continue;
    }
    unicode::append_lower(out, unicode::next(text, pos));
  }
  return out;
}

Work work_from(const Thing& view) {
  // One walk over the fields (they come in byte order of their names) picks
  // out what a row shows; the readers then shape each from its value alone.
  Value author, date_added, issued, rating, read_state, title, type, year;
  for (const vexo_cite::Field& field : view.fields) {
    const std::string_view name = field.name;
    const Value& value = field.value;
    switch (name.size()) {
      case 4:
        if (name == "type") type = value;
        else if (name == "year") year = value;
        break;
      case 5:
        if (name == "title") title = value;
        break;
      case 6:
        if (name == "author") author = value;
        else if (name == "issued") issued = value;
        else if (name == "rating") rating = value;
        break;
      case 10:
        if (name == "date-added") date_added = value;
        else if (name == "read-state") read_state = value;
        break;
      default: break;
    }
  }
  Work row;
  row.id = view.id;
  row.title = display(title);
  row.author = read::authors(author);
  row.year = read::year(issued, year);
  row.inline_label = read::inline_label(row.author, row.year);
  row.kind = display(type);
  row.read = read_state.is_text("read");
  row.rating = rating_of(rating);
  row.favourite = row.rating.has_value();
  if (row.read) row.read_at = read::read_at(view);
  row.added = display(date_added);
  if (row.added.empty()) row.added = read::added(view);
  return row;
}

std::vector<Work> works_in(const Fold& fold, bool trash) {
  const Tables tables = tables_of(fold);
  std::vector<Work> rows;
  rows.reserve(fold.works.size());
  each_view(fold, [&](const Thing& view) {
    if (view.deleted == trash) rows.push_back(row_of(view, tables));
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
    keys.push_back({sort_key(rows[i].author), sort_key(rows[i].title), i});
  std::stable_sort(keys.begin(), keys.end(), [&](const Keyed& a, const Keyed& b) {
    if (int c = a.author.compare(b.author); c != 0) return c < 0;
    if (int c = rows[a.row].year.compare(rows[b.row].year); c != 0) return c < 0;
    return a.title < b.title;
  });
  std::vector<Work> sorted;
  sorted.reserve(rows.size());
  for (const Keyed& key : keys) sorted.push_back(std::move(rows[key.row]));
  return sorted;
}

void KeptRows::rebuild(const Fold& fold) {
  tables_ = std::make_unique<Tables>(tables_of(fold));
  for (List& list : lists_) {
    list.rows.clear();
    list.text.reset();
  }
  where_.clear();
  each_view(fold, [&](const Thing& view) { put(view); });
}

void KeptRows::put(const Thing& view) {
  Work row = row_of(view, *tables_);
  List& list = lists_[view.deleted ? 1 : 0];
  Place place = place_of(row);
  std::string text;
  write_json(text, row);
  where_.insert_or_assign(row.id, Where{view.deleted, place});
  list.rows.insert_or_assign(std::move(place), std::move(text));
  list.text.reset();
}

void KeptRows::remove(const std::string& id) {
  auto found = where_.find(id);
  if (found == where_.end()) return;
  List& list = lists_[found->second.trash ? 1 : 0];
  list.rows.erase(found->second.place);
  list.text.reset();
  where_.erase(found);
}

std::shared_ptr<const std::string> KeptRows::answer(const vexo_cite::kept::SharedFold& fold, bool trash) {
  std::lock_guard guard(lock_);
  const Fold& folded = *fold;
  if (!tables_ || generation_ != fold.generation()) {
    const vexo_cite::kept::Changes changed =
        tables_ ? vexo_cite::kept::changes(fold, generation_) : vexo_cite::kept::Changes::everything();
    // Merge groups or collections that changed reach rows no list of works
    // names; so does a change too large to be worth following row by row.
    if (changed.all || changed.merges || changed.collections || changed.works.size() > where_.size() / 4 + 64) {
      rebuild(folded);
    } else {
      if (changed.notes || changed.attachments || changed.memberships)
        tables_ = std::make_unique<Tables>(tables_of(folded));
      for (const std::string& id : changed.works) {
        const auto rep = representative(folded, id);
        const std::string row_id(rep ? *rep : std::string_view(id));
        remove(row_id);
        view_of_row(folded, id, [&](const Thing& view) { put(view); });
      }
    }
    generation_ = fold.generation();
  }
  List& list = lists_[trash ? 1 : 0];
  if (!list.text) {
    std::size_t size = 2;
    for (const auto& [place, text] : list.rows) size += text.size() + 1;
    std::string text;
    text.reserve(size);
    text += '[';
    for (const auto& [place, row] : list.rows) {
      if (text.size() > 1) text += ',';
      text += row;
    }
    text += ']';
    list.text = std::make_shared<const std::string>(std::move(text));
  }
  return list.text;
}

std::expected<std::vector<Work>, std::string> works_in(const vexo_cite::Library& library, bool trash) {
  auto fold = vexo_cite::kept::state(library);
  if (!fold) return std::unexpected(err(std::move(fold.error())));
  return works_in(*fold, trash);
}

std::string library_name(const std::filesystem::path& folder) {
  std::string last;
  for (const auto& part : folder) {
    const std::string& text = part.native();
    if (text.empty() || text == ".") continue;
    last = text;
  }
  if (last.empty() || last == "/" || last == "..") return "Library";
  return unicode::lossy_utf8(last);
}

std::expected<LibraryInfo, std::string> info_from(const vexo_cite::Library& library) {
  auto fold = vexo_cite::kept::state(library);
  if (!fold) return std::unexpected(err(std::move(fold.error())));
  LibraryInfo info;
  info.id = library.id;
  info.name = library_name(library.path);
  info.path = unicode::lossy_utf8(library.path.native());
  each_view(*fold, [&](const Thing& view) {
    if (!view.deleted) ++info.works;
  });
  for (const Thing& collection : fold->collections)
    if (!collection.deleted) ++info.collections;
  // Said once, as the library opens; the reads after it pass them over quietly.
  if (auto strays = vexo_cite::log::strays(library.log_folder()); strays)
    info.skipped = unicode::lossy_utf8(vexo_cite::log::strays_sentence(*strays));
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
    if (std::string literal = trimmed("literal"); !literal.empty()) {
      out.push_back(std::move(literal));
      continue;
    }
    const std::string particle = trimmed("non-dropping-particle");
    const std::string family = trimmed("family");
    const std::string given = trimmed("given");
    std::string head = !particle.empty() && !family.empty() ? particle + " " + family : family;
    if (!head.empty())
      out.push_back(given.empty() ? std::move(head) : head + ", " + given);
    else if (!given.empty())
      out.push_back(given);
  }
  return out;
}

namespace handlers {

namespace {

using vexo_cite::Library;

Reply rows(Context& context, bool trash) {
  return with_library(context.shell, [&](const Library& library) -> Reply {
    auto fold = vexo_cite::kept::state(library);
    if (!fold) return failure(err(std::move(fold.error())));
    // The rows stand until the library changes, and then only those of the
    // works that changed are made again.
    static KeptRows kept;
    auto answer = kept.answer(fold, trash);
    JsonText text;
    text.text = *answer;
    return text;
  });
}

void remove_name(std::vector<std::string>& names, std::string_view name) {
  std::erase(names, name);
}

Detail detail_of(const vexo_cite::Fold& fold, const vexo_cite::MergedWork& view) {
  Detail detail;
  detail.id = view.id;
  for (const auto& [name, value] : view.fields) {
    switch (value.type()) {
      case Json::value_t::null: break;
      case Json::value_t::boolean: detail.fields[name] = value.get<bool>() ? "true" : "false"; break;
      case Json::value_t::string: detail.fields[name] = value.get<std::string>(); break;
      case Json::value_t::array:
      case Json::value_t::object: detail.structured.push_back(name); break;
      default:
        if (value.is_number()) detail.fields[name] = value.dump();
        break;
    }
  }
  for (const char* role : {"author", "editor"}) {
    const Json* names = view.get(role);
    if (!names || !names->is_array()) continue;
    std::string joined;
    for (const std::string& name : full_names(*names)) {
      if (!joined.empty()) joined += "; ";
      joined += name;
    }
    if (joined.empty()) continue;
    detail.fields[role] = std::move(joined);
    remove_name(detail.structured, role);
  }
  if (std::string year = vexo_cite::read::year(view.fields); !year.empty()) {
    detail.fields["issued"] = std::move(year);
    remove_name(detail.structured, "issued");
  }
  detail.trashed = view.deleted;
  detail.note = vexo_cite::filing::note_of(fold, view.id);
  return detail;
}

}  // namespace

Reply list_works(Context& context, const Args&) { return rows(context, false); }
Reply list_trash(Context& context, const Args&) { return rows(context, true); }

Reply work_detail(Context& context, const Args& args) {
  const std::string& id = args.text(0);
  return with_library(context.shell, [&](const Library& library) -> Reply {
    auto fold = vexo_cite::kept::state(library);
    if (!fold) return failure(err(std::move(fold.error())));
    if (!fold->works.contains(id)) return failure("No record " + id);
    auto view = fold->work(id);
    if (!view) return failure("No record " + id);
    return ok_record(detail_of(*fold, *view));
  });
}

}  // namespace handlers

}  // namespace scrivela
