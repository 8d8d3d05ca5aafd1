// Reads a generated 20,000-entry BibTeX library and prints how fast.
// The last line is the figure: read_mb_per_s=<n>.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "generate.hpp"
#include "vexo_cite/bibtex.hpp"

int main() {
  constexpr std::size_t ENTRIES = 20000;
  constexpr int RUNS = 5;
  const std::string text = bench_bibtex::generate_library(ENTRIES);
  const double megabytes = static_cast<double>(text.size()) / 1e6;

  std::vector<double> seconds;
  std::size_t records = 0;
  std::size_t problems = 0;
  for (int run = 0; run < RUNS; ++run) {
    // The result is freed after the clock stops: only the reading is timed.
    const auto start = std::chrono::steady_clock::now();
    const vexo_cite::bibtex::Imported imported = vexo_cite::bibtex::from_bibtex(text);
    seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    records = imported.records.size();
    problems = imported.problems.size();
  }
  std::ranges::sort(seconds);
  const double median = seconds[seconds.size() / 2];
  std::printf("text: %.2f MB, %zu entries; read: %zu records, %zu problems\n", megabytes, ENTRIES, records, problems);
  std::printf("from_bibtex: best %.3f s, median %.3f s over %d runs\n", seconds.front(), median, RUNS);
  std::printf("read_mb_per_s=%.1f\n", megabytes / median);
  return records == ENTRIES && problems == 0 ? 0 : 1;
}
