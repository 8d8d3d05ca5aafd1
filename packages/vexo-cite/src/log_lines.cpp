#include "log_lines.hpp"

#include "json_text.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <system_error>

namespace vexo_cite::log_lines {

namespace fs = std::filesystem;

bool is_log_file_name(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  return name.substr(dot + 1) == "jsonl";
}

Result<std::vector<fs::path>> log_files(const fs::path& folder) {
  std::vector<fs::path> files;
  struct stat info;
  if (::stat(folder.c_str(), &info) != 0) return files;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::unexpected(Error::io_errno(ec.value()));
  // A listing cut short would pass for a whole one: a writer would then stamp
  // below entries it never saw.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (is_log_file_name(it->path().filename().native())) files.push_back(it->path());
  }
  if (ec) return std::unexpected(Error::io_errno(ec.value()));
  // One folder: path order is byte order of the names.
  std::sort(files.begin(), files.end(),
            [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });
  return files;
}

std::size_t first_invalid_utf8(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    // ASCII runs eight bytes at a time.
    while (n - i >= 8) {
      std::uint64_t word;
      std::memcpy(&word, s + i, 8);
      if (word & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i == n) break;
    if (s[i] < 0x80) {
      ++i;
      continue;
    }
    const std::size_t length = json_text::utf8_sequence(text.data() + i, text.data() + n);
    if (length == 0) return i;
    i += length;
  }
  return std::string_view::npos;
}

std::string not_utf8_message(std::string_view line) {
  return "invalid UTF-8 at byte " + std::to_string(first_invalid_utf8(line) + 1) + " of the line";
}

}  // namespace vexo_cite::log_lines
