// The bridge's lines are ASCII whatever the answer holds: characters past it
// as JSON escapes, broken UTF-8 as replacements, the rest byte for byte.
#include "window/bridge_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace scrivela::window::bridge_text {
namespace {

TEST(BridgeText, EscapesWhatIsNotAscii) {
  struct Case {
    std::string text, line;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {R"({"ok":["plain",1,null]})", R"({"ok":["plain",1,null]})"},
      {"\"caf\xc3\xa9\"", R"("caf\u00e9")"},
      {"\xc3\xa9t\xc3\xa9", R"(\u00e9t\u00e9)"},
      {"\xe2\x80\x94-\xe4\xb8\xad", R"(\u2014-\u4e2d)"},
      {"a\xf0\x9f\x93\x9a" "b", R"(a\ud83d\udcdab)"},
      // Each byte of a broken sequence reads as one replacement.
      {"x\xff" "y", R"(x\ufffdy)"},
      {"x\xe2\x80" "y", R"(x\ufffd\ufffdy)"},
      {"\xc3", R"(\ufffd)"},
  };
  for (const Case& c : cases) EXPECT_EQ(ascii_only(c.text), c.line) << c.text;
}

TEST(BridgeText, LongRunsAroundEscapesKeepEveryByte) {
  const std::string run(100000, 'a');
  const std::string text = run + "\xc3\xa9" + run + "\xff" + run;
  EXPECT_EQ(ascii_only(text), run + "\\u00e9" + run + "\\ufffd" + run);
}

}  // namespace
}  // namespace scrivela::window::bridge_text
