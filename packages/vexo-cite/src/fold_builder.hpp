#pragma once
// What fold::fold and Library::state share: entries go in as views (stamp,
// kind, id, field, and the value either as a Json or as its JSON text), and
// the Fold comes out. Nothing is copied until the fold knows which write of
// each field wins; only those values are copied or built.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vexo_cite/entry.hpp"
#include "vexo_cite/fold.hpp"

namespace vexo_cite::fold_build {

// An entry's value: a Json held by the caller, or JSON text the line reader accepted.
struct Value {
  const Json* json = nullptr;
  std::string_view text;
};

// The kind named by an entity text, without keeping the text.
Kind kind_of(std::string_view entity);

// Every view handed to add() must stay valid until finish() has returned.
class Builder {
 public:
  explicit Builder(std::size_t expected_entries = 0);

  // Entries are given in input order; of two writes with equal stamps the
  // later one given wins.
  void add(std::uint64_t millis, std::uint16_t counter, std::string_view device, Kind kind, std::string_view id,
           std::string_view field, Value value, std::uint32_t schema);

  Fold finish();

 private:
  struct Record {
    std::uint64_t clock;     // millis << 16 | counter: the stamp order before the device
    std::uint32_t device;    // index into devices_
    std::uint32_t thing;     // index into things_
    std::uint32_t field;     // index into fields_
    std::uint32_t text_size; // JSON_VALUE when `value` points at a Json
    const void* value;
  };
  struct ThingSlot {
    std::string_view id;
    Kind kind;
  };
  struct AuthorRecord {
    std::uint64_t clock;
    std::uint32_t device;
    std::string_view log_id;
    std::optional<std::string> name;
  };
  static constexpr std::uint32_t JSON_VALUE = 0xFFFFFFFFu;

  std::uint32_t device_index(std::string_view device);
  std::uint32_t thing_index(Kind kind, std::string_view id);
  std::uint32_t field_index(std::string_view field);
  Json materialise(const Record& record) const;

  std::vector<Record> records_;
  std::vector<ThingSlot> things_;
  std::vector<std::string_view> fields_;
  std::vector<std::string_view> devices_;
  std::unordered_map<std::string_view, std::uint32_t> thing_ids_[7];
  std::unordered_map<std::string_view, std::uint32_t> field_ids_;
  std::unordered_map<std::string_view, std::uint32_t> device_ids_;
  std::vector<AuthorRecord> authors_;
  IdSet purged_;
  std::uint64_t skipped_ = 0;
  // The log runs in batches: one thing's fields in a row, one device per file.
  std::uint32_t last_device_ = JSON_VALUE;
  std::uint32_t last_thing_ = JSON_VALUE;
};

}  // namespace vexo_cite::fold_build
