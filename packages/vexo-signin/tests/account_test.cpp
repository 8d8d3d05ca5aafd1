#include "vexo_signin/account.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "standin_fixture.hpp"
#include "test_support/temp_folder.hpp"

namespace vexo_signin::account {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;

TEST(AccountSite, FromOneSettingsReading) {
  struct Case {
    json value;  // null: no key
    std::optional<std::string> site;  // none: refused
  };
  const std::string builtin(vexo_cloud::ACCOUNT_SITE);
  const std::vector<Case> cases = {
      {"https://h///", "https://h"},
      {"  https://h:8443  ", "https://h:8443"},
      {"   ", builtin},
      {"///", builtin},
      {5, builtin},
      {true, builtin},
      {nullptr, builtin},
      {"https://", std::nullopt},
      {"http://localhost:8080/", "http://localhost:8080"},
      {"http://[::1]", "http://[::1]"},
      {"http://[::1]:9", "http://[::1]:9"},
      {"http://127.0.0.1.x", std::nullopt},
      {"http://localhost.evil", std::nullopt},
      {"HTTP://localhost", std::nullopt},
      {"http://192.168.1.5:8080", std::nullopt},
      {"ftp://h", std::nullopt},
      // Read by every URL parser as user information and the host after "@".
      {"http://127.0.0.1:x@attacker.example", std::nullopt},
      {"http://localhost:@attacker.example", std::nullopt},
      {"http://[::1]:@attacker.example", std::nullopt},
      {"https://user:pw@attacker.example", std::nullopt},
  };
  for (const Case& c : cases) {
    settings::Map reading;
    // A null leaves the map empty, so that row stands for a missing key and not for a stored null.
    if (!c.value.is_null()) reading["accountSite"] = c.value;
    auto site = site_at(reading);
    if (c.site) {
      // The streamed parts are evaluated only when the assertion fails, so error() is read only
      // when there is an error, and *site below only when there is a value.
      ASSERT_TRUE(site) << c.value.dump() << " " << site.error();
      EXPECT_EQ(*site, *c.site) << c.value.dump();
    } else {
      ASSERT_FALSE(site) << c.value.dump() << " gave " << *site;
      EXPECT_EQ(site.error(), NOT_SECURE);
    }
  }
}

// One HTTP exchange on a socket of the test's own: the request's bytes as
// they came, and a canned answer.
class OneShotServer {
 public:
  // The zeroed port lets the kernel pick a free one, which getsockname then reports. The socket
  // listens before the thread starts, so a client that connects before accept() waits in the
  // queue.
  explicit OneShotServer(std::string answer) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_, 1);
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // The answer is captured by copy because the thread outlives the constructor's parameter.
    request_ = std::async(std::launch::async, [this, answer] {
      int c = ::accept(fd_, nullptr, nullptr);
      std::string got;
      char buffer[4096];
      // Reads on until the blank line and then the whole declared body have come. The size test
      // runs only once the blank line is there, which head_and_body relies on.
      while (got.find("\r\n\r\n") == std::string::npos || got.size() < head_and_body(got)) {
        ssize_t n = ::recv(c, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        got.append(buffer, static_cast<std::size_t>(n));
      }
      ::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
      ::close(c);
      return got;
    });
  }
  ~OneShotServer() { ::close(fd_); }
  std::string site() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Waits until the exchange is over. A future gives up its value once, so this can be called only
  // once per server.
  std::string request() { return request_.get(); }

 private:
  // The full size to wait for: the head with its blank line, plus the declared body. The 16 is the
  // length of "Content-Length: ", and a request without that header counts as having no body. A
  // head of 100 bytes that declares 27 gives 127.
  static std::size_t head_and_body(const std::string& got) {
    std::size_t end = got.find("\r\n\r\n") + 4;
    std::size_t at = got.find("Content-Length: ");
    return end + (at == std::string::npos ? 0 : std::stoul(got.substr(at + 16)));
  }
  int fd_;
  int port_;
  std::future<std::string> request_;
};

class Account : public ::testing::Test {
 protected:
  void site(const std::string& address) { ASSERT_TRUE(settings::set_at(file, "accountSite", address)); }
  // Gives the three keys a value first, so that a later check that they are gone or still there
  // proves something.
  void account_keys() {
    for (const char* key : {"accountState", "accountCache", "accountName"})
      ASSERT_TRUE(settings::set_at(file, key, json{{"user", "u"}}));
  }
  settings::Map keys() { return settings::read_at(file); }

  // Has to stay above file, whose initializer uses this folder's path; members are initialized in
  // the order they are declared.
  test_support::TempFolder home;
  fs::path file = home.path() / "settings.json";
  MemorySecretStore store;
};

// The canned body is 14 characters of JSON and a newline, hence its Content-Length of 15. The
// request is compared as raw bytes, so an extra field in the body or an Authorization header would
// fail the test.
TEST_F(Account, TheExchangeSendsTheCodeAndVerifierAloneAndKeepsTheToken) {
  OneShotServer server(
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 15\r\nConnection: close\r\n\r\n"
      "{\"token\":\"t1\"}\n");
  site(server.site());
  ASSERT_TRUE(exchange_at(file, "C", "V", store));
  std::string request = server.request();
  EXPECT_TRUE(request.starts_with("POST /api/token/ HTTP/1.1\r\n")) << request;
  EXPECT_NE(request.find("Content-Type: application/json\r\n"), std::string::npos) << request;
  EXPECT_NE(request.find("User-Agent: Kestrovane/0.1.0\r\n"), std::string::npos) << request;
  EXPECT_EQ(request.find("Authorization"), std::string::npos) << request;
  EXPECT_TRUE(request.ends_with("\r\n\r\n{\"code\":\"C\",\"verifier\":\"V\"}")) << request;
  EXPECT_EQ(store.secret, "t1");
}

// A failed exchange must leave the earlier token in the store. The site's own error text is passed
// on if it is a string, even an empty one; otherwise a fixed sentence is given. A 200 alone is not
// enough: the token must be a non-empty string, and one with a line break is refused, since it
// would end a header line that carried it.
TEST_F(Account, ExchangeAnswersFromTheSite) {
  standin::Cloud cloud;
  site(cloud.site());
  store.secret = "earlier";
  struct Case {
    int status;
    json body;  // a string body is sent as it is
    std::string sentence;
  };
  const std::vector<Case> cases = {
      {400, {{"error", "bad code"}}, "bad code"},
      {400, {{"error", ""}}, ""},
      {400, {{"error", 5}}, "The site would not issue a token."},
      {500, "<html>oops</html>", "The site would not issue a token."},
      {200, {{"token", ""}}, "The site did not send a token."},
      {200, {{"token", "a\r\nX-Evil: 1"}}, "The site did not send a token."},
      {200, {{"other", 1}}, "The site did not send a token."},
  };
  for (const Case& c : cases) {
    cloud.fault({{"path", "^/api/token/$"}, {"kind", "status"}, {"status", c.status}, {"body", c.body}});
    auto exchanged = exchange_at(file, "C", "V", store);
    ASSERT_FALSE(exchanged) << c.body.dump();
    EXPECT_EQ(exchanged.error(), c.sentence) << c.body.dump();
    EXPECT_EQ(store.secret, "earlier");
    cloud.clear_faults();
  }
}

TEST_F(Account, ARefusedSiteSendsNothing) {
  standin::Cloud cloud;
  store.secret = cloud.token();
  for (std::string address : {"http://127.0.0.1:" + std::to_string(cloud.port()) + "@attacker.example",
                              "http://localhost:@127.0.0.1:" + std::to_string(cloud.port())}) {
    site(address);
    EXPECT_EQ(exchange_at(file, "C", "V", store).error(), NOT_SECURE);
    EXPECT_EQ(whoami_at(file, store).error(), NOT_SECURE);
  }
  EXPECT_TRUE(cloud.requests().empty());
}

// No token is an ordinary answer, not an error: status 0 with a null body, given before the site
// address is judged.
TEST_F(Account, WhoAmIWithoutATokenAsksNothing) {
  site("http://192.168.1.5");  // would be refused, but nothing is asked
  auto reply = whoami_at(file, store);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->to_json().dump(), R"({"status":0,"body":null})");
}

// An answer with a failure status is still a reply and not an error, and a body that is not JSON
// becomes null. A 401 from whoami drops the token and the account keys, while the same status from
// destinations leaves them alone.
TEST_F(Account, WhoAmIHandsOnTheAnswerAndA401ForgetsTheAccount) {
  standin::Cloud cloud;
  site(cloud.site());
  store.secret = cloud.token("reader");
  auto reply = whoami_at(file, store);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->status, 200);
  EXPECT_TRUE(reply->body.is_object());

  cloud.fault({{"path", "^/api/whoami/$"}, {"kind", "status"}, {"status", 503}, {"body", "<html>down</html>"}});
  reply = whoami_at(file, store);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->to_json().dump(), R"({"status":503,"body":null})");
  cloud.clear_faults();

  account_keys();
  cloud.fault({{"path", "^/api/destinations/$"}, {"kind", "status"}, {"status", 401}, {"body", {{"detail", "x"}}}});
  reply = destinations_at(file, store);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 401);
  EXPECT_TRUE(store.secret.has_value());  // destinations forget nothing
  EXPECT_TRUE(keys().contains("accountState"));

  cloud.fault({{"path", "^/api/whoami/$"}, {"kind", "status"}, {"status", 401}, {"body", {{"detail", "x"}}}});
  reply = whoami_at(file, store);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->to_json().dump(), R"({"status":401,"body":{"detail":"x"}})");
  EXPECT_FALSE(store.secret.has_value());
  for (const char* key : {"accountToken", "accountState", "accountCache", "accountName"})
    EXPECT_FALSE(keys().contains(key)) << key;
}

TEST_F(Account, AnUnreachableSiteIsNamedByTheServiceHost) {
  standin::Cloud cloud;
  site(cloud.site());
  store.secret = cloud.token();
  cloud.stop();
  EXPECT_EQ(whoami_at(file, store).error(), "Could not reach kestrovane.com.");
}

// The site holds its answer back for 2 seconds and sign-out may wait 500 ms, so a return in under
// 2 seconds shows that it gave up on the reply. The token and keys must be gone by then, yet the
// request must still have reached the site with a valid token.
TEST_F(Account, SignOutWaitsBrieflyThenForgetsWhateverTheSiteDoes) {
  standin::Cloud cloud;
  site(cloud.site());
  const std::string token = cloud.token();
  store.secret = token;
  account_keys();
  cloud.fault({{"path", "^/api/sign-out/$"}, {"kind", "delay"}, {"seconds", 2}});
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(sign_out_at(file, std::chrono::milliseconds(500), store));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  EXPECT_FALSE(store.secret.has_value());
  for (const char* key : {"accountState", "accountCache", "accountName"}) EXPECT_FALSE(keys().contains(key)) << key;
  // The stand-in logs a request once it has answered it, after its delay.
  auto sign_outs = [&] {
    std::vector<json> seen;
    for (const json& request : cloud.requests())
      if (request["path"] == "/api/sign-out/") seen.push_back(request);
    return seen;
  };
  // Looks up to 100 times, 50 ms apart. These 5 seconds leave room for the 2-second delay before
  // the request is logged.
  for (int i = 0; i < 100 && sign_outs().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(sign_outs().size(), 1u);
  EXPECT_EQ(sign_outs()[0]["method"], "POST");
  EXPECT_EQ(sign_outs()[0]["bearer"], "valid");
  // Nobody is signed in any more: nothing is sent.
  ASSERT_TRUE(sign_out_at(file, std::chrono::milliseconds(500), store));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(sign_outs().size(), 1u);
}

// A folder with the temporary file's name keeps that file from being opened for writing. The token
// has already left the store when the first key fails, so a failed call can still have signed the
// user out, with all three keys left behind.
TEST_F(Account, ForgettingStopsAtTheFirstKeyItCannotRemove) {
  store.secret = "t";
  account_keys();
  fs::create_directory(home.path() / "settings.json.part");  // every write now fails
  auto forgot = forget_at(file, store);
  ASSERT_FALSE(forgot);
  EXPECT_FALSE(forgot.error().empty());
  EXPECT_FALSE(store.secret.has_value());
  EXPECT_TRUE(keys().contains("accountState"));
  EXPECT_TRUE(keys().contains("accountCache"));
  EXPECT_TRUE(keys().contains("accountName"));
}

}  // namespace
}  // namespace vexo_signin::account
