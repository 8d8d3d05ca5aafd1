#pragma once
// The sync protocol of the maker's service over HTTP(S): the one `Remote` the
// sync engine talks to in the program, and the pieces the account library list
// shares with it (the client settings and the sentences of failed requests).
//
// Every failure becomes one sentence for the user; nothing is retried here,
// since the next sync resumes from the lengths on both sides.
#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vexo_cite/json.hpp"
#include "vexo_cite/sync.hpp"

namespace vexo_cloud {

// The maker's service host: its name stands in every sentence, whatever site a
// request actually went to. It, the site and the version come from the build.
inline constexpr std::string_view SERVICE_HOST = VEXO_CLOUD_SERVICE_HOST;
// The built-in account site: the https origin of the service host.
inline constexpr std::string_view ACCOUNT_SITE = VEXO_CLOUD_ACCOUNT_SITE;
inline constexpr std::string_view USER_AGENT = VEXO_CLOUD_USER_AGENT;

struct Timeouts {
  std::chrono::milliseconds connect{15000};
  std::chrono::milliseconds total{120000};  // the whole request, answer included
};

// A request that got no answer.
struct Failure {
  bool timed_out = false;
  std::string text;  // the HTTP client's own words, for logs and tests
};

// An answer, whatever its status. Header names are kept in lower case.
struct Response {
  long status = 0;
  std::map<std::string, std::string, std::less<>> headers;
  std::string body;

  const std::string* header(std::string_view name) const;
  // The body as JSON; null when it is not JSON.
  vexo_cite::Json json() const;
};

// A blocking HTTP client with the sync's settings. One per sync, so that the
// requests of one sync share their connections.
class Client {
 public:
  std::expected<Response, Failure> get(const std::string& url, std::string_view token);
  std::expected<Response, Failure> post(const std::string& url, std::string_view token, std::string_view body);
  // A JSON body, and no Authorization header when the token is empty.
  std::expected<Response, Failure> post_json(const std::string& url, std::string_view token, std::string_view body);

  struct Handle;
  std::shared_ptr<Handle> handle;
};

std::expected<Client, std::string> client(Timeouts timeouts = {}, std::string_view user_agent = USER_AGENT);

// One library held in the account, as the account's list names it.
struct Held {
  std::string id;
  std::string name;        // empty when the service sent none
  std::uint64_t bytes = 0;  // 0 when the service sent none
  bool operator==(const Held&) const = default;
};
// {"id","name","bytes"} in that order.
nlohmann::ordered_json to_json(const Held& held);

// The elements of a list answer's "libraries" that carry a text "id", in the
// service's order, duplicates kept; nothing for any other shape.
std::vector<Held> held_libraries(const vexo_cite::Json& body);

class Http final : public vexo_cite::sync::Remote {
 public:
  // The account's libraries: one authorised GET of "{site}/api/sync/".
  static std::expected<std::vector<Held>, std::string> libraries(std::string_view site, std::string_view token);

  // "new": the site as given (white space and trailing "/" removed), the library
  // id as one path segment.
  static std::expected<Http, std::string> make(std::string_view site, std::string_view library, std::string token,
                                               Timeouts timeouts = {});

  std::expected<Response, std::string> get(std::string_view path);
  std::expected<Response, std::string> post(std::string_view path, std::string_view body);

  vexo_cite::sync::Answer<vexo_cite::sync::Summary> summary() override;
  vexo_cite::sync::Answer<vexo_cite::sync::Appended> append_log(std::string_view name, std::uint64_t offset,
                                                                std::string_view bytes) override;
  vexo_cite::sync::Answer<vexo_cite::sync::Piece> read_log(std::string_view name, std::uint64_t offset) override;
  vexo_cite::sync::Answer<vexo_cite::sync::Uploaded> upload_blob(std::string_view name, std::uint64_t offset,
                                                                 std::uint64_t size, bool final,
                                                                 std::string_view bytes) override;
  vexo_cite::sync::Answer<vexo_cite::sync::Piece> read_blob(std::string_view name, std::uint64_t offset) override;

  std::string prefix;
  std::string token;
  Client connection;
};

// The site without white space around it and without trailing "/".
std::string_view bare_site(std::string_view site);
// Every byte but A-Z, a-z, 0-9, "-", ".", "_" and "~" as "%XX".
std::string path_segment(std::string_view text);

// Takes the answer whole, so that its body moves on without a copy.
vexo_cite::sync::Answer<vexo_cite::sync::Piece> bytes_with_size(Response answer, std::string_view header);
// The key's value when it is a non-negative integer.
std::optional<std::uint64_t> number(const vexo_cite::Json& value, std::string_view key);
// Every member whose value is a non-negative integer; empty for anything but an object.
vexo_cite::sync::Sizes sizes(const vexo_cite::Json& value);

std::string offline(const Failure& failure);
std::string refusal(long status, const vexo_cite::Json& body);
// "413 Payload Too Large"; "{code} <unknown status code>" for a code without a phrase.
std::string status_text(long status);

}  // namespace vexo_cloud
