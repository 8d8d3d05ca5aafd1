// The five operations of the sync protocol, each one request and one answer.
#include "vexo_cloud/cloud.hpp"

namespace vexo_cloud {

using vexo_cite::Json;
namespace sync = vexo_cite::sync;

// An Http is usable only once made here: a default one has no connection handle, and Client
// dereferences its handle unchecked. The prefix ends in "/", so the operations append paths
// without a leading one.
std::expected<Http, std::string> Http::make(std::string_view site, std::string_view library, std::string token,
                                            Timeouts timeouts) {
  auto made = client(timeouts);
  if (!made) return std::unexpected(made.error());
  Http http;
  // A folder from someone else may carry an id like "x?y=" or "%2e%2e": as one
  // encoded segment it can name no other path of the account site.
  http.prefix = std::string(bare_site(site)) + "/api/sync/" + path_segment(library) + "/";
  http.token = std::move(token);
  http.connection = std::move(*made);
  return http;
}

// Turns a request without an answer into the sentence for the user. An answer passes through
// whatever its status, so each operation must judge the status itself.
std::expected<Response, std::string> Http::get(std::string_view path) {
  auto answer = connection.get(prefix + std::string(path), token);
  if (!answer) return std::unexpected(offline(answer.error()));
  return std::move(*answer);
}

std::expected<Response, std::string> Http::post(std::string_view path, std::string_view body) {
  auto answer = connection.post(prefix + std::string(path), token, body);
  if (!answer) return std::unexpected(offline(answer.error()));
  return std::move(*answer);
}

// The empty path asks for the library's own address. In a 200 answer, a member that is absent or
// of the wrong type leaves its part empty rather than failing the call.
sync::Answer<sync::Summary> Http::summary() {
  auto answer = get("");
  if (!answer) return std::unexpected(answer.error());
  const Json body = answer->json();
  if (answer->status != 200) return std::unexpected(refusal(answer->status, body));
  sync::Summary summary;
  if (body.is_object()) {
    if (const auto logs = body.find("logs"); logs != body.end()) summary.logs = sizes(*logs);
    if (const auto blobs = body.find("blobs"); blobs != body.end()) summary.blobs = sizes(*blobs);
    if (const auto quota = body.find("quota"); quota != body.end()) {
      summary.used = number(*quota, "used").value_or(0);
      // Stays without a value when the service names no limit, which differs from a limit of 0.
      summary.limit = number(*quota, "limit");
    }
  }
  return summary;
}

// A 409 that carries a size is a result and not an error: it hands the service's length back to
// the caller. A 200 without a usable size falls through to refusal(), which then says that the
// host "answered 200 OK".
sync::Answer<sync::Appended> Http::append_log(std::string_view name, std::uint64_t offset, std::string_view bytes) {
  auto answer = post("log/" + std::string(name) + "/?offset=" + std::to_string(offset), bytes);
  if (!answer) return std::unexpected(answer.error());
  const Json body = answer->json();
  const auto size = number(body, "size");
  if (size && answer->status == 200) return sync::Appended::accepted(*size);
  if (size && answer->status == 409) return sync::Appended::mismatch(*size);
  return std::unexpected(refusal(answer->status, body));
}

// The status is checked in bytes_with_size, which also needs the size header beside the bytes.
sync::Answer<sync::Piece> Http::read_log(std::string_view name, std::uint64_t offset) {
  auto answer = get("log/" + std::string(name) + "/?offset=" + std::to_string(offset));
  if (!answer) return std::unexpected(answer.error());
  return bytes_with_size(std::move(*answer), "X-Log-Size");
}

// `size` is the caller's figure for the blob and is sent with every piece, while "&final=1" is
// added only when `final` is set.
sync::Answer<sync::Uploaded> Http::upload_blob(std::string_view name, std::uint64_t offset, std::uint64_t size,
                                              bool final, std::string_view bytes) {
  auto answer = post("blob/" + std::string(name) + "/?offset=" + std::to_string(offset) +
                         "&size=" + std::to_string(size) + (final ? "&final=1" : ""),
                     bytes);
  if (!answer) return std::unexpected(answer.error());
  const Json body = answer->json();
  const long status = answer->status;
  const auto held = number(body, "size");
  // Tested before the size, so an answer with both counts as existing. Only a JSON true matches,
  // not 1 or "true"; the is_object() test comes first because value() throws on other types.
  if (status == 200 && body.is_object() && body.value("exists", Json()) == Json(true)) return sync::Uploaded::exists();
  if (status == 200 && held) return sync::Uploaded::accepted(*held);
  if (status == 409 && held) return sync::Uploaded::mismatch(*held);
  // Only a 413 whose error is "quota" means a full account; any other 413 becomes a refusal.
  if (status == 413 && body.is_object() && body.value("error", Json()) == Json("quota"))
    return sync::Uploaded::full(number(body, "used").value_or(0), number(body, "limit").value_or(0));
  return std::unexpected(refusal(status, body));
}

sync::Answer<sync::Piece> Http::read_blob(std::string_view name, std::uint64_t offset) {
  auto answer = get("blob/" + std::string(name) + "/?offset=" + std::to_string(offset));
  if (!answer) return std::unexpected(answer.error());
  return bytes_with_size(std::move(*answer), "X-Blob-Size");
}

}  // namespace vexo_cloud
