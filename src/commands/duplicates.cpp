#include "commands/duplicates.hpp"

#include <algorithm>
#include <map>
#include <optional>

#include "commands/reading.hpp"
#include "core/clock.hpp"
#include "vexo_cite/kept.hpp"
#include "vexo_cite/dedup.hpp"
#include "vexo_cite/rekey.hpp"

namespace scrivela::handlers {

using vexo_cite::Library;
namespace filing = vexo_cite::filing;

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
  struct Row {
    DuplicatePair pair;
    std::string title_key;
  };
  // A work in many pairs is shaped once.
  std::map<std::string, std::optional<Work>, std::less<>> shaped;
  auto work_of = [&](const std::string& id) -> const std::optional<Work>& {
    auto known = shaped.find(id);
    if (known != shaped.end()) return known->second;
    std::optional<Work> work;
    if (auto view = fold->view(id)) work = work_from(*view);
    return shaped.emplace(id, std::move(work)).first->second;
  };
  std::vector<Row> rows;
  for (const auto& proposal : vexo_cite::dedup::propose(*fold)) {
    const auto& a = work_of(proposal.a);
    const auto& b = work_of(proposal.b);
    if (!a || !b) continue;
    Row row{{*a, *b, proposal.kinds(), proposal.strong}, {}};
    row.title_key = sort_key(row.pair.a.title);
    rows.push_back(std::move(row));
  }
  std::stable_sort(rows.begin(), rows.end(), [](const Row& x, const Row& y) {
    if (x.pair.strong != y.pair.strong) return x.pair.strong;
    return x.title_key < y.title_key;
  });
  std::vector<DuplicatePair> pairs;
  pairs.reserve(rows.size());
  for (Row& row : rows) pairs.push_back(std::move(row.pair));
  JsonText text{json_text(pairs)};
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
