#pragma once
// The citation service: who may ask (Host and Origin), which endpoint a
// request goes to, and how an endpoint's value or fault becomes the answer.
// Every endpoint but the styles list opens the default library afresh for its
// request through the service's opener; what outlives a request is the kept
// fold and, for /v1/render, the answers to the last few documents over it.
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "vexo_cite/document.hpp"
#include "vexo_cite/error.hpp"
#include "vexo_cite/library.hpp"
#include "vexo_cite_service/wire.hpp"

namespace vexo_cite_service {

// The maker's web origin, allowed to use the service from a page.
inline constexpr std::string_view MAKER_ORIGIN = VEXO_CITE_SERVICE_MAKER_ORIGIN;
inline constexpr std::string_view DEVELOPMENT_ORIGIN = "https://localhost:3000";
inline constexpr std::uint16_t DEFAULT_PORT = 23129;

inline constexpr std::string_view HOST_REFUSED =
    "This service answers only requests addressed to 127.0.0.1 or localhost.";
inline constexpr std::string_view ORIGIN_REFUSED = "This page is not allowed to use Scrivela.";
inline constexpr std::string_view NOT_JSON = "Send the request as application/json.";
inline constexpr std::string_view NO_SUCH_REQUEST = "No such request.";
inline constexpr std::string_view CANNOT_OPEN = "The Scrivela library cannot be opened: ";
inline constexpr std::string_view UNREADABLE = "The request could not be read: ";

// The failure of one endpoint, one sentence for a person.
struct Fault {
  enum Kind { BadRequest, Unavailable };  // answered 400 and 503
  Kind kind = BadRequest;
  std::string message;
  bool operator==(const Fault&) const = default;
};

// An endpoint's result: the answer's body, or a fault.
using Answer = std::expected<Json, Fault>;
// The library behind a request, or the text of why it cannot be had.
using Opener = std::function<std::expected<vexo_cite::Library, std::string>()>;

// Fault::Unavailable with the library error's own text.
Fault lib_fault(const vexo_cite::Error& error);
// Fault::BadRequest for a body the reader refused.
Fault unreadable(std::string_view reader_message);

struct Service {
  std::vector<std::string> origins;  // allowed Origin values, byte for byte
  Opener opener;
  std::uint16_t port = DEFAULT_PORT;

  // The maker's origin, the development origin, then `extra`; the opener
  // opens (or creates) the default library.
  static Service default_library(std::uint16_t port, std::vector<std::string> extra = {});

  // Never fails: every outcome is an answer.
  Response handle(const Request& request) const;

  // The endpoints.
  Answer status() const;
  Answer works(const TextMap& query) const;
  Answer items(std::string_view body) const;
  Answer render(std::string_view body) const;
  Answer standing(std::string_view body) const;
  Answer add(std::string_view body) const;
};

// The styles list; opens nothing.
Json styles();

// The add endpoint once its library is open, with the request's one time:
// every id that is not a library id is minted anew for `now`, then the works
// are taken in.
Answer add_works(const vexo_cite::Library& library, std::vector<vexo_cite::DocumentWork> works,
                 std::uint64_t now);

// The step after routing: 200 with the value, 400 or 503 with the fault's
// message; then the cross-origin headers when an Origin was accepted.
Response answer(const Answer& outcome, const std::string* accepted_origin);
// Appends the five cross-origin headers for an accepted Origin.
void add_cross_origin(Response& response, std::string_view origin);

}  // namespace vexo_cite_service
