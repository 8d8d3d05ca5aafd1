#include "window/pages.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "vexo_cloud/cloud.hpp"

namespace scrivela::pages {
namespace {

std::string source_of(const std::string& key) {
  std::ifstream file(std::string(SCRIVELA_FRONTEND) + key, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

TEST(Pages, EveryFileOfTheFrontEndFolderIsCarriedUnchanged) {
  std::vector<std::string> on_disk;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(SCRIVELA_FRONTEND))
    if (entry.is_regular_file())
      on_disk.push_back("/" + std::filesystem::relative(entry.path(), SCRIVELA_FRONTEND).generic_string());
  std::sort(on_disk.begin(), on_disk.end());
  ASSERT_EQ(keys(), on_disk);
  for (const std::string& key : on_disk) {
    std::string body;
    ASSERT_TRUE(read(key, body)) << key;
    EXPECT_EQ(body, source_of(key)) << key;
  }
}

TEST(Pages, RequestsFallBackToTheIndex) {
  struct Case {
    std::string path, key;
  };
  const std::vector<Case> cases = {
      {"", "/index.html"},          {"/", "/index.html"},        {"/index.html", "/index.html"},
      {"/index", "/index.html"},    {"/nope", "/index.html"},    {"/main.js", "/main.js"},
      {"/%6Dain.js", "/main.js"},   {"/main.js%", "/index.html"}, {"/../main.js", "/index.html"},
      {"//main.js", "/index.html"}, {"/%ff", "/index.html"},     {"main.js", "/main.js"},
  };
  for (const Case& c : cases) {
    Served served;
    ASSERT_TRUE(serve(c.path, served)) << c.path;
    EXPECT_EQ(served.key, c.key) << c.path;
    EXPECT_EQ(served.body, source_of(c.key)) << c.path;
    EXPECT_EQ(served.html, c.key.ends_with(".html")) << c.path;
  }
}

TEST(Pages, TypeComesFromTheContentThenTheName) {
  struct Case {
    std::string key, body, mime;
  };
  const std::string png = "\x89PNG\r\n\x1a\n rest";
  const std::vector<Case> cases = {
      {"/index.html", "<!DOCTYPE html>", "text/html"},
      {"/main.js", "(function(){})()", "text/javascript"},
      {"/shell/theme.css", ":root{}", "text/css"},
      {"/cite-mark.png", png, "image/png"},
      {"/picture.css", png, "image/png"},  // the bytes win
      {"/icon.svg", "<svg/>", "image/svg+xml"},
      {"/odd.svg", png, "image/svg+xml"},  // an .svg is never sniffed
      {"/notes.unknown", "plain words", "text/html"},
      {"/font.bin", "wOF2....", "font/woff2"},
  };
  for (const Case& c : cases) EXPECT_EQ(mime_type(c.key, c.body), c.mime) << c.key;
}

// One hash per script file, no other, each the SHA-256 of the file's bytes
// in Base64 as the policy writes it. The values are fixed here, worked out
// apart from the program (openssl dgst -sha256 -binary FILE | base64), so
// a script that changes needs its line here changed too.
TEST(Pages, ScriptSrcHoldsExactlyOneHashPerScriptFile) {
  struct Script {
    std::string key, source;
  };
  const std::vector<Script> expected = {
      {"/cite-account.js", "'sha256-GRx0m5swiNTTjjonHdssowpi15wC4kEXW5uEZNg3BuU='"},
      {"/main.js", "'sha256-zI20bb6dgP4zuc7qa4VePi9tvf3D418CLsQgcspOcHs='"},
      {"/page/citations.js", "'sha256-SWC0/GFlG6V6BW+y1DhQrkctE8YsLkTYeFE9fI9GOfI='"},
      {"/page/core.js", "'sha256-p1Po/JS6TVDhoEugApAr0XSEz3k6ATb6yY2S/R1V3xo='"},
      {"/page/detail.js", "'sha256-+wijknHW3lG1JT1pQfC5iS8fDIdSzpp0DIbmIAvirOs='"},
      {"/page/dialogs.js", "'sha256-CU8Um4ad7qPoK8NBmRKA2nVH+KpykC3YJbG6LTF1nT0='"},
      {"/page/duplicates.js", "'sha256-Ehg2GBFcg+cqL+bQkmZ2VfeA4sIThzrA1M4f3VSkPUY='"},
      {"/page/list.js", "'sha256-4TrYq+zKKgPXyT/aLrTpJs5JJwpJOH/m+1dDn9oWQ0g='"},
      {"/page/menus.js", "'sha256-0Om9f065HNUYXYhZRQxYf3YBRHtb8tBYUm0AQ6O+rn8='"},
      {"/page/selection.js", "'sha256-MgWALtqXNy18ubsOuYTa8UHCqHOPbgxQhalqv1DRcPs='"},
      {"/page/sync.js", "'sha256-3M+5uhFjoVLtmulEvdXaBEJF++sAadA6bC5H/BkLAO8='"},
      {"/page/texts.js", "'sha256-3dpJzAMWbJSUZ2k8kw105bdz0epiNTCOQjQCgOHJfv0='"},
      {"/page/trash.js", "'sha256-kwAYlEEpG4AAN/mXrEKTD8hE9mD/bedKtjf9KqWFI1I='"},
      {"/shell/about.js", "'sha256-LnNhECki9OoGBRaMrejt5cX6g6Eon//XPfarlaCmIVs='"},
      {"/shell/account.js", "'sha256-WksSPHsu1oex+Fz/RjxMrud/Qh1NwCewpUmvQZtUmBE='"},
      {"/shell/context-menu.js", "'sha256-bW9cy6cJ0eCrtbk6pCx/xZ8h+NFhw9upZt1FRtc5Ow4='"},
      {"/shell/icons.js", "'sha256-tYCgZSdediM/l+Hnw/VLMCihvx/Jbp1KOYTU/68Ik3w='"},
      {"/shell/panes.js", "'sha256-mLI14IW6omXn0FvwTZg1iVx/j9pAKHzTKPMBRqBFSzI='"},
      {"/shell/titlebar.js", "'sha256-SxMRqJ6UdNDkGukRaD9w958eOL7xKZbIAqlSct2/sTs='"},
  };
  std::vector<std::string> on_disk;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(SCRIVELA_FRONTEND))
    if (entry.is_regular_file() && entry.path().extension() == ".js")
      on_disk.push_back("/" + std::filesystem::relative(entry.path(), SCRIVELA_FRONTEND).generic_string());
  std::sort(on_disk.begin(), on_disk.end());
  std::vector<std::string> expected_keys, expected_sources;
  for (const Script& script : expected) {
    expected_keys.push_back(script.key);
    expected_sources.push_back(script.source);
  }
  ASSERT_EQ(on_disk, expected_keys) << "the page's script files";
  EXPECT_EQ(script_hashes(), expected_sources);
}

TEST(Pages, ThePolicyDirectiveByDirective) {
  std::string script_src = "'self'";
  for (const std::string& hash : script_hashes()) script_src += " " + hash;
  struct Directive {
    std::string name, sources;
  };
  const std::vector<Directive> expected = {
      {"default-src", "'self'"},
      {"script-src", script_src},
      {"style-src", "'self' 'unsafe-inline'"},
      {"img-src", "'self' data: blob:"},
      {"font-src", "'self' data:"},
      // Commands travel as script messages: no command-channel source.
      {"connect-src", "'self' " + std::string(vexo_cloud::ACCOUNT_SITE)},
  };
  const std::string policy = policy_of("/index.html");
  std::vector<Directive> found;
  for (std::size_t start = 0; start <= policy.size();) {
    std::size_t end = policy.find("; ", start);
    if (end == std::string::npos) end = policy.size();
    const std::string directive = policy.substr(start, end - start);
    const std::size_t blank = directive.find(' ');
    found.push_back({directive.substr(0, blank), blank == std::string::npos ? "" : directive.substr(blank + 1)});
    start = end + 2;
  }
  ASSERT_EQ(found.size(), expected.size()) << policy;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(found[i].name, expected[i].name) << i;
    EXPECT_EQ(found[i].sources, expected[i].sources) << expected[i].name;
  }
  // Only HTML pages carry a policy; every one the same, their own lists empty.
  EXPECT_EQ(policy_of("/main.js"), "");
  Served served;
  ASSERT_TRUE(serve("/no-such-file", served));
  EXPECT_EQ(served.policy, policy);
  ASSERT_TRUE(serve("/cite.css", served));
  EXPECT_EQ(served.policy, "");
}

}  // namespace
}  // namespace scrivela::pages
