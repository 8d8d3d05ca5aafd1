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

// Every reader of UTF-8 goes through unicode::decode; its callers differ
// only in what they do with an ill-formed part. Paths and names from the
// system read one U+FFFD per maximal ill-formed subpart (lossy_utf8); text
// read character by character reads one per byte (next: BibTeX, search
// words); the log, the service's requests and the page's JSON refuse the
// text, the log naming the first bad byte (first_ill_formed, is_utf8).
TEST(UnicodeDecoding, IllFormedBytesAreReplacedOrRefused) {
  const std::string R = "\xEF\xBF\xBD";
  const auto npos = std::string::npos;
  const struct Case {
    std::string bytes;
    std::size_t first_bad;  // npos: well-formed
    std::string lossy;      // one U+FFFD per maximal ill-formed subpart
    std::string each_byte;  // as `next` reads it: one U+FFFD per byte
  } cases[] = {
      {"plain/path", npos, "plain/path", "plain/path"},
      {"caf\xC3\xA9 \xE2\x82\xAC\xF0\x9F\x98\x80", npos, "caf\xC3\xA9 \xE2\x82\xAC\xF0\x9F\x98\x80",
       "caf\xC3\xA9 \xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", npos, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
       "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"\xF4\x8F\xBF\xBF", npos, "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},  // U+10FFFF itself
      {"\xEF\xBF\xBD", npos, R, R},                                       // U+FFFD itself
      // Truncated: a lead byte without all of its tail.
      {"\xC3", 0, R, R},
      {"a\xC3", 1, "a" + R, "a" + R},
      {"ab\xE3\x80", 2, "ab" + R, "ab" + R + R},
      {"a\xF0\x9F\x98", 1, "a" + R, "a" + R + R + R},
      {"\xF0\x9F\x98z", 0, R + "z", R + R + R + "z"},
      {"\xE2\x82x", 0, R + "x", R + R + "x"},
      {"\xE3\x80x", 0, R + "x", R + R + "x"},
      {"\xE2\x82\xE2\x82\xAC", 0, R + "\xE2\x82\xAC", R + R + "\xE2\x82\xAC"},
      // Overlong forms: no second byte fits the lead.
      {"\xC0\xAF", 0, R + R, R + R},
      {"\xE0\x80", 0, R + R, R + R},
      {"\xE0\x80\xAF", 0, R + R + R, R + R + R},
      {"\xF0\x8F\xBF\xBF", 0, R + R + R + R, R + R + R + R},
      // Surrogates.
      {"\xED\xA0\x80", 0, R + R + R, R + R + R},
      {"x\xED\xBF\xBF", 1, "x" + R + R + R, "x" + R + R + R},
      // Past U+10FFFF.
      {"\xF4\x90\x80\x80", 0, R + R + R + R, R + R + R + R},
      {"\xF5\xFF\x80", 0, R + R + R, R + R + R},
      // Stray continuation bytes.
      {"\x80", 0, R, R},
      {"a\x80\xBF" "b", 1, "a" + R + R + "b", "a" + R + R + "b"},
      // The Unicode standard's own example of maximal subparts.
      {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64", 1,
       "a" + R + R + R + "b" + R + "c" + R + R + "d", "a" + R + R + R + R + R + R + "b" + R + "c" + R + R + "d"},
  };
  for (const Case& c : cases) {
    const std::string shown = testing::PrintToString(c.bytes);
    EXPECT_EQ(unicode::first_ill_formed(c.bytes), c.first_bad) << shown;
    EXPECT_EQ(unicode::is_utf8(c.bytes), c.first_bad == npos) << shown;
    EXPECT_EQ(unicode::lossy_utf8(c.bytes), c.lossy) << shown;
    std::string read;
    for (std::size_t pos = 0; pos < c.bytes.size();) unicode::append_utf8(read, unicode::next(c.bytes, pos));
    EXPECT_EQ(read, c.each_byte) << shown;
  }
  // Past eight bytes of ASCII, found where it is.
  EXPECT_EQ(unicode::first_ill_formed("0123456789abcdef\xC3"), 16u);

  for (char32_t c : {U'a', char32_t{0xE9}, char32_t{0x20AC}, char32_t{0x1F600}, char32_t{0x10FFFF}}) {
    const std::string text = utf8(c);
    const unicode::Decoded decoded = unicode::decode(text, 0);
    EXPECT_TRUE(decoded.valid);
    EXPECT_EQ(decoded.code, c);
    EXPECT_EQ(decoded.length, text.size());
    std::size_t pos = 0;
    EXPECT_EQ(unicode::next(text, pos), c);
    EXPECT_EQ(pos, text.size());
  }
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
