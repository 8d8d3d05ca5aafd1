#pragma once
// Unicode White_Space, with the ASCII cases answered without ICU.
#include <string_view>

namespace vexo_cite::white_space {

// True for an empty text or one of white-space characters only. `utf8` must be
// valid UTF-8.
bool is_blank(std::string_view utf8);

// The text without white space at either end. `utf8` must be valid UTF-8.
std::string_view trim(std::string_view utf8);

}  // namespace vexo_cite::white_space
