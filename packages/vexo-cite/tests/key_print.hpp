#pragma once
// Readable keys in test failures.
#include <ostream>

#include "vexo_cite/key.hpp"

namespace vexo_cite::document {
inline void PrintTo(const Key& key, std::ostream* out) {
  *out << "{" << key.keying << ", " << key.kind << ", " << key.value << "}";
}
}  // namespace vexo_cite::document
