#include "entry_scan.hpp"

#include <array>
#include <cstring>

#include "json_text.hpp"

namespace vexo_cite::entry_scan {

namespace {

using json_text::skip_space;

enum Required : int { HLC, ENTITY, ID, FIELD, VALUE, SCHEMA, NONE };
constexpr unsigned ALL_SIX = (1u << 6) - 1;

Required required_of(std::string_view key) {
  switch (key.size()) {
    case 2: return key == "id" ? ID : NONE;
    case 3: return key == "hlc" ? HLC : NONE;
    case 5: return key == "field" ? FIELD : key == "value" ? VALUE : NONE;
    case 6: return key == "entity" ? ENTITY : key == "schema" ? SCHEMA : NONE;
    default: return NONE;
  }
}

// A string value at p: its text (unescaped into `texts` when it had escapes)
// and the position after it, or nullptr.
const char* read_text(const char* p, const char* end, std::string_view& text, Texts& texts) {
  bool escaped = false;
  const char* after = json_text::skip_string(p, end, escaped);
  if (!after) return nullptr;
  const std::string_view body(p + 1, static_cast<std::size_t>(after - p - 2));
  text = escaped ? texts.keep(json_text::unescape(body)) : body;
  return after;
}

// "schema": a non-negative integer without fraction or exponent that fits in
// 32 bits. Anything else, valid JSON or not, refuses the line.
const char* read_schema(const char* p, const char* end, std::uint32_t& schema) {
  if (p >= end || *p < '0' || *p > '9') return nullptr;
  std::uint64_t value = 0;
  const char* digits = p;
  if (*p == '0') ++p;
  else
    while (p < end && *p >= '0' && *p <= '9' && p - digits < 11) value = value * 10 + static_cast<unsigned>(*p++ - '0');
  if (p < end && ((*p >= '0' && *p <= '9') || *p == '.' || *p == 'e' || *p == 'E')) return nullptr;
  if (value > 0xFFFFFFFFULL) return nullptr;
  schema = static_cast<std::uint32_t>(value);
  return p;
}

// Equality of n bytes (a multiple of 4) in word loads, with no call out.
template <std::size_t N>
bool same_bytes(const char* a, const char* b) {
  static_assert(N % 4 == 0);
  std::uint64_t diff = 0;
  std::size_t i = 0;
  for (; i + 8 <= N; i += 8) {
    std::uint64_t x, y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    diff |= x ^ y;
  }
  if (i < N) {
    std::uint32_t x, y;
    std::memcpy(&x, a + i, 4);
    std::memcpy(&y, b + i, 4);
    diff |= x ^ y;
  }
  return diff == 0;
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// The same acceptance as Hlc::parse, without building the Hlc. The date part
// repeats from line to line, so its last reading is kept.
bool read_stamp(std::string_view text, ScannedEntry& out) {
  if (text.size() != 42 || text[24] != '-' || text[29] != '-') return false;
  std::uint32_t counter = 0;
  for (int i = 25; i < 29; ++i) {
    const char c = text[static_cast<std::size_t>(i)];
    if (!is_hex(c)) return false;
    counter = counter * 16 + static_cast<std::uint32_t>(c <= '9' ? c - '0' : c - 'a' + 10);
  }
  const std::string_view device = text.substr(30);
  // One file is mostly one device: a device id just found good needs no second look.
  thread_local std::array<char, 12> last_device{};
  thread_local bool have_device = false;
  if (!have_device || !same_bytes<12>(last_device.data(), device.data())) {
    if (!hlc::is_device_id(device)) return false;
    std::memcpy(last_device.data(), device.data(), 12);
    have_device = true;
  }
  thread_local std::array<char, 24> last_date{};
  thread_local std::uint64_t last_millis = 0;
  thread_local bool have_last = false;
  if (!have_last || !same_bytes<24>(last_date.data(), text.data())) {
    const auto millis = hlc::millis_from_civil_text(text.substr(0, 24));
    if (!millis) return false;
    std::memcpy(last_date.data(), text.data(), 24);
    last_millis = *millis;
    have_last = true;
  }
  out.millis = last_millis;
  out.counter = static_cast<std::uint16_t>(counter);
  out.device = device;
  return true;
}

// The line exactly as this program writes it: the six keys in their order, no
// white space, no escapes in the texts. Gives false for anything else, which
// the general reader then takes; what this accepts, that reader accepts too,
// with the same result.
bool scan_as_written(const char* p, const char* end, ScannedEntry& out) {
  // Sizes known when compiled, so that each comparison is a few loads, not a call.
  auto literal = [&]<std::size_t N>(const char (&text)[N]) {
    if (static_cast<std::size_t>(end - p) < N - 1 || std::memcmp(p, text, N - 1) != 0) return false;
    p += N - 1;
    return true;
  };
  auto plain_text = [&](std::string_view& text) {
    if (p >= end || *p != '"') return false;
    bool escaped = false;
    const char* after = json_text::skip_string(p, end, escaped);
    if (!after || escaped) return false;
    text = std::string_view(p + 1, static_cast<std::size_t>(after - p - 2));
    p = after;
    return true;
  };
  // A stamp read_stamp accepts holds no quote or backslash, so it is its own text.
  if (!literal("{\"hlc\":\"") || end - p < 43 || p[42] != '"' || !read_stamp(std::string_view(p, 42), out))
    return false;
  p += 43;
  if (!literal(",\"entity\":") || !plain_text(out.entity) || !literal(",\"id\":") || !plain_text(out.id) ||
      !literal(",\"field\":") || !plain_text(out.field) || !literal(",\"value\":"))
    return false;
  const char* value = p;
  p = json_text::skip_value(p, end, MAX_LINE_DEPTH - 1);
  if (!p) return false;
  out.value = std::string_view(value, static_cast<std::size_t>(p - value));
  if (!literal(",\"schema\":")) return false;
  p = read_schema(p, end, out.schema);
  return p && literal("}") && p == end;
}

}  // namespace

bool scan_line(std::string_view line, ScannedEntry& out, Texts& texts) {
  const char* p = line.data();
  const char* end = p + line.size();
  if (scan_as_written(p, end, out)) {
    out.further_keys = false;
    return true;
  }
  // A raw NUL is never JSON, and the DOM reader would stop at it and take
  // whatever follows as read: such a line is refused whole.
  if (std::memchr(line.data(), 0, line.size()) != nullptr) return false;
  p = skip_space(p, end);
  if (p >= end || *p != '{') return false;
  p = skip_space(p + 1, end);

  unsigned seen = 0;
  out.further_keys = false;
  std::string_view hlc_text;
  std::string key_scratch;
  while (true) {
    if (p >= end || *p != '"') return false;
    bool escaped = false;
    const char* after_key = json_text::skip_string(p, end, escaped);
    if (!after_key) return false;
    std::string_view key(p + 1, static_cast<std::size_t>(after_key - p - 2));
    if (escaped) {
      key_scratch = json_text::unescape(key);
      key = key_scratch;
    }
    p = skip_space(after_key, end);
    if (p >= end || *p != ':') return false;
    p = skip_space(p + 1, end);
    if (p >= end) return false;

    const Required which = required_of(key);
    if (which != NONE) {
      if (seen & (1u << which)) return false;  // a doubled key of the six
      seen |= 1u << which;
    }
    switch (which) {
      case HLC:
      case ENTITY:
      case ID:
      case FIELD: {
        if (*p != '"') return false;
        std::string_view text;
        p = read_text(p, end, text, texts);
        if (which == HLC) hlc_text = text;
        else if (which == ENTITY) out.entity = text;
        else if (which == ID) out.id = text;
        else out.field = text;
        break;
      }
      case VALUE: {
        const char* start = p;
        p = json_text::skip_value(p, end, MAX_LINE_DEPTH - 1);
        if (p) out.value = std::string_view(start, static_cast<std::size_t>(p - start));
        break;
      }
      case SCHEMA:
        p = read_schema(p, end, out.schema);
        break;
      case NONE:
        out.further_keys = true;
        p = json_text::skip_value(p, end, MAX_LINE_DEPTH - 1);
        break;
    }
    if (!p) return false;
    p = skip_space(p, end);
    if (p >= end) return false;
    if (*p == '}') break;
    if (*p != ',') return false;
    p = skip_space(p + 1, end);
  }
  p = skip_space(p + 1, end);
  if (p < end) return false;
  if (seen != ALL_SIX) return false;
  return read_stamp(hlc_text, out);
}

}  // namespace vexo_cite::entry_scan
