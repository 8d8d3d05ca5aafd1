// Library::state: every log read and folded, on every call. This is the path
// every command, sync and service request takes, so it never builds an Entry:
// each file is read whole and handed to the fold, each line is checked exactly
// as Entry::parse_line checks it, and the fold keeps views into the bytes.
#include <cstring>

#include "entry_scan.hpp"
#include "files.hpp"
#include "fold_builder.hpp"
#include "log_lines.hpp"
#include "vexo_cite/library.hpp"

namespace vexo_cite {

namespace {

// A line of the log is this long on average; the guess only sizes buffers.
constexpr std::size_t BYTES_PER_ENTRY = 160;

bool inside(std::string_view text, std::string_view bytes) {
  return text.data() >= bytes.data() && text.data() + text.size() <= bytes.data() + bytes.size();
}

}  // namespace

Result<Fold> Library::state() const {
  auto files = log_lines::log_files(log_folder());
  if (!files) return std::unexpected(files.error());
  fold_build::Builder builder;
  entry_scan::Texts texts;
  entry_scan::ScannedEntry entry;
  for (const std::filesystem::path& file : *files) {
    auto read = files::read(file);
    if (!read) return std::unexpected(Error::io_at("read", file, read.error()));
    builder.expect(read->size() / BYTES_PER_ENTRY);
    const std::string_view bytes = builder.keep(std::move(*read));
    log_lines::for_each_raw_line(bytes, [&](std::string_view line) {
      texts.clear();
      if (!entry_scan::scan_line(line, entry, texts)) return;
      builder.seen(entry.millis, entry.counter);
      // A text that held escapes was unescaped aside; the fold keeps its own copy.
      const std::string_view id = inside(entry.id, bytes) ? entry.id : builder.copy(entry.id);
      const std::string_view field = inside(entry.field, bytes) ? entry.field : builder.copy(entry.field);
      builder.add({entry.millis, entry.counter, entry.device, entry::kind_of(entry.entity), id, field,
                   entry.value, entry.schema});
    });
  }
  return builder.finish();
}

}  // namespace vexo_cite
