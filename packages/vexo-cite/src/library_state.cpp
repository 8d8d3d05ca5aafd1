// Library::state: every log read and folded, on every call. This is the path
// every opening of a library takes, so it never builds an Entry: each file is
// read a chunk at a time through one buffer, each line is checked exactly as
// Entry::parse_line checks it, and the fold keeps copies of only what it
// notes (ids, names, values), never the lines' bytes.
#include <sys/stat.h>

#include "fold_builder.hpp"
#include "fold_lines.hpp"
#include "log_lines.hpp"
#include "vexo_cite/library.hpp"

namespace vexo_cite {

namespace {

// No entry line is shorter than this; the guess only sizes buffers, and room
// reserved past the entries read is never touched.
constexpr std::size_t FEWEST_BYTES_PER_ENTRY = 96;

}  // namespace

Result<Fold> Library::state() const {
  auto files = log_lines::log_files(log_folder());
  if (!files) return std::unexpected(files.error());
  std::size_t bytes = 0;
  for (const std::filesystem::path& file : *files)
    if (struct stat info; ::stat(file.c_str(), &info) == 0 && info.st_size > 0) bytes += static_cast<std::size_t>(info.st_size);
  fold_build::Builder builder;
  builder.copy_values();
  builder.expect(bytes / FEWEST_BYTES_PER_ENTRY);
  log_lines::ReadBuffer buffer;
  for (const std::filesystem::path& file : *files)
    if (auto read = fold_lines::fold_file(file, buffer, builder); !read)
      return std::unexpected(Error::io_at("read", file, read.error()));
  return builder.finish();
}

}  // namespace vexo_cite
