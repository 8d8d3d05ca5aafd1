/*
 * Checks the compiled-in page files against the front-end folder they were built from, read afresh
 * at run time. The folder gives the expected keys, bytes and script hashes, so a file added,
 * dropped or changed since the build fails here. Other tests hold fixed tables for path fallbacks
 * and content types, and the last one takes the policy header apart. The policy test builds its
 * script list from script_hashes, whose values the test before it checks against the files.
 */
#include "window/pages.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "vexo_cloud/cloud.hpp"

namespace scrivela::pages {
namespace {

// The key brings its own leading slash, so it is simply appended to the folder. A file that cannot
// be opened reads as an empty string.
std::string source_of(const std::string& key) {
  std::ifstream file(std::string(SCRIVELA_FRONTEND) + key, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

TEST(Pages, EveryFileOfTheFrontEndFolderIsCarriedUnchanged) {
  std::vector<std::string> on_disk;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(SCRIVELA_FRONTEND))
    if (entry.is_regular_file())
      on_disk.push_back("/" + std::filesystem::relative(entry.path(), SCRIVELA_FRONTEND).generic_string());
  // The directory walk has no fixed order, while keys() promises byte order, which is how
  // std::string compares.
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
  // "%6D" decodes to "m" and so finds the script. A cut-off escape, a "..", a doubled slash or a
  // byte that is no UTF-8 finds no key and ends at the index, while a missing leading slash is
  // made good.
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
    // The flag follows the file served, not the path asked for: "/nope" is answered as HTML.
    EXPECT_EQ(served.html, c.key.ends_with(".html")) << c.path;
  }
}

TEST(Pages, TypeComesFromTheContentThenTheName) {
  struct Case {
    std::string key, body, mime;
  };
  // The eight signature bytes of a PNG, then filler.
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

// The policy's form of a file's hash, worked out with OpenSSL, apart from
// the manifest tool's own SHA-256.
std::string policy_hash_of(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  // Base64 writes 4 characters for every 3 bytes begun, plus a closing zero. With the largest
  // digest of 64 bytes that is 4 * 22 + 1 = 89; the 32 bytes of SHA-256 fill 44, and the returned
  // length leaves the zero out.
  unsigned char base64[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
  const int written = EVP_EncodeBlock(base64, digest, static_cast<int>(length));
  return "'sha256-" + std::string(reinterpret_cast<const char*>(base64), static_cast<std::size_t>(written)) + "'";
}

// One hash per script file, no other, in the order of the files' keys.
TEST(Pages, ScriptSrcHoldsExactlyOneHashPerScriptFile) {
  std::vector<std::filesystem::path> scripts;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(SCRIVELA_FRONTEND))
    if (entry.is_regular_file() && entry.path().extension() == ".js") scripts.push_back(entry.path());
  // Compared as text, since paths compare part by part: "a-b.js" sorts before "a/b.js" as text but
  // after it as a path, and the hashes come in the order of the key text.
  std::sort(scripts.begin(), scripts.end(), [](const auto& a, const auto& b) {
    return std::filesystem::relative(a, SCRIVELA_FRONTEND).generic_string() <
           std::filesystem::relative(b, SCRIVELA_FRONTEND).generic_string();
  });
  // Keeps a walk that found few or no scripts from passing as a match.
  ASSERT_GE(scripts.size(), 10u) << "the page's script files";
  std::vector<std::string> expected;
  for (const auto& script : scripts) expected.push_back(policy_hash_of(script));
  EXPECT_EQ(script_hashes(), expected);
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
  // Cuts the policy at each "; ". In "a b; c" the first cut is at 3 and gives "a" with "b"; the
  // next starts at 5, runs to the end and gives "c" with no sources. As the bound includes the
  // size itself, a trailing "; " or an empty policy adds a nameless entry, which the checks below
  // then catch.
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
  // The fallback to the index must bring the index's policy with it.
  Served served;
  ASSERT_TRUE(serve("/no-such-file", served));
  EXPECT_EQ(served.policy, policy);
  // The same Served is used again on purpose or not, so serve has to clear the policy left by the
  // call before.
  ASSERT_TRUE(serve("/cite.css", served));
  EXPECT_EQ(served.policy, "");
}

}  // namespace
}  // namespace scrivela::pages
