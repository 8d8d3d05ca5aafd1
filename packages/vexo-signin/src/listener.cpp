/*
 * Receives the browser's redirect on a loopback socket. open_listener must come first, since it
 * yields the port the redirect has to name; wait_for_callback then takes the socket over and polls
 * it until the deadline. Each accepted connection goes through read_line, parse_request_line and
 * respond, one after the other on the calling thread. A request with neither a code nor an error
 * is answered and the wait goes on, while a read failure ends it.
 */
#include "vexo_signin/listener.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "vexo_cite/unicode.hpp"

namespace vexo_signin {
namespace {

constexpr std::size_t MAX_LINE = 8192;
// The listener does not block, so this sleep sets the pace of the accept loop: a redirect or the
// deadline is noticed up to about 120 ms late.
constexpr auto ACCEPT_POLL = std::chrono::milliseconds(120);
// Applies to each recv on a connection, not to the request line as a whole.
constexpr int READ_TIMEOUT_S = 5;

std::string system_text(int err) { return std::strerror(err); }

// Both texts go into the HTML unescaped, the headline twice, so they must be fixed text like the
// literals respond passes, never anything from the request.
std::string page(std::string_view headline, std::string_view sentence) {
  std::string body = "<!doctype html><html><head><meta charset=\"utf-8\"><title>";
  body += headline;
  body +=
      "</title><style>body{font-family:system-ui,sans-serif;display:flex;align-items:center;justify-content:center;"
      "height:100vh;margin:0;background:#f6f7f9;color:#16181d}div{text-align:center}h1{font-size:20px;margin:0 0 "
      "8px}p{color:#6b7488;margin:0}</style></head><body><div><h1>";
  body += headline;
  body += "</h1><p>";
  body += sentence;
  body += "</p></div></body></html>";
  return body;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Undoes form encoding: "a%2Fb+c" becomes "a/b c". A percent sign without two hex digits after it
// stays as it is, so "100%" is unchanged. Bytes are collected first and read as UTF-8 only at the
// end, because one character may span several escapes, as "%C3%A9" does.
std::string decode(std::string_view value) {
  std::string bytes;
  for (std::size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    if (c == '+') {
      bytes += ' ';
    } else if (c == '%' && i + 2 < value.size() && hex_digit(value[i + 1]) >= 0 && hex_digit(value[i + 2]) >= 0) {
      bytes += static_cast<char>(hex_digit(value[i + 1]) * 16 + hex_digit(value[i + 2]));
      i += 2;
    } else {
      bytes += c;
    }
  }
  return vexo_cite::unicode::lossy_utf8(bytes);
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// Reads up to and including the first line feed, at most MAX_LINE bytes.
std::expected<std::string, std::string> read_line(int fd) {
  std::string line;
  char buffer[MAX_LINE];
  while (line.size() < MAX_LINE) {
    // Peeking leaves the bytes in the socket, so the second recv can take just those up to the
    // line feed and nothing of the headers.
    ssize_t n = ::recv(fd, buffer, MAX_LINE - line.size(), MSG_PEEK);
    // An expired receive timeout also arrives here, as EAGAIN, and is returned as an error rather
    // than tried again.
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(system_text(errno));
    }
    // The peer closed its side; what came so far is returned as the line, possibly empty.
    if (n == 0) break;
    const char* feed = static_cast<const char*>(std::memchr(buffer, '\n', static_cast<std::size_t>(n)));
    // The feed itself is included: in "GET / HTTP/1.1\r\n" it sits at index 15, so 16 bytes are
    // taken. Without a feed the whole peeked chunk is consumed and the loop goes on.
    std::size_t take = feed ? static_cast<std::size_t>(feed - buffer) + 1 : static_cast<std::size_t>(n);
    ssize_t got = ::recv(fd, buffer, take, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(system_text(errno));
    }
    line.append(buffer, static_cast<std::size_t>(got));
    if (feed) break;
  }
  if (!vexo_cite::unicode::is_utf8(line)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return line;
}

}  // namespace

nlohmann::ordered_json Callback::to_json() const {
  auto text = [](const std::optional<std::string>& v) { return v ? nlohmann::ordered_json(*v) : nullptr; };
  nlohmann::ordered_json out;
  out["code"] = text(code);
  out["state"] = text(state);
  out["error"] = text(error);
  return out;
}

Listener& Listener::operator=(Listener&& other) noexcept {
  // The check keeps a self-move from closing the very socket it should keep. Otherwise the old
  // descriptor is closed before the new one is taken, so none leaks.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

Listener::~Listener() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<Listening, std::string> open_listener() {
  Listener listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (listener.fd() < 0) return std::unexpected("Could not listen: " + system_text(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // Bound to loopback, the port can be reached from this machine only.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (::bind(listener.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener.fd(), 128) != 0)
    return std::unexpected("Could not listen: " + system_text(errno));
  // Port 0 let the system choose, so the actual number has to be read back into address.
  socklen_t length = sizeof address;
  if (::getsockname(listener.fd(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return std::unexpected("Could not read the port: " + system_text(errno));
  // Without O_NONBLOCK, accept4 would block while no browser connects and wait_for_callback could
  // not notice its deadline.
  int flags = ::fcntl(listener.fd(), F_GETFL);
  if (flags < 0 || ::fcntl(listener.fd(), F_SETFL, flags | O_NONBLOCK) != 0)
    return std::unexpected("Could not set the listener: " + system_text(errno));
  return Listening{std::move(listener), ntohs(address.sin_port)};
}

// For "GET /callback?code=a%20b&state=x HTTP/1.1" the target is the second piece, the query is
// "code=a%20b&state=x", and the result has code "a b", state "x" and no error. Anything malformed
// gives an empty Callback, not a failure.
Callback parse_request_line(std::string_view line) {
  Callback result;
  // The second piece between white space is the request target.
  std::size_t pos = 0;
  auto next_piece = [&]() -> std::optional<std::string_view> {
    while (pos < line.size() && is_space(line[pos])) ++pos;
    if (pos >= line.size()) return std::nullopt;
    std::size_t start = pos;
    while (pos < line.size() && !is_space(line[pos])) ++pos;
    return line.substr(start, pos - start);
  };
  if (!next_piece()) return result;
  std::optional<std::string_view> target = next_piece();
  if (!target) return result;
  std::size_t question = target->find('?');
  if (question == std::string_view::npos) return result;
  std::string_view query = target->substr(question + 1);
  while (true) {
    std::size_t amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    std::size_t equals = piece.find('=');
    // A piece without "=" is skipped, while "code=" gives a code that is present but empty. Names
    // are compared undecoded, and a repeated name keeps its last value.
    if (equals != std::string_view::npos) {
      std::string_view name = piece.substr(0, equals);
      std::string value = decode(piece.substr(equals + 1));
      if (name == "code") result.code = std::move(value);
      else if (name == "state") result.state = std::move(value);
      else if (name == "error") result.error = std::move(value);
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return result;
}

void respond(int connection, bool signed_in) {
  std::string body = signed_in ? page("You are signed in", "You can close this tab and go back to where you started.")
                               : page("Sign-in stopped", "Nothing was shared. You can close this tab.");
  std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                       std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  std::string_view rest = answer;
  while (!rest.empty()) {
    // MSG_NOSIGNAL turns a browser that has already gone into an error return; otherwise SIGPIPE
    // would by default end the process. A short send continues with the rest.
    ssize_t n = ::send(connection, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // a failed answer changes nothing
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  ::close(connection);
}

// Owns the listener by value, so every return closes the port. The steady clock keeps changes of
// the system time from moving the deadline, which is tested only between connections.
std::expected<Callback, std::string> wait_for_callback(Listener listener, std::chrono::milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (std::chrono::steady_clock::now() < end) {
    int connection = ::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
        std::this_thread::sleep_for(ACCEPT_POLL);
        continue;
      }
      return std::unexpected("Could not accept: " + system_text(errno));
    }
    int flags = ::fcntl(connection, F_GETFL);
    // The reads in read_line rely on a blocking socket, bounded by the receive timeout set next.
    if (flags >= 0) (void)::fcntl(connection, F_SETFL, flags & ~O_NONBLOCK);
    timeval timeout{READ_TIMEOUT_S, 0};
    (void)::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    auto line = read_line(connection);
    if (!line) {
      ::close(connection);
      return std::unexpected("Could not read the request: " + line.error());
    }
    Callback callback = parse_request_line(*line);
    // A browser may ask for other things, such as an icon, before or beside the redirect; such a
    // request must not use up the wait.
    if (!callback.code && !callback.error) {
      respond(connection, false);
      continue;
    }
    respond(connection, callback.code.has_value());
    return callback;
  }
  return std::unexpected(std::string("Sign-in timed out. Nothing was changed."));
}

}  // namespace vexo_signin
