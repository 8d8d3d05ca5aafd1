// Signing in through the browser and the window's settings, through the
// headless driver over real loopback sockets.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "driver.hpp"
#include "live_driver.hpp"

using vexo_cite::Json;

namespace {

// Sends one request line to the port; "refused" when nothing listens there.
std::string visit(int port, const std::string& request) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port goes out in network byte order. The cast narrows to 16 bits, which holds for ports
  // the driver printed.
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return "refused";
  }
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string answer;
  char buffer[1024];
  // This reads until the other side closes, so a server that kept the connection open would hang
  // the test. A receive error gives -1 and ends the loop too, leaving whatever had arrived by
  // then.
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return answer;
}

// at() throws when the line is an "err" answer, so a begin that was refused fails the test here
// instead of yielding a bogus port.
int port_of(const std::string& line) { return Json::parse(line).at("ok").get<int>(); }

}  // namespace

class SignInCommands : public DriverHome {};

TEST_F(SignInCommands, AwaitWithoutBeginIsRefused) {
  EXPECT_EQ(one("await_sign_in"), R"({"err":"the sign-in was not started"})");
}

TEST_F(SignInCommands, ASecondBeginClosesTheFirstPortAndCancelClosesTheSecond) {
  LiveDriver driver(env);
  driver.send(call("begin_sign_in"));
  int first = port_of(driver.answer());
  driver.send(call("begin_sign_in"));
  int second = port_of(driver.answer());
  // A refused connection shows that the second begin had already closed the first listener when it
  // answered.
  EXPECT_EQ(visit(first, "GET /callback?code=x HTTP/1.1\r\n\r\n"), "refused");
  driver.send(call("cancel_sign_in"));
  EXPECT_EQ(driver.answer(), R"({"ok":null})");
  // After a cancel the await gives the same error as one that never had a begin, so no half-ended
  // sign-in is left behind.
  driver.send(call("await_sign_in"));
  EXPECT_EQ(driver.answer(), R"({"err":"the sign-in was not started"})");
  EXPECT_EQ(visit(second, "GET /callback?code=x HTTP/1.1\r\n\r\n"), "refused");
}

TEST_F(SignInCommands, AwaitAnswersTheRedirectAndCancelLeavesAWaitRunning) {
  LiveDriver driver(env);
  driver.send(call("begin_sign_in"));
  int port = port_of(driver.answer());
  // No answer is read here, since the await answers only when the redirect comes. The next answer
  // read belongs to the cancel.
  driver.send(R"({"cmd":"await_sign_in","nowait":true})");
  // Answered only once the wait is accepting: from here on it owns the listener.
  EXPECT_NE(visit(port, "GET /favicon.ico HTTP/1.1\r\n\r\n").find("Sign-in stopped"), std::string::npos);
  // The cancel still answers null, but it must not reach a listener that the running wait has
  // taken over. The next visit being served proves that.
  driver.send(call("cancel_sign_in"));
  EXPECT_EQ(driver.answer(), R"({"ok":null})");
  // The query is form-encoded: "+" stands for a space and "%2F" for a slash, so "a+b%2Fc" must
  // come out as "a b/c".
  std::string page = visit(port, "GET /callback?code=a+b%2Fc&state=xyz HTTP/1.1\r\n\r\n");
  EXPECT_NE(page.find("You are signed in"), std::string::npos) << page;
  EXPECT_EQ(driver.answer(), R"({"ok":{"code":"a b/c","state":"xyz","error":null}})");
}

TEST_F(SignInCommands, TheWindowReadsAndWritesOnlyItsKeys) {
  auto lines = run_lines({
      call("set_setting", {{"key", "accountToken"}, {"value", "t"}}),
      call("get_setting", {{"key", "citeLocalOnly"}}),
      call("set_setting", {{"key", "accountSite"}, {"value", "https://x"}}),
      call("set_setting", {{"key", "ui.a"}, {"value", {{"b", 1}, {"a", "é"}}}}),
      call("get_setting", {{"key", "ui.a"}}),
      call("set_setting", {{"key", "ui.a"}, {"value", nullptr}}),
      call("get_setting", {{"key", "ui.a"}}),
      call("get_setting", {{"key", "titlebar"}}),
  });
  // The token, the site and the local-only list all get this one answer, for reading as well as
  // writing.
  const std::string refused = R"({"err":"That setting is not available to the window."})";
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[0], refused);
  EXPECT_EQ(lines[1], refused);
  EXPECT_EQ(lines[2], refused);
  EXPECT_EQ(lines[3], R"({"ok":null})");
  // The object was written with "b" first and comes back with its keys sorted, and "é" stays as it
  // is instead of becoming an escape.
  EXPECT_EQ(lines[4], R"({"ok":{"a":"é","b":1}})");
  EXPECT_EQ(lines[5], R"({"ok":null})");
  // Writing null makes the key read as null, just as "titlebar" below does, which nothing here has
  // set.
  EXPECT_EQ(lines[6], R"({"ok":null})");
  EXPECT_EQ(lines[7], R"({"ok":null})");
  // A leftover ".part" file would mean that a write of the settings did not finish.
  EXPECT_FALSE(std::filesystem::exists(root / "config" / "org.kestrovane.cite" / "settings.json.part"));
}

class AccountCommands : public DriverHome {};

TEST_F(AccountCommands, ArgumentsAreCheckedBeforeAnythingIsRead) {
  EXPECT_EQ(one("account_exchange", {{"code", "c"}}),
            R"({"err":"invalid args `verifier` for command `account_exchange`: command account_exchange missing required key verifier"})");
  // Here the key is present but a number, so the type check answers. Only the start of the message
  // is compared, which leaves the wording after the colon free.
  EXPECT_TRUE(one("account_exchange", {{"code", 5}, {"verifier", "v"}})
                  .starts_with(R"({"err":"invalid args `code` for command `account_exchange`: )"));
  // Neither call got far enough to create the settings folder.
  EXPECT_FALSE(std::filesystem::exists(root / "config" / "org.kestrovane.cite"));
}

TEST_F(AccountCommands, NobodySignedInAsksNothing) {
  // With this address no session bus can be reached, so the result does not hang on a keyring of
  // the machine running the test.
  env["DBUS_SESSION_BUS_ADDRESS"] = "disabled:";
  auto lines = run_lines({call("account_whoami"), call("account_destinations")});
  EXPECT_EQ(lines, (std::vector<std::string>{R"({"ok":{"status":0,"body":null}})", R"({"ok":{"status":0,"body":null}})"}));
}
