// The window and a service-mode process side by side: whichever holds port
// 23129 answers; a window tries once at start-up, service mode until it can.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "harness.hpp"
#include "service_probe.hpp"

namespace scrivela::harness {
namespace {

using namespace service_probe;

// Both tests start real processes that compete for one fixed port, then stop the holder and watch
// whether the other takes over. The port must be free beforehand, or a foreign listener would
// decide the outcome.
class WindowAndService : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(port_free(env_)) << "port 23129 stays taken:\n" << who_listens(env_);
  }

  std::unique_ptr<Process> start(const std::vector<std::string>& arguments, const std::string& log) {
    std::vector<std::string> argv{SCRIVELA_PROGRAM};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return std::make_unique<Process>(argv, env_, desktop_.logs().path() / log);
  }

  bool serving(Process& process, Clock::duration limit) {
    // Holding the port is not enough: a request must also be answered. Checking the holder's pid
    // rules out an answer from the other process.
    return wait_until([&] { return held_by(process.pid(), env_) && curl("/v1/styles", env_).has_value(); }, limit);
  }

  Desktop desktop_;
  // Initialised from desktop_, so it must stay declared after it.
  Environment env_ = desktop_.env();
};

TEST_F(WindowAndService, AServiceModeProcessTakesThePortOverWhenTheWindowCloses) {
  auto window = start({}, "window");
  ASSERT_EQ(desktop_.windows_of(window->pid(), seconds(90)).size(), 1u) << window->errors();
  ASSERT_TRUE(serving(*window, seconds(30))) << who_listens(env_) << window->errors();
  const auto status = curl("/v1/status", env_);
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->starts_with("HTTP/1.1 200 OK\r\n")) << *status;

  auto service = start({"--service"}, "service");
  // This wait is meant to run out: it would end early only if the service process quit or the
  // window lost the port.
  EXPECT_FALSE(wait_until([&] { return !service->running() || !held_by(window->pid(), env_); }, seconds(5)));
  EXPECT_TRUE(service->running()) << service->errors();

  window->stop();
  // Three seconds is the longest the waiting process may take to notice the freed port and answer
  // on it.
  EXPECT_TRUE(serving(*service, seconds(3))) << who_listens(env_) << service->errors();
}

TEST_F(WindowAndService, AWindowBesideAServiceModeProcessRunsWithoutAServiceOfItsOwn) {
  auto service = start({"--service"}, "service");
  // The service process must be serving before the window starts, since the window's single
  // attempt has to find the port taken.
  ASSERT_TRUE(serving(*service, seconds(60))) << who_listens(env_) << service->errors();
  auto window = start({}, "window");
  ASSERT_EQ(desktop_.windows_of(window->pid(), seconds(90)).size(), 1u) << window->errors();
  EXPECT_TRUE(held_by(service->pid(), env_)) << who_listens(env_);

  // The window never tries again: it does not take the freed port.
  service->stop();
  EXPECT_FALSE(wait_until([&] { return listens(window->pid(), env_); }, seconds(5))) << who_listens(env_);
  EXPECT_TRUE(window->running()) << window->errors();
}

}  // namespace
}  // namespace scrivela::harness
