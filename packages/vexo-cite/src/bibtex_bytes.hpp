#pragma once
// Finding the next byte of interest in long runs of ordinary text, sixteen
// bytes at a time where the processor allows it. Values and abstracts are
// mostly plain text, so this is where reading spends its time.
#include <array>
#include <bit>
#include <cstddef>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vexo_cite::bibtex::bytes {

// The first position from `at` holding one of `wanted`, or the end.
template <char... wanted>
std::size_t find_any(std::string_view text, std::size_t at) {
  const char* data = text.data();
#if defined(__SSE2__)
  while (at + 16 <= text.size()) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
    const __m128i hits = (_mm_cmpeq_epi8(chunk, _mm_set1_epi8(wanted)) | ...);
    if (const int mask = _mm_movemask_epi8(hits); mask != 0)
      return at + static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(mask)));
    at += 16;
  }
#endif
  while (at < text.size() && ((data[at] != wanted) && ...)) ++at;
  return at;
}

// How many times `wanted` occurs in `text`.
template <char wanted>
std::size_t count(std::string_view text) {
  const char* data = text.data();
  std::size_t at = 0;
  std::size_t found = 0;
#if defined(__SSE2__)
  // Each byte lane counts its own hits (a hit compares as -1), for at most
  // 255 chunks before the lanes are summed: no popcount, which the baseline
  // processor lacks.
  while (at + 16 <= text.size()) {
    __m128i lanes = _mm_setzero_si128();
    for (int chunks = 0; chunks < 255 && at + 16 <= text.size(); ++chunks, at += 16) {
      const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
      lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(chunk, _mm_set1_epi8(wanted)));
    }
    const __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
    found += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
             static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
  }
#endif
  for (; at < text.size(); ++at) found += data[at] == wanted ? 1 : 0;
  return found;
}

// Markup ("\\", "{", "}"), a dash, a control character from tab to carriage
// return, or a byte of a non-ASCII character. Spaces are not included.
inline constexpr std::array<bool, 256> SPECIAL = [] {
  std::array<bool, 256> special{};
  for (int c = 0; c < 256; ++c)
    special[c] = c == '\\' || c == '{' || c == '}' || c == '-' || (c >= '\t' && c <= '\r') || c >= 0x80;
  return special;
}();
inline bool is_special(unsigned char c) { return SPECIAL[c]; }

#if defined(__SSE2__)
// One bit per byte of the chunk that is_special holds for.
inline unsigned special_mask(__m128i chunk) {
  const __m128i controls = _mm_cmpeq_epi8(_mm_min_epu8(_mm_subs_epu8(chunk, _mm_set1_epi8('\t')), _mm_set1_epi8(4)),
                                          _mm_subs_epu8(chunk, _mm_set1_epi8('\t')));
  const __m128i tab_or_more = _mm_cmpeq_epi8(_mm_max_epu8(chunk, _mm_set1_epi8('\t')), chunk);
  const __m128i hits = _mm_cmpeq_epi8(chunk, _mm_set1_epi8('\\')) | _mm_cmpeq_epi8(chunk, _mm_set1_epi8('{')) |
                       _mm_cmpeq_epi8(chunk, _mm_set1_epi8('}')) | _mm_cmpeq_epi8(chunk, _mm_set1_epi8('-')) |
                       (controls & tab_or_more);
  // The sign bit marks non-ASCII.
  return static_cast<unsigned>(_mm_movemask_epi8(hits) | _mm_movemask_epi8(chunk));
}
#endif

// The first position from `at` holding a special byte, or the end.
inline std::size_t find_special(std::string_view text, std::size_t at) {
  const char* data = text.data();
#if defined(__SSE2__)
  while (at + 16 <= text.size()) {
    const unsigned mask = special_mask(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at)));
    if (mask != 0) return at + static_cast<std::size_t>(std::countr_zero(mask));
    at += 16;
  }
#endif
  while (at < text.size() && !is_special(static_cast<unsigned char>(data[at]))) ++at;
  return at;
}

// The end of a run from `at` that needs no decoding: the first special byte,
// or the first space that is not lone, that is, followed by another space, a
// special byte or the end. Before such a space the run can be copied as it is.
inline std::size_t find_plain_run_end(std::string_view text, std::size_t at) {
  const char* data = text.data();
#if defined(__SSE2__)
  while (at + 16 <= text.size()) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
    const unsigned special = special_mask(chunk);
    const auto spaces = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, _mm_set1_epi8(' '))));
    const unsigned stops = special | (spaces & ((spaces | special) >> 1));
    if (stops != 0) return at + static_cast<std::size_t>(std::countr_zero(stops));
    // A space in the last byte is judged with the byte after it, in the next chunk.
    at += (spaces & 0x8000u) != 0 ? 15 : 16;
  }
#endif
  for (; at < text.size(); ++at) {
    const auto c = static_cast<unsigned char>(data[at]);
    if (is_special(c)) return at;
    if (c == ' ' && (at + 1 == text.size() || data[at + 1] == ' ' || is_special(static_cast<unsigned char>(data[at + 1]))))
      return at;
  }
  return at;
}

// The first position from `at` holding markup ("\\", "{", "}"), ASCII white
// space, or a byte of a non-ASCII character, or the end: what splitting a
// name list into names and words must look at outside braces.
inline std::size_t find_group_or_space(std::string_view text, std::size_t at) {
  const char* data = text.data();
#if defined(__SSE2__)
  while (at + 16 <= text.size()) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
    const __m128i controls = _mm_cmpeq_epi8(_mm_min_epu8(_mm_subs_epu8(chunk, _mm_set1_epi8('\t')), _mm_set1_epi8(4)),
                                            _mm_subs_epu8(chunk, _mm_set1_epi8('\t')));
    const __m128i tab_or_more = _mm_cmpeq_epi8(_mm_max_epu8(chunk, _mm_set1_epi8('\t')), chunk);
    const __m128i hits = _mm_cmpeq_epi8(chunk, _mm_set1_epi8('\\')) | _mm_cmpeq_epi8(chunk, _mm_set1_epi8('{')) |
                         _mm_cmpeq_epi8(chunk, _mm_set1_epi8('}')) | _mm_cmpeq_epi8(chunk, _mm_set1_epi8(' ')) |
                         (controls & tab_or_more);
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(hits) | _mm_movemask_epi8(chunk));
    if (mask != 0) return at + static_cast<std::size_t>(std::countr_zero(mask));
    at += 16;
  }
#endif
  const auto wanted = [](unsigned char c) {
    return c == '\\' || c == '{' || c == '}' || c == ' ' || (c >= '\t' && c <= '\r') || c >= 0x80;
  };
  while (at < text.size() && !wanted(static_cast<unsigned char>(data[at]))) ++at;
  return at;
}

}  // namespace vexo_cite::bibtex::bytes
