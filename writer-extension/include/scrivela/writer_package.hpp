#pragma once

#include <string_view>

namespace scrivela::writer_extension {

// The Writer extension's package (.oxt), built from writer-extension/ and
// carried by the program byte for byte; it is written out as it is.
std::string_view package();

}  // namespace scrivela::writer_extension
