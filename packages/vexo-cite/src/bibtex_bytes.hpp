#pragma once
// Finding the next byte of interest in long runs of ordinary text, sixteen
// bytes at a time where the processor allows it. Values and abstracts are
// mostly plain text, so this is where reading spends its time.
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

// The first position from `at` holding markup ("\\", "{", "}"), a dash, a
// control character from tab to carriage return, or a byte of a non-ASCII
// character, or the end. Spaces are not included.
inline std::size_t find_special(std::string_view text, std::size_t at) {
  const auto special = [](unsigned char c) {
    return c == '\\' || c == '{' || c == '}' || c == '-' || (c >= '\t' && c <= '\r') || c >= 0x80;
  };
  const char* data = text.data();
#if defined(__SSE2__)
  while (at + 16 <= text.size()) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
    const __m128i controls = _mm_cmpeq_epi8(_mm_min_epu8(_mm_subs_epu8(chunk, _mm_set1_epi8('\t')), _mm_set1_epi8(4)),
                                            _mm_subs_epu8(chunk, _mm_set1_epi8('\t')));
    const __m128i tab_or_more = _mm_cmpeq_epi8(_mm_max_epu8(chunk, _mm_set1_epi8('\t')), chunk);
    const __m128i hits = _mm_cmpeq_epi8(chunk, _mm_set1_epi8('\\')) | _mm_cmpeq_epi8(chunk, _mm_set1_epi8('{')) |
                         _mm_cmpeq_epi8(chunk, _mm_set1_epi8('}')) | _mm_cmpeq_epi8(chunk, _mm_set1_epi8('-')) |
                         (controls & tab_or_more);
    const int mask = _mm_movemask_epi8(hits) | _mm_movemask_epi8(chunk);  // the sign bit marks non-ASCII
    if (mask != 0) return at + static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(mask)));
    at += 16;
  }
#endif
  while (at < text.size() && !special(static_cast<unsigned char>(data[at]))) ++at;
  return at;
}

}  // namespace vexo_cite::bibtex::bytes
