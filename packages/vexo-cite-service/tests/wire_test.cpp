// The HTTP framing over real socket pairs and over memory: what a request's
// bytes read as, what reading refuses, and the exact bytes of answers.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <variant>

#include "vexo_cite_service/service.hpp"
#include "vexo_cite_service/wire.hpp"

namespace vexo_cite_service {
// The test framework finds this by looking in the namespace of the argument's type, so it has to
// stand in vexo_cite_service rather than in the unnamed namespace below. The body is shown by its
// size alone: a failed comparison of the largest body would otherwise print 16 MiB twice.
void PrintTo(const Request& r, std::ostream* out) {
  *out << r.method << " " << r.path << " query{";
  for (const auto& [k, v] : r.query) *out << k << "=" << v << ";";
  *out << "} headers{";
  for (const auto& [k, v] : r.headers) *out << k << ":" << v << ";";
  *out << "} body " << r.body.size() << " bytes";
}
}  // namespace vexo_cite_service

namespace {

using namespace vexo_cite_service;

// Both ends of one connection, closed when the test's scope ends. A test that closes an end itself
// must set that member to -1, or the destructor would close the number a second time, when it may
// already belong to another file.
struct SocketPair {
  int ours = -1, theirs = -1;
  SocketPair() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    ours = fds[0];
    theirs = fds[1];
  }
  ~SocketPair() {
    if (ours >= 0) ::close(ours);
    if (theirs >= 0) ::close(theirs);
  }
};

// Everything the other end receives until the connection closes.
std::string drain(int fd) {
  std::string got;
  char buffer[4096];
  for (;;) {
    // Zero is the orderly end of the stream and a negative count an error; both end the loop. The
    // call blocks while the other end is open and silent, so callers shut down or close that end
    // first.
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return got;
}

// Reads the bytes over a socket, as the connection thread does, then closes
// the reading end: the sender must see nothing but the close.
std::expected<Request, std::string> read_over_socket(const std::string& bytes, bool close_after = true) {
  SocketPair pair;
  // The sending needs its own thread: the largest case is over 16 MiB, more than a socket holds
  // unread, so sending it all before reading would block for ever.
  std::thread sender([&] {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      // The reader may refuse the request and shut down while bytes are still being sent. With
      // MSG_NOSIGNAL that shows as a failed send, which ends the loop; without it SIGPIPE would
      // end the test process.
      const ssize_t n = ::send(pair.theirs, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    // Only the sending direction is closed, so the reader meets the end of its input, which the
    // short-body case needs, while this end can still receive whatever the reader might write.
    if (close_after) ::shutdown(pair.theirs, SHUT_WR);
  });
  SocketSource source(pair.ours);
  auto request = read_request(source);
  ::shutdown(pair.ours, SHUT_RDWR);
  // The shutdown just before this wakes a sender still blocked in send, so the join ends even when
  // the request was refused half way. The same shutdown gives the drain below its end of stream.
  sender.join();
  EXPECT_EQ(drain(pair.theirs), "") << "the reader must write nothing back";
  return request;
}

// Body and query come last here so that most cases can leave them out, while Request itself takes
// the query before the headers. Both are TextMaps, so swapping them would still compile.
Request make(std::string method, std::string path, TextMap headers, std::string body = {}, TextMap query = {}) {
  return Request{std::move(method), std::move(path), std::move(query), std::move(headers), std::move(body)};
}

// The head is left open: `extra` has to bring any further header lines and the blank line that
// ends them.
std::string head_with(const std::string& extra) { return "POST /v1/items HTTP/1.1\r\nHost: localhost\r\n" + extra; }

// Gives `count` different names, so together with the Host line a request holds count + 1 of them.
std::string many_names(int count) {
  std::string lines;
  for (int i = 0; i < count; ++i) lines += "X-Name-" + std::to_string(i) + ": v\r\n";
  return lines;
}

struct ReadCase {
  std::string name;
  std::string bytes;
  std::variant<Request, std::string> want;  // the request, or the failure text
};

TEST(ReadRequest, TableOverSocketsAndMemory) {
  const std::string host = "Host: localhost\r\n";
  // The 100 generated names plus "host" make 101, the largest number accepted. They are in lower
  // case because the reader lowers header names.
  TextMap hundred_one;
  for (int i = 0; i < 100; ++i) hundred_one["x-name-" + std::to_string(i)] = "v";
  hundred_one["host"] = "localhost";
  // The "largest body" case announces 16777216 bytes and expects exactly this text back, so it
  // holds only while MAX_BODY is that number.
  const std::string big(MAX_BODY, 'b');
  // A Content-Length that is not a whole number within 64 bits, with at most a plus before it,
  // means no body and is no error: "+12" reads twelve bytes, while "-12", "12abc", "1 2" and "+"
  // read none. The header's text is kept as sent in each of them. For the line bound, the CR LF
  // counts too: "GET /" is 5 bytes, then MAX_LINE - 7 letters, then 2, which makes MAX_LINE
  // exactly.
  const std::vector<ReadCase> cases = {
      {"empty connection", "", "empty request"},
      {"a lone CR LF", "\r\n", "empty request"},
      {"white space only", " \t \r\n", "empty request"},
      {"one token", "GET\r\n\r\n", "no request target"},
      {"no protocol version", "GET /v1/status\r\n" + host + "\r\n", make("GET", "/v1/status", {{"host", "localhost"}})},
      {"leading white space and no blank line", "  GET   /v1/works?q=x  HTTP/1.1\r\n" + host,
       make("GET", "/v1/works", {{"host", "localhost"}}, "", {{"q", "x"}})},
      {"length with plus", head_with("Content-Length: +12\r\n\r\n0123456789ab"),
       make("POST", "/v1/items", {{"host", "localhost"}, {"content-length", "+12"}}, "0123456789ab")},
      {"negative length reads no body", head_with("Content-Length: -12\r\n\r\n0123456789ab"),
       make("POST", "/v1/items", {{"host", "localhost"}, {"content-length", "-12"}})},
      {"length with letters reads no body", head_with("Content-Length: 12abc\r\n\r\n0123456789ab"),
       make("POST", "/v1/items", {{"host", "localhost"}, {"content-length", "12abc"}})},
      {"inner space reads no body", head_with("Content-Length: 1 2\r\n\r\n0123456789ab"),
       make("POST", "/v1/items", {{"host", "localhost"}, {"content-length", "1 2"}})},
      {"lone plus reads no body", head_with("Content-Length: +\r\n\r\nab"),
       make("POST", "/v1/items", {{"host", "localhost"}, {"content-length", "+"}})},
      {"length past 64 bits reads no body", head_with("Content-Length: 18446744073709551616\r\n\r\nab"),
       make("POST", "/v1/items", {{"host", "localhost"}, {"content-length", "18446744073709551616"}})},
      {"the later of two lengths counts", head_with("Content-Length: 3\r\nContent-Length: 5\r\n\r\n0123456789"),
       make("POST", "/v1/items", {{"host", "localhost"}, {"content-length", "5"}}, "01234")},
      {"largest body", head_with("Content-Length: 16777216\r\n\r\n") + big,
       make("POST", "/v1/items", {{"host", "localhost"}, {"content-length", "16777216"}}, big)},
      {"one byte over the largest body", head_with("Content-Length: 16777217\r\n\r\n"), "request too large"},
      {"101 distinct names", "GET / HTTP/1.1\r\n" + host + many_names(100) + "\r\n", make("GET", "/", hundred_one)},
      {"102 distinct names", "GET / HTTP/1.1\r\n" + host + many_names(101) + "\r\n", "too many headers"},
      {"the line after 101 names fails whatever it holds",
       "GET / HTTP/1.1\r\n" + host + many_names(100) + "no colon here\r\n\r\n", "too many headers"},
      {"500 lines of one name", [&] {
         std::string lines = "GET / HTTP/1.1\r\n";
         // The bound of 101 is on distinct names, not on lines: these 500 lines fill a single
         // entry.
         for (int i = 0; i < 500; ++i) lines += "Host: localhost\r\n";
         return lines + "\r\n";
       }(), make("GET", "/", {{"host", "localhost"}})},
      {"a thousand lines without a colon are taken", [&] {
         std::string lines = "GET / HTTP/1.1\r\n";
         // Lines without a colon leave nothing in the headers, yet each counts towards
         // MAX_HEADER_LINES. The blank line that ends the head does not.
         for (std::size_t i = 0; i < MAX_HEADER_LINES; ++i) lines += "no colon\r\n";
         return lines + "\r\n";
       }(), make("GET", "/", {})},
      {"the line after a thousand fails whatever it holds", [&] {
         std::string lines = "GET / HTTP/1.1\r\n";
         for (std::size_t i = 0; i < MAX_HEADER_LINES; ++i) lines += "no colon\r\n";
         // The extra line is a well-formed header, so the failure comes from the count alone.
         return lines + host + "\r\n";
       }(), "too many headers"},
      {"a head over its bound in long lines", [&] {
         std::string lines = "GET / HTTP/1.1\r\n";
         // Each line is MAX_LINE bytes with its CR LF, so none is too long by itself. The loop
         // runs once more than the division gives, so the letters alone pass MAX_HEAD: with a
         // bound of 100 and lines of 30 it would make 4 lines, 120 bytes.
         for (std::size_t i = 0; i <= MAX_HEAD / (MAX_LINE - 2); ++i) lines += std::string(MAX_LINE - 2, 'x') + "\r\n";
         return lines + "\r\n";
       }(), "headers too large"},
      {"space before the colon, none after, no colon, colons in the value",
       "GET / HTTP/1.1\r\n X-One : a b \r\nX-TWO:c\r\nno colon\r\nHost: [::1]:23129\r\n\r\n",
       make("GET", "/", {{"x-one", "a b"}, {"x-two", "c"}, {"host", "[::1]:23129"}})},
      {"bad UTF-8 in a header line", "GET / HTTP/1.1\r\nX-Bad: \xff\xfe\r\n\r\n",
       "stream did not contain valid UTF-8"},
      {"bad UTF-8 in the request line", "GET /\xc0\xaf HTTP/1.1\r\n\r\n", "stream did not contain valid UTF-8"},
      {"body shorter than announced", head_with("Content-Length: 10\r\n\r\nabc"), "failed to fill whole buffer"},
      {"over-long request line", "GET /" + std::string(MAX_LINE, 'a') + " HTTP/1.1\r\n\r\n", "line too long"},
      {"over-long header line", "GET / HTTP/1.1\r\nX-Long: " + std::string(MAX_LINE, 'a') + "\r\n\r\n",
       "line too long"},
      {"a line of exactly the bound", "GET /" + std::string(MAX_LINE - 7, 'a') + "\r\n\r\n",
       make("GET", "/" + std::string(MAX_LINE - 7, 'a'), {})},
      {"a query with plus signs, escapes, empty pairs and a repeated name",
       "GET /v1/works?q=a+b%20c&&limit=5&x&q2=1&q2=2 HTTP/1.1\r\n\r\n",
       make("GET", "/v1/works", {}, "", {{"q", "a b c"}, {"limit", "5"}, {"x", ""}, {"q2", "2"}})},
      {"the path is never decoded", "GET /v1/%73tatus?%FF=%E2%82%AC HTTP/1.1\r\n\r\n",
       make("GET", "/v1/%73tatus", {}, "", {{"\xEF\xBF\xBD", "\xE2\x82\xAC"}})},
      {"a lower-case method is kept", "get /v1/status\n\n", make("get", "/v1/status", {})},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    MemorySource memory(c.bytes);
    // Both readings are held to the same expectation, so a result cannot depend on whether the
    // bytes come from memory or arrive in pieces over a socket.
    for (const auto& got : {read_request(memory), read_over_socket(c.bytes)}) {
      if (std::holds_alternative<Request>(c.want)) {
        // ASSERT and not EXPECT: the next line dereferences the result, which is undefined when it
        // holds an error.
        ASSERT_TRUE(got.has_value()) << got.error();
        EXPECT_EQ(*got, std::get<Request>(c.want));
      } else {
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error(), std::get<std::string>(c.want));
      }
    }
  }
}

TEST(ReadRequest, RefusesAnOversizedBodyBeforeWaitingForIt) {
  // The peer sends the head and keeps the connection open: reading must not
  // wait for a body it is going to refuse.
  auto got = read_over_socket(head_with("Content-Length: 16777217\r\n\r\n"), /*close_after=*/false);
  // No byte of the body is ever sent, so the refusal can rest only on the announced length,
  // 16777217, one more than the largest body.
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), "request too large");
}

// A peer that sends one byte now and then, for ever: each read is quick, so
// only a deadline for the whole request ends the reading.
TEST(ReadRequest, AWholeRequestMustArriveByItsDeadline) {
  SocketPair pair;
  std::atomic<bool> done = false;
  std::thread trickle([&] {
    const std::string head = "GET / HTTP/1.1\r\nX-Slow: ";
    for (std::size_t i = 0; !done; ++i) {
      // After the 24 bytes of the head the value of X-Slow goes on without a line end, so the
      // request can never be complete. At 20 ms a byte, only about 15 bytes arrive before the
      // deadline of 300 ms.
      const char byte = i < head.size() ? head[i] : 'x';
      if (::send(pair.theirs, &byte, 1, MSG_NOSIGNAL) != 1) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  SocketSource source(pair.ours, std::chrono::steady_clock::now() + std::chrono::milliseconds(300));
  const auto got = read_request(source);
  done = true;
  ::shutdown(pair.ours, SHUT_RDWR);
  // The join comes before the ASSERT because a failed ASSERT returns at once, and destroying a
  // thread that is still joinable ends the process.
  trickle.join();
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), "request not read in time");
}

// A peer that never takes its answer: the write ends at the deadline
// however large the socket's buffer is.
TEST(WriteResponse, AnAnswerNotTakenByItsDeadlineFails) {
  SocketPair pair;
  // 64 << 20 is 67,108,864 bytes, far more than a socket takes in unread, so the write has to wait
  // for a peer that never reads. Response::error serves only as a short way to a large body.
  Response big = Response::error(200, std::string(64 << 20, 'a'));
  const auto written = write_response(pair.ours, big, std::chrono::steady_clock::now() + std::chrono::milliseconds(300));
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error(), "answer not taken in time");
}

TEST(Decode, Table) {
  // Escapes become bytes in a single pass, so "%2B7" gives "+7" and its plus is not turned into a
  // space. An incomplete escape stays as written: in "%%41" the first sign is kept and "%41" gives
  // "A". Ill-formed UTF-8 is replaced after that, and the cut-off sequence "%E2%82" becomes one
  // U+FFFD, not two.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a+b%20c", "a b c"},   {"%2B7", "+7"},         {"%2b7", "+7"},         {"%zz", "%zz"},
      {"%z", "%z"},           {"a%", "a%"},           {"a%4", "a%4"},         {"%%41", "%A"},
      {"%E2%82%AC", "\xE2\x82\xAC"}, {"%FF", "\xEF\xBF\xBD"}, {"%E2%82", "\xEF\xBF\xBD"},
      {"%E2%82x", "\xEF\xBF\xBDx"}, {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(decode(in), want) << in;
}

// The bytes of one answer as the peer receives them. Nothing reads until the write has returned,
// so this suits only answers small enough to fit in the socket's buffer.
std::string written(const Response& response) {
  SocketPair pair;
  EXPECT_TRUE(write_response(pair.ours, response));
  ::close(pair.ours);
  // Closing our end is what lets the drain finish; the -1 keeps the destructor from closing it
  // again.
  pair.ours = -1;
  return drain(pair.theirs);
}

TEST(WriteResponse, ExactBytes) {
  // The keys are given as b, a and come out sorted, {"a":"x","b":1}, which is the 15 bytes of the
  // Content-Length.
  Response ok = Response::json(200, Json{{"b", 1}, {"a", "x"}});
  add_cross_origin(ok, "https://localhost:3000");
  EXPECT_EQ(written(ok),
            "HTTP/1.1 200 OK\r\n"
            "Content-Length: 15\r\n"
            "Connection: close\r\n"
            "Content-Type: application/json; charset=utf-8\r\n"
            "Access-Control-Allow-Origin: https://localhost:3000\r\n"
            "Vary: Origin\r\n"
            "Access-Control-Allow-Methods: GET, POST, OPTIONS\r\n"
            "Access-Control-Allow-Headers: Content-Type\r\n"
            "Access-Control-Allow-Private-Network: true\r\n"
            "\r\n"
            "{\"a\":\"x\",\"b\":1}");
  // Without headers or body no Content-Type is written, but the length of 0 still is.
  EXPECT_EQ(written(Response{{}, {}, 204}), "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(written(Response::error(500, "x")),
            "HTTP/1.1 500 Error\r\nContent-Length: 13\r\nConnection: close\r\n"
            "Content-Type: application/json; charset=utf-8\r\n\r\n{\"error\":\"x\"}");
  // 302 stands for a status without a phrase of its own: it gets "Error", as 500 does above.
  for (auto [status, reason] : {std::pair{400, "Bad Request"}, {403, "Forbidden"}, {404, "Not Found"},
                                {415, "Unsupported Media Type"}, {503, "Service Unavailable"}, {302, "Error"}})
    EXPECT_EQ(reason_phrase(static_cast<std::uint16_t>(status)), reason);
}

TEST(WriteResponse, FailsOnAClosedPeerWithoutASignal) {
  SocketPair pair;
  ::close(pair.theirs);
  pair.theirs = -1;
  // Reaching this line's result at all is half of the test: a SIGPIPE from the write would have
  // ended the process.
  EXPECT_FALSE(write_response(pair.ours, Response::error(404, "No such request.")).has_value());
}

TEST(ResponseJson, CompactSortedAndOnlyTheNeededEscapes) {
  // The smallest 64-bit integer is written as a subtraction because its digits alone do not fit a
  // long long. The literal "a\xff" "b" is split so that the b is not read as a further hex digit.
  const Json value = {{"z", {{"b", 2}, {"a", 1}}},
                      {"ints", {0, 7, -3, 18446744073709551615ULL, -9223372036854775807LL - 1}},
                      {"fractions", {1.5, 0.1, 3.0, 1e100, -2.5e-7, 1.0 / 3.0}},
                      {"text", "\"\\/\b\f\n\r\t\x01\x1f\x7f é €"},
                      {"bad", std::string("a\xff" "b")},
                      {"literals", {true, false, nullptr}}};
  EXPECT_EQ(Response::json(200, value).body,
            "{\"bad\":\"a\xEF\xBF\xBD" "b\","
            "\"fractions\":[1.5,0.1,3.0,1e+100,-2.5e-07,0.3333333333333333],"
            "\"ints\":[0,7,-3,18446744073709551615,-9223372036854775808],"
            "\"literals\":[true,false,null],"
            "\"text\":\"\\\"\\\\/\\b\\f\\n\\r\\t\\u0001\\u001f\x7f é €\","
            "\"z\":{\"a\":1,\"b\":2}}");
  // Every fraction reads back to the same value.
  const Json read_back = Json::parse(Response::json(200, value).body);
  // 3.0 is the telling one: written as "3" it would read back as an integer.
  for (const Json& number : read_back["fractions"]) EXPECT_TRUE(number.is_number_float());
  EXPECT_EQ(read_back["fractions"], value["fractions"]);
}

}  // namespace
