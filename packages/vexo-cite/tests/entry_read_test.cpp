// Lines of every shape the log reader meets: the common ones and the rare
// ones (escapes, huge numbers, deep nesting) give the same entries either way.
#include <gtest/gtest.h>

#include "entry_scan.hpp"
#include "vexo_cite/entry.hpp"

using namespace vexo_cite;

namespace {
const std::string STAMP = "2024-05-01T10:00:00.000Z-0000-0123456789ab";
std::string with_value(std::string_view value, std::string_view tail = "") {
  return R"({"hlc":")" + STAMP + R"(","entity":"work","id":"W","field":"f","value":)" + std::string(value) +
         R"(,"schema":1)" + std::string(tail) + "}";
}
}  // namespace

TEST(EntryLineReading, ValuesReadAsTheJsonReaderReadsThem) {
  struct Case {
    std::string value;
    Json want;
  };
  const Case cases[] = {
      {R"("plain")", "plain"},
      {R"("caf\u00e9 \u20ac \/ \" \\ \b\f\n\r\t")", "caf\xc3\xa9 \xe2\x82\xac / \" \\ \b\f\n\r\t"},
      {R"("\ud83d\ude00")", "\xf0\x9f\x98\x80"},
      {R"("a\u0000b")", std::string("a\0b", 3)},
      {"\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\x7f\"", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\x7f"},
      {"0", Json(0u)},
      {"-0", Json(std::int64_t{0})},
      {"-12", Json(std::int64_t{-12})},
      {"999999999999999999", Json(999999999999999999u)},
      {"12345678901234567890", Json(12345678901234567890u)},
      {"-9223372036854775808", Json(std::int64_t{INT64_MIN})},
      {"123456789012345678901", Json(123456789012345678901.0)},
      {"1.5e3", Json(1500.0)},
      {"2.0", Json(2.0)},
      {"-0.25E-2", Json(-0.0025)},
      {"0.1", Json(0.1)},
      {R"({"b":1,"a":[true,false,null],"b":2})", Json::parse(R"({"a":[true,false,null],"b":2})")},
      {std::string(300, '[') + std::string(300, ']'), Json::parse(std::string(300, '[') + std::string(300, ']'))},
      {" [ 1 , { } , [ ] ] ", Json::parse("[1,{},[]]")},
  };
  for (const Case& c : cases) {
    auto e = Entry::parse_line(with_value(c.value));
    ASSERT_TRUE(e) << c.value << ": " << e.error();
    EXPECT_EQ(e->value, c.want) << c.value;
    EXPECT_EQ(e->value.type(), c.want.type()) << c.value;
  }
}

TEST(EntryLineReading, RareLineShapesStillRead) {
  auto extra = Entry::parse_line(with_value("1", R"(,"x":1,"x":[2])")).value();
  EXPECT_EQ(extra.extra.at("x"), Json::parse("[2]"));
  // A byte order mark is not white space: the line is not one JSON object alone.
  auto bom = Entry::parse_line("\xef\xbb\xbf" + with_value("1"));
  EXPECT_FALSE(bom);
  auto escaped_key = Entry::parse_line(R"({"\u0068lc":")" + STAMP + R"(","entity":"work","id":"W","field":"f","value":1,"schema":1})");
  EXPECT_TRUE(escaped_key);
  auto escaped_stamp = Entry::parse_line(R"({"hlc":"\u0032)" + STAMP.substr(1) + R"(","entity":"work","id":"W","field":"f","value":1,"schema":1})");
  ASSERT_TRUE(escaped_stamp);
  EXPECT_EQ(escaped_stamp->hlc.fmt(), STAMP);
  auto spaced = Entry::parse_line(" \t{ \"hlc\" : \"" + STAMP + "\" , \"entity\":\"x\",\"id\":\"\",\"field\":\"\",\"value\":null,\"schema\":0 }\r\n");
  ASSERT_TRUE(spaced);
  EXPECT_EQ(spaced->entity, Entity::Other("x"));
}

TEST(EntryLineReading, BrokenValuesAreRefused) {
  const std::string refused[] = {
      "01",        "1.",         "-",       "+1",        ".5",      "1e",         "1e+",        "tru",
      "truex",     "nul",        "\"a\x01\"", "\"\\x\"",   "\"\\u12\"", "\"\\ud800\"", "\"\xc3\"",   "\"\xed\xa0\x80\"",
      "[1,]",      "{\"a\":1,}", "{\"a\"}", "[1 2]",     "\"open",  "NaN",        "Infinity",   "[",
  };
  for (const std::string& value : refused) EXPECT_FALSE(Entry::parse_line(with_value(value))) << value;
  EXPECT_FALSE(Entry::parse_line(with_value("1") + "x"));
  for (const char* schema : {"01", "-0", "1.0", "4294967296", "99999999999999999999"}) {
    const std::string line = R"({"hlc":")" + STAMP + R"(","entity":"work","id":"W","field":"f","value":1,"schema":)" + schema + "}";
    EXPECT_FALSE(Entry::parse_line(line)) << schema;
  }
}

// A line may nest 512 arrays and objects (its own object counting as one), and
// not one more: both readers refuse it, however deep, and nothing recurses on it.
// A value may nest as deep as the writer and every import take it (512), so
// everything written reads back; one level more is malformed.
TEST(EntryLineReading, AValueNestedDeeperThan512IsMalformed) {
  auto nested = [](std::size_t depth, char open, char close) {
    std::string value;
    for (std::size_t i = 0; i < depth; ++i) value += open == '{' ? std::string("{\"k\":") : std::string(1, open);
    value += "1";
    return value + std::string(depth, close);
  };
  struct Case {
    std::size_t value_depth;
    char open, close;
    bool reads;
  };
  const Case cases[] = {{512, '[', ']', true}, {513, '[', ']', false}, {512, '{', '}', true},
                        {513, '{', '}', false}, {100000, '[', ']', false}};
  for (const Case& c : cases) {
    const std::string line = with_value(nested(c.value_depth, c.open, c.close));
    EXPECT_EQ(Entry::parse_line(line).has_value(), c.reads) << c.value_depth << c.open;
    entry_scan::Texts texts;
    entry_scan::ScannedEntry scanned;
    EXPECT_EQ(entry_scan::scan_line(line, scanned, texts), c.reads) << c.value_depth << c.open;
    // Further keys count as well, and brackets inside strings do not.
    const std::string extra = with_value("\"" + std::string(600, '[') + "\"", ",\"x\":" + nested(c.value_depth, c.open, c.close));
    EXPECT_EQ(Entry::parse_line(extra).has_value(), c.reads) << c.value_depth << c.open;
    EXPECT_EQ(entry_scan::scan_line(extra, scanned, texts), c.reads) << c.value_depth << c.open;
  }
}
