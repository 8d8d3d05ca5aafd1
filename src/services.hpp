#pragma once
// Services of neighbouring packages the commands call, in one place so that
// each is wired once: the recent-documents log and lossy path text.
#include <filesystem>
#include <string>
#include <string_view>

namespace scrivela {

// Bytes from the system (a folder name) as text, bad UTF-8 as U+FFFD.
std::string lossy_text(std::string_view bytes);

// Records an opened library in the suite's recent-documents log. A failure
// is nobody's business: the opening goes on.
void record_recent(const std::filesystem::path& folder, std::string_view title);

}  // namespace scrivela
