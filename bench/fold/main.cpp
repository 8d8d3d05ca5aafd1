// Times Library::state on a synthetic library against the bare read of the same
// files (read, UTF-8 check, a strict JSON parse of every line, no folding), the
// drop of the Fold it gives, the same on a second library of about the same size
// whose works were edited ten times each on average, and a one-field write
// (filing::set_work_field) against one Library::state. Every figure is the best
// of its runs, each run timing the bare read and the fold side by side.
//
//   bench_fold [--works N] [--devices D] [--seed S] [--runs R] [--keep DIR]
//
// The last line is: fold_mb_per_s=<n> ratio_to_bare_read=<r> peak_rss_over_log=<m>
//                   edit_heavy_ratio=<r> write_ratio_to_state=<r>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <simdjson.h>

#include "vexo_cite/entry.hpp"
#include "vexo_cite/filing.hpp"
#include "vexo_cite/id.hpp"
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

  // An edited library: the same works written again and again, field by field.
  static const char* EDITED[] = {"title", "abstract", "read-state", "rating", "page", "volume", "note", "issue"};
  for (int round = 0; round < options.edits * 2; ++round)
    for (const std::string& id : works) {
      if (!synth.chance(0.5)) continue;
      now += 50;
      const std::size_t d = synth.below(device_ids.size());
      const std::string field = EDITED[synth.below(std::size(EDITED))];
      Json value = field == "rating"       ? Json(synth.chance(0.5) ? Json(255) : Json(nullptr))
                   : field == "read-state" ? Json(synth.chance(0.8) ? "read" : "unread")
                   : field == "abstract"   ? Json(synth.words(20 + static_cast<int>(synth.below(20))))
                                           : Json(synth.words(3 + static_cast<int>(synth.below(6))));
      put(d, Kind::work, id, field, std::move(value));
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
  const Written written = write_library(root, options);
  const Library library{root, "BENCHLIBRARY00000000000000", "000000000000"};
  const double mb = static_cast<double>(written.bytes) / 1e6;
  std::printf("library: %d works, %d devices, %zu entries, %.1f MB of log in %zu files\n", options.works,
              options.devices, written.entries, mb, written.files);

  // The first fold, on a fresh high-water mark, gives the peak memory.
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
  const Written heavy_written = write_library(heavy_root, edited);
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
              "write_ratio_to_state=%.2f\n",
              mb / plain.fold, plain.fold / plain.bare, peak_over_log, heavy_ratio, write_ratio);
  return 0;
}
