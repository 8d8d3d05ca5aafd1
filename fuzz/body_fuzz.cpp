// Any bytes into every request-body reader: each must end, within memory,
// and either give a record whose texts are valid UTF-8 or a refusal that
// ends with a position inside the body.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "vexo_cite_service/body.hpp"

namespace {

std::size_t lines_of(std::string_view text) {
  std::size_t lines = 1;
  for (char c : text) lines += c == '\n';
  return lines;
}

template <class Result>
void check(const Result& result, std::string_view body) {
  if (result) return;
  const std::string& text = result.error();
  const std::size_t at = text.rfind(" at line ");
  if (at == std::string::npos) std::abort();
  const std::size_t line = std::strtoull(text.c_str() + at + 9, nullptr, 10);
  if (line < 1 || line > lines_of(body)) std::abort();
}

void strict(const vexo_cite::Json& value) { (void)value.dump(-1, ' ', false, vexo_cite::Json::error_handler_t::strict); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vexo_cite_service;
  const std::string_view body(reinterpret_cast<const char*>(data), size);

  const auto ids = items::read_ask(body);
  check(ids, body);
  if (ids)
    for (const std::string& id : ids->ids) strict(id);

  const auto carried = carried_works::read_ask(body);
  check(carried, body);
  if (carried)
    for (const auto& item : carried->items) {
      strict(item.id);
      strict(vexo_cite::Json(item.csl));
      for (const auto& key : item.keys) strict(key.kind + key.value);
    }

  const auto render = render::read_ask(body);
  check(render, body);
  if (render) {
    strict(render->style);
    for (const auto& [id, record] : render->items) strict(vexo_cite::Json(record));
  }

  check(read_key(body), body);
  return 0;
}
