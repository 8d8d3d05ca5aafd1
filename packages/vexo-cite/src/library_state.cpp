// Library::state: every log read and folded, on every call. This is the road
// every command, sync and service request takes, so it reads the files with the
// same rules as log::read_all but never builds an Entry: each line is checked
// exactly as Entry::parse_line checks it, and a value becomes a Json only when
// its write wins.
#include <cstring>

#include "entry_scan.hpp"
#include "files.hpp"
#include "fold_builder.hpp"
#include "log_lines.hpp"
#include "vexo_cite/library.hpp"

namespace vexo_cite {

namespace fs = std::filesystem;

Result<Fold> Library::state() const {
  auto paths = log_lines::log_files(log_folder());
  if (!paths) return std::unexpected(paths.error());
  std::vector<std::string> contents;
  contents.reserve(paths->size());
  std::size_t total = 0;
  for (const fs::path& file : *paths) {
    auto bytes = files::read_file(file);
    if (!bytes) return std::unexpected(bytes.error());
    total += bytes->size();
    contents.push_back(std::move(*bytes));
  }

  fold_build::Builder builder(total / 160);
  entry_scan::Texts texts;
  entry_scan::ScannedEntry line;
  for (const std::string& content : contents) {
    const char* p = content.data();
    const char* end = p + content.size();
    while (p < end) {
      const char* stop = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
      if (!stop) stop = end;
      if (entry_scan::scan_line(std::string_view(p, static_cast<std::size_t>(stop - p)), line, texts))
        builder.add(line.millis, line.counter, line.device, fold_build::kind_of(line.entity), line.id, line.field,
                    {nullptr, line.value}, line.schema);
      p = stop + 1;
    }
  }
  return builder.finish();
}

}  // namespace vexo_cite
