// Scanning BibTeX text: entries, @string macros, @comment and @preamble, and
// the problems met on the way. Nothing here fails; every scan moves forward
// only, so a text is read in one pass whatever it holds.
#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "bibtex_bytes.hpp"
#include "bibtex_record.hpp"
#include "bibtex_text.hpp"
#include "large_pages.hpp"
#include "vexo_cite/bibtex.hpp"

namespace vexo_cite::bibtex {

struct Storage {
  large_pages::String own_text;    // the text, when the reading keeps a copy
  std::string_view text;           // the text read, as valid UTF-8
  std::deque<std::string> owned;   // joined values, macro values, lower-cased names; never moved
  std::vector<RawField, large_pages::Allocator<RawField>> fields;  // every entry's raw fields, one run per record
};

namespace {

// Macros may refer to macros, so each definition can double the text:
// forty lines of @string would ask for a terabyte. Expansion stops once it
// has produced this much beyond the text itself.
constexpr std::size_t EXPANSION_FLOOR = std::size_t{1} << 20;
constexpr std::size_t EXPANSION_PER_TEXT_BYTE = 8;

// Past this many fields in one entry they are sorted in n log n.
constexpr std::size_t INSERTION_SORT_LIMIT = 32;

using ByteSet = std::array<bool, 256>;

constexpr ByteSet byte_set(std::string_view bytes) {
  ByteSet set{};
  for (unsigned char c : bytes) set[c] = true;
  return set;
}

constexpr std::string_view SCAN_SPACE = "\t\n\v\f\r ";
constexpr ByteSet NAME_STOP = [] {
  ByteSet set = byte_set(SCAN_SPACE);
  set['='] = true;
  return set;
}();
constexpr ByteSet BARE_STOP = [] {
  ByteSet set = byte_set(SCAN_SPACE);
  for (unsigned char c : std::string_view("#,)}")) set[c] = true;
  return set;
}();

std::string joined(std::initializer_list<std::string_view> pieces) {
  std::string out;
  for (std::string_view piece : pieces) out += piece;
  return out;
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Line numbers from a table of line-feed offsets, built on the first problem,
// so that many problems cost one pass over the text, not one each.
class LineTable {
 public:
  explicit LineTable(std::string_view text) : text_(text) {}

  std::size_t line_of(std::size_t position) {
    if (!built_) build();
    return 1 + static_cast<std::size_t>(std::ranges::lower_bound(feeds_, position) - feeds_.begin());
  }

 private:
  void build() {
    built_ = true;
    const char* begin = text_.data();
    const char* end = begin + text_.size();
    for (const char* at = begin; at < end;) {
      const void* feed = std::memchr(at, '\n', static_cast<std::size_t>(end - at));
      if (feed == nullptr) break;
      const char* found = static_cast<const char*>(feed);
      feeds_.push_back(static_cast<std::size_t>(found - begin));
      at = found + 1;
    }
  }

  std::string_view text_;
  std::vector<std::size_t> feeds_;
  bool built_ = false;
};

struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

using MacroTable = std::unordered_map<std::string, std::string_view, StringHash, std::equal_to<>>;

// A raw value stays a view while it is one piece: into the text, or into a
// macro's value in the storage. Joined pieces get a string of their own.
class RawValue {
 public:
  void append(std::string_view piece) {
    if (pieces_++ == 0) {
      view_ = piece;
      return;
    }
    if (!owned_) {
      text_.assign(view_);
      owned_ = true;
    }
    text_.append(piece);
  }
  std::string_view view() const { return owned_ ? std::string_view(text_) : view_; }
  bool owned() const { return owned_; }
  std::string take() { return owned_ ? std::move(text_) : std::string(view_); }

 private:
  std::string_view view_;
  std::string text_;
  bool owned_ = false;
  std::size_t pieces_ = 0;
};

struct ReadField {
  std::string_view name;  // as written
  RawValue value;
};

struct EntryField {
  std::string_view name;  // lower case, in the text or the storage
  RawValue value;
};

class Parser {
 public:
  Parser(std::shared_ptr<Storage> storage, Imported& out)
      : storage_(std::move(storage)),
        text_(storage_->text),
        lines_(text_),
        out_(out),
        expansion_left_(EXPANSION_FLOOR + EXPANSION_PER_TEXT_BYTE * text_.size()) {}

  void read_all() {
    while (true) {
      const std::size_t at = text_.find('@', pos_);
      if (at == std::string_view::npos) return;
      pos_ = at + 1;
      const std::size_t type_start = pos_;
      while (pos_ < text_.size() && is_ascii_letter(text_[pos_])) ++pos_;
      const std::string_view type = lower_case(text_.substr(type_start, pos_ - type_start));
      if (type.empty()) problem(at, "an @ with no entry type after it");
      if (type == "preamble" || type == "comment") {
        skip_space();
        skip_group();
      } else if (type == "string") {
        read_string();
      } else if (std::optional<Record> record = read_entry(type)) {
        out_.records.push_back(std::move(*record));
      }
    }
  }

  // With the position just after the entry type.
  std::optional<Record> read_entry(std::string_view type) {
    const std::size_t entry_at = pos_;
    skip_space();
    if (!at_opener()) {
      problem(entry_at, joined({"@", type, " with no body"}));
      return std::nullopt;
    }
    ++pos_;
    skip_space();
    const std::size_t key_start = pos_;
    pos_ = std::min(text_.find_first_of("),}", pos_), text_.size());
    const std::string_view key = text::trim(text_.substr(key_start, pos_ - key_start));
    if (key.empty()) problem(entry_at, joined({"@", type, " with no citation key"}));

    fields_.clear();
    while (pos_ < text_.size() && text_[pos_] == ',') {
      ++pos_;
      skip_space();
      if (pos_ < text_.size() && (text_[pos_] == ')' || text_[pos_] == '}')) break;
      std::optional<ReadField> field = read_field();
      if (!field) {
        problem(pos_, joined({"a field in @", type, "{", key, "} that could not be read"}));
        break;
      }
      fields_.push_back({lower_case(field->name), std::move(field->value)});
    }
    skip_to_end();
    const std::size_t first = storage_->fields.size();
    const std::size_t count = keep_sorted_fields();
    return Record(storage_, type, key, first, count);
  }

  // A field's name and raw value, or nothing, with the position where the
  // scan stopped. Reports nothing itself but an oversized macro expansion.
  std::optional<ReadField> read_field() {
    skip_space();
    const std::size_t name_start = pos_;
    pos_ = find(NAME_STOP, pos_);
    const std::string_view name = text::trim(text_.substr(name_start, pos_ - name_start));
    if (name.empty()) return std::nullopt;
    skip_space();
    if (pos_ >= text_.size() || text_[pos_] != '=') return std::nullopt;
    ++pos_;

    ReadField field{name, RawValue()};
    while (true) {
      skip_space();
      if (pos_ >= text_.size()) return std::nullopt;
      if (text_[pos_] == '"') {
        field.value.append(quoted_piece());
      } else if (text_[pos_] == '{') {
        field.value.append(braced_piece());
      } else if (!append_bare_piece(field.value)) {
        return std::nullopt;
      }
      skip_space();
      if (pos_ >= text_.size() || text_[pos_] != '#') return field;
      ++pos_;
      if (pos_ >= text_.size()) return std::nullopt;
    }
  }

 private:
  void problem(std::size_t position, std::string what) {
    out_.problems.push_back({lines_.line_of(position), std::move(what)});
  }

  // The entry's fields in byte order of their names, the last of each name,
  // appended to the storage; answers how many.
  std::size_t keep_sorted_fields() {
    views_.clear();
    for (EntryField& field : fields_) views_.emplace_back(field.name, keep(field.value));
    // Names mostly differ in their first byte: look there before comparing all.
    const auto by_name = [](const FieldView& a, const FieldView& b) {
      if (!a.first.empty() && !b.first.empty() && a.first[0] != b.first[0])
        return static_cast<unsigned char>(a.first[0]) < static_cast<unsigned char>(b.first[0]);
      return a.first < b.first;
    };
    // An entry has a handful of fields: sorting them by insertion is stable
    // and needs no buffer, where stable_sort would ask the heap for one.
    if (views_.size() > INSERTION_SORT_LIMIT) {
      std::ranges::stable_sort(views_, by_name);
    } else {
      for (std::size_t i = 1; i < views_.size(); ++i) {
        const FieldView moving = views_[i];
        std::size_t j = i;
        for (; j > 0 && by_name(moving, views_[j - 1]); --j) views_[j] = views_[j - 1];
        views_[j] = moving;
      }
    }
    // Of a repeated name the last one written counts.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < views_.size(); ++i)
      if (i + 1 == views_.size() || views_[i + 1].first != views_[i].first) {
        storage_->fields.push_back(views_[i]);
        ++kept;
      }
    return kept;
  }

  // A value's text where it will stay: a joined value moves to the storage.
  std::string_view keep(RawValue& value) {
    if (!value.owned()) return value.view();
    return storage_->owned.emplace_back(value.take());
  }

  // The lower-case form of a name or type, as a view that outlives the
  // reading: the text itself when it is lower case already (the usual case),
  // else one stored copy per distinct name.
  std::string_view lower_case(std::string_view text) {
    const bool lower = std::ranges::none_of(text, [](char c) {
      return (c >= 'A' && c <= 'Z') || static_cast<unsigned char>(c) >= 0x80;
    });
    if (lower) return text;
    lowered_ = unicode::to_lower(text);
    if (const auto known = lower_names_.find(lowered_); known != lower_names_.end()) return *known;
    return *lower_names_.insert(storage_->owned.emplace_back(lowered_)).first;
  }

  // The first position from `at` holding a byte of `stop`, or the end.
  std::size_t find(const ByteSet& stop, std::size_t at) const {
    while (at < text_.size() && !stop[static_cast<unsigned char>(text_[at])]) ++at;
    return at;
  }

  void skip_space() {
    while (pos_ < text_.size() && text::is_scan_space(text_[pos_])) ++pos_;
  }

  bool at_opener() const { return pos_ < text_.size() && (text_[pos_] == '{' || text_[pos_] == '('); }

  // An @comment or @preamble body: only its own kind of bracket counts.
  void skip_group() {
    if (!at_opener()) return;
    const char open = text_[pos_];
    const auto next = [&](std::size_t at) {
      return open == '{' ? bytes::find_any<'{', '}'>(text_, at) : bytes::find_any<'(', ')'>(text_, at);
    };
    std::size_t depth = 0;
    for (; pos_ < text_.size(); pos_ = next(pos_ + 1)) {
      if (text_[pos_] == open) {
        ++depth;
      } else if (--depth == 0) {
        ++pos_;
        return;
      }
    }
  }

  // To just past the closer of the body we are in; any bracket counts.
  void skip_to_end() {
    const auto next = [&](std::size_t at) { return bytes::find_any<'{', '}', '(', ')'>(text_, at); };
    std::size_t depth = 1;
    for (pos_ = next(pos_); pos_ < text_.size(); pos_ = next(pos_ + 1)) {
      const char c = text_[pos_];
      if (c == '{' || c == '(') {
        ++depth;
      } else if (--depth == 0) {
        ++pos_;
        return;
      }
    }
  }

  void read_string() {
    skip_space();
    if (!at_opener()) {
      problem(pos_, "an @string with no body");
      return;
    }
    ++pos_;
    std::optional<ReadField> field = read_field();
    if (!field) {
      problem(pos_, "an @string that is not a definition");
      return;
    }
    macros_.insert_or_assign(unicode::to_lower(field->name), std::string_view(storage_->owned.emplace_back(field->value.take())));
    skip_to_end();
  }

  // At an opening double quote: up to the next quote outside braces.
  std::string_view quoted_piece() {
    const std::size_t start = pos_ + 1;
    long depth = 0;
    std::size_t i = bytes::find_any<'\\', '{', '}', '"'>(text_, start);
    while (i < text_.size()) {
      const char c = text_[i];
      if (c == '\\') {
        i = bytes::find_any<'\\', '{', '}', '"'>(text_, i + 2);
        continue;
      }
      if (c == '{') {
        ++depth;
      } else if (c == '}') {
        --depth;
      } else if (c == '"' && depth == 0) {
        pos_ = i + 1;
        return text_.substr(start, i - start);
      }
      i = bytes::find_any<'\\', '{', '}', '"'>(text_, i + 1);
    }
    pos_ = text_.size();
    return text_.substr(start);
  }

  // At an opening brace: up to its matching closing brace.
  std::string_view braced_piece() {
    const std::size_t start = pos_ + 1;
    std::size_t depth = 1;
    std::size_t i = bytes::find_any<'\\', '{', '}'>(text_, start);
    while (i < text_.size()) {
      const char c = text_[i];
      if (c == '\\') {
        i = bytes::find_any<'\\', '{', '}'>(text_, i + 2);
        continue;
      }
      if (c == '{') {
        ++depth;
      } else if (--depth == 0) {
        pos_ = i + 1;
        return text_.substr(start, i - start);
      }
      i = bytes::find_any<'\\', '{', '}'>(text_, i + 1);
    }
    pos_ = text_.size();
    return text_.substr(start);
  }

  // A number or macro name; false when it is empty.
  bool append_bare_piece(RawValue& value) {
    const std::size_t start = pos_;
    pos_ = find(BARE_STOP, pos_);
    const std::string_view piece = text::trim(text_.substr(start, pos_ - start));
    if (piece.empty()) return false;
    const auto macro = macros_.find(unicode::to_lower(piece));
    if (macro == macros_.end()) {
      value.append(piece);
    } else if (macro->second.size() <= expansion_left_) {
      expansion_left_ -= macro->second.size();
      value.append(macro->second);
    } else {
      problem(start, "the macro " + std::string(piece) + " was left unexpanded: its text would grow past the size limit");
      value.append(piece);
    }
    return true;
  }

  std::shared_ptr<Storage> storage_;
  std::string_view text_;
  std::size_t pos_ = 0;
  MacroTable macros_;
  std::unordered_set<std::string_view> lower_names_;  // views into the storage
  std::string lowered_;  // scratch
  LineTable lines_;
  Imported& out_;
  std::size_t expansion_left_;
  std::vector<EntryField> fields_;  // scratch, kept between entries
  std::vector<FieldView> views_;  // scratch
};

// A malformed sequence reads as U+FFFD one byte long; the character itself
// is three bytes.
bool malformed_at(std::string_view text, std::size_t at, std::size_t& after) {
  after = at;
  return unicode::next(text, after) == unicode::REPLACEMENT && after == at + 1;
}

// The text with every byte of a malformed sequence read as U+FFFD.
large_pages::String repair_utf8(std::string_view text) {
  large_pages::String out;
  out.reserve(text.size());
  std::string replacement;
  unicode::append_utf8(replacement, unicode::REPLACEMENT);
  for (std::size_t i = 0; i < text.size();) {
    std::size_t after = i;
    if (malformed_at(text, i, after))
      out.append(replacement);
    else
      out.append(text.substr(i, after - i));
    i = after;
  }
  return out;
}

// Rust-like debug escaping: what a reader can see stays, the rest is spelled out.
bool needs_code_escape(UChar32 cp) {
  if (u_hasBinaryProperty(cp, UCHAR_GRAPHEME_EXTEND)) return true;
  switch (u_charType(cp)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return true;
    case U_SPACE_SEPARATOR:
      return cp != ' ';
    default:
      return false;
  }
}

void append_code_escape(std::string& out, UChar32 cp) {
  char hex[16];
  const int length = std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(cp));
  out += "\\u{";
  out.append(hex, static_cast<std::size_t>(length));
  out += "}";
}

}  // namespace

std::string Problem::text() const {
  std::string out = "Problem { line: " + std::to_string(line) + ", what: \"";
  for (std::size_t i = 0; i < what.size();) {
    const text::CodePoint c = text::code_point_at(what, i);
    switch (c.value) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\0': out += "\\0"; break;
      default:
        if (needs_code_escape(static_cast<UChar32>(c.value)))
          append_code_escape(out, static_cast<UChar32>(c.value));
        else
          unicode::append_utf8(out, c.value);
    }
    i += c.size;
  }
  out += "\" }";
  return out;
}

std::ostream& operator<<(std::ostream& out, const Problem& problem) { return out << problem.text(); }

Record::Record(std::shared_ptr<const Storage> storage, std::string_view type, std::string_view key, std::size_t first,
               std::size_t count)
    : storage_(std::move(storage)), type_(type), key_(key), first_(first), count_(count) {}

std::span<const RawField> Record::raw() const {
  return std::span<const RawField>(storage_->fields).subspan(first_, count_);
}

Fields Record::fields() const { return record_of(type_, key_, raw()); }

void to_json(Json& out, const Record& record) { out = record.fields(); }

namespace {

Imported read_text(std::string_view text, bool keep_copy) {
  Imported out;
  auto storage = std::make_shared<Storage>();
  if (!unicode::is_utf8(text)) {
    storage->own_text = repair_utf8(text);
    storage->text = storage->own_text;
  } else if (keep_copy) {
    storage->own_text.assign(text);
    storage->text = storage->own_text;
  } else {
    storage->text = text;
  }
  // Every field takes an "=" of the text and every entry an "@": room for
  // all of them at once, so that no array is copied while it grows.
  storage->fields.reserve(bytes::count<'='>(storage->text));
  out.records.reserve(bytes::count<'@'>(storage->text));
  Parser(std::move(storage), out).read_all();
  return out;
}

}  // namespace

Imported from_bibtex(std::string_view text) { return read_text(text, true); }

Imported read_in_place(std::string_view text) { return read_text(text, false); }

}  // namespace vexo_cite::bibtex
