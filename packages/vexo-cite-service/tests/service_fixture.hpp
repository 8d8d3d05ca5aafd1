#pragma once
// A service whose opener counts its calls and opens a given library (or
// fails), and requests built the way the reader would give them.
#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "vexo_cite/library.hpp"
#include "vexo_cite_service/service.hpp"

namespace service_fixture {

using namespace vexo_cite_service;

struct CountingService {
  std::shared_ptr<std::atomic<int>> opened = std::make_shared<std::atomic<int>>(0);
  Service service;

  // With no library the opener fails with "no library here".
  explicit CountingService(std::optional<vexo_cite::Library> library = std::nullopt) {
    service = Service::default_library(DEFAULT_PORT);
    service.opener = [opened = opened, library]() -> std::expected<vexo_cite::Library, std::string> {
      ++*opened;
      if (!library) return std::unexpected(std::string("no library here"));
      return *library;
    };
  }
};

inline Request request(std::string method, std::string path, TextMap headers = {{"host", "127.0.0.1:23129"}},
                       std::string body = {}, TextMap query = {}) {
  return Request{std::move(method), std::move(path), std::move(query), std::move(headers), std::move(body)};
}

inline Request post_json(std::string path, std::string body) {
  return request("POST", std::move(path), {{"host", "localhost:23129"}, {"content-type", "application/json"}},
                 std::move(body));
}

}  // namespace service_fixture
