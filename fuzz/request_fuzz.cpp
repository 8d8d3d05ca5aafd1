// Any bytes into the request reader: it must end, within memory, and answer
// either a failure text or a request within the reader's limits.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "vexo_cite_service/wire.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vexo_cite_service;
  MemorySource source(std::string_view(reinterpret_cast<const char*>(data), size));
  auto request = read_request(source);
  if (!request) {
    if (request.error().empty()) std::abort();
    return 0;
  }
  if (request->method.empty() || request->body.size() > MAX_BODY) std::abort();
  if (request->headers.size() > MAX_HEADER_NAMES + 1) std::abort();
  for (const auto& [name, value] : request->headers)
    for (char c : name)
      if (c >= 'A' && c <= 'Z') std::abort();
  if (request->path.find('?') != std::string::npos) std::abort();
  // Decoded query texts are valid UTF-8 and write as JSON.
  for (const auto& [name, value] : request->query)
    (void)Json{{name, value}}.dump(-1, ' ', false, Json::error_handler_t::strict);
  return 0;
}
