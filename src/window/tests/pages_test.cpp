#include "pages.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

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

TEST(Pages, PolicyHashesEveryScriptFile) {
  const std::vector<std::string> hashes = script_hashes();
  std::size_t scripts = 0;
  for (const std::string& key : keys()) scripts += key.ends_with(".js");
  EXPECT_EQ(hashes.size(), scripts);
  for (const std::string& hash : hashes) {
    EXPECT_TRUE(hash.starts_with("'sha256-") && hash.ends_with("='")) << hash;
    EXPECT_EQ(hash.size(), std::string("'sha256-'").size() + 44) << hash;
  }
  EXPECT_EQ(policy({"'sha256-AAAA'", "'sha256-BBBB'"}),
            "default-src 'self'; script-src 'self' 'sha256-AAAA' 'sha256-BBBB'; style-src 'self' 'unsafe-inline'; "
            "img-src 'self' data: blob:; font-src 'self' data:; connect-src 'self' https://cite.kestrovane.com");
}

}  // namespace
}  // namespace scrivela::pages
