#include "vexo_cite/kept.hpp"
#include "vexo_cite/rekey.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include "dedup_internal.hpp"
#include "dedup_marks.hpp"

#include "vexo_cite/filing.hpp"
#include "vexo_cite/identity.hpp"
#include "vexo_cite/split_work.hpp"
#include "vexo_cite/key.hpp"

namespace vexo_cite::dedup {

namespace {

// A work's keys are made from its keyed fields and its stored keys alone, so
// a work found current stays current while those texts stay as they were.
// Kept for the process: after one change only the changed work is keyed again.
struct CurrentWorks {
  std::mutex lock;
  std::unordered_map<std::string, std::string, TextHash, std::equal_to<>> texts;  // by id
};

// The texts the keys are made of.
std::array<std::string_view, identity::KEYED_FIELDS.size() + 1> keyed_texts(const Thing& view) {
  std::array<std::string_view, identity::KEYED_FIELDS.size() + 1> texts;
  for (std::size_t i = 0; i < identity::KEYED_FIELDS.size(); ++i) texts[i] = view.get(identity::KEYED_FIELDS[i]).text();
  texts.back() = view.get("keys").text();
  return texts;
}

CurrentWorks& current_works() {
  static CurrentWorks current;
  return current;
}

std::atomic<std::size_t> rekeyed_last{0};

// The last kept fold whose live works all had current keys (0: none), after
// which only the works changed since can need new ones; and what was seen of
// the works then, for when a whole fold names none.
struct CurrentFold {
  std::mutex lock;
  std::uint64_t generation = 0;
  SeenWorks seen;
};

CurrentFold& current_fold() {
  static CurrentFold current;
  return current;
}

}  // namespace

std::size_t last_rekeyed() { return rekeyed_last.load(); }

void forget_current_keys() {
  {
    CurrentWorks& current = current_works();
    std::lock_guard guard(current.lock);
    current.texts.clear();
  }
  CurrentFold& current = current_fold();
  std::lock_guard guard(current.lock);
  current.generation = 0;
  current.seen.forget();
}

namespace {

// The "keys" entries of the live views whose keys changed, in their order.
std::vector<Entry> rekey_views(const std::vector<const Thing*>& live, Clock& clock, std::uint64_t now) {
  CurrentWorks& current = current_works();
  rekeyed_last = live.size();
  // Each work apart, on a few threads when there are many: the kept texts are
  // only read here.
  struct Found {
    std::string texts;  // put only when the work's keys are worked out
    std::optional<Json> keys;  // to write; none when the work's keys are current
    bool known = false;        // current as kept
  };
  std::vector<Found> found(live.size());
  auto work_out = [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      const Thing& view = *live[i];
      Found& f = found[i];
      const auto texts = keyed_texts(view);
      auto known = current.texts.find(view.id);
      if (known != current.texts.end() && same_texts(known->second, texts)) {
        f.known = true;
        continue;
      }
      put_texts(f.texts, texts);
      const auto stored = stored_keys(&view);
      // Only the fields the keys are made of are built as Json.
      Fields keyed;
      for (std::string_view name : identity::KEYED_FIELDS)
        if (const Value value = view.get(name)) keyed.emplace(std::string(name), value.json());
      const auto keys = identity::rekeyed(stored, keyed);
      if (!(keys == stored || keys.empty())) f.keys = document::keys_json(keys);
    }
  };
  split_work(live.size(), 4000, work_out);

  std::vector<Entry> entries;
  for (std::size_t i = 0; i < live.size(); ++i) {
    Found& f = found[i];
    if (f.known) continue;
    if (!f.keys) {
      current.texts.insert_or_assign(std::string(live[i]->id), std::move(f.texts));
      continue;
    }
    entries.push_back(Entry::make(clock.stamp(now), Kind::work, std::string(live[i]->id), "keys", std::move(*f.keys)));
  }
  return entries;
}

// Lets go of the kept texts of works long gone: past twice the works, start again.
void trim_current(const Fold& fold) {
  CurrentWorks& current = current_works();
  if (current.texts.size() > 2 * fold.works.size() + 1000) current.texts.clear();
}

}  // namespace

std::vector<Entry> rekey(const Fold& fold, Clock& clock, std::uint64_t now) {
  std::lock_guard guard(current_works().lock);
  trim_current(fold);
  // Most works stand alone and are read in place; only groups are combined.
  View views{fold, {}};
  std::vector<const Thing*> live;
  for (const Thing& thing : fold.works) {
    // A merged-away work is re-keyed through its representative.
    if (fold.resolve(thing.id) != thing.id) continue;
    const Thing* view = views.get(thing.id);
    if (view && !view->deleted) live.push_back(view);
  }
  return rekey_views(live, clock, now);
}

std::vector<Entry> rekey(const Fold& fold, std::span<const std::string> named, Clock& clock, std::uint64_t now) {
  std::lock_guard guard(current_works().lock);
  trim_current(fold);
  std::vector<std::string> ids;
  ids.reserve(named.size());
  for (const std::string& id : named) ids.push_back(fold.resolve(id));
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  View views{fold, {}};
  std::vector<const Thing*> live;
  for (const std::string& id : ids) {
    if (!fold.works.find(id)) continue;
    const Thing* view = views.get(id);
    if (view && !view->deleted) live.push_back(view);
  }
  return rekey_views(live, clock, now);
}

}  // namespace vexo_cite::dedup

namespace vexo_cite::filing {

Result<std::size_t> rekey(const Library& library, std::uint64_t now) {
  auto fold = vexo_cite::kept::state(library);
  if (!fold) return std::unexpected(fold.error());
  dedup::CurrentFold& current = dedup::current_fold();
  std::uint64_t since = 0;
  dedup::SeenWorks seen;
  {
    std::lock_guard guard(current.lock);
    since = current.generation;
    seen = current.seen;
  }
  if (since == fold.generation()) return 0;
  const kept::Changes changed = since == 0 ? kept::Changes::everything() : kept::changes(fold, since);
  // Without named works, the marks tell which works can differ from the fold
  // last found current; with neither, every work is looked at.
  std::shared_ptr<const dedup::WorkMarks> marks;
  std::optional<std::vector<std::string>> named;
  if (changed.all || changed.merges) {
    marks = dedup::marks_of(fold);
    named = seen.changed(*marks);
  } else {
    named = changed.works;
  }
  Clock clock = fold->clock(library.device, now);
  auto entries = named ? dedup::rekey(*fold, *named, clock, now) : dedup::rekey(*fold, clock, now);
  if (entries.empty()) {
    std::lock_guard guard(current.lock);
    current.generation = fold.generation();
    if (marks)
      current.seen.saw_all(std::move(marks));
    else
      current.seen.saw_named(*fold, *named);
  }
  const std::size_t count = entries.size();
  if (auto written = write(library, std::move(entries)); !written) return std::unexpected(written.error());
  return count;
}

}  // namespace vexo_cite::filing
