#pragma once
// A BibTeX library shaped like the files users bring: @string macros for the
// journals, accented names in long author lists, braces, escapes, abstracts.
#include <cstddef>
#include <cstdint>
#include <string>

namespace bench_bibtex {

// The same text for the same arguments. 20,000 entries make about 10 MB.
std::string generate_library(std::size_t entries, std::uint64_t seed = 20240501);

}  // namespace bench_bibtex
