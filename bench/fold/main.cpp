// Times Library::state on a synthetic library against the bare read of the same
// files (read, UTF-8 check, a strict JSON parse of every line, no folding), the
// drop of the Fold it gives, the same on a second library of about the same size
// whose works were edited ten times each on average, and a one-field write
// (filing::set_work_field) against one Library::state, and the kept library's
// first fold (kept::state, which every command takes) against Library::state,
// with its peak memory. Every figure is the best of its runs, each run timing
// the two it compares side by side.
//
//   bench_fold [--works N] [--devices D] [--seed S] [--runs R] [--keep DIR]
//
// The last line is: fold_mb_per_s=<n> ratio_to_bare_read=<r> peak_rss_over_log=<m>
//                   edit_heavy_ratio=<r> write_ratio_to_state=<r> kept_ratio_to_state=<r>
#include <fcntl.h>
#include <malloc.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <simdjson.h>

#include "synthetic_library.hpp"
#include "vexo_cite/filing.hpp"
#include "vexo_cite/kept.hpp"
#include "vexo_cite/library.hpp"

using namespace vexo_cite;
namespace fs = std::filesystem;

namespace {

struct Options {
  int works = 20000;
  int edits = 0;  // further edits per work, on average
  int devices = 3;
  std::uint64_t seed = 20240501;
  int runs = 5;
  std::string keep;  // a folder to write the library into and leave behind
};

// The library as years of use leave it, from the one synthetic maker.
synthetic::Made write_library(const fs::path& root, const Options& options) {
  synthetic::Shape shape;
  shape.works = static_cast<std::size_t>(options.works);
  shape.devices = static_cast<std::size_t>(options.devices);
  shape.seed = options.seed;
  shape.edits = static_cast<std::size_t>(options.edits);
  return synthetic::write_library(root, shape);
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The bare read: the files of the log folder, each read whole, checked as
// UTF-8, and every line parsed by simdjson's strict DOM parser.
std::size_t bare_read(const fs::path& folder) {
  std::vector<fs::path> files;
  for (const auto& item : fs::directory_iterator(folder))
    if (item.path().extension() == ".jsonl") files.push_back(item.path());
  std::sort(files.begin(), files.end());
  simdjson::dom::parser parser;
  std::size_t parsed = 0;
  for (const fs::path& file : files) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    const auto size = static_cast<std::size_t>(fs::file_size(file));
    std::unique_ptr<char[]> bytes(new char[size + simdjson::SIMDJSON_PADDING]);
    std::size_t got = 0;
    while (got < size) {
      const ssize_t n = ::read(fd, bytes.get() + got, size - got);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (!simdjson::validate_utf8(bytes.get(), got)) continue;
    const char* p = bytes.get();
    const char* end = p + got;
    while (p < end) {
      const char* stop = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
      if (!stop) stop = end;
      simdjson::dom::element line;
      if (stop > p && !parser.parse(reinterpret_cast<const std::uint8_t*>(p), static_cast<std::size_t>(stop - p), false).get(line))
        ++parsed;
      p = stop + 1;
    }
  }
  return parsed;
}

// The resident set's high-water mark, in bytes.
std::size_t peak_rss() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return static_cast<std::size_t>(std::stoull(line.substr(6))) * 1024;
  return 0;
}

// Resets the high-water mark to the present resident set.
bool reset_peak_rss() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return static_cast<bool>(clear);
}

Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    const std::string value = argv[i + 1];
    if (flag == "--works") options.works = std::stoi(value);
    else if (flag == "--devices") options.devices = std::max(1, std::stoi(value));
    else if (flag == "--seed") options.seed = std::stoull(value);
    else if (flag == "--runs") options.runs = std::max(1, std::stoi(value));
    else if (flag == "--keep") options.keep = value;
    else if (flag == "--edits") options.edits = std::stoi(value);
    else {
      std::fprintf(stderr, "unknown option %s\n", flag.c_str());
      std::exit(2);
    }
  }
  return options;
}

double best(const std::vector<double>& values) { return *std::min_element(values.begin(), values.end()); }

fs::path new_folder(const Options& options, const std::string& name) {
  if (options.keep.empty()) {
    std::string pattern = (fs::temp_directory_path() / ("bench-fold-" + name + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) std::exit(1);
    return pattern;
  }
  const fs::path root = fs::path(options.keep) / name;
  fs::remove_all(root);
  fs::create_directories(root);
  return root;
}

struct Timed {
  double bare = 0, fold = 0, drop = 0;  // best of the runs
  std::size_t lines = 0, works = 0;
};

// Runs the bare read and Library::state side by side, and times the drop of each Fold.
Timed time_state(const Library& library, int runs) {
  std::vector<double> bare, fold, drop;
  Timed timed;
  for (int run = 0; run < runs; ++run) {
    auto start = std::chrono::steady_clock::now();
    timed.lines = bare_read(library.log_folder());
    bare.push_back(seconds_since(start));
    start = std::chrono::steady_clock::now();
    std::optional<Fold> state;
    {
      auto folded = library.state();
      if (!folded) {
        std::fprintf(stderr, "state failed: %s\n", folded.error().text.c_str());
        std::exit(1);
      }
      state.emplace(std::move(*folded));
    }
    fold.push_back(seconds_since(start));
    timed.works = state->works.size();
    start = std::chrono::steady_clock::now();
    state.reset();
    drop.push_back(seconds_since(start));
  }
  timed.bare = best(bare);
  timed.fold = best(fold);
  timed.drop = best(drop);
  return timed;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  const fs::path root = new_folder(options, "plain");
  const synthetic::Made written = write_library(root, options);
  const Library library{root, "BENCHLIBRARY00000000000000", "000000000000"};
  const double mb = static_cast<double>(written.bytes) / 1e6;
  std::printf("library: %d works, %d devices, %zu entries, %.1f MB of log in %zu files\n", options.works,
              options.devices, written.entries, mb, written.files);

  // The first fold, on a fresh high-water mark, gives the peak memory. The
  // heap the writing of the library freed is given back first, so that the
  // mark counts what the fold holds, not what the writer left behind.
  ::malloc_trim(0);
  const bool reset = reset_peak_rss();
  const std::size_t before = peak_rss();
  {
    auto state = library.state();
    if (!state) {
      std::fprintf(stderr, "state failed: %s\n", state.error().text.c_str());
      return 1;
    }
  }
  const std::size_t peak = peak_rss();
  const double peak_over_log = static_cast<double>(peak) / static_cast<double>(written.bytes);

  const Timed plain = time_state(library, options.runs);
  std::printf("bare read (read + UTF-8 check + simdjson DOM parse of each line): %.1f ms, %.0f MB/s, %.2f M lines/s (%zu lines)\n",
              plain.bare * 1e3, mb / plain.bare, static_cast<double>(plain.lines) / plain.bare / 1e6, plain.lines);
  std::printf("Library::state: %.1f ms, %.0f MB/s, %.2f M entries/s (%zu works folded); ratio to bare read %.2f\n",
              plain.fold * 1e3, mb / plain.fold, static_cast<double>(written.entries) / plain.fold / 1e6, plain.works,
              plain.fold / plain.bare);
  std::printf("drop of the Fold: %.1f ms, %.3f of its build\n", plain.drop * 1e3, plain.drop / plain.fold);
  std::printf("peak resident memory during Library::state: %.1f MB (%.1f MB before it%s), %.2fx the log\n",
              static_cast<double>(peak) / 1e6, static_cast<double>(before) / 1e6,
              reset ? "" : "; the high-water mark could not be reset, so it counts the library's writing too",
              peak_over_log);

  // The kept library's first fold, on a fresh high-water mark, then against
  // Library::state side by side. Nothing of it is left kept for what follows.
  kept::forget_all();
  ::malloc_trim(0);
  const bool kept_reset = reset_peak_rss();
  const std::size_t kept_before = peak_rss();
  if (!kept::state(library)) {
    std::fprintf(stderr, "kept::state failed\n");
    return 1;
  }
  const std::size_t kept_peak = peak_rss();
  std::vector<double> kept_folds, kept_states;
  for (int run = 0; run < options.runs; ++run) {
    kept::forget_all();
    auto start = std::chrono::steady_clock::now();
    if (!kept::state(library)) return 1;
    kept_folds.push_back(seconds_since(start));
    start = std::chrono::steady_clock::now();
    if (!library.state()) return 1;
    kept_states.push_back(seconds_since(start));
  }
  kept::forget_all();
  const double kept_ratio = best(kept_folds) / best(kept_states);
  std::printf("kept::state's first fold: %.1f ms against Library::state %.1f ms, ratio %.2f; peak resident memory "
              "%.1f MB (%.1f MB before it%s), %.2fx the log\n",
              best(kept_folds) * 1e3, best(kept_states) * 1e3, kept_ratio, static_cast<double>(kept_peak) / 1e6,
              static_cast<double>(kept_before) / 1e6, kept_reset ? "" : "; the high-water mark could not be reset",
              static_cast<double>(kept_peak) / static_cast<double>(written.bytes));

  // A one-field write against one fold, side by side.
  std::vector<double> writes, states;
  for (int run = 0; run < options.runs; ++run) {
    auto start = std::chrono::steady_clock::now();
    if (!library.state()) return 1;
    states.push_back(seconds_since(start));
    start = std::chrono::steady_clock::now();
    if (!filing::set_work_field(library, "BENCHWORK00000000000000000", "title", std::string("T").append(std::to_string(run)),
                                1'700'000'000'000ULL + static_cast<std::uint64_t>(run)))
      return 1;
    writes.push_back(seconds_since(start));
  }
  const double write_ratio = best(writes) / best(states);
  std::printf("filing::set_work_field: %.1f ms against Library::state %.1f ms, ratio %.2f\n", best(writes) * 1e3,
              best(states) * 1e3, write_ratio);

  // A library of about the same size whose works were edited ten times each.
  Options edited = options;
  edited.works = options.works * 3 / 5;
  edited.edits = 10;
  edited.seed = options.seed + 1;
  const fs::path heavy_root = new_folder(options, "edited");
  const synthetic::Made heavy_written = write_library(heavy_root, edited);
  const Library heavy{heavy_root, "BENCHLIBRARY00000000000001", "000000000000"};
  const double heavy_mb = static_cast<double>(heavy_written.bytes) / 1e6;
  const Timed heavy_timed = time_state(heavy, options.runs);
  const double heavy_ratio = heavy_timed.fold / heavy_timed.bare;
  std::printf("edited library: %d works, %zu entries, %.1f MB; bare read %.1f ms, Library::state %.1f ms (%.0f MB/s), "
              "ratio %.2f; drop %.1f ms\n",
              edited.works, heavy_written.entries, heavy_mb, heavy_timed.bare * 1e3, heavy_timed.fold * 1e3,
              heavy_mb / heavy_timed.fold, heavy_ratio, heavy_timed.drop * 1e3);

  if (options.keep.empty()) {
    fs::remove_all(root);
    fs::remove_all(heavy_root);
  }
  std::printf("fold_mb_per_s=%.0f ratio_to_bare_read=%.2f peak_rss_over_log=%.2f edit_heavy_ratio=%.2f "
              "write_ratio_to_state=%.2f kept_ratio_to_state=%.2f\n",
              mb / plain.fold, plain.fold / plain.bare, peak_over_log, heavy_ratio, write_ratio, kept_ratio);
  return 0;
}
