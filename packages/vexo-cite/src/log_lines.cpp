#include "log_lines.hpp"

#include <sys/stat.h>

#include <algorithm>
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
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (is_log_file_name(it->path().filename().native())) files.push_back(it->path());
  }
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
    const unsigned char c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t need;
    unsigned char low = 0x80, high = 0xBF;  // the allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) need = 1;
    else if (c == 0xE0) need = 2, low = 0xA0;
    else if (c == 0xED) need = 2, high = 0x9F;  // no surrogates
    else if (c >= 0xE1 && c <= 0xEF) need = 2;
    else if (c == 0xF0) need = 3, low = 0x90;
    else if (c == 0xF4) need = 3, high = 0x8F;  // nothing past U+10FFFF
    else if (c >= 0xF1 && c <= 0xF3) need = 3;
    else return i;
    if (n - i <= need) return i;
    if (s[i + 1] < low || s[i + 1] > high) return i;
    for (std::size_t k = 2; k <= need; ++k)
      if ((s[i + k] & 0xC0) != 0x80) return i;
    i += need + 1;
  }
  return std::string_view::npos;
}

std::string not_utf8_message(std::string_view line) {
  return "invalid UTF-8 at byte " + std::to_string(first_invalid_utf8(line) + 1) + " of the line";
}

}  // namespace vexo_cite::log_lines
