#pragma once
// Replacing every occurrence of a text, for the processor layer and the
// style code.
#include <string>
#include <string_view>

namespace vexo_cite::csl::text {

// Replaces every `from` with `to`, scanning left to right once.
inline std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  for (std::size_t at; (at = text.find(from, start)) != std::string_view::npos; start = at + from.size()) {
    out.append(text.substr(start, at - start));
    out.append(to);
  }
  out.append(text.substr(start));
  return out;
}

}  // namespace vexo_cite::csl::text
