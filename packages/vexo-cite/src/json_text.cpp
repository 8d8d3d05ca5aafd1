#include "json_text.hpp"

#include "vexo_cite/unicode.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <locale.h>

#include <iterator>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vexo_cite::json_text {

namespace {

// Bytes a string may hold as they are: printable ASCII other than '"' and '\'.
constexpr std::array<bool, 256> PLAIN = [] {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c) t[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
  return t;
}();

// The first byte from p that a string cannot hold as it is ('"', '\\', a
// control character, or a byte from 0x80 that starts or continues UTF-8), or end.
const char* next_special(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), space = _mm_set1_epi8(0x20);
  while (end - p >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Compared as signed bytes, those from 0x80 are below the space too.
    const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)),
                                     _mm_cmplt_epi8(bytes, space));
    if (const int mask = _mm_movemask_epi8(hit)) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  while (p < end && PLAIN[static_cast<unsigned char>(*p)]) ++p;
  return p;
}

// In text already checked: the first '"' or '\\' from p.
const char* next_quote_or_backslash(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\');
  while (end - p >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash));
    if (const int mask = _mm_movemask_epi8(hit)) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  while (*p != '"' && *p != '\\') ++p;
  return p;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of the four hex digits at p, or -1.
int hex4(const char* p) {
  int value = 0;
  for (int i = 0; i < 4; ++i) {
    const int d = hex_digit(p[i]);
    if (d < 0) return -1;
    value = value * 16 + d;
  }
  return value;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The C locale, so that a decimal point is "." whatever locale the program set.
locale_t c_locale() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return locale;
}

double to_double(const char* start, const char* stop) {
  const std::string token(start, stop);
  return strtod_l(token.c_str(), nullptr, c_locale());
}

struct NumberShape {
  const char* stop = nullptr;  // nullptr when the grammar is broken
  bool negative = false;
  bool integer = true;
  bool exponent = false;
  std::size_t int_digits = 0;
};

NumberShape number_shape(const char* p, const char* end) {
  NumberShape shape;
  if (p < end && *p == '-') {
    shape.negative = true;
    ++p;
  }
  if (p >= end || !is_digit(*p)) return shape;
  const char* digits = p;
  if (*p == '0') ++p;
  else
    while (p < end && is_digit(*p)) ++p;
  shape.int_digits = static_cast<std::size_t>(p - digits);
  if (p < end && *p == '.') {
    shape.integer = false;
    ++p;
    if (p >= end || !is_digit(*p)) return shape;
    while (p < end && is_digit(*p)) ++p;
  }
  if (p < end && (*p == 'e' || *p == 'E')) {
    shape.integer = false;
    shape.exponent = true;
    ++p;
    if (p < end && (*p == '+' || *p == '-')) ++p;
    if (p >= end || !is_digit(*p)) return shape;
    while (p < end && is_digit(*p)) ++p;
  }
  shape.stop = p;
  return shape;
}

const char* skip_number(const char* p, const char* end) {
  const NumberShape shape = number_shape(p, end);
  if (!shape.stop) return nullptr;
  // Without an exponent a number below 10^300 is finite; anything else is read
  // to see whether it overflows, which nlohmann refuses.
  if (!shape.exponent && shape.int_digits <= 300) return shape.stop;
  return std::isfinite(to_double(p, shape.stop)) ? shape.stop : nullptr;
}

const char* skip_literal(const char* p, const char* end, std::string_view word) {
  if (static_cast<std::size_t>(end - p) < word.size() || std::memcmp(p, word.data(), word.size()) != 0)
    return nullptr;
  return p + word.size();
}

// At the key of an object member: the key, white space, ':', white space.
const char* skip_member_key(const char* p, const char* end) {
  if (p >= end || *p != '"') return nullptr;
  bool escaped = false;
  p = skip_string(p, end, escaped);
  if (!p) return nullptr;
  p = skip_space(p, end);
  if (p >= end || *p != ':') return nullptr;
  return skip_space(p + 1, end);
}


// A string of valid text at p (the opening quote); p moves past it.
std::string read_string(const char*& p, const char* end) {
  const char* body = ++p;
  p = next_quote_or_backslash(p, end);
  if (*p == '"') return std::string(body, static_cast<std::size_t>(p++ - body));
  while (*p != '"') p += *p == '\\' ? 2 : 1;
  return unescape(std::string_view(body, static_cast<std::size_t>(p++ - body)));
}

Json read_number(const char*& p, const char* end) {
  const NumberShape shape = number_shape(p, end);
  const char* start = p;
  p = shape.stop;
  // nlohmann tries an unsigned or signed integer first and falls back to a double.
  if (shape.integer && !shape.negative) {
    std::uint64_t value = 0;
    if (std::from_chars(start, p, value).ec == std::errc()) return Json(value);
  } else if (shape.integer) {
    std::int64_t value = 0;
    if (std::from_chars(start, p, value).ec == std::errc()) return Json(value);
  }
  return Json(to_double(start, p));
}

// Recursion keeps the common shallow values quick; a deeper one goes to
// nlohmann's own parser, which keeps its nesting on the heap.
constexpr int MAX_DEPTH = 200;

bool build(const char*& p, const char* end, Json& out, int depth) {
  p = skip_space(p, end);
  switch (*p) {
    case '{': {
      if (depth >= MAX_DEPTH) return false;
      out = Json::object();
      auto& members = out.get_ref<Json::object_t&>();
      p = skip_space(p + 1, end);
      if (*p == '}') {
        ++p;
        return true;
      }
      while (true) {
        std::string key = read_string(p, end);
        p = skip_space(p, end) + 1;  // ':'
        Json value;
        if (!build(p, end, value, depth + 1)) return false;
        members.insert_or_assign(members.end(), std::move(key), std::move(value));
        p = skip_space(p, end);
        if (*p++ == '}') return true;
        p = skip_space(p, end);
      }
    }
    case '[': {
      if (depth >= MAX_DEPTH) return false;
      // Items wait on a shared stack so that the array is allocated once, at its size.
      thread_local std::vector<Json> waiting;
      const std::size_t base = waiting.size();
      p = skip_space(p + 1, end);
      if (*p != ']') {
        while (true) {
          Json item;
          if (!build(p, end, item, depth + 1)) {
            waiting.resize(base);
            return false;
          }
          waiting.push_back(std::move(item));
          p = skip_space(p, end);
          if (*p++ == ']') break;
        }
      } else {
        ++p;
      }
      out = Json::array_t(std::make_move_iterator(waiting.begin() + static_cast<std::ptrdiff_t>(base)),
                          std::make_move_iterator(waiting.end()));
      waiting.resize(base);
      return true;
    }
    case '"':
      out = read_string(p, end);
      return true;
    case 't':
      out = true;
      p += 4;
      return true;
    case 'f':
      out = false;
      p += 5;
      return true;
    case 'n':
      out = nullptr;
      p += 4;
      return true;
    default:
      out = read_number(p, end);
      return true;
  }
}

}  // namespace

const char* skip_string(const char* p, const char* end, bool& escaped) {
  ++p;
  escaped = false;
  while (true) {
    p = next_special(p, end);
    if (p >= end) return nullptr;
    const auto c = static_cast<unsigned char>(*p);
    if (c == '"') return p + 1;
    if (c == '\\') {
      escaped = true;
      if (end - p < 2) return nullptr;
      switch (p[1]) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
          p += 2;
          continue;
        case 'u': {
          if (end - p < 6) return nullptr;
          const int unit = hex4(p + 2);
          if (unit < 0) return nullptr;
          p += 6;
          if (unit >= 0xD800 && unit <= 0xDBFF) {
            // A high surrogate must be followed by an escaped low one.
            if (end - p < 6 || p[0] != '\\' || p[1] != 'u') return nullptr;
            const int low = hex4(p + 2);
            if (low < 0xDC00 || low > 0xDFFF) return nullptr;
            p += 6;
          } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            return nullptr;
          }
          continue;
        }
        default:
          return nullptr;
      }
    }
    if (c < 0x20) return nullptr;
    const unicode::Decoded decoded = unicode::decode(std::string_view(p, static_cast<std::size_t>(end - p)), 0);
    if (!decoded.valid) return nullptr;
    p += decoded.length;
  }
}

const char* skip_value(const char* p, const char* end, std::size_t max_depth) {
  std::string open;  // the closers of the containers the value is inside
  while (true) {
    if (p >= end) return nullptr;
    switch (*p) {
      case '{':
        if (open.size() >= max_depth) return nullptr;
        p = skip_space(p + 1, end);
        if (p < end && *p == '}') {
          ++p;
          break;
        }
        open.push_back('}');
        p = skip_member_key(p, end);
        if (!p) return nullptr;
        continue;
      case '[':
        if (open.size() >= max_depth) return nullptr;
        p = skip_space(p + 1, end);
        if (p < end && *p == ']') {
          ++p;
          break;
        }
        open.push_back(']');
        continue;
      case '"': {
        bool escaped = false;
        p = skip_string(p, end, escaped);
        break;
      }
      case 't':
        p = skip_literal(p, end, "true");
        break;
      case 'f':
        p = skip_literal(p, end, "false");
        break;
      case 'n':
        p = skip_literal(p, end, "null");
        break;
      default:
        p = skip_number(p, end);
        break;
    }
    if (!p) return nullptr;
    // After a value: close containers, or go on to the next item.
    while (true) {
      if (open.empty()) return p;
      p = skip_space(p, end);
      if (p >= end) return nullptr;
      if (*p == ',') {
        p = skip_space(p + 1, end);
        if (open.back() == '}') {
          p = skip_member_key(p, end);
          if (!p) return nullptr;
        }
        break;
      }
      if (*p != open.back()) return nullptr;
      open.pop_back();
      ++p;
    }
  }
}

std::string unescape(std::string_view body) {
  std::string out;
  out.reserve(body.size());
  const char* p = body.data();
  const char* end = p + body.size();
  while (p < end) {
    const char* run = p;
    while (p < end && *p != '\\') ++p;
    out.append(run, static_cast<std::size_t>(p - run));
    if (p >= end) break;
    const char e = p[1];
    p += 2;
    switch (e) {
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'u': {
        auto code = static_cast<std::uint32_t>(hex4(p));
        p += 4;
        if (code >= 0xD800 && code <= 0xDBFF) {
          const auto low = static_cast<std::uint32_t>(hex4(p + 2));
          p += 6;
          code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        }
        unicode::append_utf8(out, static_cast<char32_t>(code));
        break;
      }
      default: out.push_back(e); break;  // '"', '\\', '/'
    }
  }
  return out;
}

bool nested_deeper_than(std::string_view text, std::size_t limit) {
  const char* p = text.data();
  const char* end = p + text.size();
  std::size_t depth = 0;
  while (p < end) {
    const char c = *p++;
    if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if (c == ']' || c == '}') {
      if (depth > 0) --depth;
    } else if (c == '"') {
      // Skip the string: its brackets are text.
      while (p < end && *p != '"') p += *p == '\\' && end - p > 1 ? 2 : 1;
      if (p < end) ++p;
    }
  }
  return false;
}

bool nested_deeper_than(const Json& value, std::size_t limit) {
  // Containers waiting to be looked into, each with its depth.
  std::vector<std::pair<const Json*, std::size_t>> waiting{{&value, 1}};
  while (!waiting.empty()) {
    const auto [at, depth] = waiting.back();
    waiting.pop_back();
    if (!at->is_structured()) continue;
    if (depth > limit) return true;
    if (at->is_array()) {
      for (const Json& item : at->get_ref<const Json::array_t&>())
        if (item.is_structured()) waiting.emplace_back(&item, depth + 1);
    } else {
      for (const auto& [name, item] : at->get_ref<const Json::object_t&>())
        if (item.is_structured()) waiting.emplace_back(&item, depth + 1);
    }
  }
  return false;
}

Json to_json(std::string_view valid) {
  const char* p = valid.data();
  Json out;
  if (build(p, p + valid.size(), out, 0)) return out;
  return Json::parse(valid);
}

}  // namespace vexo_cite::json_text

namespace vexo_cite::json_depth {

bool nested_deeper_than(std::string_view text, std::size_t limit) { return json_text::nested_deeper_than(text, limit); }

}  // namespace vexo_cite::json_depth
