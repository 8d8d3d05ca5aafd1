/*
 * Checks the short-lived local server that catches the browser's return from sign-in, from parsing
 * the request line to the pages it answers with. The waiting tests run wait_for_callback on
 * another thread and play the browser over loopback sockets, and a future brings back the callback
 * or the error. A request with neither code nor error gets a page and the wait goes on; a code, an
 * error, a silent connection or the deadline ends it.
 */
#include "vexo_signin/listener.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <vector>

namespace vexo_signin {
namespace {

// The method and path do not matter, only the query. "+" becomes a space and "%2F" a slash, while
// a broken escape such as "%zz" stays as written. Bytes that are not UTF-8 become U+FFFD, so
// "%e2%82%ac%FF" gives the euro sign and one replacement character. The last duplicate wins, names
// are case-sensitive, and "code=" is an empty code while a bare "code" is none.
TEST(SignInRequestLine, Parses) {
  struct Case {
    std::string line;
    Callback expected;
  };
  const std::vector<Case> cases = {
      {"GET /callback?code=abc&state=xyz HTTP/1.1\r\n", {"abc", "xyz", std::nullopt}},
      {"GET /callback?error=denied&state=s HTTP/1.1\r\n", {std::nullopt, "s", "denied"}},
      {"GET /c?code=a+b%2Fc HTTP/1.1\r\n", {"a b/c", std::nullopt, std::nullopt}},
      {"GET /c?code=%zz HTTP/1.1\r\n", {"%zz", std::nullopt, std::nullopt}},
      {"GET /c?code=x%4 HTTP/1.1\r\n", {"x%4", std::nullopt, std::nullopt}},
      {"GET /c?code=%e2%82%ac%FF HTTP/1.1\r\n", {"€\xef\xbf\xbd", std::nullopt, std::nullopt}},
      {"GET /c?code=1&code=2 HTTP/1.1\r\n", {"2", std::nullopt, std::nullopt}},
      {"GET /c?Code=1&code HTTP/1.1\r\n", {}},
      {"GET /c?code= HTTP/1.1\r\n", {"", std::nullopt, std::nullopt}},
      {"POST /anything?code=x HTTP/1.1\r\n", {"x", std::nullopt, std::nullopt}},
      {"GET\r\n", {}},
      {"GET /callback HTTP/1.1\r\n", {}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_request_line(c.line), c.expected) << c.line;
}

TEST(SignInCallback, JsonKeepsItsOrder) {
  EXPECT_EQ((Callback{"a b/c", "xyz", std::nullopt}.to_json().dump()), R"({"code":"a b/c","state":"xyz","error":null})");
}

// A browser tab: connects, sends the bytes, reads the answer to the end.
std::string visit(std::uint16_t port, const std::string& request, bool send_nothing = false) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    // Tests take this word as proof that the listener has closed its port.
    return "refused";
  }
  if (send_nothing) {
    ::close(fd);
    return "";
  }
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  // The server closes the connection after answering, so reading until recv returns 0 collects the
  // whole answer.
  std::string answer;
  char buffer[4096];
  ssize_t n;
  while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) answer.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return answer;
}

std::string body_of(const std::string& answer) { return answer.substr(answer.find("\r\n\r\n") + 4); }

class SignInWait : public ::testing::Test {
 protected:
  void start(std::chrono::milliseconds deadline = std::chrono::seconds(30)) {
    auto listening = open_listener();
    ASSERT_TRUE(listening) << listening.error();
    port = listening->port;
    // The port is known before the thread starts, so a test can visit it as soon as start()
    // returns. The task owns the listener from here and must be mutable to move it on.
    result = std::async(std::launch::async, [l = std::move(listening->listener), deadline]() mutable {
      return wait_for_callback(std::move(l), deadline);
    });
  }
  std::uint16_t port = 0;
  std::future<std::expected<Callback, std::string>> result;
};

// The two lengths are compared with the header and with the bytes received, so a change to either
// page's text needs new numbers here.
TEST_F(SignInWait, OtherRequestsGetTheStoppedPageAndACodeEndsIt) {
  start();
  std::string stopped = visit(port, "GET /favicon.ico HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_TRUE(stopped.starts_with("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
                                  "Content-Length: 434\r\nConnection: close\r\n\r\n"))
      << stopped;
  EXPECT_EQ(body_of(stopped).size(), 434u);
  EXPECT_NE(stopped.find("Sign-in stopped"), std::string::npos);
  EXPECT_EQ(visit(port, "", /*send_nothing=*/true), "");  // closed at once: unnoticed
  std::string signed_in = visit(port, "GET /callback?code=abc&state=xyz HTTP/1.1\r\n\r\n");
  EXPECT_NE(signed_in.find("Content-Length: 451\r\n"), std::string::npos);
  EXPECT_EQ(body_of(signed_in).size(), 451u);
  auto callback = result.get();
  ASSERT_TRUE(callback) << callback.error();
  EXPECT_EQ(*callback, (Callback{"abc", "xyz", std::nullopt}));
  EXPECT_EQ(visit(port, "GET / HTTP/1.1\r\n\r\n"), "refused");
}

TEST_F(SignInWait, AnErrorEndsItWithNoCode) {
  start();
  std::string answer = visit(port, "GET /callback?error=denied&state=s HTTP/1.1\r\n\r\n");
  EXPECT_NE(answer.find("Sign-in stopped"), std::string::npos);
  auto callback = result.get();
  ASSERT_TRUE(callback);
  EXPECT_EQ(*callback, (Callback{std::nullopt, "s", "denied"}));
}

// The 9000 padding bytes alone exceed 8192, so whatever follows them lies past the limit. The
// first request therefore shows a state but no code, and the wait goes on; the second shows its
// code, and its late error is not seen.
TEST_F(SignInWait, ALongLineIsReadToItsFirst8192Bytes) {
  start();
  const std::string padding(9000, 'x');
  // What lies beyond the first 8192 bytes is never read: this code is not seen.
  visit(port, "GET /callback?state=s&pad=" + padding + "&code=late HTTP/1.1\r\n\r\n");
  visit(port, "GET /callback?code=abc&pad=" + padding + "&error=late HTTP/1.1\r\n\r\n");
  auto callback = result.get();
  ASSERT_TRUE(callback) << callback.error();
  EXPECT_EQ(*callback, (Callback{"abc", std::nullopt, std::nullopt}));
}

// The deadline is 30 seconds here, so the read error comes from the limit on one silent
// connection. The socket stays open until the result is in, because one closed at once goes
// unnoticed and would not end the wait.
TEST_F(SignInWait, ASilentConnectionEndsItAfterFiveSeconds) {
  start();
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  auto callback = result.get();
  ::close(fd);
  ASSERT_FALSE(callback);
  EXPECT_TRUE(callback.error().starts_with("Could not read the request: ")) << callback.error();
}

// The port must be closed by the time the result is ready, so a code that comes late finds nobody
// listening.
TEST_F(SignInWait, TheDeadlineEndsItAndClosesThePort) {
  start(std::chrono::seconds(1));
  auto callback = result.get();
  ASSERT_FALSE(callback);
  EXPECT_EQ(callback.error(), "Sign-in timed out. Nothing was changed.");
  EXPECT_EQ(visit(port, "GET /callback?code=x HTTP/1.1\r\n\r\n"), "refused");
}

}  // namespace
}  // namespace vexo_signin
