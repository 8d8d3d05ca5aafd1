#pragma once
// A log file's bytes handed, line by line, to what folds them: the same lines
// and the same checks for a fold built whole and for entries appended to one.
#include <expected>
#include <filesystem>
#include <string_view>
#include <type_traits>

#include "entry_scan.hpp"
#include "fold_builder.hpp"
#include "log_lines.hpp"

namespace vexo_cite::fold_lines {

inline bool inside(std::string_view text, std::string_view bytes) {
  return text.data() >= bytes.data() && text.data() + text.size() <= bytes.data() + bytes.size();
}

// What reading one line after another reuses.
struct Scratch {
  entry_scan::Texts texts;
  entry_scan::ScannedEntry entry;
};

// Hands one line to `into`; false when its add answered false. The line's
// views stay valid in the fold when they lie in `kept`, bytes `into` keeps;
// with nothing kept, `into` must copy what it keeps before add returns.
template <class Into>
bool fold_line(std::string_view line, std::string_view kept, Scratch& scratch, Into& into) {
  scratch.texts.clear();
  entry_scan::ScannedEntry& entry = scratch.entry;
  if (!entry_scan::scan_line(line, entry, scratch.texts)) return true;
  into.seen(entry.millis, entry.counter);
  // A text that held escapes was unescaped aside; the fold keeps its own copy.
  const bool keeps = !kept.empty();
  const std::string_view id = !keeps || inside(entry.id, kept) ? entry.id : into.copy(entry.id);
  const std::string_view field = !keeps || inside(entry.field, kept) ? entry.field : into.copy(entry.field);
  const fold_build::Line folded{entry.millis, entry.counter, entry.device, entry::kind_of(entry.entity),
                                id, field, entry.value, entry.schema};
  if constexpr (std::is_void_v<decltype(into.add(folded))>) {
    into.add(folded);
    return true;
  } else {
    return into.add(folded);
  }
}

// `bytes` must already be kept by `into` (its views outlive this call).
// `into` takes seen(millis, counter), copy(text) and add(Line); an add that
// answers false stops the reading, and so does this.
template <class Into>
bool fold_bytes(std::string_view bytes, Into& into) {
  Scratch scratch;
  bool taken = true;
  log_lines::for_each_raw_line(bytes, [&](std::string_view line) {
    if (taken) taken = fold_line(line, bytes, scratch, into);
  });
  return taken;
}

// Folds a log file without keeping its bytes: it is read a chunk at a time
// through `buffer`, and the builder, told to copy_values(), keeps only what
// it notes. Answers the bytes read, or the errno of a failed open or read;
// fills `ending`, when given, with what was read last.
inline std::expected<std::size_t, int> fold_file(const std::filesystem::path& file, log_lines::ReadBuffer& buffer,
                                                 fold_build::Builder& builder, log_lines::Ending* ending = nullptr) {
  Scratch scratch;
  return log_lines::for_each_raw_line_of_file(
      file, buffer, [&](std::string_view line) { fold_line(line, std::string_view(), scratch, builder); },
      log_lines::READ_CHUNK, ending);
}

// Whether a line would be folded (a torn last line that reads whole is).
inline bool reads_as_entry(std::string_view line) {
  entry_scan::Texts texts;
  entry_scan::ScannedEntry entry;
  return entry_scan::scan_line(line, entry, texts);
}

}  // namespace vexo_cite::fold_lines
