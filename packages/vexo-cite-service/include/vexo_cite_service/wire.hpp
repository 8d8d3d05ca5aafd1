#pragma once
// The service's HTTP framing: one request per connection, a body only when
// its length is announced, and an answer that always closes the connection.
// No keep-alive, chunked coding, interim answers or compression.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vexo_cite/json.hpp"

namespace vexo_cite_service {

using Json = vexo_cite::Json;
using TextMap = std::map<std::string, std::string, std::less<>>;
// The moment by which a whole request must have arrived, or a whole answer
// have been taken: a client that sends or takes one byte at a time cannot
// hold a connection for longer.
using Deadline = std::chrono::steady_clock::time_point;
inline constexpr Deadline NO_DEADLINE = Deadline::max();

inline constexpr std::size_t READ_BUFFER = 8192;
// Header names held before a further header line is refused.
inline constexpr std::size_t MAX_HEADER_NAMES = 100;
inline constexpr std::uint64_t MAX_BODY = 16777216;
// A request or header line longer than this fails with "line too long":
// without a bound one connection could grow memory for as long as it sends.
inline constexpr std::size_t MAX_LINE = 65536;
// Header lines of any kind (lines without ":" and repeated names included),
// and the bytes of the request line and all header lines together: past
// either, reading fails with "too many headers" or "headers too large".
inline constexpr std::size_t MAX_HEADER_LINES = 1000;
inline constexpr std::size_t MAX_HEAD = 1048576;
inline constexpr std::string_view JSON_CONTENT_TYPE = "application/json; charset=utf-8";

struct Request {
  std::string method;  // as sent, case kept
  std::string path;    // the target before its first "?", never decoded
  TextMap query;       // decoded; a later name replaces an earlier one
  TextMap headers;     // names trimmed and with A-Z lowered, values trimmed
  std::string body;    // exactly the announced length
  bool operator==(const Request&) const = default;
};

struct Response {
  std::vector<std::pair<std::string, std::string>> headers;  // after Content-Length and Connection
  std::string body;
  std::uint16_t status = 200;

  // Compact JSON, members of every object in byte order of their names; a
  // text that is not valid UTF-8 gets U+FFFD instead of failing.
  static Response json(std::uint16_t status, const Json& value);
  // {"error": message}
  static Response error(std::uint16_t status, std::string_view message);
  bool operator==(const Response&) const = default;
};

// Where a request's bytes come from: a connected socket, or memory for tests
// and the fuzzer.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Up to `size` bytes into `into`; 0 at the end of the stream; or the
  // failure's own text.
  virtual std::expected<std::size_t, std::string> read(char* into, std::size_t size) = 0;
};

class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
  std::expected<std::size_t, std::string> read(char* into, std::size_t size) override;
  // How many bytes were taken from the source so far.
  std::size_t taken() const { return at_; }

 private:
  std::string_view bytes_;
  std::size_t at_ = 0;
};

class SocketSource final : public ByteSource {
 public:
  // Every read waits at most until `deadline`; past it a read fails with
  // "request not read in time".
  explicit SocketSource(int fd, Deadline deadline = NO_DEADLINE) : fd_(fd), deadline_(deadline) {}
  std::expected<std::size_t, std::string> read(char* into, std::size_t size) override;

 private:
  int fd_;
  Deadline deadline_;
};

// One request, or the text of what went wrong. Only reads: nothing is ever
// written back, and bytes after the body are left unread.
std::expected<Request, std::string> read_request(ByteSource& source);

// The whole answer to a connected socket: head, then body, all taken by the
// peer before `deadline` ("answer not taken in time" past it).
std::expected<void, std::string> write_response(int fd, const Response& response, Deadline deadline = NO_DEADLINE);
// The head as written: status line, Content-Length, Connection, the
// response's own headers, blank line.
std::string response_head(const Response& response);
std::string_view reason_phrase(std::uint16_t status);

// Percent decoding of one query name or value; "+" is a space. Never fails:
// bad escapes stay as they are, bytes that are not UTF-8 become U+FFFD.
std::string decode(std::string_view text);

}  // namespace vexo_cite_service
