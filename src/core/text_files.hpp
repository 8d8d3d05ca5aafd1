#pragma once
// Whole files the user chose: a BibTeX file read in one piece as UTF-8 text,
// and an export written so that a failure never costs the file it replaces.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace scrivela {

// The whole regular file as text; the failure names the file with the
// operating system's text ("Could not read /x.bib: Is a directory (os error
// 21)"), or is "stream did not contain valid UTF-8".
// A pipe or device is refused without waiting on it.
std::expected<std::string, std::string> read_text_file(const std::filesystem::path& file);

// Puts `bytes` at `path`, replacing the regular file there, through a
// temporary file beside it that is forced to disk and then renamed over it;
// a symbolic link is written through to its target, and a replaced file's
// permissions are kept. A file the user may not write (for root: one without
// a write bit) and anything but a regular file are refused; a file in a
// folder that takes no new names is written in place. On failure the
// temporary file is removed, what was at `path` stays whole (but for a write
// in place), and the answer is the operating system's text.
std::expected<void, std::string> replace_file(const std::filesystem::path& path, std::string_view bytes);

// Writes `bytes` into the file that opening `path` with `flags` (besides
// O_WRONLY and O_CLOEXEC) and `mode` makes, and closes it; the failure is the
// operating system's text. Nothing replaces atomically here: for files
// written in place or made new.
std::expected<void, std::string> write_file(const std::filesystem::path& path, std::string_view bytes, int flags,
                                            unsigned mode);

}  // namespace scrivela
