// Library::state: every log read and folded, on every call. This is the path
// every opening of a library takes (kept.cpp folds the same way), so it never builds an Entry:
// each file is read whole and handed to the fold, each line is checked exactly
// as Entry::parse_line checks it, and the fold keeps views into the bytes.
#include <cstring>

#include "files.hpp"
#include "fold_builder.hpp"
#include "fold_lines.hpp"
#include "log_lines.hpp"
#include "vexo_cite/library.hpp"

namespace vexo_cite {

namespace {

// A line of the log is this long on average; the guess only sizes buffers.
constexpr std::size_t BYTES_PER_ENTRY = 160;

}  // namespace

Result<Fold> Library::state() const {
  auto files = log_lines::log_files(log_folder());
  if (!files) return std::unexpected(files.error());
  fold_build::Builder builder;
  for (const std::filesystem::path& file : *files) {
    auto read = files::read(file);
    if (!read) return std::unexpected(Error::io_at("read", file, read.error()));
    builder.expect(read->size() / BYTES_PER_ENTRY);
    fold_lines::fold_bytes(builder.keep(std::move(*read)), builder);
  }
  return builder.finish();
}

}  // namespace vexo_cite
