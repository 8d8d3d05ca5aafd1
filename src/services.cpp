#include "services.hpp"

#include "vexo_cite/unicode.hpp"

#if __has_include("vexo_recent/recent.hpp")
#include "vexo_recent/recent.hpp"
#define SCRIVELA_HAS_RECENT 1
#endif

namespace scrivela {

std::string lossy_text(std::string_view bytes) {
  // Until the shared helper lands: one U+FFFD per byte that does not start a
  // well-formed sequence.
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const std::size_t start = pos;
    const char32_t c = vexo_cite::unicode::next(bytes, pos);
    if (c == vexo_cite::unicode::REPLACEMENT && bytes.substr(start, 3) != "\xEF\xBF\xBD")
      vexo_cite::unicode::append_utf8(out, c);
    else
      out.append(bytes.substr(start, pos - start));
  }
  return out;
}

void record_recent([[maybe_unused]] const std::filesystem::path& folder, [[maybe_unused]] std::string_view title) {
#ifdef SCRIVELA_HAS_RECENT
  (void)vexo_recent::record("cite", folder, title);
#endif
}

}  // namespace scrivela
