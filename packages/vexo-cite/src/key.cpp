/*
 * Converts citation keys between their JSON form and Key values. Reading accepts an object with
 * named members or an array in the order kind, value, keying; read_key picks the reader by the
 * JSON type, and both share the same text and number checks. Failures travel up as description
 * strings in std::expected. from_json turns that string into an exception, while stored_keys drops
 * it and returns an empty list. Writing produces the object form.
 */
#include "vexo_cite/key.hpp"

#include <cstdio>
#include <limits>

namespace vexo_cite::document {

namespace {

constexpr const char* STRUCT_KEY = "struct Key";
constexpr const char* STRUCT_KEY_ELEMENTS = "struct Key with 3 elements";

// A text the way the descriptions quote it: in double quotes, with the
// quote, the backslash and control characters escaped.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          char escaped[12];
          std::snprintf(escaped, sizeof escaped, "\\u{%x}", static_cast<unsigned>(static_cast<unsigned char>(c)));
          out += escaped;
        } else {
          out.push_back(c);
        }
    }
  }
  return out + "\"";
}

// What the description calls the value it met.
std::string found(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer `" + value.dump() + "`";
    case Json::value_t::number_float: return "floating point `" + value.dump() + "`";
    case Json::value_t::string: return "string " + quoted(value.get_ref<const std::string&>());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    // Reached by the remaining kinds, binary and discarded values.
    default: return "unit value";
  }
}

std::string invalid_type(const Json& value, const char* expected) {
  return "invalid type: " + found(value) + ", expected " + expected;
}

std::expected<std::string, std::string> read_text(const Json& value) {
  if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
  return value.get<std::string>();
}

// Accepts 0 to 4294967295. An integer outside that range is an invalid value, while a float, even
// 1.0, is an invalid type.
std::expected<std::uint32_t, std::string> read_keying(const Json& value) {
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > std::numeric_limits<std::uint32_t>::max())
      return std::unexpected("invalid value: " + found(value) + ", expected u32");
    return static_cast<std::uint32_t>(number);
  }
  // is_number_integer is also true for unsigned numbers, so the unsigned test has to come first: a
  // huge one read as int64_t could wrap to a negative. This branch takes signed storage, such as a
  // Json built from a C++ int.
  if (value.is_number_integer()) {
    const auto number = value.get<std::int64_t>();
    if (number < 0 || number > std::numeric_limits<std::uint32_t>::max())
      return std::unexpected("invalid value: " + found(value) + ", expected u32");
    return static_cast<std::uint32_t>(number);
  }
  return std::unexpected(invalid_type(value, "u32"));
}

// Unknown members are ignored and an absent keying stays 0. A malformed member is reported before
// a missing one, so {"value": 5} complains about the integer, not about kind.
std::expected<Key, std::string> read_object(const Json& in) {
  Key key{.kind = {}, .value = {}, .keying = 0};
  bool has_kind = false;
  bool has_value = false;
  // Members in their (byte) order; the first bad one is the error.
  for (const auto& [name, member] : in.items()) {
    if (name == "keying") {
      auto keying = read_keying(member);
      if (!keying) return std::unexpected(keying.error());
      key.keying = *keying;
    } else if (name == "kind") {
      auto kind = read_text(member);
      if (!kind) return std::unexpected(kind.error());
      key.kind = std::move(*kind);
      has_kind = true;
    } else if (name == "value") {
      auto value = read_text(member);
      if (!value) return std::unexpected(value.error());
      key.value = std::move(*value);
      has_value = true;
    }
  }
  if (!has_kind) return std::unexpected("missing field `kind`");
  if (!has_value) return std::unexpected("missing field `value`");
  return key;
}

// Elements are checked from left to right, each before the next length test: [5] reports the wrong
// type of its first element, not length 1. Two elements are enough, leaving keying at 0.
std::expected<Key, std::string> read_array(const Json& in) {
  Key key{.kind = {}, .value = {}, .keying = 0};
  if (in.empty()) return std::unexpected("invalid length 0, expected " + std::string(STRUCT_KEY_ELEMENTS));
  auto kind = read_text(in[0]);
  if (!kind) return std::unexpected(kind.error());
  key.kind = std::move(*kind);
  if (in.size() < 2) return std::unexpected("invalid length 1, expected " + std::string(STRUCT_KEY_ELEMENTS));
  auto value = read_text(in[1]);
  if (!value) return std::unexpected(value.error());
  key.value = std::move(*value);
  if (in.size() >= 3) {
    auto keying = read_keying(in[2]);
    if (!keying) return std::unexpected(keying.error());
    key.keying = *keying;
  }
  // Checked last, so a bad third element is reported ahead of surplus ones.
  if (in.size() > 3)
    return std::unexpected("invalid length " + std::to_string(in.size()) + ", expected fewer elements in array");
  return key;
}

}  // namespace

void to_json(Json& out, const Key& key) {
  out = Json::object();
  out["keying"] = key.keying;
  out["kind"] = key.kind;
  out["value"] = key.value;
}

std::expected<Key, std::string> read_key(const Json& in) {
  if (in.is_object()) return read_object(in);
  if (in.is_array()) return read_array(in);
  return std::unexpected(invalid_type(in, STRUCT_KEY));
}

void from_json(const Json& in, Key& key) {
  auto read = read_key(in);
  // 302 is the JSON library's own code for a type mismatch, so callers of get<Key>() can catch it
  // like a built-in conversion error. key is still unchanged when this throws.
  if (!read) throw Json::type_error::create(302, read.error(), &in);
  key = std::move(*read);
}

std::vector<Key> stored_keys(const Json* value) {
  std::vector<Key> keys;
  if (value == nullptr || !value->is_array()) return keys;
  keys.reserve(value->size());
  for (const Json& element : *value) {
    auto key = read_key(element);
    // One unreadable element discards the whole list, including keys already read. The caller
    // can't tell this from a null pointer, a non-array or an empty array.
    if (!key) return {};
    keys.push_back(std::move(*key));
  }
  return keys;
}

Json keys_json(std::span<const Key> keys) {
  Json out = Json::array();
  // push_back converts each key through to_json above.
  for (const Key& key : keys) out.push_back(key);
  return out;
}

}  // namespace vexo_cite::document
