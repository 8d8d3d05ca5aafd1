/*
 * Checks the line form of a log entry in both directions, and the time text it holds. Exact bytes
 * are compared because other applications read the same files. The reading cases set harmless
 * variations, such as another key order or extra keys, against lines that must be rejected whole.
 */
#include "vexo_recent/entry.hpp"

#include <gtest/gtest.h>

using namespace vexo_recent;

TEST(RecentLine, ExactBytesInKeyOrder) {
  const RecentEntry entry{"cite", "/home/u/Biblioth\xC3\xA8que \xE2\x80\x94 \xF0\x9F\x93\x9A",
                          "Say \"hi\" \\ tab\there\x01", "2026-03-04T05:06:07Z"};
  EXPECT_EQ(to_line(entry),
            "{\"app\":\"cite\",\"path\":\"/home/u/Biblioth\xC3\xA8que \xE2\x80\x94 \xF0\x9F\x93\x9A\","
            "\"title\":\"Say \\\"hi\\\" \\\\ tab\\there\\u0001\",\"opened\":\"2026-03-04T05:06:07Z\"}\n");
  EXPECT_EQ(from_line(to_line(entry)), entry);
}

TEST(RecentLine, ReadBackNeedsTheFourKeysOnceEachAsTexts) {
  const RecentEntry plain{"cite", "/a", "A", "2026-01-01T00:00:00Z"};
  // Doubles count for the four known keys alone: "x" twice is accepted, "path" twice is not.
  const struct {
    std::string line;
    bool accepted;
  } cases[] = {
      {R"({"app":"cite","path":"/a","title":"A","opened":"2026-01-01T00:00:00Z"})", true},
      {R"( {"opened":"2026-01-01T00:00:00Z","title":"A","path":"/a","app":"cite"} )", true},  // any order
      {R"({"app":"cite","path":"/a","title":"A","opened":"2026-01-01T00:00:00Z","pinned":true})", true},
      {R"({"app":"cite","path":"/a","title":"A","opened":"2026-01-01T00:00:00Z","x":1,"x":2})", true},
      {R"({"app":"cite","path":"/a","title":"A"})", false},
      {R"({"app":"cite","path":"/b","path":"/a","title":"A","opened":"2026-01-01T00:00:00Z"})", false},
      {R"({"app":"cite","path":"/a","title":7,"opened":"2026-01-01T00:00:00Z"})", false},
      {R"({"app":"cite","path":null,"title":"A","opened":"2026-01-01T00:00:00Z"})", false},
      {R"(["cite","/a","A","2026-01-01T00:00:00Z"])", false},
      {R"({"app":"cite","path":"/a","title":"A","opened":"2026-01-01T00:0)", false},  // torn
      {"", false},
  };
  for (const auto& c : cases) {
    const auto entry = from_line(c.line);
    EXPECT_EQ(entry.has_value(), c.accepted) << c.line;
    if (entry && c.accepted) {
      EXPECT_EQ(*entry, plain) << c.line;
    }
  }
}

TEST(RecentLine, OpenedIsUtcToTheWholeSecond) {
  using namespace std::chrono;
  // The 999 ms must be dropped, not rounded up: 24.999 s gives 24, not 25.
  const sys_time<milliseconds> when = sys_days{2026y / 12 / 17} + 6h + 8min + 24s + 999ms;
  EXPECT_EQ(opened_text(when), "2026-12-17T06:08:24Z");
  EXPECT_EQ(opened_text(sys_days{1970y / 1 / 1}), "1970-01-01T00:00:00Z");
}
