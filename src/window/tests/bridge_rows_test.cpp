// List answers sent as the rows that changed: the page, rebuilding from the
// rows it held, gets exactly the array the command answered.
#include "window/bridge_rows.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vexo_cite/json.hpp"

namespace scrivela::window::bridge_rows {
namespace {

// Members in the order sent: rows are compared as the text they were.
using Json = nlohmann::ordered_json;

TEST(BridgeRows, SplitsAnArrayIntoItsElementsOnly) {
  struct Case {
    std::string text;
    std::optional<std::vector<std::string>> elements;
  };
  const std::vector<Case> cases = {
      {"[]", std::vector<std::string>{}},
      {" [ ] ", std::vector<std::string>{}},
      {"[1,2]", std::vector<std::string>{"1", "2"}},
      {R"([{"a":"x,]}"},[1,[2,3]], "b\"c,d" ])",
       std::vector<std::string>{R"({"a":"x,]}"})", "[1,[2,3]]", R"("b\"c,d")"}},
      {R"(["\\",{}])", std::vector<std::string>{R"("\\")", "{}"}},
      {"{}", std::nullopt},
      {"null", std::nullopt},
      {"[1,", std::nullopt},
      {"[1,]", std::nullopt},
      {"[,1]", std::nullopt},
      {R"(["])", std::nullopt},
      {"[1]]", std::nullopt},
      {"[[1]", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto got = split_array(c.text);
    ASSERT_EQ(got.has_value(), c.elements.has_value()) << c.text;
    if (!got) continue;
    EXPECT_EQ(std::vector<std::string>(got->begin(), got->end()), *c.elements) << c.text;
  }
}

TEST(BridgeRows, SplitsOnlyTheFirstElementsWhenToldHowMany) {
  // The text after them is not looked at: it need not be JSON at all.
  const auto first = split_array(R"([1, [2,"],"] ,{"a":"x,]"}, not json])", 2);
  ASSERT_TRUE(first);
  EXPECT_EQ(std::vector<std::string>(first->begin(), first->end()), (std::vector<std::string>{"1", R"([2,"],"])"}));
  EXPECT_EQ(split_array("[1,2]", 5)->size(), 2u);
  EXPECT_FALSE(split_array("{1,2}", 1));
}

TEST(BridgeRows, OnlyListCommandsWithoutArgumentsTakeRows) {
  EXPECT_TRUE(takes_rows("list_works", true));
  EXPECT_FALSE(takes_rows("list_attachments", false));
  EXPECT_FALSE(takes_rows("empty_trash", true));
}

// What the page's script does with a line: the whole array, or the held
// rows and the fresh ones put together by the runs. Rows are compared as
// text, by where each came from.
struct Rebuilt {
  std::vector<std::string> rows;
  std::vector<long long> from;  // the held row's index, or -1
  std::uint64_t stamp = 0;
  bool patched = false;
};

Rebuilt rebuild(const std::string& line, const std::vector<std::string>& held, std::uint64_t held_stamp) {
  const Json answer = Json::parse(line);
  Rebuilt out;
  if (answer.contains("ok")) {
    for (const auto& row : answer["ok"]) {
      out.rows.push_back(row.dump());
      out.from.push_back(-1);
    }
    out.stamp = answer["stamp"].get<std::uint64_t>();
    return out;
  }
  const Json& reuse = answer.at("reuse");
  EXPECT_EQ(reuse["base"].get<std::uint64_t>(), held_stamp);
  out.patched = true;
  out.stamp = reuse["stamp"].get<std::uint64_t>();
  const Json& runs = reuse["runs"];
  std::size_t fresh = 0;
  for (std::size_t i = 0; i + 1 < runs.size(); i += 2) {
    const long long first = runs[i].get<long long>();
    const long long count = runs[i + 1].get<long long>();
    EXPECT_GT(count, 0);
    for (long long k = 0; k < count; ++k) {
      if (first < 0) {
        out.rows.push_back(reuse["fresh"].at(fresh++).dump());
        out.from.push_back(-1);
      } else {
        out.rows.push_back(held.at(static_cast<std::size_t>(first + k)));
        out.from.push_back(first + k);
      }
    }
  }
  EXPECT_EQ(fresh, reuse["fresh"].size());
  return out;
}

std::string array_of(const std::vector<std::string>& rows) {
  std::string text = "[";
  for (std::size_t i = 0; i < rows.size(); ++i) text += (i ? "," : "") + rows[i];
  return text + "]";
}

TEST(BridgeRows, ARereadSendsOnlyTheChangedRowsAndKeepsTheOthers) {
  auto row = [](int id, bool star) {
    return R"({"id":"w)" + std::to_string(id) + R"(","title":"T, \"q\" [)" + std::to_string(id) +
           R"(]","favourite":)" + (star ? "true" : "false") + "}";
  };
  std::vector<std::string> first;
  for (int i = 0; i < 6; ++i) first.push_back(row(i, false));

  struct Step {
    const char* what;
    std::vector<std::string> rows;
    std::vector<long long> from;  // expected source of each row
  };
  std::vector<Step> steps = {
      {"one row starred", {row(0, false), row(1, false), row(2, true), row(3, false), row(4, false), row(5, false)},
       {0, 1, -1, 3, 4, 5}},
      {"a row added first", {row(9, false), row(0, false), row(1, false), row(2, true), row(3, false), row(4, false),
                             row(5, false)},
       {-1, 0, 1, 2, 3, 4, 5}},
      {"rows removed and reordered", {row(5, false), row(2, true), row(0, false)}, {6, 3, 1}},
      {"a row twice: the second is its own", {row(5, false), row(5, false), row(0, false)}, {0, -1, 2}},
  };

  Memory memory;
  auto line = memory.line("list_works", 0, array_of(first));
  ASSERT_TRUE(line);
  Rebuilt held = rebuild(*line, {}, 0);
  EXPECT_FALSE(held.patched);
  EXPECT_EQ(held.rows, first);
  for (const Step& step : steps) {
    line = memory.line("list_works", held.stamp, array_of(step.rows));
    ASSERT_TRUE(line) << step.what;
    Rebuilt next = rebuild(*line, held.rows, held.stamp);
    EXPECT_TRUE(next.patched) << step.what;
    EXPECT_EQ(next.rows, step.rows) << step.what;
    EXPECT_EQ(next.from, step.from) << step.what;
    EXPECT_GT(next.stamp, held.stamp) << step.what;
    held = next;
  }
  // Unchanged rows in their places go as one run and no fresh row.
  const auto same = memory.line("list_works", held.stamp, array_of(held.rows));
  EXPECT_EQ(Json::parse(*same)["reuse"]["runs"], Json::parse("[0,3]"));
  EXPECT_EQ(Json::parse(*same)["reuse"]["fresh"], Json::array());
}

TEST(BridgeRows, RowsNotHeldAsKeptGoWhole) {
  Memory memory;
  const std::string rows = R"([{"id":"a"},{"id":"b"}])";
  const auto first = memory.line("list_works", 0, std::string(rows));
  ASSERT_TRUE(first);
  const std::uint64_t stamp = Json::parse(*first)["stamp"].get<std::uint64_t>();
  // Another stamp than the last sent (a page loaded again, an answer to
  // another call in between), another command, no row in common: whole.
  for (const auto& [command, held, text] :
       std::vector<std::tuple<std::string, std::uint64_t, std::string>>{
           {"list_works", stamp + 7, rows}, {"list_trash", stamp, rows}, {"list_works", 0, rows}}) {
    const auto line = memory.line(command, held, std::string(text));
    ASSERT_TRUE(line);
    EXPECT_EQ(Json::parse(*line)["ok"], Json::parse(rows)) << command << " " << held;
  }
  const auto last = Json::parse(*memory.line("list_works", 0, std::string(rows)))["stamp"].get<std::uint64_t>();
  const auto other = memory.line("list_works", last, R"([{"id":"c"}])");
  EXPECT_EQ(Json::parse(*other)["ok"], Json::parse(R"([{"id":"c"}])"));
  // Not an array: not sent as rows, and the text left for the plain line.
  for (std::string text : {R"({"id":"a"})", "null"}) {
    const std::string before = text;
    EXPECT_FALSE(memory.line("list_works", 0, std::move(text)));
    EXPECT_EQ(text, before);
  }
}

TEST(BridgeRows, AWholeArrayMayGoAsItsFirstRowsThenTheRest) {
  std::vector<std::string> rows;
  for (int i = 0; i < 5; ++i) rows.push_back(R"({"id":"w)" + std::to_string(i) + R"(","t":"a, [b] \"c\""})");
  Memory memory;
  const auto line = memory.line("list_works", 0, array_of(rows), 2);
  ASSERT_TRUE(line);
  const Json head = Json::parse(*line);
  EXPECT_EQ(head["ok"], Json::parse(array_of({rows[0], rows[1]})));
  EXPECT_EQ(head["rest"], true);
  const auto stamp = head["stamp"].get<std::uint64_t>();
  // The rest from where the first rows end; the two make the whole array.
  const auto rest = memory.rest("list_works", stamp, 2);
  ASSERT_TRUE(rest);
  EXPECT_EQ(Json::parse(*rest)["ok"], Json::parse(array_of({rows[2], rows[3], rows[4]})));
  EXPECT_EQ(Json::parse(*rest)["stamp"], stamp);
  EXPECT_EQ(Json::parse(*memory.rest("list_works", stamp, 5))["ok"], Json::array());
  // Asked for again, or for rows not kept: none.
  EXPECT_TRUE(memory.rest("list_works", stamp, 2));
  EXPECT_FALSE(memory.rest("list_works", stamp, 6));
  EXPECT_FALSE(memory.rest("list_works", stamp + 1, 2));
  EXPECT_FALSE(memory.rest("list_trash", stamp, 2));
  // The rows as sent count as held: a read again patches them.
  const auto again = memory.line("list_works", stamp, array_of(rows), 2);
  EXPECT_EQ(Json::parse(*again)["reuse"]["runs"], Json::parse("[0,5]"));
  // Another answer since: the rest of the former one is gone.
  const auto next = Json::parse(*again)["reuse"]["stamp"].get<std::uint64_t>();
  EXPECT_FALSE(memory.rest("list_works", stamp, 2));
  EXPECT_TRUE(memory.rest("list_works", next, 2));
  // The rest of a text that turns out no array past the first rows: none,
  // and a read again goes whole.
  const auto broken = Json::parse(*memory.line("list_works", 0, R"([{"id":"a"},{"id":"b"},{"id":"c"])", 1));
  EXPECT_EQ(broken["ok"], Json::parse(R"([{"id":"a"}])"));
  const auto broken_stamp = broken["stamp"].get<std::uint64_t>();
  EXPECT_FALSE(memory.rest("list_works", broken_stamp, 1));
  EXPECT_EQ(Json::parse(*memory.line("list_works", broken_stamp, array_of(rows)))["ok"], Json::parse(array_of(rows)));
  // No more rows than the first ones: the whole array as ever.
  for (std::size_t head_rows : {std::size_t(5), std::size_t(9), std::size_t(0)}) {
    const auto whole = Json::parse(*memory.line("list_trash", 0, array_of(rows), head_rows));
    EXPECT_EQ(whole["ok"], Json::parse(array_of(rows))) << head_rows;
    EXPECT_FALSE(whole.contains("rest")) << head_rows;
  }
}

}  // namespace
}  // namespace scrivela::window::bridge_rows
