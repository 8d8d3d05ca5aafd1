// Times Library::state on a synthetic library against the bare read of the same
// files (read, UTF-8 check, a strict JSON parse of every line, no folding).
//
//   bench_fold [--works N] [--devices D] [--seed S] [--runs R] [--keep DIR]
//
// The last line is: fold_mb_per_s=<n> ratio_to_bare_read=<r> peak_rss_over_log=<m>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <simdjson.h>

#include "vexo_cite/entry.hpp"
#include "vexo_cite/id.hpp"
#include "vexo_cite/library.hpp"

using namespace vexo_cite;
namespace fs = std::filesystem;

namespace {

struct Options {
  int works = 20000;
  int devices = 3;
  std::uint64_t seed = 20240501;
  int runs = 5;
  std::string keep;  // a folder to write the library into and leave behind
};

// Deterministic stand-ins for minted ids and words.
class Synth {
 public:
  explicit Synth(std::uint64_t seed) : random_(seed) {}

  std::uint64_t below(std::uint64_t n) { return random_() % n; }
  bool chance(double p) { return static_cast<double>(random_() % 1000000) < p * 1000000; }

  std::string id(std::uint64_t millis) {
    std::string out(26, '0');
    for (int i = 9; i >= 0; --i, millis >>= 5) out[static_cast<std::size_t>(i)] = id::ALPHABET[millis & 31];
    for (int i = 10; i < 26; ++i) out[static_cast<std::size_t>(i)] = id::ALPHABET[below(32)];
    return out;
  }
  std::string words(int count) {
    static const char* POOL[] = {"analysis", "of", "the", "quantum", "model", "for", "learning", "in", "social",
                                 "networks", "a", "study", "theory", "evidence", "from", "climate", "data",
                                 "cell", "protein", "structure", "history", "economic", "growth", "and",
                                 "language", "\u00e9tude", "r\u00e9seaux", "M\u00fcller", "dynamics", "systems"};
    std::string out;
    for (int i = 0; i < count; ++i) {
      if (i) out += ' ';
      out += POOL[below(std::size(POOL))];
    }
    if (!out.empty()) out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
    return out;
  }
  Json names(int count) {
    static const char* FAMILY[] = {"Smith", "Garc\u00eda", "Nakamura", "O'Brien", "Kowalski", "Nguyen",
                                   "M\u00fcller", "Rossi", "Dubois", "Okafor", "Andersson", "Chen"};
    static const char* GIVEN[] = {"Anna", "J.", "Li", "Mar\u00eda", "Peter", "Sof\u00eda", "T. K.", "Yusuf"};
    Json out = Json::array();
    for (int i = 0; i < count; ++i)
      out.push_back({{"family", FAMILY[below(std::size(FAMILY))]}, {"given", GIVEN[below(std::size(GIVEN))]}});
    return out;
  }

 private:
  std::mt19937_64 random_;
};

std::string time_text(std::uint64_t millis) {
  const Hlc stamp{millis, 0, "000000000000"};
  const std::string text = stamp.fmt();
  return text.substr(0, 19) + "Z";
}

struct Written {
  std::size_t entries = 0;
  std::size_t bytes = 0;
  std::size_t files = 0;
};

// A library as years of use leave it: imports, later edits, some works in the
// Trash, some merged, collections with members, notes.
Written write_library(const fs::path& root, const Options& options) {
  Synth synth(options.seed);
  std::vector<std::string> device_ids;
  std::vector<Clock> clocks;
  for (int d = 0; d < options.devices; ++d) {
    char id[13];
    std::snprintf(id, sizeof id, "%012x", 0xa11ce0u + static_cast<unsigned>(d) * 0x1111u);
    device_ids.emplace_back(id);
    clocks.emplace_back(id);
  }
  std::vector<std::string> logs(device_ids.size());
  Written written;
  std::uint64_t now = 1'600'000'000'000ULL;
  auto put = [&](std::size_t device, Kind kind, const std::string& id, const std::string& field, Json value) {
    const Entry e = Entry::make(clocks[device].stamp(now), kind, id, field, std::move(value));
    if (!e.append_line(logs[device])) std::abort();
    ++written.entries;
  };

  for (std::size_t d = 0; d < device_ids.size(); ++d) put(d, Kind::log, device_ids[d], "author", "Author " + std::to_string(d));

  std::vector<std::string> collections;
  for (int c = 0; c < 60; ++c) {
    now += 1000;
    const std::size_t d = synth.below(device_ids.size());
    const std::string id = synth.id(now);
    char colour[8];
    std::snprintf(colour, sizeof colour, "#%06d", 100000 + c);
    put(d, Kind::collection, id, "color", c % 3 ? Json(nullptr) : Json(colour));
    put(d, Kind::collection, id, "kind", c % 4 ? "collection" : "tag");
    put(d, Kind::collection, id, "name", synth.words(2));
    collections.push_back(id);
  }

  static const char* TYPES[] = {"article-journal", "book", "chapter", "paper-conference", "report", "thesis"};
  std::vector<std::string> works;
  for (int w = 0; w < options.works; ++w) {
    now += 200 + synth.below(5000);
    const std::size_t d = synth.below(device_ids.size());
    const std::string id = synth.id(now);
    works.push_back(id);
    // An import writes a record's fields in byte order of their names.
    Json record = {
        {"DOI", "10." + std::to_string(1000 + synth.below(9000)) + "/" + synth.id(now).substr(10, 10)},
        {"URL", "https://example.org/articles/" + std::to_string(w)},
        {"author", synth.names(1 + static_cast<int>(synth.below(5)))},
        {"container-title", synth.words(3 + static_cast<int>(synth.below(3)))},
        {"date-added", time_text(now)},
        {"issue", std::to_string(1 + synth.below(12))},
        {"issued", {{"date-parts", Json::array({Json::array({1950 + synth.below(75), 1 + synth.below(12)})})}}},
        {"language", "en"},
        {"page", std::to_string(1 + synth.below(300)) + "-" + std::to_string(301 + synth.below(300))},
        {"publisher", synth.words(2) + " Press"},
        {"publisher-place", synth.words(1)},
        {"title", synth.words(6 + static_cast<int>(synth.below(10)))},
        {"type", TYPES[synth.below(std::size(TYPES))]},
        {"volume", std::to_string(1 + synth.below(80))},
    };
    if (synth.chance(0.6)) record["abstract"] = synth.words(30 + static_cast<int>(synth.below(40)));
    if (synth.chance(0.3)) record["ISBN"] = "978" + std::to_string(1000000000 + synth.below(8999999999ULL));
    if (synth.chance(0.1)) record["editor"] = synth.names(1 + static_cast<int>(synth.below(2)));
    record["keys"] = Json::array({{{"keying", 2}, {"kind", "doi"}, {"value", record["DOI"]}},
                                  {{"keying", 2}, {"kind", "title-year-author"}, {"value", synth.words(5)}}});
    for (auto& [field, value] : record.items()) put(d, Kind::work, id, field, value);

    for (std::uint64_t m = synth.below(4); m > 0; --m) {
      if (m == 3) continue;  // most works sit in one or two collections
      const std::string membership = synth.id(now);
      put(d, Kind::membership, membership, "collection", collections[synth.below(collections.size())]);
      put(d, Kind::membership, membership, "work", id);
    }
    if (synth.chance(0.1)) {
      const std::string note = synth.id(now);
      put(d, Kind::note, note, "body", "<p>" + synth.words(20 + static_cast<int>(synth.below(40))) + "</p>");
      put(d, Kind::note, note, "work", id);
    }
  }

  // Later life: edits from any device, the Trash, merged pairs.
  for (const std::string& id : works) {
    const std::size_t d = synth.below(device_ids.size());
    if (synth.chance(0.2)) {
      now += 500;
      put(d, Kind::work, id, "read-state", synth.chance(0.8) ? "read" : "unread");
      if (synth.chance(0.4)) put(d, Kind::work, id, "rating", synth.chance(0.5) ? Json(255) : Json(nullptr));
      if (synth.chance(0.3)) put(d, Kind::work, id, "title", synth.words(8));
    }
    if (synth.chance(0.05)) {
      now += 500;
      put(d, Kind::work, id, "deleted", true);
    }
  }
  for (std::size_t w = 0; w + 1 < works.size(); w += 2) {
    if (!synth.chance(0.02)) continue;
    now += 500;
    const std::size_t d = synth.below(device_ids.size());
    const std::string pair = entry::pair_id(works[w], works[w + 1]).value();
    put(d, Kind::pair, pair, "relation", "same");
    put(d, Kind::pair, pair, "evidence", Json::array({"doi"}));
    put(d, Kind::pair, pair, "keying", 2);
  }

  fs::create_directories(root / "log");
  for (std::size_t d = 0; d < device_ids.size(); ++d) {
    std::ofstream(root / "log" / (device_ids[d] + ".jsonl"), std::ios::binary) << logs[d];
    written.bytes += logs[d].size();
    ++written.files;
  }
  return written;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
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
    else {
      std::fprintf(stderr, "unknown option %s\n", flag.c_str());
      std::exit(2);
    }
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  fs::path root;
  if (options.keep.empty()) {
    std::string pattern = (fs::temp_directory_path() / "bench-fold-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return 1;
    root = pattern;
  } else {
    root = options.keep;
    fs::remove_all(root);
    fs::create_directories(root);
  }
  const Written written = write_library(root, options);
  const Library library{root, "BENCHLIBRARY00000000000000", "000000000000"};
  const double mb = static_cast<double>(written.bytes) / 1e6;
  std::printf("library: %d works, %d devices, %zu entries, %.1f MB of log in %zu files\n", options.works,
              options.devices, written.entries, mb, written.files);

  // The first fold, on a fresh high-water mark, gives the peak memory.
  const bool reset = reset_peak_rss();
  const std::size_t before = peak_rss();
  std::size_t works = 0;
  {
    auto state = library.state();
    if (!state) {
      std::fprintf(stderr, "state failed: %s\n", state.error().text.c_str());
      return 1;
    }
    works = state->works.size();
  }
  const std::size_t peak = peak_rss();

  std::vector<double> bare_times, fold_times;
  std::size_t lines = 0;
  for (int run = 0; run < options.runs; ++run) {
    auto start = std::chrono::steady_clock::now();
    lines = bare_read(root / "log");
    bare_times.push_back(seconds_since(start));
    start = std::chrono::steady_clock::now();
    auto state = library.state();
    fold_times.push_back(seconds_since(start));
    if (!state || state->works.size() != works) return 1;
  }
  const double bare = median(bare_times), folded = median(fold_times);
  const double bare_best = *std::min_element(bare_times.begin(), bare_times.end());
  const double fold_best = *std::min_element(fold_times.begin(), fold_times.end());
  const double fold_mb_s = mb / folded;
  const double peak_over_log = static_cast<double>(peak) / static_cast<double>(written.bytes);

  std::printf("bare read (read + UTF-8 check + simdjson DOM parse of each line): %.1f ms, %.0f MB/s, %.2f M lines/s (%zu lines)\n",
              bare * 1e3, mb / bare, static_cast<double>(lines) / bare / 1e6, lines);
  std::printf("Library::state: %.1f ms, %.0f MB/s, %.2f M entries/s (%zu works folded)\n", folded * 1e3, fold_mb_s,
              static_cast<double>(written.entries) / folded / 1e6, works);
  std::printf("ratio to bare read: %.2f (medians of %d runs; best runs: %.1f ms and %.1f ms, ratio %.2f)\n",
              folded / bare, options.runs, bare_best * 1e3, fold_best * 1e3, fold_best / bare_best);
  std::printf("peak resident memory during Library::state: %.1f MB (%.1f MB before it%s), %.2fx the log\n",
              static_cast<double>(peak) / 1e6, static_cast<double>(before) / 1e6,
              reset ? "" : "; the high-water mark could not be reset, so it counts the library's writing too",
              peak_over_log);
  if (options.keep.empty()) fs::remove_all(root);
  std::printf("fold_mb_per_s=%.0f ratio_to_bare_read=%.2f peak_rss_over_log=%.2f\n", fold_mb_s, folded / bare,
              peak_over_log);
  return 0;
}
