// style::format_records of 1,000 works in apa, ieee and chicago-notes, and the
// same processor input replayed by citeproc-js under node, with their ratio.
// The last line is "format_1000_s=<seconds> ratio_to_node=<r>" for apa.
#include <jsc/jsc.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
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

void write(const std::filesystem::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The same two processor runs, replayed under node from the exact driver input.
std::pair<double, double> node_seconds(const std::vector<style::Record>& records, const std::string& style,
                                       const std::filesystem::path& dir) {
  auto found = csl::find_style(csl::builtin(), style);
  std::vector<csl::Request> requests;
  for (std::size_t k = 0; k < records.size(); ++k) {
    requests.push_back({{csl::Cite{k, std::nullopt}}, found->info.note ? std::optional<int>(k + 1) : std::nullopt});
  }
  write(dir / "locales.json", csl::locales_json(csl::builtin()));
  write(dir / "style.csl", *csl::builtin().style_xml(style));
  for (bool escape : {false, true}) {
    auto items = style::csl_items(records, escape);
    auto input = csl::driver_input(*items, requests, escape ? csl::Format::Html : csl::Format::Text);
    write(dir / (input->format + ".items.json"), input->items_json);
    write(dir / (input->format + ".requests.json"), input->requests_json);
  }
  std::string command = std::string("'") + BENCH_CSL_NODE + "' '" + BENCH_CSL_SCRIPT + "' '" + BENCH_CSL_CITEPROC +
                        "' '" + BENCH_CSL_DRIVER + "' '" + dir.string() + "'";
  FILE* pipe = popen(command.c_str(), "r");
  double cold = 0, warm = 0;
  if (!pipe || std::fscanf(pipe, "%lf %lf", &cold, &warm) != 2) {
    std::cerr << "node did not answer: " << command << "\n";
    std::exit(1);
  }
  pclose(pipe);
  return {cold, warm};
}

}  // namespace

// With a folder argument, the driver input of the last style is left there
// for profiling under node.
int main(int argc, char** argv) {
  gboolean jit = FALSE;
  jsc_options_get_boolean("useJIT", &jit);
  std::cout << "javascriptcore_jit=" << (jit ? "on" : "off") << "\n";

  auto records = make_records(WORKS);
  auto dir = argc > 1 ? std::filesystem::path(argv[1])
                      : std::filesystem::temp_directory_path() / ("bench_csl." + std::to_string(getpid()));
  std::filesystem::create_directories(dir);

  double apa_seconds = 0, apa_ratio = 0;
  std::vector<std::string> styles{"apa", "ieee", "chicago-notes"};
  if (const char* only = std::getenv("BENCH_CSL_STYLE")) styles = {only};
  for (const auto& style : styles) {
    double cold = seconds_of(records, style);
    double warm = seconds_of(records, style);
    auto [node_cold, node_warm] = node_seconds(records, style, dir);
    double ratio = warm / node_warm;
    std::printf("style=%s works=%zu first_s=%.3f format_s=%.3f node_first_s=%.3f node_s=%.3f ratio_to_node=%.2f\n",
                style.c_str(), WORKS, cold, warm, node_cold, node_warm, ratio);
    if (style == "apa") {
      apa_seconds = warm;
      apa_ratio = ratio;
    }
  }
  if (argc <= 1) std::filesystem::remove_all(dir);
  std::printf("format_1000_s=%.3f ratio_to_node=%.2f\n", apa_seconds, apa_ratio);
}
