// The reader's shortcuts (plain runs copied whole, name lists walked a
// stretch at a time, large-page buffers) must give what the plain forms give.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bibtex_bytes.hpp"
#include "generate.hpp"
#include "large_pages.hpp"
#include "latex_decode.hpp"
#include "vexo_cite/bibtex.hpp"

using namespace vexo_cite;

namespace {

std::string fixture(const std::string& name) {
  std::ifstream in(std::filesystem::path(VEXO_CITE_FIXTURES) / "bibtex" / name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Every raw value of every record, and every piece of it between spaces,
// braces and commas, so that name parts are held too.
std::vector<std::string> values_of(const std::string& text) {
  std::vector<std::string> values;
  for (const bibtex::Record& record : bibtex::from_bibtex(text).records) {
    for (const auto& [name, value] : record.raw()) {
      values.emplace_back(value);
      std::size_t start = 0;
      for (std::size_t i = 0; i <= value.size(); ++i)
        if (i == value.size() || value[i] == ' ' || value[i] == ',' || value[i] == '}') {
          if (i > start) values.emplace_back(value.substr(start, i - start));
          start = i + 1;
        }
    }
  }
  return values;
}

void expect_same_decoding(const std::vector<std::string>& values) {
  ASSERT_FALSE(values.empty());
  for (const std::string& value : values)
    ASSERT_EQ(bibtex::decode(value), bibtex::decode_by_character(value)) << "value: " << value;
}

TEST(DecodeFastPath, MatchesByCharacterOverTheGeneratedLibrary) {
  expect_same_decoding(values_of(bench_bibtex::generate_library(400)));
}

TEST(DecodeFastPath, MatchesByCharacterOverTheFixtures) {
  expect_same_decoding(values_of(fixture("real-world.bib")));
  expect_same_decoding(values_of(fixture("fuzz-invalid-utf8")));
}

// Runs copied whole end at a special byte or at a space that is not lone;
// the cases put those at and across the sixteen-byte steps of the search.
TEST(DecodeFastPath, MatchesByCharacterAroundRunEnds) {
  const std::string sixteen = "abcdefghijklmnop";
  std::vector<std::string> values;
  for (std::size_t at = 0; at < 40; ++at) {
    const std::string before = (sixteen + sixteen + sixteen).substr(0, at);
    for (const std::string tail :
         {" ", "  ", " x", "  x", " {}x", " \\-x", " {", "\t", " \t x", "-", "--x", "\\'e", "\xc3\xa9", " \xc2\xa0x",
          " \xe2\x80\x83", "}", " \\", "\x01 x"}) {
      values.push_back(before + tail);
      values.push_back(before + tail + sixteen);
      values.push_back(tail + before);
    }
  }
  expect_same_decoding(values);
}

TEST(DecodeFastPath, KeepsLoneSpacesAndCollapsesTheRest) {
  struct Case {
    std::string in;
    std::string out;
  };
  for (const Case& c : std::vector<Case>{
           {"a b c d e f g h i j k l m n", "a b c d e f g h i j k l m n"},
           {"abcdefghijklmno  p", "abcdefghijklmno p"},
           {"abcdefghijklmno p  ", "abcdefghijklmno p"},
           {"abcdefghijklmnop {}", "abcdefghijklmnop"},
           {"abcdefghijklmnop \\-", "abcdefghijklmnop"},
           {"abcdefghijklmnop \\-x", "abcdefghijklmnop x"},
           {"abcdefghijklmno \xc2\xa0q", "abcdefghijklmno q"},
       })
    EXPECT_EQ(bibtex::decode(c.in), c.out) << c.in;
}

// Name lists walked past plain stretches: the separators, braces, escapes
// and non-ASCII white space found after sixteen bytes and more, and parts
// whose words are parted by other than single spaces.
TEST(NameListFastPath, SplitsAsWritten) {
  struct Case {
    std::string in;
    std::string names;  // JSON
  };
  for (const Case& c : std::vector<Case>{
           {"Abcdefghijklmnopqrstuvwxyz Zyxwvutsrqponm and Quentin Tarantinowski",
            R"([{"family":"Zyxwvutsrqponm","given":"Abcdefghijklmnopqrstuvwxyz"},{"family":"Tarantinowski","given":"Quentin"}])"},
           {"Abcdefghijklmn and{Foo Bar} and Baz", R"([{"family":"andFoo Bar","given":"Abcdefghijklmn"},{"family":"Baz"}])"},
           {"Abcdefghijklmnop {Lopes Cardozo} and {World Health Organization and Friends}",
            R"([{"family":"Lopes Cardozo","given":"Abcdefghijklmnop"},{"literal":"World Health Organization and Friends"}])"},
           {"Abcdefghijklmnopqrst\\{ and Carol and Dave",
            R"([{"family":"Abcdefghijklmnopqrst{"},{"family":"Carol"},{"family":"Dave"}])"},
           {"Ana\xc2\xa0" "and\xc2\xa0" "Bea and Cid\xe3\x80\x80" "de\xe2\x80\x83" "Sousa",
            R"([{"family":"Ana"},{"family":"Bea"},{"family":"de Sousa","given":"Cid"}])"},
           {"Jean van\tder Berg and Paul\nde  la Cruz",
            R"([{"family":"van der Berg","given":"Jean"},{"family":"de la Cruz","given":"Paul"}])"},
           {"Abcdefghijklmno, Abcdefghijklmnopqr and Abcdefghijklmnopqr{, Jr}, Zed",
            R"([{"family":"Abcdefghijklmno","given":"Abcdefghijklmnopqr"},{"family":"Abcdefghijklmnopqr, Jr","given":"Zed"}])"},
           {"Vasquez{\\\"o}Abcdefghijklmnopq\xc3\xa9 Xyz AND others",
            R"([{"family":"Xyz","given":"Vasquez\u00f6Abcdefghijklmnopq\u00e9"},{"literal":"others"}])"},
           {"aaaaaaaaaaaaaaaa and bbbbbbbbbbbbbbbb and cccccccccccccccc",
            R"([{"family":"aaaaaaaaaaaaaaaa"},{"family":"bbbbbbbbbbbbbbbb"},{"family":"cccccccccccccccc"}])"},
           // A part is decoded as its words joined by single spaces: "\o"
           // takes the one space after it, and "\c" reaches its letter.
           {"A \\o\tB C and A \\o B C and X \\c\xc2\xa0" "c Y Z",
            R"([{"family":"C","given":"A \u00f8B"},{"family":"C","given":"A \u00f8B"},{"family":"Z","given":"X \u00e7 Y"}])"},
       })
    EXPECT_EQ(Json(bibtex::parse_names(c.in)), Json::parse(c.names)) << c.in;
}

// Counted sixteen bytes at a time in byte lanes that are summed before
// they can wrap: runs longer than 255 chunks of hits must count in full.
TEST(ByteCount, CountsAcrossChunksAndLaneLimits) {
  for (const std::size_t size : {std::size_t{0}, std::size_t{15}, std::size_t{16}, std::size_t{17}, std::size_t{4079},
                                 std::size_t{4080}, std::size_t{4081}, std::size_t{12247}}) {
    std::string all(size, '=');
    EXPECT_EQ(bibtex::bytes::count<'='>(all), size);
    std::string every_third(size, 'a');
    for (std::size_t i = 0; i < size; i += 3) every_third[i] = '=';
    EXPECT_EQ(bibtex::bytes::count<'='>(every_third), (size + 2) / 3);
    EXPECT_EQ(bibtex::bytes::count<'@'>(every_third), 0U);
  }
}

// A text past the large-page threshold reads as the same text in pieces.
TEST(LargePages, BigReadingGivesTheRecordsOfItsParts) {
  const std::string piece = bench_bibtex::generate_library(300);
  std::string big;
  while (big.size() <= large_pages::THRESHOLD) big += piece;
  const bibtex::Imported whole = bibtex::from_bibtex(big);
  const bibtex::Imported part = bibtex::from_bibtex(piece);
  ASSERT_FALSE(part.records.empty());
  ASSERT_EQ(whole.records.size() % part.records.size(), 0U);
  for (std::size_t i = 0; i < whole.records.size(); ++i)
    ASSERT_EQ(Json(whole.records[i].fields()), Json(part.records[i % part.records.size()].fields())) << i;
}

TEST(LargePages, AllocatorAlignsBigArraysAndKeepsTheirBytes) {
  large_pages::Allocator<std::uint64_t> allocator;
  for (const std::size_t count : {std::size_t{16}, large_pages::THRESHOLD / 8, large_pages::THRESHOLD / 8 + 3}) {
    std::uint64_t* memory = allocator.allocate(count);
    if (count * 8 >= large_pages::THRESHOLD) {
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(memory) % large_pages::LARGE_PAGE, 0U);
    }
    for (std::size_t i = 0; i < count; ++i) memory[i] = i * 7;
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < count; ++i) sum += memory[i];
    EXPECT_EQ(sum, 7 * (count * (count - 1) / 2));
    allocator.deallocate(memory, count);
  }
}

}  // namespace
