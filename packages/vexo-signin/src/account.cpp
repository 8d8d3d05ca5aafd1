/*
 * Carries out sign-in, authorised reads and sign-out by joining the settings file, the secret
 * store and the cloud client. Nothing is kept between calls: each takes the settings path and the
 * store from its caller. The usual path is one settings reading, the checked site from site_at, a
 * fresh client, one request, then parse_body on the answer. Signing in ends by storing the token;
 * signing out ends in forget_at, as does a 401 from whoami_at. Errors come back as sentences, and
 * offline words those of a request that got no answer.
 */
#include "vexo_signin/account.hpp"

#include <curl/curl.h>

#include <array>
#include <memory>

#include "vexo_cite/unicode.hpp"

namespace vexo_signin::account {
namespace {

namespace cloud = vexo_cloud;
using nlohmann::json;

constexpr std::array<std::string_view, 3> LOOPBACK = {"http://127.0.0.1", "http://localhost", "http://[::1]"};
constexpr std::array<std::string_view, 3> LOOPBACK_HOSTS = {"127.0.0.1", "localhost", "[::1]"};

// The text form of the rule: https with a host, or one of the loopback
// origins followed by nothing, "/" or ":".
bool passes_prefix_rule(std::string_view site) {
  if (site.starts_with("https://")) return site.size() > 8;
  for (std::string_view origin : LOOPBACK) {
    if (!site.starts_with(origin)) continue;
    std::string_view rest = site.substr(origin.size());
    if (rest.empty() || rest.front() == '/' || rest.front() == ':') return true;
  }
  return false;
}

// What an HTTP client will actually connect to. The text rule alone lets
// "http://127.0.0.1:x@elsewhere" through, which every URL parser reads as
// user information and the host "elsewhere": no user information at all, and
// plain http only to a loopback host.
bool connects_where_it_says(const std::string& site) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
  if (!url || curl_url_set(url.get(), CURLUPART_URL, site.c_str(), 0) != CURLUE_OK) return false;
  for (CURLUPart part : {CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_OPTIONS}) {
    char* value = nullptr;
    // curl answers CURLUE_OK only when the part is present and has its own error code for each
    // missing one, so success here means the address carries user information and is refused.
    CURLUcode got = curl_url_get(url.get(), part, &value, 0);
    if (value != nullptr) curl_free(value);
    if (got == CURLUE_OK) return false;
  }
  char* scheme = nullptr;
  char* host = nullptr;
  bool allowed = false;
  if (curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
      curl_url_get(url.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK) {
    std::string_view s(scheme);
    std::string_view h(host);
    // https may go to any host that is not empty; plain http needs an exact match with one of
    // LOOPBACK_HOSTS. Any other scheme leaves allowed false.
    if (s == "https") allowed = !h.empty();
    if (s == "http")
      for (std::string_view loopback : LOOPBACK_HOSTS) allowed = allowed || h == loopback;
  }
  // The two views above point into these curl strings, so they are freed only after the
  // comparisons. Either may still be null here, which curl_free accepts.
  curl_free(scheme);
  curl_free(host);
  return allowed;
}

// The body as JSON; null when it is not JSON.
json parse_body(const std::string& body) {
  json value = json::parse(body, nullptr, /*allow_exceptions=*/false);
  return value.is_discarded() ? json(nullptr) : value;
}

// A token goes into a header line as it is: visible ASCII only.
bool is_header_safe(const std::string& token) {
  if (token.empty()) return false;
  // Space, CR and LF lie below 0x21, so a token that passes cannot end its header line and begin
  // another. DEL and the bytes of non-ASCII text lie above 0x7e.
  for (unsigned char c : token)
    if (c < 0x21 || c > 0x7e) return false;
  return true;
}

// An empty stored token counts as signed out. The call can also rewrite the settings file, since
// token_at moves a legacy token into the store.
std::optional<std::string> token_of(const std::filesystem::path& path, SecretStore& store) {
  std::optional<std::string> token = settings::token_at(path, store);
  if (token && token->empty()) return std::nullopt;
  return token;
}

}  // namespace

nlohmann::ordered_json Reply::to_json() const {
  nlohmann::ordered_json out;
  out["status"] = status;
  out["body"] = body;
  return out;
}

bool site_is_allowed(std::string_view site) {
  std::string trimmed(vexo_cite::unicode::trim(site));
  // The text rule runs first and the parsed address must then agree; neither test is enough alone.
  // Both see the same trimmed text.
  return passes_prefix_rule(trimmed) && connects_where_it_says(trimmed);
}

std::expected<std::string, std::string> site_at(const settings::Map& reading) {
  std::string site;
  if (auto found = reading.find("accountSite"); found != reading.end() && found->second.is_string()) {
    std::string_view text = vexo_cite::unicode::trim(found->second.get_ref<const std::string&>());
    while (text.ends_with('/')) text.remove_suffix(1);
    site = text;
  }
  // A missing key, a value that is not text, and text of only spaces or slashes all end up here
  // with the built-in site, which then goes through the same check.
  if (site.empty()) site = cloud::ACCOUNT_SITE;
  if (!site_is_allowed(site)) return std::unexpected(std::string(NOT_SECURE));
  return site;
}

std::expected<cloud::Client, std::string> client(Waits waits) {
  return cloud::client(cloud::Timeouts{waits.connect, waits.total}, USER_AGENT);
}

std::string offline(const cloud::Failure& failure) {
  if (failure.timed_out) return std::string(cloud::SERVICE_HOST) + " took too long to answer.";
  return "Could not reach " + std::string(cloud::SERVICE_HOST) + ".";
}

Outcome exchange_at(const std::filesystem::path& path, std::string_view code, std::string_view verifier,
                    SecretStore& store, Waits waits) {
  auto site = site_at(settings::read_at(path));
  if (!site) return std::unexpected(site.error());
  auto http = client(waits);
  if (!http) return std::unexpected(http.error());
  nlohmann::ordered_json request;
  request["code"] = code;
  request["verifier"] = verifier;
  // The replace handler turns invalid UTF-8 in the code or verifier into U+FFFD; the default
  // handler would throw out of a function that reports its errors by value.
  auto answer = http->post_json(*site + "/api/token/", "",
                                request.dump(-1, ' ', false, json::error_handler_t::replace));
  if (!answer) return std::unexpected(account::offline(answer.error()));
  json body = parse_body(answer->body);
  if (answer->status >= 200 && answer->status <= 299) {
    const json* token = body.is_object() && body.contains("token") ? &body["token"] : nullptr;
    // The token is checked before it is stored, so a 2xx answer without a usable one leaves the
    // store and the settings as they were.
    if (token == nullptr || !token->is_string() || !is_header_safe(token->get<std::string>()))
      return std::unexpected(std::string("The site did not send a token."));
    return settings::set_token_at(path, token->get<std::string>(), store);
  }
  // On a refusal the site's own "error" text is preferred; the fixed sentence covers bodies that
  // are not JSON or have no such text.
  if (body.is_object() && body.contains("error") && body["error"].is_string())
    return std::unexpected(body["error"].get<std::string>());
  return std::unexpected(std::string("The site would not issue a token."));
}

std::expected<Reply, std::string> get_with_token(const std::filesystem::path& path, std::string_view route,
                                                 bool forget_on_401, SecretStore& store, Waits waits) {
  // Read before token_of, which may rewrite the file; the site then comes from this one reading.
  settings::Map reading = settings::read_at(path);
  std::optional<std::string> token = token_of(path, store);
  // This comes before the site check, so someone who is signed out gets status 0 even when the
  // configured site would be refused.
  if (!token) return Reply{0, nullptr};
  auto site = site_at(reading);
  if (!site) return std::unexpected(site.error());
  auto http = client(waits);
  if (!http) return std::unexpected(http.error());
  auto answer = http->get(*site + std::string(route), *token);
  if (!answer) return std::unexpected(account::offline(answer.error()));
  Reply reply{static_cast<std::uint16_t>(answer->status), parse_body(answer->body)};
  // Only a 401 drops the local account, and the caller still gets the 401 reply unless the
  // forgetting fails, in which case that error replaces it.
  if (forget_on_401 && answer->status == 401) {
    if (Outcome forgot = forget_at(path, store); !forgot) return std::unexpected(forgot.error());
  }
  return reply;
}

std::expected<Reply, std::string> whoami_at(const std::filesystem::path& path, SecretStore& store, Waits waits) {
  return get_with_token(path, "/api/whoami/", true, store, waits);
}

std::expected<Reply, std::string> destinations_at(const std::filesystem::path& path, SecretStore& store,
                                                  Waits waits) {
  // Passes false, so a 401 on this route leaves the token and the account keys in place.
  return get_with_token(path, "/api/destinations/", false, store, waits);
}

Outcome sign_out_at(const std::filesystem::path& path, std::chrono::milliseconds wait, SecretStore& store,
                    std::chrono::milliseconds connect) {
  settings::Map reading = settings::read_at(path);
  std::optional<std::string> token = token_of(path, store);
  auto site = site_at(reading);
  // The site hears of it at most once and never holds up the local forgetting
  // for longer than the wait; whatever happens on the way is dropped.
  if (token && site) {
    // The connect wait is capped by the total: with the default 15000 ms and a wait of 4000 ms,
    // connecting may take 4000 ms at most.
    if (auto http = client(Waits{std::min(connect, wait), wait})) (void)http->post(*site + "/api/sign-out/", *token, "");
  }
  return forget_at(path, store);
}

Outcome forget_at(const std::filesystem::path& path, SecretStore& store) {
  // The token goes first: if the store refuses, the account keys stay, so the settings do not look
  // signed out while a token is still held.
  if (Outcome forgot = settings::forget_token_at(path, store); !forgot) return forgot;
  for (std::string_view key : {"accountState", "accountCache", "accountName"}) {
    // A null value makes set_at remove the key. Each pass is a separate rewrite of the file, so a
    // failure at the second key leaves the first already removed.
    if (Outcome removed = settings::set_at(path, key, nullptr); !removed) return removed;
  }
  return {};
}

}  // namespace vexo_signin::account
