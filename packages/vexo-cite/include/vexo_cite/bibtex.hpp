#pragma once
// Reading BibTeX: the text of a .bib file into CSL-JSON records. The reader
// never fails; what it could not read comes back as problems beside the records.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vexo_cite/json.hpp"

namespace vexo_cite::bibtex {

// One reading problem: the 1-based line where it was noticed (carriage returns
// alone do not start a line) and what it was.
struct Problem {
  std::size_t line = 0;
  std::string what;

  // The form in which a problem travels on to the user, e.g.
  //   Problem { line: 7, what: "an @string with no body" }
  // with the message quoted and escaped (\\ \" \t \r \n \0, \u{hex} for the
  // other control, unprintable and combining characters).
  std::string text() const;
  bool operator==(const Problem&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Problem& problem);

// A raw field of an entry: (lower-case name, value as written).
using RawField = std::pair<std::string_view, std::string_view>;

// The reading's own copy of the text and of the values it had to join; the
// records of one reading share it, and it lives as long as any of them.
struct Storage;

// One entry as read: its type, key and raw fields, which stay as written
// (views into the reading's storage) until the record is asked for. Most of
// a file's bytes are values, and a record decodes them only then: reading
// allocates a few bytes per field instead of a JSON object per entry.
class Record {
 public:
  Record(std::shared_ptr<const Storage> storage, std::string_view type, std::string_view key, std::size_t first,
         std::size_t count);
  std::string_view type() const { return type_; }  // lower case
  std::string_view key() const { return key_; }    // trimmed
  // In byte order of the names, the last of each name.
  std::span<const RawField> raw() const;
  // The CSL-JSON record: "id", "type", the mapped and "bibtex-" fields.
  Fields fields() const;

 private:
  std::shared_ptr<const Storage> storage_;
  std::string_view type_;
  std::string_view key_;
  std::size_t first_;
  std::size_t count_;
};
void to_json(Json& out, const Record& record);

struct Imported {
  std::vector<Record> records;  // in the order of their entries
  std::vector<Problem> problems;  // in the order they were met
};

// The records and problems of a BibTeX text. Never fails. Ill-formed UTF-8
// is read as U+FFFD, so every text in the result is valid UTF-8. Macros stop
// expanding (with a problem) once they have added 1 MiB plus eight times the
// text's size, which no real file comes near. The records keep a copy of the
// text, so `text` need not outlive them.
Imported from_bibtex(std::string_view text);

// The raw fields of one entry: lower-case name to the value as written
// (braces, backslashes and line breaks included; macros expanded).
using RawFields = std::map<std::string, std::string, std::less<>>;

// One entry into a record: "id" (the key), "type" (the CSL type of the
// lower-case entry type), the mapped fields, "bibtex-{name}" for the rest.
Fields to_record(std::string_view type, std::string_view key, const RawFields& raw);

// A BibTeX name list ("Doe, John and {World Health Organization} and others")
// into CSL name objects: {"family", "given"} or {"literal"}. A braced group
// is one token: names, words and the family-given comma are split outside
// braces only, and an escaped brace opens no group.
Json::array_t parse_names(std::string_view raw);

// The date parts of a "date" field ("2020-05-17", "2020/05"): up to three
// integers, read while they are a year, a month from 1 to 12 and a day from
// 1 to 31 ("1984/1986" gives 1984 alone). A record keeps a date, year or
// month text that its parts do not hold whole as "bibtex-date",
// "bibtex-year" or "bibtex-month", as written.
std::vector<std::int64_t> issued_from(std::string_view raw);

// LaTeX markup into plain text: accents, named escapes, dashes; braces dropped,
// white space collapsed to single spaces.
std::string decode(std::string_view text);

}  // namespace vexo_cite::bibtex
