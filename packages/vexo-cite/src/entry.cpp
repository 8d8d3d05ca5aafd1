#include "vexo_cite/entry.hpp"

#include <array>
#include <bit>
#include <charconv>
#include <cstring>
#include <optional>

namespace vexo_cite {

namespace {

constexpr std::array<std::string_view, 7> KIND_NAMES = {"work",       "collection", "note", "attachment",
                                                        "membership", "log",        "pair"};

// The six keys every line holds exactly once, in the order a missing one is reported.
constexpr std::array<std::string_view, 6> REQUIRED = {"hlc", "entity", "id", "field", "value", "schema"};

int required_index(std::string_view key) {
  for (std::size_t i = 0; i < REQUIRED.size(); ++i)
    if (REQUIRED[i] == key) return static_cast<int>(i);
  return -1;
}

// Compact JSON with only the escapes the log allows (nlohmann writes exactly
// those when ensure_ascii is off); invalid UTF-8 throws.
void dump_into(std::string& out, const Json& value) {
  out += value.dump(-1, ' ', false, Json::error_handler_t::strict);
}

void dump_string_into(std::string& out, std::string_view text) { dump_into(out, Json(text)); }


// A reader for the usual shape of a log line, several times faster than the
// DOM reader with its key watch. It takes only what that reader takes and
// builds the same entry; on anything it is not sure of (an error, a \u escape,
// a number it cannot read exactly, deep nesting) it gives up and the full
// reader decides, with its own error text.
class QuickLine {
 public:
  explicit QuickLine(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  std::optional<Entry> read() {
    Entry e;
    unsigned seen = 0;
    skip_space();
    if (!take('{')) return std::nullopt;
    skip_space();
    std::string key;
    for (;;) {
      if (!read_string(key)) return std::nullopt;
      skip_space();
      if (!take(':')) return std::nullopt;
      skip_space();
      const int index = required_index(key);
      if (index >= 0) {
        if (seen & (1u << index)) return std::nullopt;
        seen |= 1u << index;
      }
      if (!read_member(index, key, e)) return std::nullopt;
      skip_space();
      if (take(',')) {
        skip_space();
        continue;
      }
      if (take('}')) break;
      return std::nullopt;
    }
    skip_space();
    if (p_ != end_ || seen != (1u << REQUIRED.size()) - 1) return std::nullopt;
    return e;
  }

 private:
  static constexpr int MAX_DEPTH = 256;

  const char* p_;
  const char* end_;

  bool take(char c) {
    if (p_ == end_ || *p_ != c) return false;
    ++p_;
    return true;
  }

  void skip_space() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }

  bool read_member(int index, std::string& key, Entry& e) {
    switch (index) {
      case 0: {  // hlc
        // A stamp needs no escapes, so its raw bytes are its text.
        std::string_view text;
        if (!read_plain_string(text)) return false;
        auto stamp = Hlc::parse(text);
        if (!stamp) return false;
        e.hlc = std::move(*stamp);
        return true;
      }
      case 1: {  // entity
        std::string name;
        if (!read_string(name)) return false;
        e.entity = Entity::from_name(name);
        return true;
      }
      case 2:
        return read_string(e.id);
      case 3:
        return read_string(e.field);
      case 4:
        return read_value(e.value, 0);
      case 5: {  // schema: digits only, up to 4294967295
        Json number;
        if (!read_number(number) || !number.is_number_unsigned()) return false;
        const auto n = number.get<std::uint64_t>();
        if (n > 0xFFFFFFFFULL) return false;
        e.schema = static_cast<std::uint32_t>(n);
        return true;
      }
      default: {
        Json value;
        if (!read_value(value, 0)) return false;
        e.extra.insert_or_assign(std::move(key), std::move(value));  // the last of equal keys stays
        return true;
      }
    }
  }

  bool read_value(Json& out, int depth) {
    if (p_ == end_ || depth > MAX_DEPTH) return false;
    switch (*p_) {
      case '"': {
        std::string text;
        if (!read_string(text)) return false;
        out = std::move(text);
        return true;
      }
      case '{': {
        ++p_;
        out = Json::object();
        auto& members = out.get_ref<Json::object_t&>();
        skip_space();
        if (take('}')) return true;
        std::string key;
        for (;;) {
          if (!read_string(key)) return false;
          skip_space();
          if (!take(':')) return false;
          skip_space();
          Json member;
          if (!read_value(member, depth + 1)) return false;
          members.insert_or_assign(std::move(key), std::move(member));
          key.clear();
          skip_space();
          if (take(',')) {
            skip_space();
            continue;
          }
          return take('}');
        }
      }
      case '[': {
        ++p_;
        out = Json::array();
        auto& items = out.get_ref<Json::array_t&>();
        skip_space();
        if (take(']')) return true;
        for (;;) {
          items.emplace_back();
          if (!read_value(items.back(), depth + 1)) return false;
          skip_space();
          if (take(',')) {
            skip_space();
            continue;
          }
          return take(']');
        }
      }
      case 't':
        return read_word("true", out, true);
      case 'f':
        return read_word("false", out, false);
      case 'n':
        return read_word("null", out, nullptr);
      default:
        return read_number(out);
    }
  }

  template <class V>
  bool read_word(std::string_view word, Json& out, V value) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) return false;
    p_ += word.size();
    out = value;
    return true;
  }

  // The JSON number grammar; integers as the DOM reader keeps them (unsigned,
  // or signed when negative), other numbers as the nearest double.
  bool read_number(Json& out) {
    const char* start = p_;
    const bool negative = take('-');
    const char* digits = p_;
    if (p_ == end_ || *p_ < '0' || *p_ > '9') return false;
    if (*p_ == '0') ++p_;
    else
      while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    const std::size_t count = static_cast<std::size_t>(p_ - digits);
    const bool fraction = p_ != end_ && *p_ == '.';
    const bool exponent = p_ != end_ && (*p_ == 'e' || *p_ == 'E');
    if (!fraction && !exponent) {
      if (count > 18) return false;  // might not fit; the full reader knows
      std::uint64_t n = 0;
      for (const char* d = digits; d != p_; ++d) n = n * 10 + static_cast<std::uint64_t>(*d - '0');
      if (negative) out = -static_cast<std::int64_t>(n);
      else out = n;
      return true;
    }
    if (take('.')) {
      if (p_ == end_ || *p_ < '0' || *p_ > '9') return false;
      while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == end_ || *p_ < '0' || *p_ > '9') return false;
      while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    }
    // from_chars rounds correctly, as strtod does; out of range is left to
    // the full reader.
    double value = 0;
    const auto [stop, error] = std::from_chars(start, p_, value);
    if (error != std::errc() || stop != p_) return false;
    out = value;
    return true;
  }

  // Marks (high bit) the bytes of an eight-byte word that a string cannot pass
  // over: a quotation mark, a backslash, a control character, or not ASCII.
  // The lowest mark is always exact, so it gives the first such byte.
  static std::uint64_t special_bytes(std::uint64_t word) {
    constexpr std::uint64_t ONES = 0x0101010101010101ULL, HIGH = 0x8080808080808080ULL;
    const auto zero_bytes = [](std::uint64_t v) { return (v - ONES) & ~v & HIGH; };
    return ((word | (word - ONES * 0x20)) & HIGH) | zero_bytes(word ^ (ONES * '"')) |
           zero_bytes(word ^ (ONES * '\\'));
  }

  // Moves past plain string bytes: ASCII from 0x20 up, but not " or \.
  void skip_plain() {
    static_assert(std::endian::native == std::endian::little);
    while (end_ - p_ >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p_, 8);
      if (const std::uint64_t marks = special_bytes(word)) {
        p_ += std::countr_zero(marks) / 8;
        return;
      }
      p_ += 8;
    }
    while (p_ != end_) {
      const auto c = static_cast<unsigned char>(*p_);
      if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
      ++p_;
    }
  }

  // A string of plain bytes only, as a view of the line.
  bool read_plain_string(std::string_view& out) {
    if (!take('"')) return false;
    const char* run = p_;
    skip_plain();
    if (!take('"')) return false;
    out = std::string_view(run, static_cast<std::size_t>(p_ - 1 - run));
    return true;
  }

  // A string at the cursor, unescaped, into `out` (cleared first). The first
  // pass finds its end and checks its bytes, so a string without escapes is
  // one copy.
  bool read_string(std::string& out) {
    out.clear();
    if (!take('"')) return false;
    const char* start = p_;
    bool escaped = false;
    for (;;) {
      skip_plain();
      if (p_ == end_) return false;
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') break;
      if (c == '\\') {
        if (end_ - p_ < 2) return false;
        escaped = true;
        p_ += 2;  // the escape is checked when it is decoded
      } else if (c >= 0x80) {
        const std::size_t length = utf8_length(p_, end_);
        if (length == 0) return false;
        p_ += length;
      } else {
        return false;  // a raw control character
      }
    }
    const char* stop = p_++;
    if (!escaped) {
      out.assign(start, stop);
      return true;
    }
    out.reserve(static_cast<std::size_t>(stop - start));
    const char* at = start;
    while (at != stop) {
      const auto* slash = static_cast<const char*>(std::memchr(at, '\\', static_cast<std::size_t>(stop - at)));
      if (slash == nullptr) {
        out.append(at, stop);
        break;
      }
      out.append(at, slash);
      at = read_escape(slash, stop, out);
      if (at == nullptr) return false;
    }
    return true;
  }

  // Decodes the escape at `slash` into `out`; answers the byte after it, or
  // nullptr for an escape the quick reader does not take.
  static const char* read_escape(const char* slash, const char* stop, std::string& out) {
    const char* at = slash + 1;
    char decoded;
    switch (*at) {
      case '"': decoded = '"'; break;
      case '\\': decoded = '\\'; break;
      case '/': decoded = '/'; break;
      case 'b': decoded = '\b'; break;
      case 'f': decoded = '\f'; break;
      case 'n': decoded = '\n'; break;
      case 'r': decoded = '\r'; break;
      case 't': decoded = '\t'; break;
      case 'u': return read_unicode_escape(at + 1, stop, out);
      default: return nullptr;
    }
    out.push_back(decoded);
    return at + 1;
  }

  // \uXXXX outside the surrogates (pairs are left to the full reader).
  static const char* read_unicode_escape(const char* at, const char* stop, std::string& out) {
    if (stop - at < 4) return nullptr;
    unsigned code = 0;
    for (int i = 0; i < 4; ++i, ++at) {
      const char c = *at;
      unsigned v;
      if (c >= '0' && c <= '9') v = static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f') v = static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') v = static_cast<unsigned>(c - 'A' + 10);
      else return nullptr;
      code = code * 16 + v;
    }
    if (code >= 0xD800 && code <= 0xDFFF) return nullptr;
    if (code < 0x80) {
      out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (code >> 6)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xE0 | (code >> 12)));
      out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
    return at;
  }

  // The length of the valid UTF-8 sequence at `at`, or 0.
  static std::size_t utf8_length(const char* at, const char* end) {
    const auto* s = reinterpret_cast<const unsigned char*>(at);
    const auto left = static_cast<std::size_t>(end - at);
    const unsigned char c = s[0];
    std::size_t need;
    unsigned char low = 0x80, high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) need = 1;
    else if (c == 0xE0) need = 2, low = 0xA0;
    else if (c == 0xED) need = 2, high = 0x9F;
    else if (c >= 0xE1 && c <= 0xEF) need = 2;
    else if (c == 0xF0) need = 3, low = 0x90;
    else if (c == 0xF4) need = 3, high = 0x8F;
    else if (c >= 0xF1 && c <= 0xF3) need = 3;
    else return 0;
    if (left <= need || s[1] < low || s[1] > high) return 0;
    for (std::size_t k = 2; k <= need; ++k)
      if ((s[k] & 0xC0) != 0x80) return 0;
    return need + 1;
  }
};

}  // namespace

Entity Entity::from_name(std::string_view name) {
  for (std::size_t i = 0; i < KIND_NAMES.size(); ++i)
    if (KIND_NAMES[i] == name) return Entity(static_cast<Kind>(i));
  return Other(std::string(name));
}

std::string_view Entity::name() const {
  if (kind == Kind::other) return other_name;
  return KIND_NAMES[static_cast<std::size_t>(kind)];
}

Entry Entry::make(Hlc hlc, Entity entity, std::string id, std::string field, Json value) {
  Entry e;
  e.hlc = std::move(hlc);
  e.entity = std::move(entity);
  e.id = std::move(id);
  e.field = std::move(field);
  e.value = std::move(value);
  return e;
}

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
    for (const auto& [key, extra_value] : extra) {
      out.push_back(',');
      dump_string_into(out, key);
      out.push_back(':');
      dump_into(out, extra_value);
    }
    out += "}\n";
  } catch (const Json::exception& e) {
    out.resize(start);
    return std::unexpected(Error::json(e.what()));
  }
  return {};
}

Result<std::string> Entry::line() const {
  std::string out;
  if (auto ok = append_line(out); !ok) return std::unexpected(ok.error());
  out.pop_back();
  return out;
}

std::expected<Entry, std::string> Entry::parse_line(std::string_view line) {
  if (auto quick = QuickLine(line).read()) return std::move(*quick);
  // nlohmann's DOM keeps the last of two equal keys, so a parse callback
  // watches the top-level keys for a doubled one of the six.
  unsigned seen = 0;
  std::string doubled;
  auto watch = [&](int depth, Json::parse_event_t event, Json& parsed) {
    if (event == Json::parse_event_t::key && depth == 1 && doubled.empty()) {
      const int index = required_index(parsed.get_ref<const std::string&>());
      if (index >= 0) {
        if (seen & (1u << index)) doubled = std::string(REQUIRED[static_cast<std::size_t>(index)]);
        seen |= 1u << index;
      }
    }
    return true;
  };
  Json root;
  try {
    root = Json::parse(line.begin(), line.end(), watch);
  } catch (const Json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  if (!root.is_object()) return std::unexpected(std::string("a log line is a JSON object, not ") + root.type_name());
  if (!doubled.empty()) return std::unexpected("duplicate field `" + doubled + "`");
  for (std::string_view key : REQUIRED)
    if (!root.contains(key)) return std::unexpected("missing field `" + std::string(key) + "`");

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
  if (!schema.is_number_unsigned() || schema.get<std::uint64_t>() > 0xFFFFFFFFULL)
    return std::unexpected("\"schema\" is a whole number from 0 to 4294967295, not " + schema.dump());
  e.schema = static_cast<std::uint32_t>(schema.get<std::uint64_t>());

  e.value = std::move(object["value"]);
  for (auto& [key, value] : object)
    if (required_index(key) < 0) e.extra.emplace(key, std::move(value));
  return e;
}

namespace entry {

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
