/*
 * Turns one parsed HTTP request into one response, for a service that answers only under loopback
 * names. Service::handle checks the Host header, then the Origin, answers preflights, checks the
 * content type of a POST, and only then lets route pick an endpoint. An endpoint gives back Json
 * or a Fault, which answer turns into a status and a body. The accepted origin travels along as a
 * pointer, and cross-origin headers are added just when it is set.
 */
#include "vexo_cite_service/service.hpp"

#include <optional>

namespace vexo_cite_service {

namespace {

// A page whose own domain name resolves to this machine still sends that name as Host, so it is
// turned away here. For "localhost:8080" the text before the last colon is compared; a missing
// header fails.
bool host_allowed(const TextMap& headers) {
  auto host = headers.find("host");
  if (host == headers.end()) return false;
  std::string_view name = host->second;
  // The port part is not examined; "[::1]" therefore passes only with one.
  if (const std::size_t colon = name.rfind(':'); colon != std::string_view::npos) name = name.substr(0, colon);
  return name == "127.0.0.1" || name == "localhost" || name == "[::1]";
}

bool is_json_type(const TextMap& headers) {
  auto type = headers.find("content-type");
  if (type == headers.end()) return false;
  // Only the leading characters are compared, ignoring ASCII case, so "Application/JSON;
  // charset=utf-8" passes.
  constexpr std::string_view WANT = "application/json";
  if (type->second.size() < WANT.size()) return false;
  for (std::size_t i = 0; i < WANT.size(); ++i) {
    char c = type->second[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != WANT[i]) return false;
  }
  return true;
}

// The endpoint of a method and path, called; none when the table has no such pair.
std::optional<Answer> route(const Service& service, const Request& request) {
  const std::string& method = request.method;
  const std::string& path = request.path;
  if (method == "GET") {
    if (path == "/v1/status") return service.status();
    if (path == "/v1/styles") return Answer(styles());
    if (path == "/v1/works") return service.works(request.query);
  } else if (method == "POST") {
    if (path == "/v1/items") return service.items(request.body);
    if (path == "/v1/render") return service.render(request.body);
    if (path == "/v1/standing") return service.standing(request.body);
    if (path == "/v1/add") return service.add(request.body);
  }
  // A known path asked with the wrong method ends here too, so handle answers it with 404 like an
  // unknown path.
  return std::nullopt;
}

}  // namespace

Fault lib_fault(const vexo_cite::Error& error) { return Fault{Fault::Unavailable, error.text}; }

Fault unreadable(std::string_view reader_message) {
  return Fault{Fault::BadRequest, std::string(UNREADABLE) + std::string(reader_message)};
}

Service Service::default_library(std::uint16_t port, std::vector<std::string> extra) {
  Service service;
  service.origins = {std::string(MAKER_ORIGIN), std::string(DEVELOPMENT_ORIGIN)};
  service.origins.insert(service.origins.end(), extra.begin(), extra.end());
  // The library is opened when this function is called, not here, so a library that cannot be
  // opened does not stop the service from being built.
  service.opener = []() -> std::expected<vexo_cite::Library, std::string> {
    auto library = vexo_cite::Library::open_default();
    if (!library) return std::unexpected(library.error().text);
    return std::move(*library);
  };
  service.port = port;
  return service;
}

void add_cross_origin(Response& response, std::string_view origin) {
  response.headers.emplace_back("Access-Control-Allow-Origin", origin);
  // The allowed origin differs between requests, so a cache must not give one origin an answer
  // made for another.
  response.headers.emplace_back("Vary", "Origin");
  response.headers.emplace_back("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
  response.headers.emplace_back("Access-Control-Allow-Headers", "Content-Type");
  response.headers.emplace_back("Access-Control-Allow-Private-Network", "true");
}

Response answer(const Answer& outcome, const std::string* accepted_origin) {
  Response response = outcome ? Response::json(200, *outcome)
                              : Response::error(outcome.error().kind == Fault::BadRequest ? 400 : 503,
                                                outcome.error().message);
  if (accepted_origin) add_cross_origin(response, *accepted_origin);
  return response;
}

namespace {

// With the cross-origin headers the calling page can read the message; without them the browser
// would hide the whole response from it.
Response refusal(std::uint16_t status, std::string_view message, const std::string* origin) {
  Response response = Response::error(status, message);
  if (origin) add_cross_origin(response, *origin);
  return response;
}

}  // namespace

Response Service::handle(const Request& request) const {
  if (!host_allowed(request.headers)) return Response::error(403, HOST_REFUSED);
  const std::string* origin = nullptr;
  if (auto found = request.headers.find("origin"); found != request.headers.end()) {
    bool allowed = false;
    for (const std::string& candidate : origins) allowed = allowed || candidate == found->second;
    if (!allowed) return Response::error(403, ORIGIN_REFUSED);
    // Points into the request's own headers, so it holds only while the request lives. Without an
    // Origin header it stays null and the request still goes on.
    origin = &found->second;
  }
  // A preflight carries no JSON body and is answered for any path, so it must come before the
  // content type and route checks.
  if (request.method == "OPTIONS") {
    Response preflight{{}, {}, 204};
    if (origin) add_cross_origin(preflight, *origin);
    return preflight;
  }
  if (request.method == "POST" && !is_json_type(request.headers)) return refusal(415, NOT_JSON, origin);
  std::optional<Answer> outcome = route(*this, request);
  if (!outcome) return refusal(404, NO_SUCH_REQUEST, origin);
  return answer(*outcome, origin);
}

}  // namespace vexo_cite_service
