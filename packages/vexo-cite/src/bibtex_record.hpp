#pragma once
// The record builder as the scanner calls it: fields as views into the text,
// so that a value written in one piece is never copied before it is decoded.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "vexo_cite/bibtex.hpp"
#include "vexo_cite/json.hpp"

namespace vexo_cite::bibtex {

// from_bibtex without its copy of the text: the records view `text` itself,
// which must outlive them, when it is valid UTF-8 (a repaired copy else).
Imported read_in_place(std::string_view text);

// (lower-case name, raw value), in byte order of the names, each name once.
using FieldView = RawField;

// A "date" field read: its parts, and whether they hold the whole text.
struct ReadDate {
  std::vector<std::int64_t> parts;
  bool whole = false;
};
ReadDate read_date(std::string_view raw);

// The "issued" parts of an entry's date fields (raw values, any of them
// missing), and the texts that the parts do not hold, trimmed, which the
// record keeps as "bibtex-date", "bibtex-year" and "bibtex-month". The writer
// reads its own date fields back with this to know they come back the same.
struct Dates {
  std::vector<std::int64_t> parts;
  std::optional<std::string_view> date;
  std::optional<std::string_view> year;
  std::optional<std::string_view> month;
};
Dates read_dates(const std::string_view* date, const std::string_view* year, const std::string_view* month);

// A "keywords" value: split at "," and ";" outside braces, each piece decoded.
Json::array_t read_keywords(std::string_view raw);

Fields record_of(std::string_view type, std::string_view key, std::span<const FieldView> fields);

}  // namespace vexo_cite::bibtex
