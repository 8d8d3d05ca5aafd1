#include "log_lines.hpp"

#include "vexo_cite/unicode.hpp"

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

std::string not_utf8_message(std::string_view line) {
  return "invalid UTF-8 at byte " + std::to_string(unicode::first_ill_formed(line) + 1) + " of the line";
}

}  // namespace vexo_cite::log_lines
