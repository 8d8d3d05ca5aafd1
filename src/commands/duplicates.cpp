#include "commands/duplicates.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "commands/reading.hpp"
#include "core/clock.hpp"
#include "vexo_cite/kept.hpp"
#include "vexo_cite/dedup.hpp"
#include "vexo_cite/marks.hpp"
#include "vexo_cite/rekey.hpp"
#include "vexo_cite/split_work.hpp"

namespace scrivela::handlers {

using vexo_cite::Fold;
using vexo_cite::Library;
namespace filing = vexo_cite::filing;

namespace {

using vexo_cite::dedup::Proposal;
using vexo_cite::kept::SharedFold;

// A proposed pair's row as last made. It stands while neither work's merged
// view changes (a member's record, the trash mark, the merge groups) and the
// pair's evidence is the same.
struct PairRow {
  std::vector<std::string> evidence;
  bool strong = false;
  std::string title_key;
  std::string json;
  std::uint64_t views = 0;  // mark of the two works' views it was made from
};

// One work of the answer: the mark of its merged view, and its row shape,
// made only when a pair row is made.
struct Looked {
  bool found = false;
  std::uint64_t mark = 0;
  std::optional<Work> work;
  bool shaped = false;
};

// Below this many works to mark, another thread costs more than it saves.
constexpr std::size_t MARKED_PER_THREAD = 1000;

// The rows of the last answer, so that an answer after a small change makes
// again only the rows of the works that changed.
class KeptPairRows {
 public:
  // The answer for the fold's proposals, which come ordered by a, then b.
  std::string answer(const SharedFold& fold, const std::vector<Proposal>& proposals) {
    std::lock_guard guard(lock_);
    const Fold& folded = *fold;
    forget_changed(fold);
    std::map<std::pair<std::string, std::string>, PairRow> made;
    // A work in many pairs is looked at, and shaped, once.
    std::map<std::string, Looked, std::less<>> looked;
    auto look = [&](const std::string& id, bool shape) -> const Looked& {
      auto [at, first] = looked.try_emplace(id);
      Looked& work = at->second;
      if (first) {
        if (auto view = folded.view(id)) {
          work.found = true;
          work.mark = vexo_cite::marks::of_view(*view);
        }
      }
      if (shape && work.found && !work.shaped) {
        if (auto view = folded.view(id)) work.work = work_from(*view);
        work.shaped = true;
      }
      return work;
    };
    if (check_views_) {
      // Every kept row is checked against its works' views: each work's view
      // is marked once, on a few threads.
      std::vector<std::string_view> ids;
      ids.reserve(proposals.size() * 2);
      for (const Proposal& proposal : proposals) {
        ids.push_back(proposal.a);
        ids.push_back(proposal.b);
      }
      std::sort(ids.begin(), ids.end());
      ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
      std::vector<Looked> marked(ids.size());
      vexo_cite::split_work(ids.size(), MARKED_PER_THREAD, [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i)
          if (auto view = folded.view(ids[i])) {
            marked[i].found = true;
            marked[i].mark = vexo_cite::marks::of_view(*view);
          }
      });
      for (std::size_t i = 0; i < ids.size(); ++i) looked.emplace_hint(looked.end(), ids[i], std::move(marked[i]));
    }
    auto views_mark = [&](const Proposal& proposal) {
      vexo_cite::marks::Hasher hash;
      hash.add(look(proposal.a, false).mark);
      hash.add(look(proposal.b, false).mark);
      return hash.value();
    };
    std::vector<const PairRow*> in_order;
    in_order.reserve(proposals.size());
    for (const Proposal& proposal : proposals) {
      std::vector<std::string> evidence = proposal.kinds();
      auto key = std::make_pair(proposal.a, proposal.b);
      auto kept = rows_.find(key);
      if (kept != rows_.end() && kept->second.strong == proposal.strong && kept->second.evidence == evidence &&
          (!check_views_ || kept->second.views == views_mark(proposal))) {
        auto placed = made.emplace(std::move(key), std::move(kept->second)).first;
        in_order.push_back(&placed->second);
        continue;
      }
      const auto& a = look(proposal.a, true).work;
      const auto& b = look(proposal.b, true).work;
      if (!a || !b) continue;
      PairRow row;
      row.title_key = sort_key(a->title);
      write_json(row.json, DuplicatePair{*a, *b, evidence, proposal.strong});
      row.views = views_mark(proposal);
      row.evidence = std::move(evidence);
      row.strong = proposal.strong;
      auto placed = made.insert_or_assign(std::move(key), std::move(row)).first;
      in_order.push_back(&placed->second);
    }
    std::stable_sort(in_order.begin(), in_order.end(), [](const PairRow* x, const PairRow* y) {
      if (x->strong != y->strong) return x->strong;
      return x->title_key < y->title_key;
    });
    std::size_t size = 2;
    for (const PairRow* row : in_order) size += row->json.size() + 1;
    std::string text;
    text.reserve(size);
    text += '[';
    for (const PairRow* row : in_order) {
      if (text.size() > 1) text += ',';
      text += row->json;
    }
    text += ']';
    rows_ = std::move(made);
    generation_ = fold.generation();
    check_views_ = false;
    return text;
  }

 private:
  // Drops the rows of works whose merged view may differ from the fold the
  // rows were made from; when those are not named, each kept row is checked
  // against its works' views as it is used.
  void forget_changed(const SharedFold& fold) {
    if (generation_ == fold.generation()) return;
    const vexo_cite::kept::Changes changed =
        generation_ == 0 ? vexo_cite::kept::Changes::everything() : vexo_cite::kept::changes(fold, generation_);
    if (changed.all || changed.merges) {
      check_views_ = true;
      return;
    }
    if (changed.works.empty()) return;
    // A member's change shows in its group's view, which is its representative's row.
    std::set<std::string, std::less<>> reached(changed.works.begin(), changed.works.end());
    for (const std::string& id : changed.works) reached.insert(fold->resolve(id));
    std::erase_if(rows_, [&](const auto& row) {
      return reached.contains(row.first.first) || reached.contains(row.first.second);
    });
  }

  std::mutex lock_;
  std::uint64_t generation_ = 0;
  bool check_views_ = false;
  std::map<std::pair<std::string, std::string>, PairRow> rows_;
};

}  // namespace

// The library is taken under the lock and let go of before the work: the
// commands after this one need not wait for the proposals.
Reply list_duplicates(Context& context, const Args&) {
  std::optional<Library> open;
  Reply taken = with_library(context.shell, [&](const Library& library) -> Reply {
    open = library;
    return ok_null();
  });
  if (!open) return taken;
  const Library& library = *open;
  if (auto rekeyed = filing::rekey(library, now_ms()); !rekeyed) return failure(err(std::move(rekeyed.error())));
  auto fold = vexo_cite::kept::state(library);
  if (!fold) return failure(err(std::move(fold.error())));
  static vexo_cite::kept::Derived<std::string> answers;
  if (auto kept = answers.find(fold)) {
    JsonText text;
    text.text = *kept;
    return text;
  }
  static KeptPairRows rows;
  JsonText text{rows.answer(fold, vexo_cite::dedup::propose(fold))};
  answers.put(fold, text.text);
  return text;
}

Reply merge_duplicates(Context& context, const Args& args) {
  return with_library(context.shell, [&](const Library& library) -> Reply {
    auto merged = filing::merge_duplicates(library, args.pairs(0), now_ms());
    if (!merged) return failure(err(std::move(merged.error())));
    return ok_count(*merged);
  });
}

Reply keep_separate(Context& context, const Args& args) {
  return with_library(context.shell, [&](const Library& library) -> Reply {
    auto kept = filing::keep_separate(library, args.text(0), args.text(1), now_ms());
    if (!kept) return failure(err(std::move(kept.error())));
    return ok_flag(*kept);
  });
}

Reply split_merge(Context& context, const Args& args) {
  return with_library(context.shell, [&](const Library& library) -> Reply {
    auto split = filing::split_merged(library, args.text(0), args.text(1), now_ms());
    if (!split) return failure(err(std::move(split.error())));
    return ok_flag(*split);
  });
}

}  // namespace scrivela::handlers
