/*
 * Reads an HTTP request from a byte source and writes a response to a socket. read_request puts a
 * BufferedReader over the source, takes the request line, the headers and then exactly the
 * announced body, with a bound on each part before it can grow. Both socket directions wait in
 * wait_until against an absolute deadline, so a slow peer cannot stretch the time by sending or
 * taking a little at a time. Failures come back as texts in std::expected. One connection serves
 * one request: bytes read ahead are dropped with the reader, and the response head announces the
 * close.
 */
#include "vexo_cite_service/wire.hpp"

#include <errno.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstring>

#include "vexo_cite/unicode.hpp"

namespace vexo_cite_service {

namespace {

std::string errno_text(int err) {
  char buffer[256];
  // The GNU strerror_r, which may answer a static text instead of filling the buffer.
  return ::strerror_r(err, buffer, sizeof buffer);
}

// Waits until the socket is ready for `events` or the deadline has passed.
std::expected<void, std::string> wait_until(int fd, short events, Deadline deadline, const char* late) {
  for (;;) {
    int timeout = -1;
    if (deadline != NO_DEADLINE) {
      // Rounded up, so that 0.3 ms left becomes a wait of 1 ms; rounding down would give 0 and
      // report lateness too early.
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) return std::unexpected(std::string(late));
      timeout = static_cast<int>(std::min<long long>(left, INT_MAX));
    }
    pollfd ready{fd, events, 0};
    const int got = ::poll(&ready, 1, timeout);
    // An error or a hang-up on the socket also counts as ready; the recv or send that follows
    // reports what happened.
    if (got > 0) return {};
    // A timeout or an interrupted poll goes round again, and the time left is worked out anew from
    // the deadline.
    if (got < 0 && errno != EINTR) return std::unexpected(errno_text(errno));
  }
}

// The connection's bytes behind one buffer of READ_BUFFER bytes.
class BufferedReader {
 public:
  explicit BufferedReader(ByteSource& source) : source_(source) {}

  // The bytes up to and including the next line feed, or up to the end.
  std::expected<std::string, std::string> line() {
    // An empty result means the stream had already ended, since a blank line still holds its line
    // feed. read_request relies on this to end the headers.
    std::string out;
    for (;;) {
      if (start_ == end_) {
        auto filled = fill();
        if (!filled) return std::unexpected(filled.error());
        if (*filled == 0) break;
      }
      const char* from = buffer_ + start_;
      const char* feed = static_cast<const char*>(std::memchr(from, '\n', end_ - start_));
      const std::size_t take = feed ? static_cast<std::size_t>(feed - from) + 1 : end_ - start_;
      // Checked before appending, so a line without a line feed cannot grow past MAX_LINE. The
      // line feed counts towards the limit.
      if (out.size() + take > MAX_LINE) return std::unexpected(std::string("line too long"));
      out.append(from, take);
      start_ += take;
      if (feed) break;
    }
    // Checked on the whole line, because a character may be split between two fills of the buffer.
    if (!vexo_cite::unicode::is_utf8(out)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
    return out;
  }

  // Exactly `count` bytes. The buffer grows as bytes arrive, so a peer that
  // only announces a large body costs nothing until it sends it.
  std::expected<std::string, std::string> exactly(std::size_t count) {
    std::string out;
    out.reserve(std::min<std::size_t>(count, 65536));
    while (out.size() < count) {
      if (start_ == end_) {
        const std::size_t want = count - out.size();
        if (want >= sizeof buffer_) {
          // Large remainders skip the buffer.
          const std::size_t chunk = std::min<std::size_t>(want, 1 << 20);
          const std::size_t old = out.size();
          // Room is made for the whole chunk, at most 1 MiB, and cut back below to what arrived;
          // out.size() must count received bytes only, as the loop ends on it.
          out.resize(old + chunk);
          auto got = read_some(out.data() + old, chunk);
          if (!got) return std::unexpected(got.error());
          out.resize(old + *got);
          if (*got == 0) return std::unexpected(std::string("failed to fill whole buffer"));
          continue;
        }
        auto filled = fill();
        if (!filled) return std::unexpected(filled.error());
        if (*filled == 0) return std::unexpected(std::string("failed to fill whole buffer"));
      }
      // Takes no more than is still missing; the rest stays in the buffer.
      const std::size_t take = std::min(end_ - start_, count - out.size());
      out.append(buffer_ + start_, take);
      start_ += take;
    }
    return out;
  }

 private:
  std::expected<std::size_t, std::string> read_some(char* into, std::size_t size) {
    return source_.read(into, size);
  }
  // Called only when the buffer is used up, as it overwrites what is there. At the end of the
  // stream it gives 0 and leaves the buffer empty.
  std::expected<std::size_t, std::string> fill() {
    auto got = source_.read(buffer_, sizeof buffer_);
    if (!got) return got;
    start_ = 0;
    end_ = *got;
    return got;
  }

  // Held by reference, so the source must outlive the reader.
  ByteSource& source_;
  char buffer_[READ_BUFFER];
  std::size_t start_ = 0;
  std::size_t end_ = 0;
};

// The pieces of a line between runs of Unicode white space.
std::vector<std::string_view> tokens(std::string_view line) {
  // The pieces are views into the line, so the caller must keep its text alive.
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  std::size_t start = std::string_view::npos;
  while (pos < line.size()) {
    // next moves pos past the character, so its start is kept: a piece ends before the white
    // space, not after it.
    const std::size_t at = pos;
    const char32_t c = vexo_cite::unicode::next(line, pos);
    const bool space = vexo_cite::unicode::is_white_space(c);
    if (space && start != std::string_view::npos) {
      out.push_back(line.substr(start, at - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = at;
    }
  }
  if (start != std::string_view::npos) out.push_back(line.substr(start));
  return out;
}

// Header names are stored in this form, which is why lookups such as "content-length" and "origin"
// are written in lower case.
std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// "+" then digits only, fitting in 64 bits; anything else is no length.
std::uint64_t body_length(const TextMap& headers) {
  auto found = headers.find("content-length");
  if (found == headers.end()) return 0;
  std::string_view text = found->second;
  // std::from_chars takes no leading plus sign. Only one is removed, so "++5" fails the digit test
  // and counts as 0.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) return 0;
  std::uint64_t length = 0;
  auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), length);
  if (err != std::errc() || end != text.data() + text.size()) return 0;
  return length;
}

// Splits before decoding, so an escaped "&" or "=" stays part of its name or value. "a=1&&b&a=2"
// gives a = "2" and b = "": empty pieces are skipped and the last of a repeated name wins.
TextMap parse_query(std::string_view text) {
  TextMap query;
  while (!text.empty()) {
    const std::size_t amp = text.find('&');
    const std::string_view piece = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view{} : text.substr(amp + 1);
    if (piece.empty()) continue;
    const std::size_t eq = piece.find('=');
    std::string name = decode(piece.substr(0, eq));
    std::string value = eq == std::string_view::npos ? std::string() : decode(piece.substr(eq + 1));
    query.insert_or_assign(std::move(name), std::move(value));
  }
  return query;
}

// Gives -1 for a character that is no hex digit, which decode tests before using the value.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Gives fewer bytes than asked near the end and 0 once all are read, the same sign of the end that
// a closed socket gives.
std::expected<std::size_t, std::string> MemorySource::read(char* into, std::size_t size) {
  const std::size_t take = std::min(size, bytes_.size() - at_);
  std::memcpy(into, bytes_.data() + at_, take);
  at_ += take;
  return take;
}

std::expected<std::size_t, std::string> SocketSource::read(char* into, std::size_t size) {
  for (;;) {
    if (auto ready = wait_until(fd_, POLLIN, deadline_, "request not read in time"); !ready)
      return std::unexpected(ready.error());
    // poll may report a socket ready that then has nothing to read. Without MSG_DONTWAIT recv
    // could block past the deadline; with it the loop goes back to waiting.
    const ssize_t got = ::recv(fd_, into, size, MSG_DONTWAIT);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno == EINTR) continue;
    return std::unexpected(errno_text(errno));
  }
}

std::expected<Request, std::string> read_request(ByteSource& source) {
  BufferedReader reader(source);
  auto first = reader.line();
  if (!first) return std::unexpected(first.error());
  const auto parts = tokens(*first);
  if (parts.empty()) return std::unexpected(std::string("empty request"));
  if (parts.size() == 1) return std::unexpected(std::string("no request target"));
  Request request;
  request.method = parts[0];
  // This view and the parts point into first, which must stay unchanged until the path and query
  // are copied out below.
  const std::string_view target = parts[1];

  // Lines without ":" and repeated names are held nowhere, but they still
  // cost reading: their number and size are bounded too.
  std::size_t head_bytes = first->size();
  for (std::size_t lines = 0;; ++lines) {
    auto line = reader.line();
    if (!line) return std::unexpected(line.error());
    // The stream may also end here without a blank line; the headers read so far then stand.
    if (line->empty() || *line == "\n" || *line == "\r\n") break;
    if (request.headers.size() > MAX_HEADER_NAMES || lines >= MAX_HEADER_LINES)
      return std::unexpected(std::string("too many headers"));
    head_bytes += line->size();
    if (head_bytes > MAX_HEAD) return std::unexpected(std::string("headers too large"));
    const std::size_t colon = line->find(':');
    if (colon == std::string::npos) continue;
    std::string name = lower_ascii(vexo_cite::unicode::trim(std::string_view(*line).substr(0, colon)));
    std::string value(vexo_cite::unicode::trim(std::string_view(*line).substr(colon + 1)));
    request.headers.insert_or_assign(std::move(name), std::move(value));
  }

  const std::uint64_t length = body_length(request.headers);
  // Tested before any of the body is read and while the length still has 64 bits, ahead of the
  // cast to std::size_t.
  if (length > MAX_BODY) return std::unexpected(std::string("request too large"));
  auto body = reader.exactly(static_cast<std::size_t>(length));
  if (!body) return std::unexpected(body.error());
  request.body = std::move(*body);

  const std::size_t question = target.find('?');
  request.path = target.substr(0, question);
  if (question != std::string_view::npos) request.query = parse_query(target.substr(question + 1));
  return request;
}

std::string decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Both digits must lie inside the text. "%41" becomes 4 * 16 + 1 = 65, "A"; "100%" and "%zz"
    // keep their percent sign as it stands.
    if (c == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]), low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        bytes += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
      bytes += '%';
    } else if (c == '+') {
      bytes += ' ';
    } else {
      bytes += c;
    }
  }
  // Repaired only once all bytes are together, as one character may span several escapes: "%C3%A9"
  // is a single "é".
  return vexo_cite::unicode::lossy_utf8(bytes);
}

Response Response::json(std::uint16_t status, const Json& value) {
  Response response;
  response.status = status;
  response.headers.emplace_back("Content-Type", JSON_CONTENT_TYPE);
  // Ill-formed UTF-8 in a string is replaced; the default handler would throw instead.
  response.body = value.dump(-1, ' ', false, Json::error_handler_t::replace);
  return response;
}

Response Response::error(std::uint16_t status, std::string_view message) {
  return json(status, Json{{"error", message}});
}

std::string_view reason_phrase(std::uint16_t status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 415: return "Unsupported Media Type";
    case 503: return "Service Unavailable";
    default: return "Error";
  }
}

std::string response_head(const Response& response) {
  std::string head = "HTTP/1.1 " + std::to_string(response.status) + " ";
  head += reason_phrase(response.status);
  // The length counts bytes, not characters, and must match the body that write_response sends.
  head += "\r\nContent-Length: " + std::to_string(response.body.size()) + "\r\nConnection: close\r\n";
  for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
  head += "\r\n";
  return head;
}

namespace {

std::expected<void, std::string> write_all(int fd, std::string_view bytes, Deadline deadline) {
  while (!bytes.empty()) {
    if (auto ready = wait_until(fd, POLLOUT, deadline, "answer not taken in time"); !ready) return ready;
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise SIGPIPE
    // would by default end the process.
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return std::unexpected(errno_text(errno));
    }
    if (sent == 0) return std::unexpected(std::string("failed to write whole buffer"));
    // send may take only part of the bytes; the loop goes on with the rest.
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return {};
}

}  // namespace

// Head and body share one deadline, so time spent on the head is lost to the body. A failure part
// way leaves the peer with a cut-off response.
std::expected<void, std::string> write_response(int fd, const Response& response, Deadline deadline) {
  if (auto head = write_all(fd, response_head(response), deadline); !head) return head;
  if (!response.body.empty()) return write_all(fd, response.body, deadline);
  return {};
}

}  // namespace vexo_cite_service
