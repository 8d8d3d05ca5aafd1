#include "dedup_marks.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <thread>

#include "vexo_cite/identity.hpp"
#include "vexo_cite/marks.hpp"
#include "vexo_cite/split_work.hpp"

namespace vexo_cite::dedup {

namespace {

// Re-keying reads the keyed fields and the stored keys; proposing reads the
// stored keys, the title and the author, all among them.
bool is_read(std::string_view name) {
  if (name == "keys") return true;
  return std::find(identity::KEYED_FIELDS.begin(), identity::KEYED_FIELDS.end(), name) !=
         identity::KEYED_FIELDS.end();
}

// The same, answered once per field name of a fold: names are kept once in a
// fold, so the text's address stands for the name.
class ReadNames {
 public:
  bool operator()(std::string_view name) {
    Known& known = known_[(reinterpret_cast<std::uintptr_t>(name.data()) >> 3) % known_.size()];
    if (known.at != name.data() || known.size != name.size()) known = {name.data(), name.size(), is_read(name)};
    return known.read;
  }

 private:
  struct Known {
    const char* at = nullptr;
    std::size_t size = 0;
    bool read = false;
  };
  std::array<Known, 256> known_{};
};

// Fields come in byte order of their names, so equal texts hash alike.
std::uint64_t mark_of(const Thing& view, ReadNames& is_read) {
  marks::Hasher hash;
  for (const Field& field : view.fields)
    if (is_read(field.name)) {
      hash.add(field.name);
      hash.add(field.value.text());
    }
  return hash.value();
}

// Past this many named works, a pass over every work costs no more.
constexpr std::size_t MOST_NAMED = 4096;

}  // namespace

WorkMarks WorkMarks::of(const Fold& fold) {
  const std::size_t count = fold.works.size();
  std::vector<std::uint64_t> found(count);
  std::vector<char> live(count, 0);
  const Thing* const first = fold.works.begin();
  const auto& groups = fold.merges.representative;
  split_work(count, 4000, [&](std::size_t from, std::size_t to) {
    // Works and group members both come in byte order of their ids: one walk
    // over each, where a lookup per work would cost more than the rest.
    auto rep = from < to ? groups.lower_bound(first[from].id) : groups.end();
    ReadNames is_read;
    for (std::size_t i = from; i < to; ++i) {
      const Thing& thing = first[i];
      while (rep != groups.end() && std::string_view(rep->first) < thing.id) ++rep;
      // A merged-away member counts through its representative's view.
      if (rep != groups.end() && rep->first == thing.id) {
        if (rep->second != thing.id) continue;
        const auto view = fold.view(thing.id);
        if (!view || view->deleted) continue;
        found[i] = mark_of(*view, is_read);
      } else {
        if (thing.deleted) continue;
        found[i] = mark_of(thing, is_read);
      }
      live[i] = 1;
    }
  });
  WorkMarks out;
  std::size_t bytes = 0, kept = 0;
  for (std::size_t i = 0; i < count; ++i)
    if (live[i]) {
      bytes += first[i].id.size();
      ++kept;
    }
  out.ids_.reserve(bytes);
  out.marks_.reserve(kept);
  for (std::size_t i = 0; i < count; ++i)
    if (live[i]) {
      out.marks_.push_back({out.ids_.size(), first[i].id.size(), found[i]});
      out.ids_ += first[i].id;
    }
  return out;
}

std::vector<std::string> WorkMarks::differing(const WorkMarks& later) const {
  std::vector<std::string> out;
  auto mine = marks_.begin();
  auto theirs = later.marks_.begin();
  while (mine != marks_.end() || theirs != later.marks_.end()) {
    if (theirs == later.marks_.end()) {
      out.emplace_back(id(*mine++));
      continue;
    }
    if (mine == marks_.end()) {
      out.emplace_back(later.id(*theirs++));
      continue;
    }
    const std::string_view a = id(*mine);
    const std::string_view b = later.id(*theirs);
    if (a < b) {
      out.emplace_back(a);
      ++mine;
    } else if (b < a) {
      out.emplace_back(b);
      ++theirs;
    } else {
      if (mine->mark != theirs->mark) out.emplace_back(a);
      ++mine;
      ++theirs;
    }
  }
  return out;
}

namespace {

// Never destroyed: a thread marking a fold may outlive the process's last
// request.
kept::Derived<WorkMarks>& kept_marks() {
  static auto& marks = *new kept::Derived<WorkMarks>;
  return marks;
}

std::shared_ptr<const WorkMarks> make_marks(const kept::SharedFold& fold) {
  return kept_marks().get(fold, [](const Fold& folded) { return WorkMarks::of(folded); });
}

// Once a process has looked for duplicates, each whole fold it makes (the
// library opened again, or changed from outside) is marked on a thread of
// its own while the fold's first reader goes on, so the next look finds the
// marks made. One fold is marked at a time; a fold that comes meanwhile is
// marked by whoever reads it first.
void mark_whole_folds() {
  static std::once_flag once;
  std::call_once(once, [] {
    kept::after_whole_fold([](const kept::SharedFold& fold) {
      static std::atomic<bool> marking{false};
      if (marking.exchange(true)) return;
      std::thread([fold] {
        (void)make_marks(fold);
        marking = false;
      }).detach();
    });
  });
}

}  // namespace

std::shared_ptr<const WorkMarks> marks_of(const kept::SharedFold& fold) {
  mark_whole_folds();
  return make_marks(fold);
}

std::optional<std::vector<std::string>> SeenWorks::changed(const WorkMarks& now) const {
  if (!marks_) return std::nullopt;
  std::vector<std::string> out = marks_->differing(now);
  out.insert(out.end(), named_.begin(), named_.end());
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

void SeenWorks::saw_all(std::shared_ptr<const WorkMarks> marks) {
  marks_ = std::move(marks);
  named_.clear();
}

void SeenWorks::saw_named(const Fold& fold, std::span<const std::string> named) {
  if (!marks_) return;
  if (named_.size() + 2 * named.size() > MOST_NAMED) {
    forget();
    return;
  }
  for (const std::string& id : named) {
    named_.push_back(id);
    if (std::string rep = fold.resolve(id); rep != id) named_.push_back(std::move(rep));
  }
}

void SeenWorks::forget() {
  marks_.reset();
  named_.clear();
}

}  // namespace vexo_cite::dedup
