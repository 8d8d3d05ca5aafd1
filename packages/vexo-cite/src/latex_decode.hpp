#pragma once
// The LaTeX decoder's reference form, beside bibtex::decode.
#include <string>
#include <string_view>

namespace vexo_cite::bibtex {

// What decode gives, worked out one byte at a time with no copying of plain
// runs: the yardstick that decode's fast paths are held to.
std::string decode_by_character(std::string_view in);

}  // namespace vexo_cite::bibtex
