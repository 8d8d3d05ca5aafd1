// "scrivela --service": the citation service alone, on 127.0.0.1:23129,
// taking the port over from another process when that one ends.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "harness.hpp"
#include "service_probe.hpp"

namespace scrivela::harness {
namespace {

using namespace service_probe;

class ServiceMode : public ::testing::Test {
 protected:
  void SetUp() override {
    home_.apply(env_);
    ASSERT_TRUE(port_free(env_)) << "port 23129 stays taken:\n" << who_listens(env_);
  }

  std::unique_ptr<Process> start_service(const std::string& log) {
    return std::make_unique<Process>(std::vector<std::string>{SCRIVELA_PROGRAM, "--service"}, env_,
                                     logs_.path() / log);
  }

  // Waits until the process holds the port and answers on it.
  ::testing::AssertionResult serving(Process& process, Clock::duration limit) {
    if (!wait_until([&] { return held_by(process.pid(), env_) && curl("/v1/styles", env_).has_value(); }, limit))
      return ::testing::AssertionFailure() << "not serving; listening: " << who_listens(env_)
                                           << process.errors();
    return ::testing::AssertionSuccess();
  }

  TempFolder logs_{"scrivela-service"};
  Home home_;
  Environment env_;
};

TEST_F(ServiceMode, AnswersAPlainHttpClientOnTheFixedPort) {
  auto service = start_service("service");
  ASSERT_TRUE(serving(*service, seconds(60)));

  const auto styles = curl("/v1/styles", env_);
  ASSERT_TRUE(styles);
  const std::string body = body_of(*styles);
  EXPECT_EQ(*styles, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                         "\r\nConnection: close\r\nContent-Type: application/json; charset=utf-8\r\n\r\n" + body);
  const Json parsed = Json::parse(body);
  EXPECT_EQ(parsed.dump(), body) << "not compact";
  ASSERT_EQ(parsed["styles"].size(), 30u);
  EXPECT_EQ(parsed["styles"][0].dump(), R"({"id":"apa","name":"APA 7th edition","note":false})");

  // A fresh data folder: the first request makes the default library.
  const auto status = curl("/v1/status", env_);
  ASSERT_TRUE(status);
  std::ifstream marker(home_.path() / "data" / "Default.scvl" / "library.json");
  const Json library = Json::parse(std::string{std::istreambuf_iterator<char>(marker), {}});
  const std::string id = library["id"].get<std::string>();
  EXPECT_EQ(id.size(), 26u);
  EXPECT_EQ(body_of(*status), R"({"api":1,"library":{"id":")" + id + R"(","works":0},"name":"Scrivela","service":"0.1.0"})");
  EXPECT_TRUE(status->starts_with("HTTP/1.1 200 OK\r\n")) << *status;
}

TEST_F(ServiceMode, ASecondProcessWaitsForThePortAndTakesItOver) {
  auto first = start_service("first");
  ASSERT_TRUE(serving(*first, seconds(60)));
  auto second = start_service("second");
  // Two of its tries at least (one every 2 s): it keeps running without the port.
  EXPECT_FALSE(wait_until([&] { return !second->running() || !held_by(first->pid(), env_); }, seconds(5)));
  EXPECT_TRUE(second->running()) << second->errors();
  EXPECT_EQ(listeners(env_).size(), 1u) << who_listens(env_);

  // It tries every 2 s, so it serves soon after; the wait is a bound for a
  // loaded machine, not a measure of how soon.
  first->stop();
  EXPECT_TRUE(serving(*second, seconds(15)));
  EXPECT_EQ(listeners(env_).size(), 1u) << who_listens(env_);
}

}  // namespace
}  // namespace scrivela::harness
