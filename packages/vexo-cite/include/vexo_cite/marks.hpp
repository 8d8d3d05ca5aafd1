#pragma once
// Marks: 64-bit hashes of the texts a pass over works reads, kept in place of
// the texts. A whole fold names no changed works; comparing each work's mark
// with the one kept finds them without reading kept texts back. Two different
// texts share a mark only by a chance too small to count.
#include <cstdint>
#include <string_view>

#include "vexo_cite/fold.hpp"

namespace vexo_cite::marks {

// A streaming 64-bit hash over texts and numbers.
class Hasher {
 public:
  void add(std::string_view text);
  void add(std::uint64_t number);
  std::uint64_t value() const { return state_; }

 private:
  std::uint64_t state_ = 0x243F6A8885A308D3ULL;
};

// Everything a view shows: its id, whether it is deleted, and each field's
// name, value and stamp time.
std::uint64_t of_view(const Thing& view);

}  // namespace vexo_cite::marks
