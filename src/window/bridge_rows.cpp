/*
 * Cuts a list's JSON text into rows without parsing it, and tells the page which of them it
 * already holds. Memory::line compares a new array with the one last kept for that command, writes
 * the answer, then keeps the new text in its place; Memory::rest later hands out the rows a
 * shortened answer left behind. One counter stamps the arrays of all commands, so a stamp stands
 * for a single answer. Rows are slices of the text, so an answer has to be built before that text
 * is moved.
 */
#include "window/bridge_rows.hpp"

#include <algorithm>
#include <unordered_map>

namespace scrivela::window::bridge_rows {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The result is a slice of the same buffer, which lets callers turn a row's address back into an
// offset.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

void append_number(std::string& out, long long number) { out += std::to_string(number); }

}  // namespace

std::optional<std::vector<std::string_view>> split_array(std::string_view text, std::size_t most) {
  text = trimmed(text);
  // The size test comes first: front() needs a character, and the substr below takes two off the
  // length.
  if (text.size() < 2 || text.front() != '[' || text.back() != ']') return std::nullopt;
  const std::string_view inside = text.substr(1, text.size() - 2);
  std::vector<std::string_view> elements;
  // "[ ]" is a valid list of no rows; without this the empty last element below would make it
  // fail.
  if (trimmed(inside).empty()) return elements;
  int depth = 0;
  bool in_string = false;
  std::size_t start = 0;
  std::size_t backslash = 0;
  for (std::size_t i = 0; i < inside.size(); ++i) {
    if (in_string) {
      // Most of a list's text is inside strings: skipped to the next quote
      // or backslash in one go (the next backslash found once, not per string).
      if (backslash < i) backslash = std::min(inside.find('\\', i), inside.size());
      const std::size_t stop = std::min(std::min(inside.find('"', i), inside.size()), backslash);
      if (stop == inside.size()) return std::nullopt;
      i = stop;
      // Steps onto the escaped character, and the loop's own step then passes it, so the quote in
      // \" does not end the string.
      if (inside[i] == '\\') ++i;
      else in_string = false;
      continue;
    }
    const char c = inside[i];
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      ++depth;
    } else if (c == ']' || c == '}') {
      if (--depth < 0) return std::nullopt;
    } else if (c == ',' && depth == 0) {
      // Only a comma at depth 0 parts rows: in [{"a":1,"b":2},3] the first comma is at depth 1 and
      // the object stays whole.
      const auto element = trimmed(inside.substr(start, i - start));
      if (element.empty()) return std::nullopt;
      elements.push_back(element);
      // Text past this point is unchecked, so a result cut short by `most` does not prove that the
      // whole array is well formed.
      if (elements.size() >= most) return elements;
      start = i + 1;
    }
  }
  if (in_string || depth != 0) return std::nullopt;
  const auto last = trimmed(inside.substr(start));
  if (last.empty()) return std::nullopt;
  elements.push_back(last);
  return elements;
}

bool takes_rows(std::string_view command, bool without_arguments) {
  // Reads only: a page that lost track of its rows asks again.
  return without_arguments && command.starts_with("list_");
}

bool Memory::split(Kept& kept) {
  if (kept.split) return true;
  const auto rows = split_array(kept.text);
  if (!rows) return false;
  kept.rows.reserve(rows->size());
  // Kept as offsets, not views: moving a Kept can move the characters of a short string, which
  // would leave views dangling.
  for (const std::string_view row : *rows)
    kept.rows.emplace_back(static_cast<std::size_t>(row.data() - kept.text.data()), row.size());
  kept.split = true;
  return true;
}

std::optional<std::string> Memory::line(const std::string& command, std::uint64_t held, std::string&& array_text,
                                        std::size_t head) {
  auto kept = kept_.find(command);
  // Stamps start at 1, so 0 can mean that the page holds nothing. An older stamp does not match
  // either, and the rows then go without reuse.
  const bool patchable = kept != kept_.end() && held != 0 && kept->second.stamp == held;
  // One row more than `head` is asked for, just to learn whether anything is left. With head 2 and
  // [a,b,c], three are found and a,b go out; with [a,b] the code falls through and sends the whole
  // array.
  if (!patchable && head > 0) {
    // The first rows go alone: the rest of a long list is split only when
    // the page asks for it.
    const auto first = split_array(array_text, head + 1);
    if (first && first->size() > head) {
      const std::uint64_t stamp = ++last_stamp_;
      const std::string_view last = (*first)[head - 1];
      std::string out = "{\"ok\":[";
      // Copied as one piece from the first row's start to the last one's end, so the commas
      // between come along.
      out.append((*first)[0].data(), static_cast<std::size_t>(last.data() + last.size() - (*first)[0].data()));
      out += "],\"stamp\":";
      append_number(out, static_cast<long long>(stamp));
      out += ",\"rest\":true}";
      Kept next;
      next.stamp = stamp;
      next.text = std::move(array_text);
      next.split = false;
      if (kept != kept_.end()) kept->second = std::move(next);
      else kept_.emplace(command, std::move(next));
      return out;
    }
  }
  const auto rows = split_array(array_text);
  if (!rows) return std::nullopt;
  const std::uint64_t stamp = ++last_stamp_;

  // Where each new row comes from: a held row with the same text, each held
  // row used once (two rows never share one parsed object), else -1.
  std::vector<long long> source(rows->size(), -1);
  std::size_t reused = 0;
  // If the held text cannot be split, every source stays -1 and the whole array is sent.
  if (patchable && split(kept->second)) {
    const Kept& before = kept->second;
    auto old_row = [&before](std::size_t i) {
      return std::string_view(before.text).substr(before.rows[i].first, before.rows[i].second);
    };
    std::vector<bool> used(before.rows.size(), false);
    // Rows where they were first: a read after one change finds all but
    // that row so.
    bool moved = false;
    for (std::size_t i = 0; i < rows->size(); ++i) {
      if (i < before.rows.size() && old_row(i) == (*rows)[i]) {
        used[i] = true;
        source[i] = static_cast<long long>(i);
        ++reused;
      } else {
        moved = true;
      }
    }
    // The others among the held rows not taken yet, the first of equal
    // texts; each held row still goes to one row only.
    if (moved && reused < before.rows.size()) {
      std::unordered_map<std::string_view, std::size_t> where;
      // Walked from the back so that the lowest index among equal texts is written last and wins.
      for (std::size_t j = before.rows.size(); j-- > 0;)
        if (!used[j]) where[old_row(j)] = j;
      for (std::size_t i = 0; i < rows->size(); ++i) {
        if (source[i] >= 0) continue;
        const auto found = where.find((*rows)[i]);
        // A second new row with the same text finds its held row used and goes as fresh.
        if (found == where.end() || used[found->second]) continue;
        used[found->second] = true;
        source[i] = static_cast<long long>(found->second);
        ++reused;
      }
    }
  }

  std::string out;
  if (reused == 0) {
    out.reserve(array_text.size() + 32);
    out += "{\"ok\":";
    out += array_text;
    out += ",\"stamp\":";
    append_number(out, static_cast<long long>(stamp));
    out += '}';
  } else {
    out = "{\"reuse\":{\"stamp\":";
    append_number(out, static_cast<long long>(stamp));
    out += ",\"base\":";
    append_number(out, static_cast<long long>(held));
    out += ",\"runs\":[";
    bool first_pair = true;
    // Neighbouring rows are joined into runs. Held [a,b,c] and new [a,b,x,c] give sources
    // 0,1,-1,2, so runs is [0,2,-1,1,2,1] and fresh is [x].
    for (std::size_t i = 0; i < source.size();) {
      std::size_t end = i + 1;
      while (end < source.size() &&
             (source[i] < 0 ? source[end] < 0 : source[end] == source[end - 1] + 1))
        ++end;
      if (!first_pair) out += ',';
      first_pair = false;
      append_number(out, source[i] < 0 ? -1 : source[i]);
      out += ',';
      append_number(out, static_cast<long long>(end - i));
      i = end;
    }
    out += "],\"fresh\":[";
    bool first_fresh = true;
    for (std::size_t i = 0; i < source.size(); ++i) {
      if (source[i] >= 0) continue;
      if (!first_fresh) out += ',';
      first_fresh = false;
      out += (*rows)[i];
    }
    out += "]}}";
  }

  // Offsets are taken while the slices still point into array_text, and the old entry is replaced
  // last because the comparison read its text.
  Kept next;
  next.stamp = stamp;
  next.rows.reserve(rows->size());
  for (const std::string_view row : *rows)
    next.rows.emplace_back(static_cast<std::size_t>(row.data() - array_text.data()), row.size());
  next.text = std::move(array_text);
  if (kept != kept_.end()) kept->second = std::move(next);
  else kept_.emplace(command, std::move(next));
  return out;
}

std::optional<std::string> Memory::rest(std::string_view command, std::uint64_t stamp, std::size_t from) {
  const auto kept = kept_.find(command);
  // The stamp is checked before split(), so an outdated request costs no splitting. `from` equal
  // to the row count passes and gives an empty list; it must not index a row, hence the test
  // below.
  if (kept == kept_.end() || kept->second.stamp != stamp || !split(kept->second) || from > kept->second.rows.size())
    return std::nullopt;
  const Kept& rows = kept->second;
  std::string out = "{\"ok\":[";
  if (from < rows.rows.size()) {
    const std::size_t start = rows.rows[from].first;
    const std::size_t end = rows.rows.back().first + rows.rows.back().second;
    out.reserve(end - start + 32);
    out.append(rows.text, start, end - start);
  }
  out += "],\"stamp\":";
  append_number(out, static_cast<long long>(stamp));
  out += '}';
  return out;
}

}  // namespace scrivela::window::bridge_rows
