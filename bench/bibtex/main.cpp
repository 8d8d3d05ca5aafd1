// Reads a generated 20,000-entry BibTeX library and prints how fast, then
// imports it into an empty library end to end.
// The last line is the figure: read_mb_per_s=<n> import_20k_s=<seconds>.
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "generate.hpp"
#include "vexo_cite/bibtex.hpp"
#include "vexo_cite/import.hpp"
#include "vexo_cite/library.hpp"

namespace {

// The machine may be busy with other work: the processor time tells the two apart.
double cpu_seconds() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// One import of the text into a new library in a temporary folder: the
// seconds it took, or a negative number when it failed.
double import_seconds(const std::string& text, std::size_t entries) {
  std::string pattern = (std::filesystem::temp_directory_path() / "bench-bibtex-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return -1;
  const std::filesystem::path root = pattern;
  ::setenv("SCRIVELA_STORE", (root / "store").c_str(), 1);
  double seconds = -1;
  if (auto library = vexo_cite::Library::create(root / "library")) {
    const double cpu_start = cpu_seconds();
    const auto start = std::chrono::steady_clock::now();
    const auto imported = vexo_cite::import::bibtex(*library, text, 1714557600000);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = cpu_seconds() - cpu_start;
    if (!imported) {
      std::fprintf(stderr, "import failed: %s\n", imported.error().text.c_str());
    } else {
      const auto works = library->state();
      const std::size_t kept = works ? works->works.size() : 0;
      std::printf("import::bibtex: %zu works added, %zu in the fold, %.3f s (%.3f s of processor time)\n",
                  imported->count, kept, took, cpu);
      if (imported->count == entries && kept == entries) seconds = took;
    }
  }
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
  return seconds;
}

}  // namespace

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
  const double import_s = import_seconds(text, ENTRIES);
  std::printf("read_mb_per_s=%.1f import_20k_s=%.3f\n", megabytes / median, import_s);
  return records == ENTRIES && problems == 0 && import_s >= 0 ? 0 : 1;
}
