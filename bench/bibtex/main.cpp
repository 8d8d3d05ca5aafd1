// Reads a generated 20,000-entry BibTeX library and prints how fast, then
// imports it into an empty library end to end.
//
// The first read in a fresh process is what a user waits for (nothing of the
// heap is warm yet), so each read runs in a child process of its own: this
// program started again with "--first-read <file>". A read is what a caller
// gets: the records with their fields built, since the reader decodes a
// record's values only when its fields are asked for. The last line is the
// figure: read_mb_per_s=<best first read, fields built>
// scan_mb_per_s=<the scan alone, in that same run> import_20k_s=<best import>
// peak_rss_over_file=<peak resident memory of the reading process, less what
// it held before it loaded the file, over the file's size>.
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "generate.hpp"
#include "vexo_cite/bibtex.hpp"
#include "vexo_cite/import.hpp"
#include "vexo_cite/library.hpp"

namespace {

constexpr std::size_t ENTRIES = 20000;
constexpr int READ_RUNS = 5;
constexpr int IMPORT_RUNS = 3;

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The machine may be busy with other work: the processor time tells the two apart.
double cpu_seconds() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// A "Vm..." figure of this process in bytes, from /proc/self/status.
double status_bytes(const std::string& name) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with(name + ":")) return std::stod(line.substr(name.size() + 1)) * 1024;
  return 0;
}

// In the child: one first read of the file. Prints
// "<read seconds> <decode seconds> <peak over file> <records> <problems>".
int first_read(const char* path) {
  const double before = status_bytes("VmRSS");
  // Loaded in one piece, as an import loads a file: no doubling buffer.
  std::ifstream in(path, std::ios::binary);
  std::string text(std::filesystem::file_size(path), '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  const auto start = std::chrono::steady_clock::now();
  const vexo_cite::bibtex::Imported imported = vexo_cite::bibtex::from_bibtex(text);
  const double read = seconds_since(start);
  // What a caller gets: each record's fields.
  const auto decode_start = std::chrono::steady_clock::now();
  std::size_t fields = 0;
  for (const auto& record : imported.records) fields += record.fields().size();
  const double decode = seconds_since(decode_start);
  const double peak = (status_bytes("VmHWM") - before) / static_cast<double>(text.size());
  std::printf("%.6f %.6f %.4f %zu %zu %zu\n", read, decode, peak, imported.records.size(), imported.problems.size(),
              fields);
  return 0;
}

struct FirstRead {
  double read = -1;
  double decode = -1;
  double peak = -1;
  std::size_t records = 0;
  std::size_t problems = 0;
};

FirstRead run_child(const std::filesystem::path& file) {
  const std::string command = std::filesystem::read_symlink("/proc/self/exe").string() + " --first-read '" +
                              file.string() + "'";
  FirstRead out;
  FILE* child = ::popen(command.c_str(), "r");
  if (child == nullptr) return out;
  std::size_t fields = 0;
  if (std::fscanf(child, "%lf %lf %lf %zu %zu %zu", &out.read, &out.decode, &out.peak, &out.records, &out.problems,
                  &fields) != 6)
    out.read = -1;
  if (::pclose(child) != 0) out.read = -1;
  return out;
}

// One import of the text into a new library in a temporary folder: the
// seconds it took, or a negative number when it failed.
double import_seconds(const std::filesystem::path& root, const std::string& text) {
  ::setenv("SCRIVELA_STORE", (root / "store").c_str(), 1);
  double seconds = -1;
  std::error_code ignored;
  std::filesystem::remove_all(root / "library", ignored);
  if (auto library = vexo_cite::Library::create(root / "library")) {
    const double cpu_start = cpu_seconds();
    const auto start = std::chrono::steady_clock::now();
    const auto imported = vexo_cite::import::bibtex(*library, text, 1714557600000);
    const double took = seconds_since(start);
    const double cpu = cpu_seconds() - cpu_start;
    if (!imported) {
      std::fprintf(stderr, "import failed: %s\n", imported.error().text.c_str());
    } else {
      const auto works = library->state();
      const std::size_t kept = works ? works->works.size() : 0;
      std::printf("import::bibtex: %zu works added, %zu in the fold, %.3f s (%.3f s of processor time)\n",
                  imported->count, kept, took, cpu);
      if (imported->count == ENTRIES && kept == ENTRIES) seconds = took;
    }
  }
  return seconds;
}

// A value of words between double spaces: decoding it must stay linear.
double double_spaces_seconds() {
  std::string text = "@misc{k, note = {";
  while (text.size() < 800000) text += "a  ";
  text += "}}";
  const auto start = std::chrono::steady_clock::now();
  const auto imported = vexo_cite::bibtex::from_bibtex(text);
  const std::size_t size = imported.records.empty() ? 0 : imported.records[0].fields().size();
  return size > 0 ? seconds_since(start) : -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--first-read") return first_read(argv[2]);

  const std::string text = bench_bibtex::generate_library(ENTRIES);
  const double megabytes = static_cast<double>(text.size()) / 1e6;
  std::string pattern = (std::filesystem::temp_directory_path() / "bench-bibtex-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return 1;
  const std::filesystem::path root = pattern;
  const std::filesystem::path file = root / "library.bib";
  std::ofstream(file, std::ios::binary) << text;

  std::vector<FirstRead> reads;
  for (int run = 0; run < READ_RUNS; ++run) reads.push_back(run_child(file));
  std::ranges::sort(reads, {}, [](const FirstRead& r) { return r.read + r.decode; });
  const FirstRead& best = reads.front();
  const FirstRead& median = reads[reads.size() / 2];
  const double best_whole = best.read + best.decode;
  const double worst_peak = std::ranges::max(reads, {}, &FirstRead::peak).peak;
  std::printf("text: %.2f MB, %zu entries; read: %zu records, %zu problems\n", megabytes, ENTRIES, best.records,
              best.problems);
  std::printf("first read in a fresh process, fields built: best %.3f s (%.1f MB/s), median %.3f s over %d runs\n",
              best_whole, megabytes / best_whole, median.read + median.decode, READ_RUNS);
  std::printf("of which the scan (from_bibtex) %.3f s (%.1f MB/s) and building every record's fields %.3f s\n",
              best.read, megabytes / best.read, best.decode);
  std::printf("decode of 800 KB of words between double spaces: %.3f s\n", double_spaces_seconds());

  double import_s = -1;
  for (int run = 0; run < IMPORT_RUNS; ++run) {
    const double seconds = import_seconds(root, text);
    if (seconds < 0) {
      import_s = -1;
      break;
    }
    if (import_s < 0 || seconds < import_s) import_s = seconds;
  }
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);

  const bool ok = best.read > 0 && best.records == ENTRIES && best.problems == 0 && import_s >= 0;
  std::printf("read_mb_per_s=%.1f scan_mb_per_s=%.1f import_20k_s=%.3f peak_rss_over_file=%.2f\n",
              megabytes / best_whole, megabytes / best.read, import_s, worst_peak);
  return ok ? 0 : 1;
}
