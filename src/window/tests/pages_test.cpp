#include "window/pages.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <array>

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

std::string sha256_source(const std::string& bytes) {
  std::array<guint8, 32> digest{};
  gsize length = digest.size();
  GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(sum, reinterpret_cast<const guchar*>(bytes.data()), static_cast<gssize>(bytes.size()));
  g_checksum_get_digest(sum, digest.data(), &length);
  g_checksum_free(sum);
  gchar* base64 = g_base64_encode(digest.data(), length);
  std::string source = "'sha256-" + std::string(base64) + "'";
  g_free(base64);
  return source;
}

// Worked out again from the files on disk: one hash per script, no other.
TEST(Pages, ScriptSrcHoldsExactlyOneHashPerScriptFile) {
  std::vector<std::string> expected;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(SCRIVELA_FRONTEND))
    if (entry.is_regular_file() && entry.path().extension() == ".js") {
      const std::string key = "/" + std::filesystem::relative(entry.path(), SCRIVELA_FRONTEND).generic_string();
      expected.push_back(key);
    }
  std::sort(expected.begin(), expected.end());
  ASSERT_EQ(expected.size(), 19u) << "the page's nineteen scripts";
  std::vector<std::string> hashes;
  for (const std::string& key : expected) hashes.push_back(sha256_source(source_of(key)));
  EXPECT_EQ(script_hashes(), hashes);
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
