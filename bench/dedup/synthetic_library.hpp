#pragma once
// A large library shaped like a real one, made from a fixed seed and written
// through the library's own write road in import-sized batches.
#include <cstddef>
#include <cstdint>
#include <string>

#include "vexo_cite/error.hpp"
#include "vexo_cite/library.hpp"

namespace synthetic {

struct Shape {
  std::size_t works = 50000;
  std::uint64_t seed = 20240501;
  std::size_t batch = 5000;  // works per appended batch, as an import writes them
};

// What went in, for the bench's own lines.
struct Made {
  std::size_t works = 0;
  std::size_t duplicates = 0;     // copies sharing a DOI or an ISBN with another work
  std::size_t near_titles = 0;    // copies with a nearly equal title and nothing else shared
  std::size_t prolific = 0;       // works of the one prolific first author
  std::size_t organisations = 0;  // works with an organisation as literal first author
  std::size_t distinct = 0;       // "distinct" judgements already made
  std::size_t merged = 0;         // "same" judgements already made
  std::size_t entries = 0;
};

vexo_cite::Result<Made> fill(const vexo_cite::Library& library, const Shape& shape, std::uint64_t now);

}  // namespace synthetic
