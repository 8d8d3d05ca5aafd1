// Any bytes into the BibTeX reader: it must end, within memory, and answer
// records that write as JSON and problems whose lines lie within the text.
// The records it answers, written out and read back, come back the same but
// for the fields the writer reports as lost.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vexo_cite/bibtex.hpp"
#include "vexo_cite/bibtex_write.hpp"

namespace {

using namespace vexo_cite;

void check_round_trip(const std::vector<Fields>& records) {
  const bibtex::Exported exported = bibtex::to_bibtex(records);
  const bibtex::Imported back = bibtex::from_bibtex(exported.text);
  if (back.records.size() != records.size()) std::abort();
  std::set<std::pair<std::string, std::string>> lost;
  for (const bibtex::Loss& loss : exported.losses) lost.insert({loss.key, loss.field});
  for (std::size_t i = 0; i < records.size(); ++i) {
    Fields want = records[i];
    Fields got = back.records[i].fields();
    const std::string key = want.at("id").get<std::string>();
    std::erase_if(want, [&](const auto& field) { return lost.contains({key, field.first}); });
    std::erase_if(got, [&](const auto& field) { return lost.contains({key, field.first}); });
    if (want != got) {
      std::fprintf(stderr, "wrote:\n%s\nread back:\n%s\n", Json(want).dump().c_str(), Json(got).dump().c_str());
      std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const bibtex::Imported imported = bibtex::from_bibtex(text);
  const std::size_t lines = 1 + static_cast<std::size_t>(std::ranges::count(text, '\n'));
  std::vector<Fields> records;
  for (const bibtex::Record& entry : imported.records) {
    Fields record = entry.fields();
    if (!record.contains("id") || !record.contains("type")) std::abort();
    // Throws, and so aborts, on text that is not valid UTF-8.
    (void)Json(record).dump(-1, ' ', false, Json::error_handler_t::strict);
    records.push_back(std::move(record));
  }
  for (const bibtex::Problem& problem : imported.problems) {
    if (problem.line < 1 || problem.line > lines) std::abort();
    (void)problem.text();
  }
  check_round_trip(records);
  return 0;
}
