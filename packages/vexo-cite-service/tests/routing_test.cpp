// Who may ask, where a request goes and how results become answers.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "service_fixture.hpp"

namespace {

using namespace vexo_cite_service;
using namespace service_fixture;
using Headers = std::vector<std::pair<std::string, std::string>>;

// One of the two origins a default service starts with, so a request carrying it gets past the
// origin check. The match is exact: the cases below change its port, its scheme or its ending by
// one slash, and each gets 403.
const std::string DEV = "https://localhost:3000";
const Headers JSON_TYPE = {{"Content-Type", "application/json; charset=utf-8"}};

// The test compares header lists as vectors, so these five must stand in the order the service
// writes them. The allowed origin repeats the one asked with, so the answer differs by origin and
// Vary tells caches so.
Headers cross_origin(const std::string& origin) {
  return {{"Access-Control-Allow-Origin", origin},
          {"Vary", "Origin"},
          {"Access-Control-Allow-Methods", "GET, POST, OPTIONS"},
          {"Access-Control-Allow-Headers", "Content-Type"},
          {"Access-Control-Allow-Private-Network", "true"}};
}
// Takes its first list by value, so JSON_TYPE itself stays unchanged. The order of the arguments
// counts: the content type comes before the cross-origin headers in an answer.
Headers plus(Headers a, const Headers& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
std::string error_body(std::string_view message) { return Json{{"error", message}}.dump(); }

// One request with the whole response it must get. Headers are compared as a complete list, so an
// extra header fails a case just as a lost one does.
struct HandleCase {
  std::string name;
  Request request;
  std::uint16_t status;
  std::string body;  // exact
  Headers headers;
};

TEST(Handle, ChecksAndRoutesWithoutOpeningTheLibrary) {
  // Tells an absent host from an empty one: std::nullopt leaves the header out, while "" stores an
  // empty value. Both must be refused.
  auto host = [](std::optional<std::string> value) {
    TextMap headers;
    if (value) headers["host"] = *value;
    return headers;
  };
  // Entries of the second map replace those of the first under the same name. Both maps are
  // copies, so the shared local map can serve case after case.
  auto with = [](TextMap headers, TextMap more) {
    for (auto& [k, v] : more) headers[k] = v;
    return headers;
  };
  const TextMap local = {{"host", "localhost"}};
  const std::string host_refused = error_body(HOST_REFUSED), origin_refused = error_body(ORIGIN_REFUSED);
  const std::string missing = error_body(NO_SUCH_REQUEST), not_json = error_body(NOT_JSON);
  // The rows pin the order of the checks: host, then origin, then OPTIONS, then the content type
  // of a POST, then the route. So a foreign host with a foreign origin gets the host message,
  // OPTIONS on /nope gets 204, and POST on /nope without a type gets 415, not 404. A 404 on /nope
  // therefore shows that the earlier checks let the request through. A refused origin gets no
  // cross-origin headers, while an accepted one gets them on errors too.
  const std::vector<HandleCase> cases = {
      {"127.0.0.1", request("GET", "/nope", host("127.0.0.1")), 404, missing, JSON_TYPE},
      {"127.0.0.1 with port", request("GET", "/nope", host("127.0.0.1:23129")), 404, missing, JSON_TYPE},
      {"localhost", request("GET", "/nope", host("localhost")), 404, missing, JSON_TYPE},
      {"localhost with anything after a colon", request("GET", "/nope", host("localhost:xyz")), 404, missing,
       JSON_TYPE},
      {"[::1] with a port", request("GET", "/nope", host("[::1]:23129")), 404, missing, JSON_TYPE},
      {"[::1] alone", request("GET", "/nope", host("[::1]")), 403, host_refused, JSON_TYPE},
      {"LOCALHOST", request("GET", "/nope", host("LOCALHOST")), 403, host_refused, JSON_TYPE},
      {"next loopback address", request("GET", "/nope", host("127.0.0.2")), 403, host_refused, JSON_TYPE},
      {"empty host", request("GET", "/nope", host("")), 403, host_refused, JSON_TYPE},
      {"no host", request("GET", "/nope", host(std::nullopt)), 403, host_refused, JSON_TYPE},
      {"foreign host and foreign origin give the host message",
       request("GET", "/nope", {{"host", "evil.example"}, {"origin", "https://evil.example"}}), 403, host_refused,
       JSON_TYPE},
      {"development origin echoed", request("GET", "/nope", with(local, {{"origin", DEV}})), 404, missing,
       plus(JSON_TYPE, cross_origin(DEV))},
      {"maker origin echoed", request("GET", "/nope", with(local, {{"origin", std::string(MAKER_ORIGIN)}})), 404,
       missing, plus(JSON_TYPE, cross_origin(std::string(MAKER_ORIGIN)))},
      {"origin with a trailing slash", request("GET", "/nope", with(local, {{"origin", DEV + "/"}})), 403,
       origin_refused, JSON_TYPE},
      {"origin on another port", request("GET", "/nope", with(local, {{"origin", "https://localhost:3001"}})), 403,
       origin_refused, JSON_TYPE},
      {"origin over plain http", request("GET", "/nope", with(local, {{"origin", "http://localhost:3000"}})), 403,
       origin_refused, JSON_TYPE},
      {"empty origin", request("GET", "/nope", with(local, {{"origin", ""}})), 403, origin_refused, JSON_TYPE},
      {"preflight on a known path", request("OPTIONS", "/v1/items", with(local, {{"origin", DEV}})), 204, "",
       cross_origin(DEV)},
      {"preflight on an unknown path", request("OPTIONS", "/nope", with(local, {{"origin", DEV}})), 204, "",
       cross_origin(DEV)},
      {"preflight without an origin", request("OPTIONS", "/v1/status", local), 204, "", {}},
      {"415 before 404", request("POST", "/nope", local), 415, not_json, JSON_TYPE},
      {"415 with the cross-origin headers", request("POST", "/v1/items", with(local, {{"origin", DEV}})), 415,
       not_json, plus(JSON_TYPE, cross_origin(DEV))},
      {"text/plain", request("POST", "/v1/items", with(local, {{"content-type", "text/plain"}})), 415, not_json,
       JSON_TYPE},
      {"json type then 404", request("POST", "/nope", with(local, {{"content-type", "application/json"}})), 404,
       missing, JSON_TYPE},
      {"type in capitals with a charset",
       request("POST", "/nope", with(local, {{"content-type", "APPLICATION/JSON; charset=UTF-8"}})), 404, missing,
       JSON_TYPE},
      {"anything beginning with the type",
       request("POST", "/nope", with(local, {{"content-type", "application/jsonx"}})), 404, missing, JSON_TYPE},
      {"get in lower case", request("get", "/v1/status", local), 404, missing, JSON_TYPE},
      {"HEAD", request("HEAD", "/v1/status", local), 404, missing, JSON_TYPE},
      {"PUT", request("PUT", "/v1/status", local), 404, missing, JSON_TYPE},
      {"GET on a POST path", request("GET", "/v1/add", local), 404, missing, JSON_TYPE},
      {"trailing slash", request("GET", "/v1/status/", local), 404, missing, JSON_TYPE},
      {"escaped letter", request("GET", "/v1/%73tatus", local), 404, missing, JSON_TYPE},
      {"absolute target", request("GET", "http://localhost:23129/v1/status", local), 404, missing, JSON_TYPE},
  };
  // Built without a library, so a handler that tried to open one would raise the count and fail.
  // One service takes all the rows, which makes the count cover the whole table.
  CountingService counting;
  for (const HandleCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Response got = counting.service.handle(c.request);
    EXPECT_EQ(got.status, c.status);
    EXPECT_EQ(got.body, c.body);
    EXPECT_EQ(got.headers, c.headers);
  }
  // Refusals, preflights and unknown routes must be settled before the opener is called, even
  // once.
  EXPECT_EQ(*counting.opened, 0);
}

TEST(Answer, ValuesAndFaults) {
  const std::string origin = DEV;
  struct Case {
    Answer outcome;
    std::uint16_t status;
    std::string body;
  };
  // A value becomes a 200 with its JSON as the body; a fault picks the status by its kind, and its
  // message goes out unchanged under "error".
  const std::vector<Case> cases = {
      {Answer(Json{{"works", Json::array()}}), 200, "{\"works\":[]}"},
      {std::unexpected(Fault{Fault::BadRequest, "The request could not be read: x"}), 400,
       error_body("The request could not be read: x")},
      {std::unexpected(Fault{Fault::Unavailable, "The Scrivela library cannot be opened: y"}), 503,
       error_body("The Scrivela library cannot be opened: y")},
  };
  for (const Case& c : cases) {
    // A null origin means no cross-origin headers at all; the second call passes a pointer and
    // must add them after the content type, for faults as well as values.
    const Response plain = answer(c.outcome, nullptr);
    EXPECT_EQ(plain.status, c.status);
    EXPECT_EQ(plain.body, c.body);
    EXPECT_EQ(plain.headers, JSON_TYPE);
    const Response crossing = answer(c.outcome, &origin);
    EXPECT_EQ(crossing.headers, plus(JSON_TYPE, cross_origin(origin)));
  }
  // An input or output error of the library becomes Unavailable with its text kept, which the
  // table above turns into a 503.
  EXPECT_EQ(lib_fault(vexo_cite::Error::io("disk gone")), (Fault{Fault::Unavailable, "disk gone"}));
}

TEST(Service, DefaultOrigins) {
  const Service service = Service::default_library(23129, {"https://extra.example"});
  // Origins given by the caller are added after the two built-in ones and do not replace them.
  EXPECT_EQ(service.origins,
            (std::vector<std::string>{std::string(MAKER_ORIGIN), DEV, "https://extra.example"}));
  EXPECT_EQ(service.port, 23129);
}

}  // namespace
