#pragma once
// The record builder as the scanner calls it: fields as views into the text,
// so that a value written in one piece is never copied before it is decoded.
#include <span>
#include <string_view>
#include <utility>

#include "vexo_cite/json.hpp"

namespace vexo_cite::bibtex {

// (lower-case name, raw value), in byte order of the names, each name once.
using FieldView = std::pair<std::string_view, std::string_view>;

Fields record_of(std::string_view type, std::string_view key, std::span<const FieldView> fields);

}  // namespace vexo_cite::bibtex
