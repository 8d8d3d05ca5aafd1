#include "fold_builder.hpp"

#include <algorithm>
#include <numeric>

#include "json_text.hpp"

namespace vexo_cite::fold_build {

namespace {

bool is_json_true(const Json& value) { return value.is_boolean() && value.get<bool>(); }

Things* things_of(Fold& fold, Kind kind) {
  switch (kind) {
    case Kind::work: return &fold.works;
    case Kind::collection: return &fold.collections;
    case Kind::note: return &fold.notes;
    case Kind::attachment: return &fold.attachments;
    case Kind::membership: return &fold.memberships;
    case Kind::pair: return &fold.pairs;
    default: return nullptr;
  }
}

// The rank of each index when its texts are put in byte order.
std::vector<std::uint32_t> byte_ranks(const std::vector<std::string_view>& texts) {
  std::vector<std::uint32_t> order(texts.size());
  std::iota(order.begin(), order.end(), 0u);
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return texts[a] < texts[b]; });
  std::vector<std::uint32_t> rank(texts.size());
  for (std::uint32_t r = 0; r < order.size(); ++r) rank[order[r]] = r;
  return rank;
}

}  // namespace

Kind kind_of(std::string_view entity) {
  static constexpr std::string_view NAMES[] = {"work", "collection", "note", "attachment", "membership", "log", "pair"};
  for (std::size_t i = 0; i < std::size(NAMES); ++i)
    if (NAMES[i] == entity) return static_cast<Kind>(i);
  return Kind::other;
}

Builder::Builder(std::size_t expected_entries) { records_.reserve(expected_entries); }

std::uint32_t Builder::device_index(std::string_view device) {
  if (last_device_ != JSON_VALUE && devices_[last_device_] == device) return last_device_;
  auto [at, added] = device_ids_.try_emplace(device, static_cast<std::uint32_t>(devices_.size()));
  if (added) devices_.push_back(device);
  return last_device_ = at->second;
}

std::uint32_t Builder::thing_index(Kind kind, std::string_view id) {
  if (last_thing_ != JSON_VALUE && things_[last_thing_].kind == kind && things_[last_thing_].id == id)
    return last_thing_;
  auto& ids = thing_ids_[static_cast<std::size_t>(kind)];
  auto [at, added] = ids.try_emplace(id, static_cast<std::uint32_t>(things_.size()));
  if (added) things_.push_back({id, kind});
  return last_thing_ = at->second;
}

std::uint32_t Builder::field_index(std::string_view field) {
  auto [at, added] = field_ids_.try_emplace(field, static_cast<std::uint32_t>(fields_.size()));
  if (added) fields_.push_back(field);
  return at->second;
}

Json Builder::materialise(const Record& record) const {
  if (record.text_size == JSON_VALUE) return *static_cast<const Json*>(record.value);
  return json_text::to_json(std::string_view(static_cast<const char*>(record.value), record.text_size));
}

void Builder::add(std::uint64_t millis, std::uint16_t counter, std::string_view device, Kind kind,
                  std::string_view id, std::string_view field, Value value, std::uint32_t schema) {
  if (schema >= 2 || kind == Kind::other) {
    ++skipped_;
    return;
  }
  const std::uint64_t clock = millis << 16 | counter;
  if (kind == Kind::log) {
    if (field != "author") return;
    std::optional<std::string> name;
    if (value.json) {
      if (value.json->is_string()) name = value.json->get<std::string>();
    } else if (!value.text.empty() && value.text.front() == '"') {
      name = json_text::unescape(value.text.substr(1, value.text.size() - 2));
    }
    authors_.push_back({clock, device_index(device), id, std::move(name)});
    return;
  }
  if (kind == Kind::work && field == "purged" && (value.json ? is_json_true(*value.json) : value.text == "true"))
    purged_.emplace(id);

  Record record{clock, device_index(device), thing_index(kind, id), field_index(field), JSON_VALUE, value.json};
  if (!value.json) {
    record.text_size = static_cast<std::uint32_t>(value.text.size());
    record.value = value.text.data();
  }
  records_.push_back(record);
}

Fold Builder::finish() {
  Fold fold;
  fold.skipped = skipped_;
  fold.purged = std::move(purged_);

  const std::vector<std::uint32_t> device_rank = byte_ranks(devices_);
  const std::vector<std::uint32_t> field_rank = byte_ranks(fields_);
  // Stamp order: millis and counter, then the device's bytes.
  auto earlier = [&](const Record& a, const Record& b) {
    if (a.clock != b.clock) return a.clock < b.clock;
    return device_rank[a.device] < device_rank[b.device];
  };
  auto stamp_of = [&](const Record& r) {
    return Hlc{r.clock >> 16, static_cast<std::uint16_t>(r.clock & 0xFFFF), std::string(devices_[r.device])};
  };

  // Group the records by thing, keeping input order within each group.
  std::vector<std::uint32_t> group_start(things_.size() + 1, 0);
  for (const Record& r : records_) ++group_start[r.thing + 1];
  std::partial_sum(group_start.begin(), group_start.end(), group_start.begin());
  std::vector<std::uint32_t> grouped(records_.size());
  {
    std::vector<std::uint32_t> cursor(group_start.begin(), group_start.end() - 1);
    for (std::uint32_t i = 0; i < records_.size(); ++i) grouped[cursor[records_[i].thing]++] = i;
  }

  std::vector<std::uint32_t> by_kind[7];
  for (std::uint32_t t = 0; t < things_.size(); ++t) by_kind[static_cast<std::size_t>(things_[t].kind)].push_back(t);

  // Per field of the thing being built: the winning record so far.
  std::vector<std::uint32_t> winner(fields_.size());
  std::vector<std::uint32_t> winner_of(fields_.size(), JSON_VALUE);
  std::vector<std::uint32_t> written;
  for (std::size_t k = 0; k < 7; ++k) {
    Things* map = things_of(fold, static_cast<Kind>(k));
    if (!map) continue;
    auto& ids = by_kind[k];
    std::sort(ids.begin(), ids.end(), [&](std::uint32_t a, std::uint32_t b) { return things_[a].id < things_[b].id; });
    for (std::uint32_t t : ids) {
      written.clear();
      for (std::uint32_t i = group_start[t]; i < group_start[t + 1]; ++i) {
        const std::uint32_t r = grouped[i];
        const std::uint32_t f = records_[r].field;
        if (winner_of[f] != t) {
          winner_of[f] = t;
          winner[f] = r;
          written.push_back(f);
        } else if (!earlier(records_[r], records_[winner[f]])) {
          winner[f] = r;  // a later stamp, or an equal one later in the input
        }
      }
      std::sort(written.begin(), written.end(), [&](std::uint32_t a, std::uint32_t b) { return field_rank[a] < field_rank[b]; });

      Thing thing;
      thing.id = things_[t].id;
      for (std::uint32_t f : written) {
        const Record& r = records_[winner[f]];
        const std::string name(fields_[f]);
        auto value = thing.fields.emplace_hint(thing.fields.end(), name, materialise(r));
        thing.stamps.emplace_hint(thing.stamps.end(), name, stamp_of(r));
        if (name == "deleted") thing.deleted = is_json_true(value->second);
      }
      map->emplace_hint(map->end(), things_[t].id, std::move(thing));
    }
  }

  // Each device's author names in stamp order; equal stamps keep input order.
  std::stable_sort(authors_.begin(), authors_.end(), [&](const AuthorRecord& a, const AuthorRecord& b) {
    if (a.clock != b.clock) return a.clock < b.clock;
    return device_rank[a.device] < device_rank[b.device];
  });
  for (auto& a : authors_) {
    auto& marks = fold.authors[std::string(a.log_id)];
    marks.push_back({Hlc{a.clock >> 16, static_cast<std::uint16_t>(a.clock & 0xFFFF), std::string(devices_[a.device])},
                     std::move(a.name)});
  }

  if (!fold.purged.empty()) fold.drop_purged();
  fold.merges = Merges::build(fold);
  return fold;
}

}  // namespace vexo_cite::fold_build
