#pragma once
// The loopback half of signing in through the browser: a listener on
// 127.0.0.1 at a port the system picks, waiting for the one redirect that
// carries the account site's answer. Only the request's first line is read.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

namespace vexo_signin {

// The browser's redirect: {"code","state","error"}, each text or absent.
struct Callback {
  std::optional<std::string> code;
  std::optional<std::string> state;
  std::optional<std::string> error;

  bool operator==(const Callback&) const = default;
  nlohmann::ordered_json to_json() const;
};

// A listening socket; closed when dropped.
class Listener {
 public:
  explicit Listener(int fd = -1) : fd_(fd) {}
  Listener(Listener&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Listener& operator=(Listener&& other) noexcept;
  ~Listener();
  int fd() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

struct Listening {
  Listener listener;
  std::uint16_t port = 0;
};

inline constexpr std::chrono::seconds SIGN_IN_DEADLINE{300};

std::expected<Listening, std::string> open_listener();
// Serves connections one at a time until a request carries a code or an
// error, a failure, or the deadline; closes the listener before it returns.
std::expected<Callback, std::string> wait_for_callback(Listener listener,
                                                       std::chrono::milliseconds deadline = SIGN_IN_DEADLINE);
// The query values of a request line ("GET /callback?code=..&state=.. HTTP/1.1").
Callback parse_request_line(std::string_view line);
// Writes the signed-in or the stopped page and closes the connection.
void respond(int connection, bool signed_in);

}  // namespace vexo_signin
