// Any bytes into the BibTeX reader: it must end, within memory, and answer
// records that write as JSON and problems whose lines lie within the text.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "vexo_cite/bibtex.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vexo_cite;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const bibtex::Imported imported = bibtex::from_bibtex(text);
  const std::size_t lines = 1 + static_cast<std::size_t>(std::ranges::count(text, '\n'));
  for (const bibtex::Record& entry : imported.records) {
    const Fields record = entry.fields();
    if (!record.contains("id") || !record.contains("type")) std::abort();
    // Throws, and so aborts, on text that is not valid UTF-8.
    (void)Json(record).dump(-1, ' ', false, Json::error_handler_t::strict);
  }
  for (const bibtex::Problem& problem : imported.problems) {
    if (problem.line < 1 || problem.line > lines) std::abort();
    (void)problem.text();
  }
  return 0;
}
