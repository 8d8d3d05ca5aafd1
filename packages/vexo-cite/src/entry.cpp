/*
 * Turns log entries into single JSON lines and back. Writing goes through append_line, which
 * builds the text straight into the caller's buffer by way of the dump functions and cuts it back
 * if a value can't be written. Reading tries the quick scanner first and falls back to a full
 * parse, which keeps further keys and words the refusals. Entity names and kinds convert through
 * one table, and an unknown name is carried as text so that it survives a round trip. The id of a
 * pair is built here too, from two work ids in a fixed order.
 */
#include "vexo_cite/entry.hpp"

#include <array>
#include <charconv>
#include <optional>

#include "entry_scan.hpp"
#include "json_object.hpp"
#include "json_text.hpp"
#include "vexo_cite/unicode.hpp"

namespace vexo_cite {

namespace {

// The position of a name is the numeric value of its Kind: kind_of casts the index to a Kind, and
// Entity::name indexes by the Kind. A change of order here must be matched in the enum, or entries
// would be read and written under the wrong kind.
constexpr std::array<std::string_view, 7> KIND_NAMES = {"work",       "collection", "note", "attachment",
                                                        "membership", "log",        "pair"};

// The six keys every line holds exactly once, in the order a missing one is reported.
constexpr std::array<std::string_view, 6> REQUIRED = {"hlc", "entity", "id", "field", "value", "schema"};

// Gives -1 for a key outside REQUIRED, which is how parse_line picks the keys that go into extra.
int required_index(std::string_view key) {
  for (std::size_t i = 0; i < REQUIRED.size(); ++i)
    if (REQUIRED[i] == key) return static_cast<int>(i);
  return -1;
}

// Compact JSON with only the escapes the log allows (those nlohmann writes when
// ensure_ascii is off); invalid UTF-8 is refused as nlohmann's strict writer
// refuses it. A log append writes hundreds of thousands of lines at a time, so
// everything but a float is written here, straight into the line.

// Well-formed UTF-8 without a control character, a quote or a backslash.
bool needs_no_escape(std::string_view text) {
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    const auto c = static_cast<unsigned char>(*p);
    if (c < 0x80) {
      if (c < 0x20 || c == '"' || c == '\\') return false;
      ++p;
    } else {
      // The decoder gets the whole rest of the text, since a character outside ASCII spans several
      // bytes; its length then carries p to the start of the next character.
      const unicode::Decoded decoded = unicode::decode(std::string_view(p, static_cast<std::size_t>(end - p)), 0);
      if (!decoded.valid) return false;
      p += decoded.length;
    }
  }
  return true;
}

void dump_string_into(std::string& out, std::string_view text) {
  out += '"';
  // Plain text is copied in one go. A false answer means either an escape or bad UTF-8, and the
  // loop below tells the two apart.
  if (needs_no_escape(text)) {
    out += text;
    out += '"';
    return;
  }
  static constexpr char HEX[] = "0123456789abcdef";
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    const auto c = static_cast<unsigned char>(*p);
    if (c >= 0x80) {
      const unicode::Decoded decoded = unicode::decode(std::string_view(p, static_cast<std::size_t>(end - p)), 0);
      // Thrown as a nlohmann exception so that the one catch in append_line handles it together
      // with those from value.dump().
      if (!decoded.valid) throw Json::type_error::create(316, "invalid UTF-8 byte in a text of the log", nullptr);
      out.append(p, decoded.length);
      p += decoded.length;
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += HEX[c >> 4];
          out += HEX[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
    ++p;
  }
  out += '"';
}

template <class Integer>
void dump_integer_into(std::string& out, Integer value) {
  // The longest 64-bit values, 18446744073709551615 and -9223372036854775808, take 20 characters,
  // so to_chars can't run out of room.
  char digits[24];
  const auto done = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, done.ptr);
}

// Calls itself once for each level of nesting and writes members in the order the object iterates
// them, with no white space between tokens.
void dump_into(std::string& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::string:
      dump_string_into(out, value.get_ref<const std::string&>());
      return;
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, member] : value.get_ref<const Json::object_t&>()) {
        if (!first) out += ',';
        first = false;
        dump_string_into(out, key);
        out += ':';
        dump_into(out, member);
      }
      out += '}';
      return;
    }
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const Json& item : value.get_ref<const Json::array_t&>()) {
        if (!first) out += ',';
        first = false;
        dump_into(out, item);
      }
      out += ']';
      return;
    }
    // Unsigned numbers are read as such, since a value above 9223372036854775807 doesn't fit the
    // signed type used in the next case.
    case Json::value_t::number_unsigned:
      dump_integer_into(out, value.get<std::uint64_t>());
      return;
    case Json::value_t::number_integer:
      dump_integer_into(out, value.get<std::int64_t>());
      return;
    case Json::value_t::boolean:
      out += value.get<bool>() ? "true" : "false";
      return;
    case Json::value_t::null:
      out += "null";
      return;
    default:
      // Floats keep nlohmann's own shortest form ("2.0", "1e+300", null for NaN).
      out += value.dump();
  }
}

// The usual line, read by the scanner the fold uses, which takes exactly the
// lines the reader below takes; a line with further keys, and every refused
// line (for its reason), goes through nlohmann.
std::optional<Entry> read_usual_line(std::string_view line) {
  entry_scan::Texts texts;
  entry_scan::ScannedEntry scanned;
  // An Entry built here has an empty extra, so a line with further keys must go to the full parser
  // or those keys would be lost.
  if (!entry_scan::scan_line(line, scanned, texts) || scanned.further_keys) return std::nullopt;
  Entry e;
  e.hlc = Hlc{scanned.millis, scanned.counter, std::string(scanned.device)};
  e.entity = Entity::from_name(scanned.entity);
  e.id = scanned.id;
  e.field = scanned.field;
  e.value = json_text::to_json(scanned.value);
  e.schema = scanned.schema;
  return e;
}

}  // namespace

Entity Entity::from_name(std::string_view name) {
  const Kind kind = entry::kind_of(name);
  return kind == Kind::other ? Other(std::string(name)) : Entity(kind);
}

std::string_view Entity::name() const {
  // Kind::other has no place in the table, so it must be answered before the lookup.
  if (kind == Kind::other) return other_name;
  return KIND_NAMES[static_cast<std::size_t>(kind)];
}

// Leaves schema and extra at the defaults of Entry.
Entry Entry::make(Hlc hlc, Entity entity, std::string id, std::string field, Json value) {
  Entry e;
  e.hlc = std::move(hlc);
  e.entity = std::move(entity);
  e.id = std::move(id);
  e.field = std::move(field);
  e.value = std::move(value);
  return e;
}

// Adds one line, newline included, after whatever out already holds, so many entries can share a
// buffer.
Status Entry::append_line(std::string& out) const {
  const std::size_t start = out.size();
  try {
    out += "{\"hlc\":\"";
    out += hlc.fmt();  // a stamp text never needs escaping
    out += "\",\"entity\":";
    dump_string_into(out, entity.name());
    out += ",\"id\":";
    dump_string_into(out, id);
    out += ",\"field\":";
    dump_string_into(out, field);
    out += ",\"value\":";
    dump_into(out, value);
    out += ",\"schema\":";
    out += std::to_string(schema);
    // Further keys kept by parse_line are written back after the six required ones.
    for (const auto& [key, extra_value] : extra) {
      out.push_back(',');
      dump_string_into(out, key);
      out.push_back(':');
      dump_into(out, extra_value);
    }
    out += "}\n";
  } catch (const Json::exception& e) {
    // Drops the half-written line, while lines appended earlier stay as they were.
    out.resize(start);
    return std::unexpected(Error::json(e.what()));
  }
  return {};
}

Result<std::string> Entry::line() const {
  std::string out;
  if (auto ok = append_line(out); !ok) return std::unexpected(ok.error());
  // A successful append ends in a newline, which is removed here.
  out.pop_back();
  return out;
}

std::expected<Entry, std::string> Entry::parse_line(std::string_view line) {
  if (auto quick = read_usual_line(line)) return std::move(*quick);
  // nlohmann stops at a NUL byte and would take the rest of the line as read.
  if (line.find('\0') != std::string_view::npos)
    return std::unexpected(std::string("a log line is one JSON object and nothing else, and this one holds a NUL byte"));
  // nlohmann passes over a byte order mark, which is not white space.
  if (line.starts_with("\xEF\xBB\xBF"))
    return std::unexpected(
        std::string("a log line is one JSON object and nothing else, and this one starts with a byte order mark"));
  // Tested on the raw text, before any tree is built. It also bounds how deep dump_into goes when
  // a parsed value is written again.
  if (json_text::nested_deeper_than(line, entry_scan::MAX_LINE_DEPTH))
    return std::unexpected("a log line nests at most " + std::to_string(entry_scan::MAX_LINE_DEPTH) +
                           " arrays and objects inside one another, and this one nests more");
  // The presence of all six keys is settled here; the object[...] lookups below rely on it, as
  // they would insert a null for a missing key.
  auto parsed = json_object::parse_with_keys(line, REQUIRED, "a log line");
  if (!parsed) return std::unexpected(parsed.error());
  Json& root = *parsed;

  Entry e;
  auto& object = root.get_ref<Json::object_t&>();
  const Json& hlc = object["hlc"];
  if (!hlc.is_string()) return std::unexpected(std::string("\"hlc\" is a clock stamp text, not ") + hlc.type_name());
  auto stamp = Hlc::parse(hlc.get_ref<const std::string&>());
  if (!stamp) return std::unexpected(stamp.error());
  e.hlc = std::move(*stamp);

  const Json& entity = object["entity"];
  if (!entity.is_string()) return std::unexpected(std::string("\"entity\" is a text, not ") + entity.type_name());
  e.entity = Entity::from_name(entity.get_ref<const std::string&>());

  Json& id = object["id"];
  if (!id.is_string()) return std::unexpected(std::string("\"id\" is a text, not ") + id.type_name());
  e.id = std::move(id.get_ref<std::string&>());
  Json& field = object["field"];
  if (!field.is_string()) return std::unexpected(std::string("\"field\" is a text, not ") + field.type_name());
  e.field = std::move(field.get_ref<std::string&>());

  // An integer written without fraction or exponent is number_unsigned or, when
  // negative, number_integer; 1.0 and 1e0 are floats.
  const Json& schema = object["schema"];
  // Compared at 64 bits before narrowing, because 4294967296 cast to 32 bits would become 0. A
  // negative number or 1.0 fails the type test.
  if (!schema.is_number_unsigned() || schema.get<std::uint64_t>() > 0xFFFFFFFFULL)
    return std::unexpected("\"schema\" is a whole number from 0 to 4294967295, not " + schema.dump());
  e.schema = static_cast<std::uint32_t>(schema.get<std::uint64_t>());

  e.value = std::move(object["value"]);
  for (auto& [key, value] : object)
    if (required_index(key) < 0) e.extra.emplace(key, std::move(value));
  return e;
}

namespace entry {

Kind kind_of(std::string_view name) {
  for (std::size_t i = 0; i < KIND_NAMES.size(); ++i)
    if (KIND_NAMES[i] == name) return static_cast<Kind>(i);
  return Kind::other;
}

// The smaller id in byte order goes first, so both argument orders name the same pair: "w2" and
// "w1" give "w1:w2" either way. An id with a colon is refused because the joined text could then
// be split in more than one place. HeldBack relies on this order to find a pair's own judgement.
std::expected<std::string, std::string> pair_id(std::string_view a, std::string_view b) {
  for (std::string_view one : {a, b})
    if (one.find(':') != std::string_view::npos)
      return std::unexpected(std::string(one) +
                             " has a colon in it, and a pair's id is two work ids with one between them");
  const std::string_view low = a <= b ? a : b;
  const std::string_view high = a <= b ? b : a;
  std::string out;
  out.reserve(low.size() + high.size() + 1);
  out += low;
  out.push_back(':');
  out += high;
  return out;
}

}  // namespace entry

}  // namespace vexo_cite
