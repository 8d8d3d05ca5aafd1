#pragma once
// The request bodies, read strictly into their records. A refusal is the
// reader's description of the first problem followed by
// " at line {line} column {column}".
//
// Each record reads from an object with its declared names (others are
// skipped whatever they hold; a declared name twice is refused) or from an
// array of its fields in declaration order. Arrays and objects nest at most
// 127 deep.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "vexo_cite/cited.hpp"
#include "vexo_cite/document.hpp"
#include "vexo_cite/json.hpp"
#include "vexo_cite/key.hpp"

namespace vexo_cite_service {

using vexo_cite::Fields;

namespace items {
// The body of "/v1/items": {"ids": [...]} or [[...]].
struct Ask {
  std::vector<std::string> ids;
  bool operator==(const Ask&) const = default;
};
std::expected<Ask, std::string> read_ask(std::string_view body);
}  // namespace items

namespace carried_works {
// One work a document carries: [id, csl, keys?] or {"id", "csl", "keys"}.
struct Item {
  std::string id;
  Fields csl;  // a name given twice keeps its last value
  std::vector<vexo_cite::document::Key> keys;
  bool operator==(const Item&) const = default;
};
// {"items": [...]} or [[...]].
struct Ask {
  std::vector<Item> items;
  bool operator==(const Ask&) const = default;
};
std::expected<Ask, std::string> read_ask(std::string_view body);
}  // namespace carried_works

namespace render {
// The body of "/v1/render": {"groups", "style", "items"?} or [groups, style, items?].
struct Ask {
  std::vector<std::vector<vexo_cite::style::Cited>> groups;
  std::string style;
  vexo_cite::style::CarriedWorks items;  // every record an object; a name twice keeps its last
  bool operator==(const Ask&) const = default;
};
std::expected<Ask, std::string> read_ask(std::string_view body);
}  // namespace render

// One identity key alone, as the carried-works reader reads it.
std::expected<vexo_cite::document::Key, std::string> read_key(std::string_view body);

}  // namespace vexo_cite_service
