#pragma once
// Whole-file reads, and writes that a crash cannot leave half done: the bytes
// go to a temporary file beside the target, are forced to disk, and only then
// take the target's name.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "vexo_cite/error.hpp"

namespace vexo_cite::files {

// Opens a file that must be a regular one, close-on-exec. The open does not
// wait (a pipe's would wait for a writer), and anything but a regular file is
// refused once open: a folder with EISDIR, a pipe, socket or device with
// EINVAL. So no read or write of a library can hang on one or run for ever.
std::expected<int, int> open_regular(const std::filesystem::path& file, int flags, unsigned mode = 0);

// The bytes of an open file from `start` to its end, in place of what
// `bytes` held: a read cut short by a signal goes on, and the buffer grows
// while the file does. `expected` is the length it likely has. Answers the
// errno of a failure (with `bytes` emptied).
std::expected<void, int> read_rest(int fd, std::uint64_t start, std::size_t expected, std::string& bytes);

// The whole regular file in one buffer, or the errno of the failure.
std::expected<std::string, int> read(const std::filesystem::path& file);
// The same, with the failure as an I/O error.
Result<std::string> read_file(const std::filesystem::path& file);

// A name beside `target` that no one else picks: ".{name}.{random}.part".
Result<std::filesystem::path> temporary_beside(const std::filesystem::path& target);

// Forces a folder's entries (a rename, a new name) to disk.
Status sync_folder(const std::filesystem::path& folder);

// Writes `bytes` to a new file at `path` (never over an existing one) and
// forces them to disk.
Status write_new(const std::filesystem::path& path, std::string_view bytes);

// Puts `bytes` at `target`, replacing what is there.
Status replace(const std::filesystem::path& target, std::string_view bytes);

// Puts `bytes` at `target` only when nothing is there; false when something
// already was (and nothing was written).
Result<bool> create_exclusively(const std::filesystem::path& target, std::string_view bytes);

}  // namespace vexo_cite::files
