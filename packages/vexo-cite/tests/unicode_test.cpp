#include <gtest/gtest.h>

#include "vexo_cite/unicode.hpp"

using namespace vexo_cite;

namespace {
std::string utf8(char32_t c) {
  std::string out;
  unicode::append_utf8(out, c);
  return out;
}
std::string lower_char(char32_t c) {
  std::string out;
  unicode::append_lower(out, c);
  return out;
}
}  // namespace

TEST(UnicodeDecoding, WellFormedAndMalformedSequences) {
  struct Case {
    std::string text;
    std::vector<char32_t> code_points;
  };
  const Case cases[] = {
      {"a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", {U'a', 0xE9, 0x20AC, 0x1F600}},
      {"\xC3", {unicode::REPLACEMENT}},                                   // cut short
      {"\xC0\xAF", {unicode::REPLACEMENT, unicode::REPLACEMENT}},         // overlong
      {"\xED\xA0\x80", {unicode::REPLACEMENT, unicode::REPLACEMENT, unicode::REPLACEMENT}},  // surrogate
      {"\xE2\x82x", {unicode::REPLACEMENT, unicode::REPLACEMENT, U'x'}},  // lead byte without its tail
  };
  for (const auto& c : cases) {
    std::vector<char32_t> seen;
    for (std::size_t pos = 0; pos < c.text.size();) seen.push_back(unicode::next(c.text, pos));
    EXPECT_EQ(seen, c.code_points) << c.text;
  }
  for (char32_t c : {U'a', char32_t{0xE9}, char32_t{0x20AC}, char32_t{0x1F600}}) {
    std::string text = utf8(c);
    std::size_t pos = 0;
    EXPECT_EQ(unicode::next(text, pos), c);
    EXPECT_EQ(pos, text.size());
  }
}

TEST(UnicodeLossy, EachMaximalIllFormedSubpartIsOneReplacement) {
  const std::string R = "\xEF\xBF\xBD";
  const struct {
    std::string bytes;
    std::string text;
  } cases[] = {
      {"plain/path", "plain/path"},
      {"caf\xC3\xA9 \xE2\x82\xAC\xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"a\xF0\x9F\x98", "a" + R},                // a character cut off at the end
      {"\xF0\x9F\x98z", R + "z"},                 // ... or before another
      {"\xE2\x82\xE2\x82\xAC", R + "\xE2\x82\xAC"},  // cut off before a whole one
      {"\xE0\x80", R + R},                         // overlong: no second byte fits
      {"\xC0\xAF", R + R},
      {"\xED\xA0\x80", R + R + R},                 // a surrogate
      {"\xF4\x90\x80\x80", R + R + R + R},         // above U+10FFFF
      {"\xF5\xFF\x80", R + R + R},
      // The Unicode standard's own example of maximal subparts.
      {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64", "a" + R + R + R + "b" + R + "c" + R + R + "d"},
  };
  for (const auto& c : cases) EXPECT_EQ(unicode::lossy_utf8(c.bytes), c.text) << c.bytes;
}

TEST(UnicodeProperties, FollowTheCharacterDatabase) {
  // White_Space, not the C library's isspace: NEL, no-break and ideographic spaces count; the
  // information separators 0x1C to 0x1F and the zero-width space do not.
  for (char32_t c : {U' ', U'\t', U'\n', U'\v', U'\f', U'\r', char32_t{0x85}, char32_t{0xA0}, char32_t{0x1680},
                     char32_t{0x2003}, char32_t{0x2028}, char32_t{0x202F}, char32_t{0x3000}})
    EXPECT_TRUE(unicode::is_white_space(c)) << std::hex << static_cast<unsigned>(c);
  for (char32_t c : {char32_t{0x1C}, char32_t{0x1F}, char32_t{0x200B}, char32_t{0xFEFF}, U'a'})
    EXPECT_FALSE(unicode::is_white_space(c)) << std::hex << static_cast<unsigned>(c);

  // Numeric is Nd, Nl and No: superscript two, Roman numeral one, vulgar half, Arabic-Indic five.
  for (char32_t c : {U'7', char32_t{0xB2}, char32_t{0x2160}, char32_t{0xBD}, char32_t{0x665}})
    EXPECT_TRUE(unicode::is_numeric(c)) << std::hex << static_cast<unsigned>(c);
  EXPECT_FALSE(unicode::is_numeric(U'x'));
  // Alphabetic includes letters, the ideographs and combining vowel signs; not punctuation.
  for (char32_t c : {U'Q', char32_t{0xE9}, char32_t{0x4E2D}, char32_t{0x345}, char32_t{0xFB01}, char32_t{0x2160}})
    EXPECT_TRUE(unicode::is_alphabetic(c)) << std::hex << static_cast<unsigned>(c);
  for (char32_t c : {U'-', U'5', char32_t{0x301}, char32_t{0x2014}})
    EXPECT_FALSE(unicode::is_alphabetic(c)) << std::hex << static_cast<unsigned>(c);
  EXPECT_TRUE(unicode::is_alphanumeric(char32_t{0xB2}));
  EXPECT_FALSE(unicode::is_alphanumeric(U'_'));
  // Lowercase covers the modifier letters and ordinal indicators too.
  for (char32_t c : {U'q', char32_t{0xAA}, char32_t{0x2B0}, char32_t{0xDF}})
    EXPECT_TRUE(unicode::is_lowercase(c)) << std::hex << static_cast<unsigned>(c);
  for (char32_t c : {U'Q', U'1', char32_t{0xC9}}) EXPECT_FALSE(unicode::is_lowercase(c));
}

TEST(UnicodeNormalisation, CanonicalDecompositionOnly) {
  EXPECT_EQ(unicode::nfd("plain ascii"), "plain ascii");
  EXPECT_EQ(unicode::nfd("\xC3\xA9"), "e\xCC\x81");  // é
  EXPECT_EQ(unicode::nfd("\xEF\xAC\x81"), "\xEF\xAC\x81");  // the fi ligature stays
  EXPECT_EQ(unicode::nfd("\xEF\xBC\xA1"), "\xEF\xBC\xA1");  // full-width A stays
  // Canonical reordering: dot below (class 220) before acute (class 230).
  EXPECT_EQ(unicode::nfd("a\xCC\x81\xCC\xA3"), "a\xCC\xA3\xCC\x81");
}

TEST(UnicodeLowerCase, FullMappingOfTheRootLocale) {
  EXPECT_EQ(unicode::to_lower("ABC def"), "abc def");
  EXPECT_EQ(unicode::to_lower("\xC3\x89LAN"), "\xC3\xA9lan");
  EXPECT_EQ(unicode::to_lower("I\xC4\xB0"), "ii\xCC\x87");  // dotted capital I: two characters
  EXPECT_EQ(unicode::to_lower("\xCE\x9F\xCE\xA3"), "\xCE\xBF\xCF\x82");  // final sigma in context
  EXPECT_EQ(unicode::to_lower("\xE2\x84\xAA"), "k");  // the Kelvin sign becomes ASCII

  EXPECT_EQ(lower_char(U'A'), "a");
  EXPECT_EQ(lower_char(0x130), "i\xCC\x87");
  EXPECT_EQ(lower_char(0x3A3), "\xCF\x83");  // a sigma on its own is not final
  EXPECT_EQ(lower_char(0x10400), "\xF0\x90\x90\xA8");  // Deseret, outside the basic plane
  EXPECT_EQ(lower_char(0x4E2D), utf8(0x4E2D));
}

TEST(UnicodeTrim, WhiteSpaceAtBothEnds) {
  EXPECT_EQ(unicode::trim(" \t\xC2\xA0x y\xE3\x80\x80\n"), "x y");
  EXPECT_EQ(unicode::trim("\xE2\x80\x8Bx"), "\xE2\x80\x8Bx");  // zero-width space is not white space
  EXPECT_EQ(unicode::trim(" \xC2\xA0 "), "");
  EXPECT_EQ(unicode::trim(""), "");
  EXPECT_EQ(unicode::trim_start("  a "), "a ");
  EXPECT_EQ(unicode::trim_end("  a \xC2\x85"), "  a");
  EXPECT_EQ(unicode::trim_end("a\x80"), "a\x80");  // a stray byte is not white space
  EXPECT_EQ(unicode::trim_end("\xC3 "), "\xC3");
}
