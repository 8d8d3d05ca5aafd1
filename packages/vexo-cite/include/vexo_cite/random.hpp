#pragma once
// Bytes from the operating system's secure random source (getrandom(2)).
#include <cstddef>
#include <expected>
#include <span>
#include <string>

namespace vexo_cite::random {

// Fills `out` completely, or answers the source's error text.
std::expected<void, std::string> fill(std::span<unsigned char> out);

}  // namespace vexo_cite::random
