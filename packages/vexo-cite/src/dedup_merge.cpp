// Merging proposals: "same" judgements, then for each group a few entries on
// the surviving work that settle which member's value the merged work shows.
#include <algorithm>
#include <array>
#include <map>

#include "dedup_internal.hpp"
#include "vexo_cite/kept.hpp"
#include "vexo_cite/dedup.hpp"
#include "vexo_cite/filing.hpp"
#include "vexo_cite/rekey.hpp"
#include "vexo_cite/unicode.hpp"

namespace vexo_cite::dedup {

namespace {

// Bookkeeping fields, and the user's own marks: the newest write stands.
constexpr std::array<std::string_view, 7> NEVER_SETTLED = {"id",          "keys",      "purged", "deleted",
                                                           "redirect_to", "read-state", "rating"};
// A work type listed here says little about the work, so replaces lets a more specific type from
// another member take its place: "misc" gives way to "book", never the reverse.
constexpr std::array<std::string_view, 3> GENERIC_TYPES = {"misc", "article", "document"};

bool never_settled(std::string_view field) {
  return std::find(NEVER_SETTLED.begin(), NEVER_SETTLED.end(), field) != NEVER_SETTLED.end();
}
bool is_generic(const Json& type) {
  // The is_string test must come first, since get_ref throws on a value of another kind.
  return type.is_string() &&
         std::find(GENERIC_TYPES.begin(), GENERIC_TYPES.end(), type.get_ref<const std::string&>()) != GENERIC_TYPES.end();
}

// Characters (scalar values) between the first and last non-White_Space ones.
std::size_t trimmed_length(std::string_view text) {
  const std::string_view inner = unicode::trim(text);
  std::size_t count = 0;
  // Counting characters rather than bytes keeps a text from winning merely because its letters
  // take more bytes in UTF-8: "Zoë" with a one-character ë counts 3, not 4.
  for (std::size_t pos = 0; pos < inner.size(); ++count) unicode::next(inner, pos);
  return count;
}

// Numbers and booleans are never blank, so 0 and false count as real values.
bool is_blank(const Json& v) {
  if (v.is_null()) return true;
  if (v.is_string()) return trimmed_length(v.get_ref<const std::string&>()) == 0;
  if (v.is_array() || v.is_object()) return v.empty();
  return false;
}

// The replace handler puts a substitute character where a text holds invalid UTF-8; the default
// handler would throw instead.
std::string compact(const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Equal as written: 2 and 2.0 differ, which nlohmann's == does not see.
bool same_as_written(const Json& a, const Json& b) { return compact(a) == compact(b); }

// The number of parts in the first date: [[2020]] gives 1 and [[2020, 5, 17]] gives 3. A missing
// or malformed "date-parts" gives 0, and the second date of a range is not looked at.
std::size_t date_precision(const Json& v) {
  auto parts = v.find("date-parts");
  if (parts == v.end() || !parts->is_array() || parts->empty() || !parts->front().is_array()) return 0;
  return parts->front().size();
}

// Whether candidate should take the place of current. Each rule asks for a strict gain, so on a
// tie the current value stays. The blank tests come first, so the rules below see only filled
// values; values of different kinds match no rule, apart from a "type" that is not a text, and
// leave current alone.
bool replaces(std::string_view field, const Json& current, const Json& candidate) {
  if (is_blank(candidate)) return false;
  if (is_blank(current)) return true;
  // This has to return before the length rule for texts, or a longer type name would displace a
  // specific one that is already there.
  if (field == "type") return (is_generic(current) || !current.is_string()) && candidate.is_string() && !is_generic(candidate);
  // The earliest addition wins. Texts are compared byte by byte, so "2021-03-01" replaces
  // "2022-01-15".
  if (field == "date-added") {
    if (!current.is_string() || !candidate.is_string()) return false;
    return candidate.get_ref<const std::string&>() < current.get_ref<const std::string&>();
  }
  if (candidate.is_string() && current.is_string())
    return trimmed_length(candidate.get_ref<const std::string&>()) > trimmed_length(current.get_ref<const std::string&>());
  // More elements win first, so three authors beat two. At equal counts the longer serialised form
  // wins, which favours fuller entries.
  if (candidate.is_array() && current.is_array()) {
    if (candidate.size() != current.size()) return candidate.size() > current.size();
    return compact(candidate).size() > compact(current).size();
  }
  // Objects compete on date precision alone. Two objects without "date-parts" both score 0, so the
  // current one stays.
  if (candidate.is_object() && current.is_object()) return date_precision(candidate) > date_precision(current);
  return false;
}

// Follows parent links to a work that is its own parent or has no entry. The walk ends because
// merge only ever links a root to one that sorts before it.
std::string root_of(const std::map<std::string, std::string, std::less<>>& parent, std::string id) {
  for (;;) {
    auto it = parent.find(id);
    if (it == parent.end() || it->second == id) return id;
    id = it->second;
  }
}

}  // namespace

// Entries come out with all judgements first, then the settled fields of each group. If one
// judgement fails, the error is returned and none of the entries made so far are.
Result<std::vector<Entry>> merge(const Fold& fold, const std::vector<Proposal>& proposals, Clock& clock,
                                 std::uint64_t now) {
  std::vector<Entry> out;
  std::map<std::string, std::string, std::less<>> parent;
  for (const Proposal& p : proposals) {
    auto judged = judgement(fold, clock, now, p.a, p.b, "same", p.keys);
    if (!judged) return std::unexpected(judged.error());
    std::move(judged->begin(), judged->end(), std::back_inserter(out));
    parent.try_emplace(p.a, p.a);
    parent.try_emplace(p.b, p.b);
    std::string ra = root_of(parent, p.a), rb = root_of(parent, p.b);
    // The root that sorts first becomes the parent, whatever the order of proposals. With a-c and
    // then b-c, c is put under a, then b under a, so all three share the root a.
    if (ra != rb) {
      if (ra < rb) parent[rb] = ra;
      else parent[ra] = rb;
    }
  }

  std::map<std::string, std::vector<std::string>> groups;
  for (const auto& [id, _] : parent) groups[root_of(parent, id)].push_back(id);

  for (const auto& [survivor, members] : groups) {
    // Works joined by earlier merges take part too, so a value held only by an old member can
    // still win. Two members may belong to the same earlier group, hence the check for ids already
    // taken.
    std::vector<std::string> ids;
    for (const std::string& member : members)
      for (std::string& id : fold.merges.component(member))
        if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(std::move(id));
    std::vector<const Thing*> things;
    for (const std::string& id : ids)
      if (const Thing* thing = fold.works.find(id)) things.push_back(thing);

    // Start values: what the merged view shows after the judgements alone.
    std::map<std::string_view, const Field*> start;
    for (const Thing* thing : things)
      for (const Field& field : thing->fields) {
        // The newest stamp wins for each field; at equal stamps the field met first stays. The
        // names and pointers kept here belong to the fold, which must outlive this map.
        auto [it, fresh] = start.try_emplace(field.name, &field);
        if (!fresh && field.stamp > it->second->stamp) it->second = &field;
      }

    for (const auto& [field, begun] : start) {
      if (never_settled(field)) continue;
      const Json first = begun->value.json();
      Json current = first;
      // Current improves step by step, each member being measured against the best so far. With
      // titles of 10, 14 and 14 characters, the second replaces the first and the third changes
      // nothing.
      for (const Thing* thing : things)
        if (const Value value = thing->get(field)) {
          Json candidate = value.json();
          if (replaces(field, current, candidate)) current = std::move(candidate);
        }
      // An entry is needed only where the choice differs from what the merged view would show
      // anyway.
      if (!same_as_written(current, first))
        out.push_back(Entry::make(clock.stamp(now), Kind::work, survivor, std::string(field), std::move(current)));
    }
  }
  return out;
}

}  // namespace vexo_cite::dedup

namespace vexo_cite::dedup {

Result<std::vector<Entry>> judgement(const Fold& fold, Clock& clock, std::uint64_t now, std::string_view a,
                                     std::string_view b, std::string_view relation,
                                     std::span<const document::Key> evidence) {
  auto entries = reconcile::judgement_entries(clock, now, a, b, relation, evidence);
  if (!entries) return entries;
  // On success there must be at least one entry for front to be valid. The reference points into
  // the vector, so it must not be used once push_back below has run.
  const std::string& pair = entries->front().id;
  if (const Thing* held = fold.pairs.find(pair); held && held->deleted)
    entries->push_back(Entry::make(clock.stamp(now), Kind::pair, pair, "deleted", false));
  return entries;
}

}  // namespace vexo_cite::dedup

namespace vexo_cite::filing {

nlohmann::ordered_json to_json(const MergedPair& pair) {
  return nlohmann::ordered_json{
      {"kept", pair.kept}, {"folded", pair.folded}, {"title", pair.title}, {"evidence", pair.evidence}};
}

namespace {
// Judgements and settled fields are stamped by one clock taken from the fold and go out in a
// single write; if merge fails, nothing is written.
Status merge_and_write(const Library& library, const Fold& fold, const std::vector<dedup::Proposal>& chosen,
                       std::uint64_t now) {
  Clock clock = fold.clock(library.device, now);
  auto entries = dedup::merge(fold, chosen, clock, now);
  if (!entries) return std::unexpected(entries.error());
  return write(library, std::move(*entries));
}

// The live "same" judgements that join folded to another work of its group,
// but not the one between kept and folded, which the split judges distinct.
std::vector<std::string> same_judgements_joining(const Fold& fold, std::string_view kept,
                                                 std::string_view folded) {
  std::vector<std::string> joining;
  // Works that are not in one group have no join to undo.
  if (fold.resolve(kept) != fold.resolve(folded)) return joining;
  const std::vector<std::string> group = fold.merges.component(folded);
  const auto split_pair = entry::pair_id(kept, folded);
  for (const Thing& pair : fold.pairs) {
    // With "same" judgements a-b, a-c and b-c, splitting folded c from kept a skips a-c here and
    // returns b-c; a-b does not touch c and stays.
    if ((split_pair && pair.id == *split_pair) || !fold::holds_relation(pair, "same")) continue;
    const auto sides = fold::pair_sides(pair.id);
    if (!sides) continue;
    const auto [first, second] = *sides;
    // An empty other means that folded is on neither side of this pair.
    const std::string_view other = first == folded ? second : second == folded ? first : std::string_view();
    if (!other.empty() && other != folded && std::find(group.begin(), group.end(), other) != group.end())
      joining.emplace_back(pair.id);
  }
  return joining;
}

Result<bool> judge_distinct(const Library& library, const Fold& fold, std::string_view a, std::string_view b,
                            const std::vector<document::Key>& evidence, std::uint64_t now) {
  Clock clock = fold.clock(library.device, now);
  auto entries = dedup::judgement(fold, clock, now, a, b, "distinct", evidence);
  if (!entries) return std::unexpected(entries.error());
  if (auto ok = write(library, std::move(*entries)); !ok) return std::unexpected(ok.error());
  return true;
}
}  // namespace

Result<std::size_t> merge_duplicates(const Library& library,
                                     const std::vector<std::pair<std::string, std::string>>& pairs,
                                     std::uint64_t now) {
  auto fold = vexo_cite::kept::state(library);
  if (!fold) return std::unexpected(fold.error());
  // Each pair asked for is judged from its two works alone, as proposing over
  // the whole library judges it: the answer waits on no index.
  std::vector<std::pair<std::string, std::string>> asked;
  asked.reserve(pairs.size());
  // Putting the smaller id first makes (b, a) and (a, b) equal, so the sort and unique below leave
  // one of them and it is judged and counted once.
  for (const auto& [x, y] : pairs) asked.emplace_back(std::min(x, y), std::max(x, y));
  std::sort(asked.begin(), asked.end());
  asked.erase(std::unique(asked.begin(), asked.end()), asked.end());
  std::vector<dedup::Proposal> chosen;
  for (const auto& [x, y] : asked)
    if (auto proposal = dedup::proposed_pair(*fold, x, y)) chosen.push_back(std::move(*proposal));
  if (chosen.empty()) return 0;
  if (auto ok = merge_and_write(library, *fold, chosen, now); !ok) return std::unexpected(ok.error());
  // Counts the pairs judged, not the works folded away: three proposed pairs among three works
  // give 3. Asked pairs that are not proposed are left out.
  return chosen.size();
}

Result<std::vector<MergedPair>> merge_strong_duplicates(const Library& library, std::uint64_t now) {
  // Proposals rest on stored keys, so re-keying has to finish before the fold is read.
  if (auto rekeyed = rekey(library, now); !rekeyed) return std::unexpected(rekeyed.error());
  // Declared outside the block because the report below needs the proposals after the fold is
  // released.
  std::vector<dedup::Proposal> strong;
  {
    // Let go of before the fold after the merge is read: a fold no one
    // holds takes the merge in place.
    auto fold = vexo_cite::kept::state(library);
    if (!fold) return std::unexpected(fold.error());
    strong = dedup::propose_strong(fold);
    if (strong.empty()) return std::vector<MergedPair>{};
    if (auto ok = merge_and_write(library, *fold, strong, now); !ok) return std::unexpected(ok.error());
  }

  // The merge is already written at this point, so an error from here on does not mean that
  // nothing was merged.
  auto after = vexo_cite::kept::state(library);
  if (!after) return std::unexpected(after.error());
  std::vector<MergedPair> out;
  for (const auto& p : strong) {
    MergedPair merged;
    // The surviving work is asked of the fold that includes the merge, not assumed from the order
    // of the proposal.
    merged.kept = after->resolve(p.a);
    merged.folded = merged.kept == p.a ? p.b : p.a;
    // The id stands in when the work has no view or its title is not a text.
    merged.title = merged.kept;
    if (auto view = after->view(merged.kept))
      if (auto title = view->get("title").string()) merged.title = std::move(*title);
    merged.evidence = p.kinds();
    out.push_back(std::move(merged));
  }
  return out;
}

Result<bool> keep_separate(const Library& library, std::string_view a, std::string_view b, std::uint64_t now) {
  auto fold = vexo_cite::kept::state(library);
  if (!fold) return std::unexpected(fold.error());
  const auto found = dedup::proposed_pair(*fold, a, b);
  // Only a pair that would be proposed now can be kept apart; otherwise false tells the caller
  // that nothing was written.
  if (!found) return false;
  return judge_distinct(library, *fold, found->a, found->b, found->keys, now);
}

Result<bool> split_merged(const Library& library, std::string_view kept, std::string_view folded,
                          std::uint64_t now) {
  auto fold = vexo_cite::kept::state(library);
  if (!fold) return std::unexpected(fold.error());
  // One work with a view is enough to go on; the split is refused only when both lack one.
  if (!fold->view(kept) && !fold->view(folded)) return false;
  auto keys = dedup::shared_keys(*fold, kept, folded);
  // The shared keys are the evidence of the "distinct" judgement, so without them no split is
  // recorded.
  if (keys.empty()) return false;
  Clock clock = fold->clock(library.device, now);
  auto entries = dedup::judgement(*fold, clock, now, kept, folded, "distinct", keys);
  if (!entries) return std::unexpected(entries.error());
  // The "distinct" judgement dissolves the whole group; the "same" judgements
  // that tie folded to the rest go too, so the others stay one work.
  for (std::string& pair : same_judgements_joining(*fold, kept, folded))
    entries->push_back(Entry::make(clock.stamp(now), Kind::pair, std::move(pair), "deleted", true));
  // The judgement and the deletions go out in one write call, as the split relies on both.
  if (auto ok = write(library, std::move(*entries)); !ok) return std::unexpected(ok.error());
  return true;
}

}  // namespace vexo_cite::filing
