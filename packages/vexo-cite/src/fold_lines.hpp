#pragma once
// A log file's bytes handed, line by line, to what folds them: the same lines
// and the same checks for a fold built whole and for entries appended to one.
#include <string_view>
#include <type_traits>

#include "entry_scan.hpp"
#include "fold_builder.hpp"
#include "log_lines.hpp"

namespace vexo_cite::fold_lines {

inline bool inside(std::string_view text, std::string_view bytes) {
  return text.data() >= bytes.data() && text.data() + text.size() <= bytes.data() + bytes.size();
}

// `bytes` must already be kept by `into` (its views outlive this call).
// `into` takes seen(millis, counter), copy(text) and add(Line); an add that
// answers false stops the reading, and so does this.
template <class Into>
bool fold_bytes(std::string_view bytes, Into& into) {
  entry_scan::Texts texts;
  entry_scan::ScannedEntry entry;
  bool taken = true;
  log_lines::for_each_raw_line(bytes, [&](std::string_view line) {
    if (!taken) return;
    texts.clear();
    if (!entry_scan::scan_line(line, entry, texts)) return;
    into.seen(entry.millis, entry.counter);
    // A text that held escapes was unescaped aside; the fold keeps its own copy.
    const std::string_view id = inside(entry.id, bytes) ? entry.id : into.copy(entry.id);
    const std::string_view field = inside(entry.field, bytes) ? entry.field : into.copy(entry.field);
    const fold_build::Line folded{entry.millis, entry.counter, entry.device, entry::kind_of(entry.entity),
                                  id, field, entry.value, entry.schema};
    if constexpr (std::is_void_v<decltype(into.add(folded))>) into.add(folded);
    else taken = into.add(folded);
  });
  return taken;
}

// Whether a line would be folded (a torn last line that reads whole is).
inline bool reads_as_entry(std::string_view line) {
  entry_scan::Texts texts;
  entry_scan::ScannedEntry entry;
  return entry_scan::scan_line(line, entry, texts);
}

}  // namespace vexo_cite::fold_lines
