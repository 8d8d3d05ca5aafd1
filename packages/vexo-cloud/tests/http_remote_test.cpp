// The cloud remote against the stand-in cloud over real sockets on 127.0.0.1:
// what each answer reads as, and the sentences of the ones it cannot use.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "standin_fixture.hpp"
#include "vexo_cloud/cloud.hpp"

namespace cloud = vexo_cloud;
using vexo_cite::Json;
namespace vsync = vexo_cite::sync;

namespace {

const std::string LIBRARY = "01HW0000000000000000000000";
const std::string DEVICE = "0123456789ab";
// Nothing is ever stored under this name: the uploads that use it get a forced answer or carry a
// revoked token. The 404 expected from a later blob read depends on that.
const std::string BLOB = std::string(64, 'a') + ".pdf";
const std::string HOST(cloud::SERVICE_HOST);
const std::string SIGN_IN = "Your sign-in has ended. Sign in again to sync.";

// The form for an answer without usable error text; the status is code and phrase together, such
// as "204 No Content".
std::string answered(const std::string& status) { return HOST + " answered " + status + " to a sync request."; }
// The form for an answer whose JSON body has a non-empty text under "error".
std::string refused(const std::string& status, const std::string& error) {
  return HOST + " refused a sync request (" + status + ", " + error + ").";
}

// A port on which nothing listens.
int closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Zero-initialised, so the port is 0 and bind lets the system choose a free one; getsockname
  // then tells which.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  // getsockname reads this as the room available before writing the real length back, so it has to
  // be set first.
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

class HttpRemote : public ::testing::Test {
 protected:
  // EXPECT and not ASSERT, because ASSERT returns without a value and so only compiles in void
  // functions.
  cloud::Http http(const std::string& library = LIBRARY, cloud::Timeouts timeouts = {}) {
    auto made = cloud::Http::make(standin.site(), library, token, timeouts);
    EXPECT_TRUE(made) << made.error();
    return std::move(*made);
  }
  // The stand-in answers the next request on the path with this status and body.
  void answer_once(const std::string& path, int status, const Json& body) {
    // The path is a pattern searched for within the request path: "/log/" hits the log of any
    // library, while "^...$" pins one exact path.
    standin.fault({{"path", path}, {"kind", "status"}, {"status", status}, {"body", body}});
  }

  // Declared before the token, whose initialiser calls it; members are initialised in this order.
  // Each test gets a fresh fixture, so stored files and queued faults do not carry over.
  standin::Cloud standin;
  std::string token = standin.token();
};

// What one operation answered, as text, for tables.
template <class T>
std::string outcome(const vsync::Answer<T>& answer, const std::function<std::string(const T&)>& show) {
  // The prefix keeps an error from passing as a success with the same text. Callers spell out T,
  // since it cannot be deduced through std::function from a lambda or a plain function.
  return answer ? show(*answer) : "sentence: " + answer.error();
}

std::string show_appended(const vsync::Appended& a) {
  return (a.kind == vsync::Appended::Kind::Accepted ? "accepted " : "mismatch ") + std::to_string(a.size);
}

std::string show_uploaded(const vsync::Uploaded& u) {
  // Without a default label, a compiler can warn when a new kind lacks a case. Full prints the
  // quota's two numbers in place of a size.
  switch (u.kind) {
    case vsync::Uploaded::Kind::Exists: return "exists";
    case vsync::Uploaded::Kind::Accepted: return "accepted " + std::to_string(u.size);
    case vsync::Uploaded::Kind::Mismatch: return "mismatch " + std::to_string(u.size);
    case vsync::Uploaded::Kind::Full: return "full " + std::to_string(u.used) + " " + std::to_string(u.limit);
  }
  return "";
}

// The sentence of a failed operation; empty when it did not fail.
template <class T>
std::string sentence_of(const vsync::Answer<T>& answer) {
  // Since success gives the empty text, comparing with a sentence also fails when the call
  // unexpectedly succeeds.
  return answer ? std::string() : answer.error();
}

// The total comes from the size header and the bytes from the body, so the two can differ: reading
// 8 bytes from offset 4 shows "bytes 8" and four bytes of text.
std::string show_piece(const vsync::Piece& p) { return "bytes " + std::to_string(p.total) + " " + p.bytes; }

}  // namespace

TEST_F(HttpRemote, TheSiteAndTheLibraryMakeThePrefix) {
  struct Case {
    std::string site;
    std::string library;
    std::string prefix;
  };
  const std::string site = standin.site();
  // White space around the site and its trailing slashes go. In the id, letters, digits and "-._~"
  // stay and the rest is percent-encoded: "/" becomes %2F, so an id remains one path segment, and
  // "%" becomes %25, so "%2e%2e" cannot be decoded into "..".
  const std::vector<Case> cases = {
      {site, LIBRARY, site + "/api/sync/" + LIBRARY + "/"},
      {" \t" + site + "///\n ", LIBRARY, site + "/api/sync/" + LIBRARY + "/"},
      {site, "Abc-._~09", site + "/api/sync/Abc-._~09/"},
      {site, "x?y=", site + "/api/sync/x%3Fy%3D/"},
      {site, "%2e%2e", site + "/api/sync/%252e%252e/"},
      {site, "a b/c", site + "/api/sync/a%20b%2Fc/"},
  };
  for (const Case& c : cases) {
    auto made = cloud::Http::make(c.site, c.library, token);
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(made->prefix, c.prefix);
  }
}

TEST_F(HttpRemote, AnIdFromElsewhereReachesOnlyItsEncodedPath) {
  for (const std::string library : {"x?y=", "%2e%2e"}) {
    SCOPED_TRACE(library);
    auto remote = http(library);
    ASSERT_TRUE(remote.summary());
    ASSERT_TRUE(remote.append_log(DEVICE, 0, "line\n"));
  }
  // Recorded in order of arrival: for each id the summary, then the append.
  std::vector<std::string> paths;
  for (const Json& request : standin.requests()) paths.push_back(request["path"]);
  EXPECT_EQ(paths, (std::vector<std::string>{"/api/sync/x%3Fy%3D/", "/api/sync/x%3Fy%3D/log/" + DEVICE + "/",
                                             "/api/sync/%252e%252e/", "/api/sync/%252e%252e/log/" + DEVICE + "/"}));
  // The summaries leave no file, and the folder names keep the encoded form of the id. The map
  // sorts its keys, so the "%" folder comes before the "x" one although it was written second.
  EXPECT_EQ(standin::files_under(standin.root()),
            (std::map<std::string, std::string>{{"reader/%252e%252e/log/" + DEVICE + ".jsonl", "line\n"},
                                                {"reader/x%3Fy%3D/log/" + DEVICE + ".jsonl", "line\n"}}));
}

TEST_F(HttpRemote, Summaries) {
  struct Case {
    const char* what;
    int status;
    Json body;
    std::string expected;
  };
  // A missing limit prints as "none", which keeps it apart from a limit of 0.
  const auto show = [](const vsync::Summary& s) {
    std::string out = "logs";
    for (const auto& [name, size] : s.logs) out += " " + name + "=" + std::to_string(size);
    out += " blobs";
    for (const auto& [name, size] : s.blobs) out += " " + name + "=" + std::to_string(size);
    out += " used " + std::to_string(s.used) + " limit " + (s.limit ? std::to_string(*s.limit) : "none");
    return out;
  };
  // A size is a non-negative whole JSON number; -1, 1.5, "7", null and true are dropped without
  // failing the summary. Only status 200 is read as a summary, so 204 becomes a sentence.
  const std::vector<Case> cases = {
      {"a body that is not JSON", 200, "<html>", "logs blobs used 0 limit none"},
      {"members that are not sizes are left out", 200,
       {{"logs", {{"a", -1}, {"b", 1.5}, {"c", "7"}, {"d", 7}, {"e", nullptr}}},
        {"blobs", {{"n", 3}, {"m", true}}},
        {"quota", {{"used", 5}, {"limit", 9}}}},
       "logs d=7 blobs n=3 used 5 limit 9"},
      {"a quota without numbers", 200, {{"quota", {{"used", -5}, {"limit", "9"}}}, {"logs", 3}},
       "logs blobs used 0 limit none"},
      {"another 2xx status", 204, "", "sentence: " + answered("204 No Content")},
      {"a refusal with an error", 500, {{"error", "disk"}},
       "sentence: " + refused("500 Internal Server Error", "disk")},
      {"an empty error", 503, {{"error", ""}}, "sentence: " + answered("503 Service Unavailable")},
      {"an error that is not text", 400, {{"error", 7}}, "sentence: " + answered("400 Bad Request")},
      {"a code without a phrase", 599, "", "sentence: " + answered("599 <unknown status code>")},
      {"401, whatever the body", 401, "<html>go away</html>", "sentence: " + SIGN_IN},
      {"422", 422, {{"error", "hash"}},
       "sentence: A file changed on its way to the server and was not kept. Sync tries it again next time."},
  };
  // One client serves all rows, which also shows that a failed answer, 401 included, does not
  // spoil the next call.
  auto remote = http();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Anchored at the end so that only the summary's path matches, not the log and blob paths
    // beneath it.
    answer_once("^/api/sync/" + LIBRARY + "/$", c.status, c.body);
    EXPECT_EQ(outcome<vsync::Summary>(remote.summary(), show), c.expected);
  }
  // And the stand-in's own answer.
  EXPECT_EQ(outcome<vsync::Summary>(remote.summary(), show), "logs blobs used 0 limit 10737418240");
}

TEST_F(HttpRemote, Appends) {
  struct Case {
    int status;
    Json body;
    std::string expected;
  };
  // Both 200 and 409 need a usable size: with none, or with -3, the answer becomes a sentence. 201
  // is not taken as accepted even with a good size.
  const std::vector<Case> cases = {
      {200, {{"size", 5}}, "accepted 5"},
      {409, {{"size", 3}}, "mismatch 3"},
      {200, Json::object(), "sentence: " + answered("200 OK")},
      {409, Json::object(), "sentence: " + answered("409 Conflict")},
      {409, {{"size", -3}}, "sentence: " + answered("409 Conflict")},
      {201, {{"size", 5}}, "sentence: " + answered("201 Created")},
      {401, {{"error", "expired"}}, "sentence: " + SIGN_IN},
      {500, {{"error", "disk"}}, "sentence: " + refused("500 Internal Server Error", "disk")},
  };
  auto remote = http();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body.dump());
    answer_once("/log/", c.status, c.body);
    EXPECT_EQ(outcome<vsync::Appended>(remote.append_log(DEVICE, 0, "x\n"), show_appended), c.expected);
  }
  // The stand-in's own rules: compare and append.
  EXPECT_EQ(outcome<vsync::Appended>(remote.append_log(DEVICE, 0, "x\n"), show_appended), "accepted 2");
  // The log now holds the 2 bytes of "x\n", so offset 0 no longer equals its length and the answer
  // is a mismatch at 2. That the append before it was accepted at 2 shows the forced answers had
  // stored nothing.
  EXPECT_EQ(outcome<vsync::Appended>(remote.append_log(DEVICE, 0, "x\n"), show_appended), "mismatch 2");
}

TEST_F(HttpRemote, Uploads) {
  struct Case {
    int status;
    Json body;
    std::string expected;
  };
  // On 200 the "exists" member decides, and its size is then not shown. A 413 means full only when
  // the error is "quota", with missing numbers read as 0; another error text makes it an ordinary
  // refusal.
  const std::vector<Case> cases = {
      {200, {{"exists", true}, {"size", 3}}, "exists"},
      {200, {{"exists", false}, {"size", 3}}, "accepted 3"},
      {409, {{"size", 2}}, "mismatch 2"},
      {413, {{"error", "quota"}}, "full 0 0"},
      {413, {{"error", "quota"}, {"used", 4}, {"limit", 5}}, "full 4 5"},
      {413, {{"error", "too big"}}, "sentence: " + refused("413 Payload Too Large", "too big")},
      {413, Json::object(), "sentence: " + answered("413 Payload Too Large")},
      {200, Json::object(), "sentence: " + answered("200 OK")},
      {422, {{"error", "hash"}},
       "sentence: A file changed on its way to the server and was not kept. Sync tries it again next time."},
  };
  auto remote = http();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body.dump());
    answer_once("/blob/", c.status, c.body);
    EXPECT_EQ(outcome<vsync::Uploaded>(remote.upload_blob(BLOB, 0, 3, true, "abc"), show_uploaded), c.expected);
  }
}

TEST_F(HttpRemote, SizeHeadersOfReads) {
  // The rows below change only the header, so the log needs its 8 bytes beforehand.
  ASSERT_TRUE(http().append_log(DEVICE, 0, "one\ntwo\n"));
  struct Case {
    Json value;  // null: the header is left out
    std::string expected;
  };
  // Accepted are digits with at most one leading "+", up to 18446744073709551615, the largest
  // 64-bit unsigned value; one more overflows and counts as left out. The total is taken from the
  // header as it stands: "+10" gives 10 although the body has 8 bytes.
  const std::vector<Case> cases = {
      {nullptr, "sentence: " + HOST + " left out X-Log-Size."},
      {"", "sentence: " + HOST + " left out X-Log-Size."},
      {"12 ", "sentence: " + HOST + " left out X-Log-Size."},
      {"-3", "sentence: " + HOST + " left out X-Log-Size."},
      {"1 2", "sentence: " + HOST + " left out X-Log-Size."},
      {"++10", "sentence: " + HOST + " left out X-Log-Size."},
      {"18446744073709551616", "sentence: " + HOST + " left out X-Log-Size."},
      {"+10", "bytes 10 one\ntwo\n"},
      {"18446744073709551615", "bytes 18446744073709551615 one\ntwo\n"},
  };
  auto remote = http();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.dump());
    standin.fault({{"path", "/log/"}, {"kind", "size_header"}, {"value", c.value}});
    EXPECT_EQ(outcome<vsync::Piece>(remote.read_log(DEVICE, 0), show_piece), c.expected);
  }
  EXPECT_EQ(outcome<vsync::Piece>(remote.read_log(DEVICE, 4), show_piece), "bytes 8 two\n");
  // Blob reads name their own header; a missing blob is a refusal.
  standin.fault({{"path", "/blob/"}, {"kind", "status"}, {"status", 200}, {"body", "abc"}});
  // The forced 200 carries a body but no size header, and without the header the body is not used.
  EXPECT_EQ(outcome<vsync::Piece>(remote.read_blob(BLOB, 0), show_piece),
            "sentence: " + HOST + " left out X-Blob-Size.");
  EXPECT_EQ(outcome<vsync::Piece>(remote.read_blob(BLOB, 0), show_piece),
            "sentence: " + refused("404 Not Found", "no such blob"));
}

TEST_F(HttpRemote, EveryOperationHearsTheSignInSentenceOn401) {
  // Making the client succeeds with this token; the 401 shows up in each call.
  auto remote = cloud::Http::make(standin.site(), LIBRARY, "revoked");
  ASSERT_TRUE(remote);
  // The operations return different answer types; reducing each to its sentence lets them share
  // one list.
  const std::vector<std::pair<const char*, std::function<std::string()>>> operations = {
      {"summary", [&] { return sentence_of(remote->summary()); }},
      {"append_log", [&] { return sentence_of(remote->append_log(DEVICE, 0, "x\n")); }},
      {"read_log", [&] { return sentence_of(remote->read_log(DEVICE, 0)); }},
      {"upload_blob", [&] { return sentence_of(remote->upload_blob(BLOB, 0, 1, true, "x")); }},
      {"read_blob", [&] { return sentence_of(remote->read_blob(BLOB, 0)); }},
  };
  for (const auto& [name, call] : operations) {
    SCOPED_TRACE(name);
    EXPECT_EQ(call(), SIGN_IN);
  }
}

TEST_F(HttpRemote, NoAnswer) {
  // Nothing listens.
  auto unreachable = cloud::Http::make("http://127.0.0.1:" + std::to_string(closed_port()), LIBRARY, token);
  ASSERT_TRUE(unreachable);
  EXPECT_EQ(sentence_of(unreachable->summary()),
            "Could not reach " + HOST + ". Your library is safe on this computer; sync tries again shortly.");
  // Accepted, never answered.
  standin.fault({{"path", "/log/"}, {"kind", "hang"}});
  // The short limits keep the wait small. Running out of time has its own sentence, distinct from
  // the one for a connection that failed.
  auto slow = http(LIBRARY, cloud::Timeouts{std::chrono::milliseconds(5000), std::chrono::milliseconds(300)});
  EXPECT_EQ(sentence_of(slow.read_log(DEVICE, 0)),
            HOST + " took too long to answer. Your library is safe on this computer; sync tries again shortly.");
  // A dropped connection is no answer either.
  standin.fault({{"path", "/log/"}, {"kind", "drop"}});
  EXPECT_EQ(sentence_of(http().append_log(DEVICE, 0, "x\n")),
            "Could not reach " + HOST + ". Your library is safe on this computer; sync tries again shortly.");
}

TEST_F(HttpRemote, ARedirectIsNotFollowed) {
  standin::Cloud elsewhere;
  // With times at -1 the fault stays in force, so both calls below meet it.
  standin.fault({{"path", "^/api/sync/"}, {"kind", "redirect"}, {"port", elsewhere.port()}, {"times", -1}});
  auto remote = http();
  EXPECT_EQ(sentence_of(remote.summary()), refused("307 Temporary Redirect", "moved"));
  EXPECT_EQ(sentence_of(remote.read_log(DEVICE, 0)), refused("307 Temporary Redirect", "moved"));
  // Neither a request nor the bearer it carries reached the redirect's target.
  EXPECT_TRUE(elsewhere.requests().empty());
}

TEST_F(HttpRemote, EveryRequestCarriesTheUserAgentAndTheBearer) {
  // The order matters: the append creates the log that is read next, and the upload stores the
  // blob that is read last.
  auto remote = http();
  ASSERT_TRUE(remote.summary());
  ASSERT_TRUE(remote.append_log(DEVICE, 0, "x\n"));
  ASSERT_TRUE(remote.read_log(DEVICE, 0));
  const std::string contents = "abc";
  const std::string name = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad.txt";
  ASSERT_TRUE(remote.upload_blob(name, 0, 3, true, contents));
  ASSERT_TRUE(remote.read_blob(name, 0));
  const auto requests = standin.requests();
  // Five calls make exactly five requests. ASSERT stops here on another count, because index 3,
  // the upload, is used below.
  ASSERT_EQ(requests.size(), 5u);
  for (const Json& request : requests) {
    EXPECT_EQ(request["user_agent"], "Scrivela/0.6.1") << request.dump();
    EXPECT_EQ(request["bearer"], "valid") << request.dump();
  }
  // The upload's offset, size and final flag travel in the query, with true written as 1.
  EXPECT_EQ(requests[3]["query"], "offset=0&size=3&final=1");
}
