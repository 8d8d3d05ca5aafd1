#pragma once
// Field readers: a work's CSL-JSON fields as the short texts users see. They
// never fail; a value of an unexpected shape reads as the empty text.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vexo_cite/fold.hpp"
#include "vexo_cite/json.hpp"

namespace vexo_cite::read {

// A string as it is, a number as its JSON text, anything else empty.
std::string text(const Fields& fields, std::string_view name);
// The first item of the first "issued" date-parts element, else "year".
std::string year(const Fields& fields);
// The same from the "issued" and "year" values alone; only an "issued"
// object is built as a Json.
std::string year(const Value& issued, const Value& year);
// The display name of each author of an "author" array; nameless ones left out.
std::vector<std::string> family_names(const Json& authors);
// The same from the JSON text of a value (a fold's Value), read in place
// without building a Json: lists read it for every work.
std::vector<std::string> family_names(const Value& authors);
// "Smith", "Smith and Jones", "Smith et al.", or empty.
std::string authors(const Fields& fields);
// The same from the "author" value alone, read in place.
std::string authors(const Value& author);
// The author-year label "(Smith, 2019)". (The log's own name for it,
// "inline", is a keyword here.)
std::string inline_label(std::string_view authors, std::string_view year);
// The same, read in place from a thing of a fold.
std::string text(const Thing& thing, std::string_view name);
// "date-added", or else the time of the work's earliest field stamp.
std::string added(const Thing& work);
std::string added(const MergedWork& work);
// The time of the "read-state" write while it holds "read"; else empty.
std::string read_at(const Thing& work);
std::string read_at(const MergedWork& work);

// "{year}-{month}-{day}T{hour}:{minute}:{second}Z" in UTC, milliseconds dropped.
std::string time_text(std::uint64_t millis);

}  // namespace vexo_cite::read
