// One whole sign-in as the page drives it: the loopback listener, the browser
// sent to the account site's authorization page (a stand-in xdg-open that
// fetches it and follows its redirect), the wait, the code exchanged for the
// token with the proof key, and the account read with that token.
//
// The token is kept in the desktop's secret store: run by with_keyring.sh,
// which gives this process a private session bus with gnome-keyring on it.
#include <gtest/gtest.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>

#include "devices.hpp"
#include "live_driver.hpp"
#include "standin_fixture.hpp"

namespace fs = std::filesystem;
using vexo_cite::Json;

namespace {

std::string base64url(const unsigned char* bytes, std::size_t size) {
  static constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  for (std::size_t i = 0; i < size; i += 3) {
    const std::uint32_t n = (std::uint32_t{bytes[i]} << 16) | (i + 1 < size ? std::uint32_t{bytes[i + 1]} << 8 : 0) |
                            (i + 2 < size ? std::uint32_t{bytes[i + 2]} : 0);
    out += ALPHABET[(n >> 18) & 63];
    out += ALPHABET[(n >> 12) & 63];
    if (i + 1 < size) out += ALPHABET[(n >> 6) & 63];
    if (i + 2 < size) out += ALPHABET[n & 63];
  }
  return out;  // no "=" padding
}

std::string random_base64url(std::size_t size) {
  std::vector<unsigned char> bytes(size);
  EXPECT_EQ(RAND_bytes(bytes.data(), static_cast<int>(size)), 1);
  return base64url(bytes.data(), size);
}

// What the page's encodeURIComponent leaves alone, and "%XX" for the rest.
std::string uri_component(std::string_view text) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) || std::string_view("-_.!~*'()").find(c) != std::string_view::npos) {
      out += c;
    } else {
      out += '%';
      out += HEX[byte >> 4];
      out += HEX[byte & 15];
    }
  }
  return out;
}

class WholeSignIn : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) GTEST_SKIP() << "needs with_keyring.sh's session bus";
    std::string pattern = (fs::temp_directory_path() / "scrivela-sign-in-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    if (!root.empty()) fs::remove_all(root, ignored);
  }
  fs::path root;
};

TEST_F(WholeSignIn, FromTheBrowserToTheAccount) {
  standin::Cloud cloud;
  Device computer(root / "computer", {{"accountSite", cloud.site() + "/"}});
  computer.env["DBUS_SESSION_BUS_ADDRESS"] = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // The browser: fetches the address it is given and follows the redirect,
  // writing nothing where the driver answers.
  const fs::path bin = root / "bin";
  fs::create_directories(bin);
  const fs::path opened = root / "opened";
  std::ofstream(bin / "xdg-open")
      << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened.string() << "'\n"
      << "exec /usr/bin/python3 -c 'import sys, urllib.request\n"
         "opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))\n"
         "opener.open(sys.argv[1], timeout=60).read()' \"$1\" > /dev/null 2>> '"
      << (root / "browser.err").string() << "'\n";
  ASSERT_EQ(::chmod((bin / "xdg-open").c_str(), 0755), 0);
  computer.env["PATH"] = bin.string() + ":/usr/bin:/bin";

  LiveDriver driver(computer.env);
  driver.send(driver_call("begin_sign_in"));
  const Json began = Json::parse(driver.answer());
  ASSERT_TRUE(began.contains("ok")) << began.dump();
  const int port = began["ok"].get<int>();

  // The address as the page builds it.
  const std::string verifier = random_base64url(32);
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest.data());
  const std::string challenge = base64url(digest.data(), digest.size());
  const std::string state = random_base64url(16);
  const std::string address = cloud.site() + "/account/authorize/?redirect=" +
                              uri_component("http://127.0.0.1:" + std::to_string(port) + "/callback") +
                              "&device=" + uri_component("Test computer") + "&app=cite&challenge=" +
                              uri_component(challenge) + "&state=" + uri_component(state);

  driver.send(driver_call("open_in_browser", {{"url", address}}));
  EXPECT_EQ(driver.answer(), R"({"ok":null})");
  driver.send(driver_call("await_sign_in"));
  const Json awaited = Json::parse(driver.answer());
  ASSERT_TRUE(awaited.contains("ok")) << awaited.dump() << " " << file_text(root / "browser.err");
  EXPECT_EQ(awaited["ok"]["state"], state);
  EXPECT_EQ(awaited["ok"]["error"], nullptr);
  ASSERT_TRUE(awaited["ok"]["code"].is_string());

  driver.send(driver_call("account_exchange", {{"code", awaited["ok"]["code"]}, {"verifier", verifier}}));
  EXPECT_EQ(driver.answer(), R"({"ok":null})");
  driver.send(driver_call("account_whoami"));
  EXPECT_EQ(Json::parse(driver.answer()),
            (Json{{"ok", {{"status", 200}, {"body", {{"username", "reader"}, {"name", "Reader"}}}}}}));
  driver.send(driver_call("account_sign_out"));
  EXPECT_EQ(driver.answer(), R"({"ok":null})");

  EXPECT_EQ(file_text(opened), address + "\n");
  std::vector<std::string> asked;
  for (const Json& request : cloud.requests()) asked.push_back(request["method"].get<std::string>() + " " + request["path"].get<std::string>());
  EXPECT_EQ(asked, (std::vector<std::string>{"GET /account/authorize/", "POST /api/token/", "GET /api/whoami/",
                                             "POST /api/sign-out/"}));
  // The token never reached the settings file.
  EXPECT_FALSE(computer.settings().contains("accountToken"));
}

}  // namespace
