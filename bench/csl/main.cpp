// style::format_records of 1,000 works in apa, ieee and chicago-notes, and the
// same processor input replayed by citeproc-js under node, with their ratio;
// 100 works warm; and the first call of a fresh process on 10 works,
// measured in a child process per style. A real start-up (the window or the
// service) warms the processor up off the command thread as it starts, so
// first_call_s is the first call of a fresh process made once that warm-up
// is done; the line before the last also gives the warm-up's own seconds and
// the first call of a fresh process that never warmed up (engine start and
// style parse included) and of one asked as the warm-up begins. The last line is "format_1000_s=<s>
// ratio_to_node=<r> notes_ratio_to_node=<r> format_100_s=<s>
// first_call_s=<s>" (apa, chicago-notes, apa, the slower first call of apa
// and chicago-notes). Runs are best of several: the machine may be busy.
// The library writes the text and the HTML on its two engine threads at
// once; node replays the same run with both outputs on its one thread.
#include <jsc/jsc.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "vexo_cite/csl.hpp"
#include "vexo_cite/style.hpp"

using namespace vexo_cite;

namespace {

constexpr std::size_t WORKS = 1000;

// A library-like spread: most authors appear once, some write several works,
// and a few works share author and year (which the styles must tell apart).
std::vector<style::Record> make_records(std::size_t count) {
  static constexpr std::array starts{"Ab", "Bel", "Car", "Dun", "El", "Fos", "Gar", "Hol", "Ib", "Jan",
                                     "Kel", "Lor", "Mar", "Nov", "Ors", "Pet", "Quin", "Ros"};
  static constexpr std::array middles{"", "an", "er", "ol", "in", "ess", "ov", "ald"};
  static constexpr std::array ends{"son", "ez", "ini", "ová", "berg", "ski", "er", "ton", "ard", "mann", "ić", "ou"};
  static constexpr std::array givens{"Ann", "Bob", "Chiara", "Dmitri", "Eun-ji", "Farid", "Grace", "Hiro",
                                     "Ines", "Jonas", "Kemi", "Lars", "María José", "Nils", "Olga", "Pierre",
                                     "Quentin", "Rosa", "Sven", "Tomás", "Uma", "Viktor", "Wen", "Yusuf"};
  static constexpr std::array words{"adaptive", "networks", "climate", "protein", "folding", "memory",
                                    "markets", "urban", "learning", "signals", "theory", "evidence",
                                    "coastal", "dynamics", "language", "inference", "soil", "trust",
                                    "migration", "catalysis", "ethics", "imaging", "ritual", "policy"};
  static constexpr std::array journals{"Journal of Applied Things", "Nature Reviews", "Physical Review E",
                                       "Annals of Statistics", "Cell Reports", "The Lancet", "PLOS ONE",
                                       "American Sociological Review", "Journal of Chemical Physics"};
  static constexpr std::array types{"article-journal", "article-journal", "article-journal", "book",
                                    "chapter", "paper-conference", "report", "thesis"};
  std::mt19937 random(20240601);
  auto pick = [&](const auto& list) { return list[random() % list.size()]; };
  auto person = [&] {
    return Json{{"family", std::string(pick(starts)) + pick(middles) + pick(ends)}, {"given", pick(givens)}};
  };
  std::vector<Json> seen;  // authors already used, for repeat authors
  std::vector<style::Record> records;
  for (std::size_t i = 0; i < count; ++i) {
    Json authors = Json::array();
    for (std::size_t a = 0, n = 1 + random() % 4; a < n; ++a) {
      bool repeat = !seen.empty() && random() % 10 == 0;
      authors.push_back(repeat ? seen[random() % seen.size()] : person());
      seen.push_back(authors.back());
    }
    std::string title = pick(words);
    title[0] = static_cast<char>(std::toupper(title[0]));
    for (std::size_t w = 0, n = 3 + random() % 6; w < n; ++w) title += std::string(" ") + pick(words);
    Json fields = {{"type", pick(types)},
                   {"title", title + " & " + pick(words)},
                   {"author", authors},
                   {"issued", {{"date-parts", {{1950 + static_cast<int>(random() % 75)}}}}},
                   {"container-title", pick(journals)},
                   {"volume", std::to_string(1 + random() % 120)},
                   {"issue", std::to_string(1 + random() % 12)},
                   {"page", std::to_string(1 + random() % 400) + "-" + std::to_string(401 + random() % 99)},
                   {"publisher", "Academic Press"},
                   {"publisher-place", "London"},
                   {"DOI", "10.1000/bench." + std::to_string(i)},
                   {"date-added", "2024-06-01T12:00:00Z"},
                   {"keys", Json::array()}};
    if (i % 5 == 0) fields["editor"] = Json::array({person()});
    char id[32];
    std::snprintf(id, sizeof id, "01HZBENCH%017zu", i);
    records.push_back({id, fields.get<Fields>()});
  }
  return records;
}

double seconds_of(const std::vector<style::Record>& records, const std::string& style) {
  auto start = std::chrono::steady_clock::now();
  auto formatted = style::format_records(records, style);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!formatted || formatted->size() != records.size()) {
    std::cerr << style << ": " << (formatted ? "wrong row count" : formatted.error().text) << "\n";
    std::exit(1);
  }
  return seconds;
}

double best_of(int runs, const std::vector<style::Record>& records, const std::string& style) {
  double best = 1e9;
  for (int run = 0; run < runs; ++run) best = std::min(best, seconds_of(records, style));
  return best;
}

void write(const std::filesystem::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The exact driver input of one style's run, as files node_run.js reads.
void write_driver_input(const std::vector<style::Record>& records, const std::string& style,
                        const std::filesystem::path& dir) {
  auto found = csl::find_style(csl::builtin(), style);
  std::vector<csl::Request> requests;
  for (std::size_t k = 0; k < records.size(); ++k) {
    requests.push_back({{csl::Cite{k, std::nullopt}}, found->info.note ? std::optional<int>(k + 1) : std::nullopt});
  }
  write(dir / "locales.json", csl::locales_json(csl::builtin()));
  write(dir / "style.csl", *csl::builtin().style_xml(style));
  auto raw = style::csl_items(records, false);
  auto escaped = style::csl_items(records, true);
  auto input = csl::driver_input(*raw, *escaped, requests);
  write(dir / "items.json", input->items_json);
  write(dir / "html_items.json", input->html_items_json);
  write(dir / "requests.json", input->requests_json);
}

// The same processor run, replayed under node from the exact driver input.
std::pair<double, double> node_seconds(const std::vector<style::Record>& records, const std::string& style,
                                       const std::filesystem::path& dir) {
  write_driver_input(records, style, dir);
  std::string command = std::string("'") + BENCH_CSL_NODE + "' '" + BENCH_CSL_SCRIPT + "' '" + BENCH_CSL_CITEPROC +
                        "' '" + BENCH_CSL_DRIVER + "' '" + dir.string() + "'";
  double best_cold = 1e9, best_warm = 1e9;
  for (int run = 0; run < 3; ++run) {
    FILE* pipe = popen(command.c_str(), "r");
    double cold = 0, warm = 0;
    if (!pipe || std::fscanf(pipe, "%lf %lf", &cold, &warm) != 2) {
      std::cerr << "node did not answer: " << command << "\n";
      std::exit(1);
    }
    pclose(pipe);
    best_cold = std::min(best_cold, cold);
    best_warm = std::min(best_warm, warm);
  }
  return {best_cold, best_warm};
}

// The first call of a fresh process: this program started again, asked to
// time one call and print its seconds. With `warmed`, the child warms up as
// a start-up does and prints the warm-up's seconds before the call's.
struct FirstCall {
  double warm_up = 0;
  double call = 0;
};
FirstCall first_call_seconds(const char* self, const std::string& style, bool warmed,
                             std::string_view mode = "--first-call") {
  FirstCall best{1e9, 1e9};
  for (int run = 0; run < 3; ++run) {
    std::string command =
        std::string("'") + self + "' " + std::string(warmed ? "--first-call-warmed" : mode) + " " + style;
    FILE* pipe = popen(command.c_str(), "r");
    FirstCall seconds;
    bool read = pipe && (warmed ? std::fscanf(pipe, "%lf %lf", &seconds.warm_up, &seconds.call) == 2
                                : std::fscanf(pipe, "%lf", &seconds.call) == 1);
    if (!read) {
      std::cerr << "the first-call run did not answer: " << command << "\n";
      std::exit(1);
    }
    pclose(pipe);
    best.warm_up = std::min(best.warm_up, seconds.warm_up);
    best.call = std::min(best.call, seconds.call);
  }
  return best;
}

FirstCall slower(const FirstCall& a, const FirstCall& b) {
  return {std::max(a.warm_up, b.warm_up), std::max(a.call, b.call)};
}

}  // namespace

// With a folder argument, the driver input of the last run node replays is
// left there (--input writes the one of a chosen run).
int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--first-call") {
    std::printf("%.3f\n", seconds_of(make_records(10), argv[2]));
    return 0;
  }
  if (argc == 3 && std::string_view(argv[1]) == "--first-call-warmed") {
    auto records = make_records(10);
    auto start = std::chrono::steady_clock::now();
    csl::warm_up(csl::builtin(), {argv[2]}).wait();
    double warm_up = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%.3f %.3f\n", warm_up, seconds_of(records, argv[2]));
    return 0;
  }
  // A call made as the start-up's warm-up begins: it waits for part of it.
  if (argc == 3 && std::string_view(argv[1]) == "--first-call-during-warm-up") {
    auto records = make_records(10);
    (void)csl::warm_up(csl::builtin(), {argv[2]});
    std::printf("%.3f\n", seconds_of(records, argv[2]));
    return 0;
  }
  // --input STYLE WORKS DIR: the driver input of one run, for a profiler.
  if (argc == 5 && std::string_view(argv[1]) == "--input") {
    std::filesystem::create_directories(argv[4]);
    write_driver_input(make_records(std::stoul(argv[3])), argv[2], argv[4]);
    return 0;
  }
  // --dump WORKS: every offered style's rows, to compare two builds' output.
  if (argc == 3 && std::string_view(argv[1]) == "--dump") {
    auto some = make_records(std::stoul(argv[2]));
    for (const auto& offered : style::OFFERED) {
      auto rows = style::format_records(some, offered.id);
      if (!rows) {
        std::cout << offered.id << " error " << rows.error().text << "\n";
        continue;
      }
      for (const auto& row : *rows) {
        std::cout << offered.id << ' ' << row.id << "\n" << row.text << "\n" << row.html << "\n" << row.in_text << "\n";
      }
    }
    return 0;
  }
  // --repeat STYLE WORKS RUNS: one style over and over, for a profiler.
  if (argc == 5 && std::string_view(argv[1]) == "--repeat") {
    auto some = make_records(std::stoul(argv[3]));
    for (int run = 0, runs = std::stoi(argv[4]); run < runs; ++run) {
      std::printf("%.3f\n", seconds_of(some, argv[2]));
      std::fflush(stdout);
    }
    return 0;
  }
  gboolean jit = FALSE;
  jsc_options_get_boolean("useJIT", &jit);
  std::cout << "javascriptcore_jit=" << (jit ? "on" : "off") << "\n";

  auto records = make_records(WORKS);
  auto dir = argc > 1 ? std::filesystem::path(argv[1])
                      : std::filesystem::temp_directory_path() / ("bench_csl." + std::to_string(getpid()));
  std::filesystem::create_directories(dir);

  std::map<std::string, double> seconds, ratios;
  std::vector<std::string> styles{"apa", "ieee", "chicago-notes"};
  if (const char* only = std::getenv("BENCH_CSL_STYLE")) styles = {only};
  for (const auto& style : styles) {
    double cold = seconds_of(records, style);
    double warm = best_of(3, records, style);
    auto [node_cold, node_warm] = node_seconds(records, style, dir);
    double ratio = warm / node_warm;
    std::printf("style=%s works=%zu first_s=%.3f format_s=%.3f node_first_s=%.3f node_s=%.3f ratio_to_node=%.2f\n",
                style.c_str(), WORKS, cold, warm, node_cold, node_warm, ratio);
    std::fflush(stdout);
    seconds[style] = warm;
    ratios[style] = ratio;
  }
  auto hundred = make_records(100);
  seconds_of(hundred, "apa");
  double format_100 = best_of(5, hundred, "apa");
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  FirstCall cold = slower(first_call_seconds(self.c_str(), "apa", false),
                          first_call_seconds(self.c_str(), "chicago-notes", false));
  FirstCall warmed = slower(first_call_seconds(self.c_str(), "apa", true),
                            first_call_seconds(self.c_str(), "chicago-notes", true));
  FirstCall during = slower(first_call_seconds(self.c_str(), "apa", false, "--first-call-during-warm-up"),
                           first_call_seconds(self.c_str(), "chicago-notes", false, "--first-call-during-warm-up"));
  double first_call = warmed.call;
  // node on the same sizes, for what the machine allows at the moment.
  auto [node_100_cold, node_100] = node_seconds(hundred, "apa", dir);
  auto [node_10_first, node_10] = node_seconds(make_records(10), "chicago-notes", dir);
  std::printf("works=100 style=apa format_s=%.3f node_s=%.3f\n", format_100, node_100);
  std::printf(
      "works=10 first_call_s=%.3f after warm_up_s=%.3f, never_warmed_first_call_s=%.3f "
      "during_warm_up_first_call_s=%.3f (slower of apa, chicago-notes) node_engine_and_first_render_s=%.3f\n",
      first_call, warmed.warm_up, cold.call, during.call, node_10_first);
  if (argc <= 1) std::filesystem::remove_all(dir);
  std::printf("format_1000_s=%.3f ratio_to_node=%.2f notes_ratio_to_node=%.2f format_100_s=%.3f first_call_s=%.3f\n",
              seconds["apa"], ratios["apa"], ratios["chicago-notes"], format_100, first_call);
}
