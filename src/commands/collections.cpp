/*
 * Lists collections and tags with their counts of live works, and carries out the commands that
 * create, rename, colour, delete and fill them. Commands check their plain arguments first, then
 * the ids that need checking against the library's kept fold, and only then write with the current
 * time. The listing is cached as JSON text together with a record of the filed works it saw, and
 * is rebuilt only when a newer fold could change the answer. That cache is shared between calls
 * and guarded by its own mutex.
 */
#include "commands/collections.hpp"

#include <algorithm>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "commands/editing.hpp"
#include "commands/reading.hpp"
#include "core/clock.hpp"
#include "vexo_cite/kept.hpp"
#include "vexo_cite/collections.hpp"
#include "vexo_cite/read.hpp"
#include "vexo_cite/unicode.hpp"

namespace scrivela {

using vexo_cite::Fold;
using vexo_cite::Json;
using vexo_cite::Library;
using vexo_cite::Thing;
namespace filing = vexo_cite::filing;
namespace unicode = vexo_cite::unicode;

namespace {

std::optional<std::string> text_field(const Thing& thing, std::string_view name) { return thing.get(name).string(); }

// Whether a representative's merged view exists and is out of the Trash,
// each representative worked out once per listing.
class LiveWorks {
 public:
  // Only a reference is kept, so the fold has to outlive this object.
  explicit LiveWorks(const Fold& fold) : fold_(fold) {}

  // The argument becomes a key without being copied, so callers pass views into the fold, as
  // representative() gives them.
  bool operator()(std::string_view representative) {
    if (auto known = live_.find(representative); known != live_.end()) return known->second;
    bool live = false;
    // A group of two or more is judged by its merged view, anything else by the work's own record.
    // An id that has neither stays not live.
    if (auto group = fold_.merges.members.find(representative);
        group != fold_.merges.members.end() && group->second.size() > 1) {
      auto view = fold_.work(representative);
      live = view && !view->deleted;
    } else if (const Thing* work = fold_.works.find(representative)) {
      live = !work->deleted;
    }
    live_.emplace(representative, live);
    return live;
  }

 private:
  const Fold& fold_;
  std::unordered_map<std::string_view, bool> live_;
};

// The representative of a work id, as a view into the fold; none when the id
// is no work of the fold, since then no live work can carry it.
std::optional<std::string_view> representative(const Fold& fold, std::string_view id) {
  // A work in the merge table answers with its group's representative, any other with its own id.
  // Both are views that last only as long as the fold.
  if (auto rep = fold.merges.representative.find(id); rep != fold.merges.representative.end())
    return std::string_view(rep->second);
  if (const Thing* work = fold.works.find(id)) return work->id;
  return std::nullopt;
}

// What a listing of the collections reads of the works: each filed
// representative and whether it was live, and the ids filed that were no work.
struct Filed {
  // Both tables own their strings, because they are kept after the fold they were read from is
  // gone.
  std::unordered_map<std::string, bool> live;
  std::unordered_set<std::string> unknown;
};

// Counts first, then builds and sorts the rows. When seen is given, it also records what the
// counts depended on, including filed works that are in the Trash, since restoring one changes a
// count.
std::vector<Collection> collections_in(const Fold& fold, Filed* seen) {
  // One walk over the memberships counts every collection at once.
  std::unordered_map<std::string_view, std::unordered_set<std::string_view>> filed;
  LiveWorks live(fold);
  for (const Thing& membership : fold.memberships) {
    if (membership.deleted) continue;
    const auto collection = text_field(membership, "collection");
    const auto work = text_field(membership, "work");
    if (!collection || !work) continue;
    // The table's keys view the fold, not these texts.
    const Thing* held = fold.collections.find(*collection);
    if (!held) continue;
    // Counting by representative makes merged works one: if a and b are merged under a and both
    // are filed here, a goes into the set twice and the count is 1.
    const auto rep = representative(fold, *work);
    if (!rep) {
      if (seen) seen->unknown.insert(*work);
      continue;
    }
    const bool counted = live(*rep);
    if (seen) seen->live.emplace(*rep, counted);
    if (counted) filed[held->id].insert(*rep);
  }

  std::vector<Collection> rows;
  std::vector<std::string> keys;
  for (const Thing& collection : fold.collections) {
    // Memberships of a deleted collection may have been counted above; its row is dropped here.
    if (collection.deleted) continue;
    Collection row;
    row.id = collection.id;
    row.name = vexo_cite::read::text(collection, "name");
    const auto kind = text_field(collection, "kind");
    row.kind = kind ? *kind : "collection";
    if (const auto color = text_field(collection, "color")) row.color = *color;
    if (auto works = filed.find(collection.id); works != filed.end()) row.count = works->second.size();
    keys.push_back(sort_key(row.name));
    rows.push_back(std::move(row));
  }
  // Positions are sorted rather than rows, so that keys and rows stay matched by index during the
  // sort. Names "b" and "A" have the keys "b" and "a", which gives the order 1, 0. Equal keys keep
  // the fold's order.
  std::vector<std::size_t> order(rows.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
  std::vector<Collection> sorted;
  sorted.reserve(rows.size());
  for (std::size_t i : order) sorted.push_back(std::move(rows[i]));
  return sorted;
}

// The answer of the listing, kept over the library's folds: a change of
// works alone leaves it as it is unless a filed work went into or out of
// the Trash, or a work filed before it existed came.
class KeptCollections {
 public:
  std::shared_ptr<const std::string> answer(const vexo_cite::kept::SharedFold& fold) {
    std::lock_guard guard(lock_);
    // No text means nothing was ever listed, so everything counts as changed. The same generation
    // returns the kept text at once.
    if (!text_ || generation_ != fold.generation()) {
      const vexo_cite::kept::Changes changed =
          text_ ? vexo_cite::kept::changes(fold, generation_) : vexo_cite::kept::Changes::everything();
      if (!still_holds(*fold, changed)) {
        // Emptied before refilling, because emplace keeps an existing entry and would leave an old
        // live mark in place.
        filed_ = {};
        text_ = std::make_shared<const std::string>(json_text(collections_in(*fold, &filed_)));
      }
      // Moved forward even when the text is kept, so the next call asks only for changes since
      // this fold.
      generation_ = fold.generation();
    }
    return text_;
  }

 private:
  // Decides whether the kept text is still right for this fold, by comparing the changed works
  // with what the last build recorded.
  bool still_holds(const Fold& fold, const vexo_cite::kept::Changes& changed) {
    // These can alter rows, filings or representatives directly, so no look at single works can
    // rule out a different answer.
    if (changed.all || changed.collections || changed.memberships || changed.merges) return false;
    LiveWorks live(fold);
    for (const std::string& id : changed.works) {
      // This id was filed before its work existed, and the work may now add to a count.
      if (filed_.unknown.contains(id)) return false;
      const auto rep = representative(fold, id);
      if (!rep) continue;
      // A work that is filed nowhere is not in the table and cannot matter. For a filed one only a
      // flip of the live mark does: live before and in the Trash now means a rebuild, an edited
      // title does not.
      if (auto was = filed_.live.find(std::string(*rep)); was != filed_.live.end() && was->second != live(*rep))
        return false;
    }
    return true;
  }

  std::mutex lock_;
  std::uint64_t generation_ = 0;
  Filed filed_;
  std::shared_ptr<const std::string> text_;
};

}  // namespace

// For callers that need the rows alone and keep no record for a later comparison.
std::vector<Collection> collections_in(const Fold& fold) { return collections_in(fold, nullptr); }

std::expected<void, std::string> check_color(std::string_view color) {
  auto refused = [&] {
    std::string sentence = "\"";
    sentence.append(color).append("\" is not a theme colour name");
    return std::unexpected(sentence);
  };
  // The empty case has to be refused before the first character is read below. "blue-2" passes all
  // the tests, while "2-blue" and "Blue" fail on their first character.
  if (color.empty() || color.size() > 32) return refused();
  if (color[0] < 'a' || color[0] > 'z') return refused();
  for (char c : color)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return refused();
  return {};
}

std::expected<void, std::string> check_collection(const Library& library, std::string_view id) {
  auto fold = vexo_cite::kept::state(library);
  if (!fold) return std::unexpected(err(std::move(fold.error())));
  const Thing* collection = fold->collections.find(id);
  // A deleted collection still has its record in the fold, and is refused with the same message as
  // one that never existed.
  if (!collection || collection->deleted)
    return std::unexpected("No collection " + std::string(id));
  return {};
}

// The name as stored, or "A collection needs a name".
std::expected<std::string, std::string> collection_name(std::string_view name) {
  std::string_view trimmed = unicode::trim(name);
  if (trimmed.empty()) return std::unexpected(std::string("A collection needs a name"));
  return std::string(trimmed);
}

std::expected<Collection, std::string> create_collection(std::string_view name, const std::string& kind,
                                                         const std::optional<std::string>& color, Open& open) {
  // Name, kind and colour are answered before the library is looked for.
  auto trimmed = collection_name(name);
  if (!trimmed) return std::unexpected(std::move(trimmed.error()));
  if (kind != "collection" && kind != "tag")
    return std::unexpected("A collection's kind is \"collection\" or \"tag\", not \"" + kind + "\"");
  if (color)
    if (auto checked = check_color(*color); !checked) return std::unexpected(std::move(checked.error()));
  // Stays in scope until the function returns, so the library is still held while the collection
  // is created.
  auto held = open.lock();
  if (!held) return std::unexpected(std::move(held.error()));
  if (!**held) return std::unexpected(std::string(NO_LIBRARY));
  std::optional<std::string_view> given;
  if (color) given = *color;
  auto id = filing::create_collection(***held, *trimmed, kind, given, now_ms());
  if (!id) return std::unexpected(err(std::move(id.error())));
  // The row is made from the checked arguments and the new id without reading the fold again; the
  // count is 0 because nothing has been filed in it yet.
  return Collection{*id, *trimmed, 0, kind, color};
}

namespace handlers {

Reply list_collections(Context& context, const Args&) {
  return with_library(context.shell, [&](const Library& library) -> Reply {
    auto fold = vexo_cite::kept::state(library);
    if (!fold) return failure(err(std::move(fold.error())));
    // One cache for all calls, which is why it locks inside answer().
    static KeptCollections kept;
    return JsonText{*kept.answer(fold)};
  });
}

Reply create_collection(Context& context, const Args& args) {
  // Does not go through with_library as its neighbours do: the function called takes the open
  // library itself, after its own checks.
  auto made = scrivela::create_collection(args.text(0), args.text(1), args.color(2), context.shell.states.open);
  if (!made) return failure(std::move(made.error()));
  return ok_record(*made);
}

Reply rename_collection(Context& context, const Args& args) {
  const std::string& id = args.text(0);
  // Checked outside the library call, so a blank name is answered even when no library is open.
  auto name = collection_name(args.text(1));
  if (!name) return failure(std::move(name.error()));
  return with_library(context.shell, [&](const Library& library) -> Reply {
    if (auto checked = check_collection(library, id); !checked) return failure(std::move(checked.error()));
    return done(filing::set_collection_name(library, id, *name, now_ms()));
  });
}

Reply set_collection_color(Context& context, const Args& args) {
  const std::string& id = args.text(0);
  const std::optional<std::string>& color = args.color(1);
  if (color)
    if (auto checked = check_color(*color); !checked) return failure(std::move(checked.error()));
  return with_library(context.shell, [&](const Library& library) -> Reply {
    if (auto checked = check_collection(library, id); !checked) return failure(std::move(checked.error()));
    // Stays empty when no colour was given, and that absence is passed on. Otherwise it views the
    // argument's string, which outlives the call.
    std::optional<std::string_view> given;
    if (color) given = *color;
    return done(filing::set_collection_color(library, id, given, now_ms()));
  });
}

Reply delete_collection(Context& context, const Args& args) {
  const std::string& id = args.text(0);
  return with_library(context.shell, [&](const Library& library) -> Reply {
    if (auto checked = check_collection(library, id); !checked) return failure(std::move(checked.error()));
    return done(filing::delete_collection(library, id, now_ms()));
  });
}

Reply add_to_collection(Context& context, const Args& args) {
  const std::string& collection = args.text(0);
  const std::string& work = args.text(1);
  return with_library(context.shell, [&](const Library& library) -> Reply {
    // Both ends are checked before the membership is written. When both are missing, the
    // collection is the one reported.
    if (auto checked = check_collection(library, collection); !checked) return failure(std::move(checked.error()));
    if (auto checked = check_work(library, work, false); !checked) return failure(std::move(checked.error()));
    auto membership = filing::add_to(library, collection, work, now_ms());
    if (!membership) return failure(err(std::move(membership.error())));
    return ok_null();
  });
}

// Unlike adding, this checks neither id beforehand; the caller learns the outcome from the count
// that comes back.
Reply remove_from_collection(Context& context, const Args& args) {
  return with_library(context.shell, [&](const Library& library) -> Reply {
    auto ended = filing::remove_from(library, args.text(0), args.text(1), now_ms());
    if (!ended) return failure(err(std::move(ended.error())));
    return ok_count(*ended);
  });
}

}  // namespace handlers

}  // namespace scrivela
