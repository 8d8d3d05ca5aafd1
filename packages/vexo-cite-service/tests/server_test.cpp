// The listener and connection threads over real sockets on 127.0.0.1.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <thread>
#include <vector>

#include "http_client.hpp"
#include "service_fixture.hpp"
#include "vexo_cite_service/server.hpp"

namespace {

using namespace vexo_cite_service;
using namespace http_client;
using service_fixture::CountingService;
using namespace std::chrono_literals;

std::uint16_t started() {
  auto port = start(0, CountingService().service);
  EXPECT_TRUE(port) << port.error();
  return port.value_or(0);
}

int thread_count() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("Threads:")) return std::stoi(line.substr(8));
  return -1;
}

const std::string NOT_FOUND = "HTTP/1.1 404 Not Found\r\n";

TEST(Server, AnswersManyClientsAtOnce) {
  const std::uint16_t port = started();
  std::vector<std::future<std::string>> answers;
  for (int i = 0; i < 50; ++i)
    answers.push_back(std::async(std::launch::async, [port] { return ask(port, get("/nope")); }));
  for (auto& answer : answers) EXPECT_TRUE(answer.get().starts_with(NOT_FOUND));
}

TEST(Server, ClosesASilentClientWithoutAByte) {
  const std::uint16_t port = started();
  const int fd = connect_to(port);
  ASSERT_GE(fd, 0);
  const auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(receive_all(fd), "");
  // Closed by the read time-out, not at once.
  EXPECT_GE(std::chrono::steady_clock::now() - began, 9s);
  ::close(fd);
}

TEST(Server, ConnectionThreadsEnd) {
  const std::uint16_t port = started();
  const int before = thread_count();  // the listener is already running
  std::vector<std::future<std::string>> burst;
  for (int i = 0; i < 40; ++i)
    burst.push_back(std::async(std::launch::async, [port] { return ask(port, get("/nope")); }));
  for (auto& answer : burst) EXPECT_TRUE(answer.get().starts_with(NOT_FOUND));
  int now = thread_count();
  for (int wait = 0; wait < 200 && now > before; ++wait) {
    std::this_thread::sleep_for(50ms);
    now = thread_count();
  }
  EXPECT_EQ(now, before);
}

// Sends one byte to each connection every 200 ms until stopped: clients
// whose every read is quick but whose requests never end.
class Tricklers {
 public:
  Tricklers(std::uint16_t port, int count) {
    for (int i = 0; i < count; ++i) fds_.push_back(connect_to(port));
    thread_ = std::thread([this] {
      while (!done_) {
        for (int fd : fds_) (void)::send(fd, "X", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        std::this_thread::sleep_for(200ms);
      }
    });
  }
  ~Tricklers() {
    done_ = true;
    thread_.join();
    for (int fd : fds_) ::close(fd);
  }
  const std::vector<int>& fds() const { return fds_; }

 private:
  std::vector<int> fds_;
  std::atomic<bool> done_ = false;
  std::thread thread_;
};

// Whether the server closed this connection: readable, and nothing to read.
bool closed_by_server(int fd) {
  char byte;
  return ::recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
}

TEST(Server, SixtyFifthClientTakesTheThreadOfOneSilentForItsGrace) {
  const std::uint16_t port = started();
  std::vector<int> silent;
  for (int i = 0; i < MAX_CONNECTIONS; ++i) {
    silent.push_back(connect_to(port));
    ASSERT_GE(silent.back(), 0);
  }
  for (int wait = 0; wait < 200 && thread_count() < MAX_CONNECTIONS + 2; ++wait) std::this_thread::sleep_for(50ms);
  // All 64 threads are busy; the one that has waited longest for its
  // request gives its thread up, closed without a byte.
  const int waiting = connect_to(port);
  ASSERT_GE(waiting, 0);
  ASSERT_TRUE(send_all(waiting, get("/nope")));
  EXPECT_TRUE(receive_all(waiting).starts_with(NOT_FOUND));
  ::close(waiting);
  int closed = 0;
  for (int fd : silent) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, 0) == 1 && closed_by_server(fd)) ++closed;
  }
  EXPECT_EQ(closed, 1);
  for (int fd : silent) ::close(fd);
}

TEST(Server, ATricklingClientIsClosedAtItsRequestDeadline) {
  const std::uint16_t port = started();
  Tricklers one(port, 1);
  const int fd = one.fds().front();
  pollfd ready{fd, POLLIN, 0};
  // Every read is quick; only the deadline of the whole request ends it.
  ASSERT_EQ(::poll(&ready, 1, 30'000), 1) << "still open after 30 s";
  EXPECT_TRUE(closed_by_server(fd));
}

TEST(Server, TricklingClientsCannotKeepTheServiceShut) {
  const std::uint16_t port = started();
  Tricklers many(port, MAX_CONNECTIONS + 6);
  for (int wait = 0; wait < 200 && thread_count() < MAX_CONNECTIONS + 3; ++wait) std::this_thread::sleep_for(50ms);
  // Answered well before any trickler reaches its deadline, and so before
  // the Writer extension's 10-second wait runs out.
  const int fd = connect_to(port);
  ASSERT_GE(fd, 0);
  timeval limit{6, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ASSERT_TRUE(send_all(fd, get("/nope")));
  EXPECT_TRUE(receive_all(fd).starts_with(NOT_FOUND));
  ::close(fd);
}

// Resident memory of this process, in bytes.
std::size_t resident() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmRSS:")) return std::stoull(line.substr(6)) * 1024;
  return 0;
}

TEST(Server, MemoryGoesBackAfterABurstOfLargestBodies) {
  const std::uint16_t port = started();
  const std::string request = "POST /nope HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                              std::to_string(MAX_BODY) + "\r\n\r\n" + std::string(MAX_BODY, 'b');
  EXPECT_TRUE(ask(port, get("/nope")).starts_with(NOT_FOUND));
  return_freed_memory();
  const std::size_t idle = resident();
  // A quarter of the slots at once already holds 256 MiB of bodies, far past
  // the bound below, while every body still arrives by its deadline on a
  // loaded machine.
  std::vector<std::future<std::string>> answers;
  for (int i = 0; i < MAX_CONNECTIONS / 4; ++i)
    answers.push_back(std::async(std::launch::async, [port, &request] { return ask(port, request); }));
  for (auto& answer : answers) {
    const std::string got = answer.get();
    EXPECT_TRUE(got.starts_with("HTTP/1.1 415 ")) << got.substr(0, 80);  // a body that is not JSON
  }
  answers.clear();
  // The connection threads end just after their answers.
  std::size_t after = resident();
  for (int wait = 0; wait < 100 && after > idle + (100u << 20); ++wait) {
    std::this_thread::sleep_for(50ms);
    after = resident();
  }
  EXPECT_LE(after, idle + (100u << 20)) << "idle " << (idle >> 20) << " MiB, after " << (after >> 20) << " MiB";
}

TEST(Server, StartFailsOnAHeldPortAndRetriesUntilFree) {
  // Hold a port the way another process would.
  const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  socklen_t length = sizeof address;
  ::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length);
  const std::uint16_t port = ntohs(address.sin_port);

  const auto refused = start(port, CountingService().service);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "cannot listen on 127.0.0.1:" + std::to_string(port) + ": Address already in use");

  auto tries = std::make_shared<std::atomic<int>>(0);
  auto taken = std::async(std::launch::async, [port, tries] {
    return start_when_free(port, [tries] {
      ++*tries;
      return CountingService().service;
    });
  });
  while (*tries < 2) std::this_thread::sleep_for(10ms);  // it has failed and slept at least once
  ::close(holder);
  EXPECT_EQ(taken.get(), port);
  EXPECT_TRUE(ask(port, get("/nope")).starts_with(NOT_FOUND));
}

// Runs a shell command line and answers what it printed.
std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
  ::pclose(pipe);
  return out;
}

TEST(Server, AnswersOnlyThisUsersProcesses) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a client under another uid (setpriv)";
  if (run("command -v setpriv").empty()) GTEST_SKIP() << "setpriv is missing";
  const std::uint16_t port = started();
  // bash's /dev/tcp: connect, send one request, count the bytes that come
  // back. A refused client may find the connection closed before it writes:
  // SIGPIPE is ignored so that it still reports its count.
  const std::string client = "bash -c 'trap \"\" PIPE; exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(port) +
                             "; printf \"GET /nope HTTP/1.1\\r\\nHost: localhost\\r\\n\\r\\n\" >&3; cat <&3 | wc -c' 2>&1";
  const std::string own = run(client);
  EXPECT_GT(std::atoi(own.c_str()), 0) << own;
  // The refused client may also see a reset (its request was never read);
  // the count of bytes it received is the last line.
  const std::string other = run("setpriv --reuid=65534 --regid=65534 --clear-groups " + client);
  EXPECT_TRUE(other.ends_with("\n0\n") || other == "0\n") << other;
}

TEST(WarmUp, RunsOnceWhenDueAndOnlyWhenArmed) {
  warm_up_due();  // none armed: nothing to run
  int runs = 0;
  arm_warm_up([&runs] { ++runs; });
  EXPECT_EQ(runs, 0);
  warm_up_due();
  warm_up_due();
  EXPECT_EQ(runs, 1);
}

TEST(WarmUp, ARenderOrAnAnsweredWorksRequestMakesItDue) {
  // A failing opener: the render asks for the warm-up before it reads its
  // body; the works request only once it has answered.
  struct Case {
    const char* name;
    Request request;
    int runs;
  };
  const std::vector<Case> cases = {
      {"render", service_fixture::post_json("/v1/render", R"({"groups": [], "style": "apa"})"), 1},
      {"works without a library", service_fixture::request("GET", "/v1/works"), 0},
      {"status", service_fixture::request("GET", "/v1/status"), 0},
  };
  for (const Case& c : cases) {
    int runs = 0;
    arm_warm_up([&runs] { ++runs; });
    (void)CountingService().service.handle(c.request);
    EXPECT_EQ(runs, c.runs) << c.name;
  }
  arm_warm_up(nullptr);
}

}  // namespace
