/*
 * Writes entries holding varied JSON values and looks for nlohmann's own strict dump inside each
 * line, then reads the line back to get an equal entry; broken UTF-8 must make `line` fail with a
 * Json error.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vexo_cite/entry.hpp"

using namespace vexo_cite;

// A line's value is written exactly as nlohmann's compact dump writes it, and
// invalid UTF-8 anywhere in it is refused.
TEST(EntryValueText, SameAsTheJsonWriter) {
  const Hlc stamp{1714557600000, 0, "0123456789ab"};
  const std::vector<Json> values = {
      "plain",
      "caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x93\x9A",
      "quote \" backslash \\ tab \t nul " + std::string(1, '\0') + " del \x7F",
      Json::parse(R"({"family":"M\u00fcller","given":"A\nB","x":[1,-2,2.5,1e300,true,false,null,{}]})"),
      Json::parse(R"([[],{},"",[[["deep"]]],{"k\"ey":{"\u0001":"v"}}])"),
      18446744073709551615ULL,
      -9223372036854775807LL - 1,
      0.1,
      nullptr,
  };
  for (const Json& value : values) {
    const Entry e = Entry::make(stamp, Kind::work, "W", "f", value);
    const std::string line = e.line().value();
    const std::string dumped = value.dump(-1, ' ', false, Json::error_handler_t::strict);
    // Including the neighbouring keys pins both ends of the value's text.
    EXPECT_NE(line.find(",\"value\":" + dumped + ",\"schema\":1}"), std::string::npos) << line;
    EXPECT_EQ(Entry::parse_line(line).value(), e);
  }

  // In turn: a cut-off two-byte sequence, an encoded surrogate, a bad byte in an object key, and
  // an overlong slash.
  for (const Json& bad : {Json::object({{"ok", "\xC3"}}), Json::array({"a", "\xED\xA0\x80"}),
                          Json::object({{"\xFF", 1}}), Json("\xC0\xAF")}) {
    const auto line = Entry::make(stamp, Kind::work, "W", "f", bad).line();
    ASSERT_FALSE(line);
    EXPECT_EQ(line.error().kind, Error::Kind::Json);
  }
  // Ids and field names go through the same writer.
  EXPECT_FALSE(Entry::make(stamp, Kind::work, "W\xFF", "f", 1).line());
  EXPECT_NE(Entry::make(stamp, Kind::work, "W\"", "f\n", 1).line().value().find(R"("id":"W\"","field":"f\n")"),
            std::string::npos);
}
