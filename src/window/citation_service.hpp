#pragma once
// The citation service for word processors, as start-up and service mode call
// it. Until the service itself is built into the program, starting it always
// fails with its bind error, so a window runs without one and service mode
// keeps trying. This file goes when the service's own package is linked.
#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vexo_cite_service {

inline constexpr std::uint16_t DEFAULT_PORT = 23129;

struct Service {
  std::vector<std::string> origins;
  std::uint16_t port = DEFAULT_PORT;

  static Service default_library(std::uint16_t port, std::vector<std::string> extra = {}) {
    return Service{std::move(extra), port};
  }
};

// "cannot listen on 127.0.0.1:{port}: {error}"; the service is dropped.
inline std::expected<std::uint16_t, std::string> start(std::uint16_t port, Service service) {
  Service dropped = std::move(service);
  (void)dropped;
  return std::unexpected("cannot listen on 127.0.0.1:" + std::to_string(port) +
                         ": the citation service is not part of this build");
}

}  // namespace vexo_cite_service

namespace scrivela::connection {

// Service mode: tries to start the service every 2 seconds until it starts,
// then sleeps for ever while it serves.
[[noreturn]] inline void run_service() {
  using vexo_cite_service::DEFAULT_PORT;
  while (!vexo_cite_service::start(DEFAULT_PORT, vexo_cite_service::Service::default_library(DEFAULT_PORT)))
    std::this_thread::sleep_for(std::chrono::seconds(2));
  for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
}

}  // namespace scrivela::connection
