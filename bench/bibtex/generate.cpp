/*
 * Builds a BibTeX library as one string, drawn from a random generator that the caller seeds.
 * Numbered journal macros come first, then a preamble, then the entries, put together by small
 * helpers that append to one shared buffer. The helpers share the generator too, so a draw added,
 * removed or moved changes the text that follows it, even for the same seed. Names and words carry
 * LaTeX accents, braces and escapes, which gives a reader more than plain text to decode.
 */
#include "generate.hpp"

#include <array>
#include <random>
#include <string_view>

namespace bench_bibtex {

namespace {

// Bounds both the macros that library() defines and those that entry() picks, so no entry names an
// undefined journal.
constexpr std::size_t JOURNALS = 400;

constexpr std::array<std::string_view, 24> FAMILIES = {
    "M{\\\"u}ller",   "Garc{\\'\\i}a",  "Smith",          "{\\AA}ngstr{\\\"o}m", "Nakamura",  "O'Brien",
    "Schr{\\\"o}der", "Dvo{\\v{r}}{\\'a}k", "Lef{\\`e}vre", "Wang",               "Kowalski",  "Novak",
    "Fran{\\c{c}}ois", "Johnson",       "Gonz{\\'a}lez",  "Brown",              "Rossi",     "Ivanova",
    "Ch{\\^a}teau",   "Andersson",      "Lee",            "Ko{\\c{c}}",         "Williams",  "{\\O}stergaard"};
constexpr std::array<std::string_view, 16> GIVENS = {"Anna",   "J.",     "Jean-Pierre", "Ji{\\v{r}}{\\'\\i}",
                                                     "Maria",  "T. K.",  "Bj{\\\"o}rn", "Hiroshi",
                                                     "Olga",   "Paul",   "Zo{\\\"e}",   "S{\\o}ren",
                                                     "Wei",    "Carlos", "Emma",        "R{\\'e}mi"};
constexpr std::array<std::string_view, 4> PARTICLES = {"van", "von", "de", "van der"};
constexpr std::array<std::string_view, 32> WORDS = {
    "analysis", "of",         "the",      "{DNA}",     "stable",    "fast",        "learning", "networks",
    "quantum",  "on",         "and",      "\\&",       "models",    "{Bayesian}",  "inference", "for",
    "graphs",   "large-scale", "systems", "efficient", "protein",   "dynamics",    "in",       "{Monte Carlo}",
    "methods",  "theory",     "optimal",  "control",   "{\\'e}tude", "distributed", "sparse",   "estimation"};
constexpr std::array<std::string_view, 12> MONTHS = {"jan", "feb", "mar", "apr", "may", "jun",
                                                     "jul", "aug", "sep", "oct", "nov", "dec"};
constexpr std::array<std::string_view, 6> TYPES = {"article", "inproceedings", "book",
                                                   "phdthesis", "techreport", "misc"};

class Writer {
 public:
  explicit Writer(std::uint64_t seed) : random_(seed) {}

  std::string library(std::size_t entries) {
    // An estimate that spares regrowth, not a limit: 20,000 entries reserve 11,224,000 bytes.
    out_.reserve(entries * 560 + JOURNALS * 60);
    out_ += "% Generated library for the BibTeX benchmark.\n\n";
    for (std::size_t j = 0; j < JOURNALS; ++j) {
      put("@string{j");
      put_number(j);
      put(" = {Journal of ");
      words(3);
      put(" ");
      put_number(j);
      put("}}\n");
    }
    out_ += "\n@preamble{ \"\\newcommand{\\noopsort}[1]{}\" }\n\n";
    for (std::size_t i = 0; i < entries; ++i) entry(i);
    // A plain return would copy a member, so the move saves copying the whole text. It leaves the
    // buffer in an unspecified state: call library() once per Writer.
    return std::move(out_);
  }

 private:
  template <class... Pieces>
  void put(const Pieces&... pieces) {
    (out_.append(pieces), ...);
  }
  void put_number(std::size_t n) { out_ += std::to_string(n); }

  // Gives 0 to n - 1, as the distribution includes both bounds. n must be at least 1, since 0 - 1
  // wraps to the largest value.
  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_); }
  // pick(100) gives 0 to 99, so chance(8) holds for 0 to 7, which is 8 in 100.
  bool chance(int percent) { return pick(100) < static_cast<std::size_t>(percent); }

  void words(std::size_t count) {
    for (std::size_t w = 0; w < count; ++w) {
      if (w > 0) out_ += ' ';
      out_ += WORDS[pick(WORDS.size())];
    }
  }

  void name() {
    // Draws 2 and 3 both reach the default, so about half the names are written family first.
    switch (pick(4)) {
      case 0:  // First von Last
        out_ += GIVENS[pick(GIVENS.size())];
        out_ += ' ';
        out_ += PARTICLES[pick(PARTICLES.size())];
        out_ += ' ';
        out_ += FAMILIES[pick(FAMILIES.size())];
        break;
      case 1:  // First Last
        out_ += GIVENS[pick(GIVENS.size())];
        out_ += ' ';
        out_ += FAMILIES[pick(FAMILIES.size())];
        break;
      default:  // Last, First
        out_ += FAMILIES[pick(FAMILIES.size())];
        out_ += ", ";
        out_ += GIVENS[pick(GIVENS.size())];
    }
  }

  void authors() {
    // Mostly a few authors, now and then a long consortium list.
    const std::size_t count = chance(8) ? 20 + pick(40) : 1 + pick(6);
    for (std::size_t a = 0; a < count; ++a) {
      // The list wraps before authors 5, 10 and so on, counted from 0, so one value can span
      // several lines.
      if (a > 0) out_ += a % 5 == 0 ? "\n              and " : " and ";
      name();
    }
    if (chance(5)) out_ += " and others";
  }

  void entry(std::size_t index) {
    const std::string_view type = TYPES[pick(TYPES.size())];
    out_ += '@';
    // The other half print Article or ARTICLE by the parity of the index. The variable keeps the
    // drawn type, and the journal test below goes by that, not by the printed word.
    out_ += chance(50) ? type : std::string_view(index % 2 ? "Article" : "ARTICLE");
    put("{key");
    put_number(index);
    put(",\n  author    = {");
    authors();
    out_ += "},\n  title     = {";
    words(6 + pick(10));
    out_ += "},\n";
    if (type == "article" || chance(30)) {
      put("  journal   = j");
      put_number(pick(JOURNALS));
      put(",\n");
    } else {
      // Joins a quoted string and a macro with #, so the reader has to expand and concatenate.
      put("  booktitle = \"Proceedings of the \" # j");
      put_number(pick(JOURNALS));
      put(",\n");
    }
    put("  year      = ");
    put_number(1950 + pick(75));
    put(",\n");
    out_ += "  month     = ";
    // Written bare, as a macro that this text does not define: the reader must know the month
    // names itself.
    out_ += MONTHS[pick(MONTHS.size())];
    put(",\n  volume    = {");
    put_number(1 + pick(300));
    put("},\n  number    = \"");
    put_number(1 + pick(12));
    put("\",\n");
    // Kept in a variable so that the last page, 0 to 39 further on, never comes before the first.
    const std::size_t first = 1 + pick(2000);
    put("  pages     = {");
    put_number(first);
    put("--");
    put_number(first + pick(40));
    put("},\n  doi       = {10.");
    put_number(1000 + pick(9000));
    put("/x");
    // The index ends the DOI, so no two entries share one.
    put_number(index);
    put("},\n");
    if (chance(40)) {
      out_ += "  keywords  = {";
      words(2);
      out_ += ", ";
      words(1);
      out_ += "; ";
      words(2);
      out_ += "},\n";
    }
    if (chance(20)) {
      out_ += "  abstract  = {";
      words(30 + pick(60));
      out_ += " --- with 5\\% of the {\\em results} in $O(n \\log n)$.},\n";
    }
    if (chance(20)) {
      put("  url       = {https://example.org/papers/");
      put_number(index);
      put("},\n");
    }
    out_ += "}\n\n";
  }

  std::mt19937_64 random_;
  std::string out_;
};

}  // namespace

std::string generate_library(std::size_t entries, std::uint64_t seed) { return Writer(seed).library(entries); }

}  // namespace bench_bibtex
