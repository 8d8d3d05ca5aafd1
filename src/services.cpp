#include "services.hpp"

#include "vexo_cite/unicode.hpp"
#include "vexo_recent/recent.hpp"

namespace scrivela {

std::string lossy_text(std::string_view bytes) { return vexo_cite::unicode::lossy_utf8(bytes); }

void record_recent(const std::filesystem::path& folder, std::string_view title) {
  (void)vexo_recent::record("cite", folder, title);
}

}  // namespace scrivela
