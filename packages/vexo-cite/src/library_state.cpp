// Library::state: every log read and folded, on every call. This is the road
// every command, sync and service request takes, so it reads the files with the
// same rules as log::read_all but never builds an Entry: each line is checked
// exactly as Entry::parse_line checks it, and a value becomes a Json only when
// its write wins.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "entry_scan.hpp"
#include "files.hpp"
#include "fold_builder.hpp"
#include "log_lines.hpp"
#include "vexo_cite/library.hpp"

namespace vexo_cite {

namespace {

namespace fs = std::filesystem;

// Reads a file in pieces and hands over each line (without its "\n"), the
// last one too when the file does not end with "\n". Only one piece of the
// file is held at a time: the fold keeps what it needs of a line as it goes.
class LineReader {
 public:
  template <class OnLine>
  Status read(const fs::path& file, OnLine&& on_line) {
    const auto opened = files::open_regular(file, O_RDONLY);
    if (!opened) return std::unexpected(Error::io_errno(opened.error()));
    const int fd = *opened;
    std::size_t held = 0;  // bytes of an unfinished line at the start of the buffer
    while (true) {
      if (buffer_.size() - held < PIECE / 2) grow(std::max(PIECE, buffer_.size() * 2));
      const ssize_t got = ::read(fd, buffer_.data() + held, buffer_.size() - held);
      if (got < 0) {
        if (errno == EINTR) continue;
        const int err = errno;
        ::close(fd);
        return std::unexpected(Error::io_errno(err));
      }
      const char* p = buffer_.data();
      const char* end = p + held + static_cast<std::size_t>(got);
      if (got == 0) {
        if (held > 0) on_line(std::string_view(p, held));
        break;
      }
      while (const char* stop = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)))) {
        on_line(std::string_view(p, static_cast<std::size_t>(stop - p)));
        p = stop + 1;
      }
      held = static_cast<std::size_t>(end - p);
      std::memmove(buffer_.data(), p, held);
    }
    ::close(fd);
    return {};
  }

 private:
  static constexpr std::size_t PIECE = std::size_t{1} << 20;
  // Grown without being cleared: read() fills what is used.
  void grow(std::size_t size) { buffer_.resize_and_overwrite(size, [](char*, std::size_t n) { return n; }); }
  std::string buffer_;
};

}  // namespace

Result<Fold> Library::state() const {
  auto files = log_lines::log_files(log_folder());
  if (!files) return std::unexpected(files.error());
  fold_build::Builder builder;
  entry_scan::Texts texts;
  entry_scan::ScannedEntry entry;
  LineReader reader;
  for (const fs::path& file : *files) {
    auto read = reader.read(file, [&](std::string_view line) {
      if (entry_scan::scan_line(line, entry, texts))
        builder.add(entry.millis, entry.counter, entry.device, fold_build::kind_of(entry.entity), entry.id,
                    entry.field, {nullptr, entry.value}, entry.schema);
      texts.clear();  // the fold has taken what it keeps
    });
    if (!read) return std::unexpected(read.error());
  }
  return builder.finish();
}

}  // namespace vexo_cite
