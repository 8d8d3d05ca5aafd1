// LaTeX markup in BibTeX values into plain Unicode text.
#include <unicode/normalizer2.h>

#include <array>
#include <string>
#include <string_view>

#include "bibtex_bytes.hpp"
#include "bibtex_text.hpp"
#include "latex_decode.hpp"
#include "vexo_cite/bibtex.hpp"

namespace vexo_cite::bibtex {

namespace {

struct Accent {
  char command;
  UChar32 mark;
  std::string_view letters;  // only these take the accent, case-sensitively
};

constexpr std::array<Accent, 11> ACCENTS = {{
    {'"', 0x0308, "aeiouyAEIOU"},
    {'\'', 0x0301, "aeiouycnszAEIOUCNSZ"},
    {'`', 0x0300, "aeiouAEIOU"},
    {'^', 0x0302, "aeiouAEIOU"},
    {'~', 0x0303, "anoANO"},
    {'c', 0x0327, "cCsS"},
    {'v', 0x030C, "cszrCSZR"},
    {'=', 0x0304, "aeiou"},
    {'.', 0x0307, "zZeE"},
    {'u', 0x0306, "agAG"},
    {'H', 0x030B, "ouOU"},
}};

struct Escape {
  std::string_view pattern;
  std::string_view replacement;
};

// Tried in this order at a backslash. The first twelve are control words.
constexpr std::array<Escape, 22> ESCAPES = {{
    {"\\ss", "\u00DF"},
    {"\\ae", "\u00E6"},
    {"\\AE", "\u00C6"},
    {"\\oe", "\u0153"},
    {"\\OE", "\u0152"},
    {"\\o", "\u00F8"},
    {"\\O", "\u00D8"},
    {"\\aa", "\u00E5"},
    {"\\AA", "\u00C5"},
    {"\\l", "\u0142"},
    {"\\L", "\u0141"},
    {"\\i", "\u0131"},
    {"\\&", "&"},
    {"\\%", "%"},
    {"\\$", "$"},
    {"\\#", "#"},
    {"\\_", "_"},
    {"\\{", "{"},
    {"\\}", "}"},
    {"\\textbackslash{}", "\\"},
    {"\\-", ""},  // a hyphenation hint, nothing to show
    {"\\textasciitilde{}", "~"},
}};
constexpr std::size_t CONTROL_WORDS = 12;

constexpr std::string_view EM_DASH = "\u2014";
constexpr std::string_view EN_DASH = "\u2013";

const Accent* accent_for(char command) {
  for (const Accent& accent : ACCENTS)
    if (accent.command == command) return &accent;
  return nullptr;
}

// The precomposed letter; every pair in the table has one.
UChar32 compose_with_icu(char letter, UChar32 mark) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  const UChar32 composed = U_SUCCESS(status) ? nfc->composePair(static_cast<unsigned char>(letter), mark) : -1;
  return composed < 0 ? 0xFFFD : composed;
}

// compose_with_icu for an ASCII letter under one of the accents, asked of
// ICU once per process: names full of accents would ask it at every one.
UChar32 compose(char letter, const Accent& accent) {
  using Row = std::array<UChar32, 128>;
  static const std::array<Row, ACCENTS.size()> composed = [] {
    std::array<Row, ACCENTS.size()> table{};
    for (std::size_t row = 0; row < ACCENTS.size(); ++row)
      for (std::size_t c = 0; c < 128; ++c) table[row][c] = compose_with_icu(static_cast<char>(c), ACCENTS[row].mark);
    return table;
  }();
  const auto byte = static_cast<unsigned char>(letter);
  if (byte >= 128) return compose_with_icu(letter, accent.mark);
  return composed[static_cast<std::size_t>(&accent - ACCENTS.data())][byte];
}

// Bytes copied as they are: everything but markup, dashes, white space and
// the bytes of non-ASCII characters.
constexpr std::array<bool, 256> PLAIN = [] {
  std::array<bool, 256> plain{};
  for (int c = 0; c < 0x80; ++c) plain[c] = true;
  for (unsigned char c : std::string_view("\\{}-\t\n\v\f\r ")) plain[c] = false;
  return plain;
}();

bool plain_byte(char c) { return PLAIN[static_cast<unsigned char>(c)]; }

// The output with white space collapsed as it is written: a run of white
// space becomes one space, written only when something follows it.
class Output {
 public:
  explicit Output(std::size_t size_hint) { text_.reserve(size_hint); }
  void space() { pending_space_ = true; }
  void put(std::string_view piece) {
    if (pending_space_) {
      if (!text_.empty()) text_.push_back(' ');
      pending_space_ = false;
    }
    text_.append(piece);
  }
  void put_code_point(UChar32 cp) {
    put("");
    unicode::append_utf8(text_, static_cast<char32_t>(cp));
  }
  std::string take() { return std::move(text_); }

 private:
  std::string text_;
  bool pending_space_ = false;
};

// The letter of \i or \j at `at` (a backslash), a control word: its length
// with the one space that may end it, or 0.
std::size_t dotless_letter(std::string_view in, std::size_t at, char& letter) {
  if (at + 1 >= in.size() || in[at] != '\\' || (in[at + 1] != 'i' && in[at + 1] != 'j')) return 0;
  if (at + 2 < in.size() && unicode::is_alphabetic(text::code_point_at(in, at + 2).value)) return 0;
  letter = in[at + 1];
  return at + 2 < in.size() && in[at + 2] == ' ' ? 3 : 2;
}

// An accent over a dotless i or j, which is how TeX puts one on i or j:
// \'\i, \'{\i}. `arg` is where the accent's argument starts. The length
// from `arg` when it applies, else 0.
std::size_t read_dotless_accent(std::string_view in, std::size_t arg, const Accent& accent, Output& out) {
  char letter = 0;
  std::size_t length = 0;
  if (const std::size_t bare = dotless_letter(in, arg, letter)) {
    length = bare;
  } else if (in[arg] == '{' && dotless_letter(in, arg + 1, letter) == 2 && arg + 3 < in.size() &&
             in[arg + 3] == '}') {
    length = 4;
  } else {
    return 0;
  }
  // i takes the accents of its table row; j whatever has a precomposed form.
  if (letter == 'i' && accent.letters.find('i') == std::string_view::npos) return 0;
  const UChar32 composed = compose(letter, accent);
  if (composed == 0xFFFD) return 0;
  out.put_code_point(composed);
  return length;
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Where the argument of the accent at `at` starts, or npos. An accent named
// by a letter (\c, \v, \u, \H) is a TeX control word: its name ends at the
// first non-letter, so \vspace or \cs is another command, and the spaces
// after the name are skipped, as in {\c c}.
std::size_t accent_argument(std::string_view in, std::size_t at) {
  if (!is_ascii_letter(in[at + 1])) return at + 2;
  if (unicode::is_alphabetic(text::code_point_at(in, at + 2).value)) return std::string_view::npos;
  std::size_t arg = at + 2;
  while (arg < in.size() && text::is_scan_space(in[arg])) ++arg;
  return arg < in.size() ? arg : std::string_view::npos;
}

// An accent command at `at` (a backslash): its length when it applies, else 0.
std::size_t read_accent(std::string_view in, std::size_t at, Output& out) {
  if (at + 2 >= in.size()) return 0;
  const Accent* accent = accent_for(in[at + 1]);
  if (accent == nullptr) return 0;
  const std::size_t arg = accent_argument(in, at);
  if (arg == std::string_view::npos) return 0;
  if (const std::size_t length = read_dotless_accent(in, arg, *accent, out)) return arg - at + length;
  char letter = in[arg];
  std::size_t length = 1;
  if (letter == '{') {
    if (arg + 2 >= in.size() || in[arg + 2] != '}') return 0;
    letter = in[arg + 1];
    length = 3;
  }
  if (static_cast<unsigned char>(letter) >= 0x80 || accent->letters.find(letter) == std::string_view::npos) return 0;
  out.put_code_point(compose(letter, *accent));
  return arg - at + length;
}

// A named escape at `at` (a backslash): the length consumed when one matches, else 0.
std::size_t read_escape(std::string_view in, std::size_t at, Output& out) {
  const std::string_view rest = in.substr(at);
  for (std::size_t row = 0; row < ESCAPES.size(); ++row) {
    const Escape& escape = ESCAPES[row];
    if (rest.size() < 2 || rest[1] != escape.pattern[1] || !rest.starts_with(escape.pattern)) continue;
    std::size_t length = escape.pattern.size();
    if (row < CONTROL_WORDS) {
      // \o must not eat the start of \over: a control word ends at a non-letter.
      if (length < rest.size() && unicode::is_alphabetic(text::code_point_at(rest, length).value)) continue;
      if (length < rest.size() && rest[length] == ' ') ++length;
    }
    // An empty replacement writes nothing, not even the space before it.
    if (!escape.replacement.empty()) out.put(escape.replacement);
    return length;
  }
  return 0;
}

// Both decoders below share this loop; `Runs` says how a plain byte is
// written: alone, or with the run of plain bytes and lone spaces it starts.
template <bool Runs>
std::string decode_from(std::string_view in, std::size_t i, Output& out) {
  while (i < in.size()) {
    const char c = in[i];
    if (plain_byte(c)) {
      const std::size_t end = Runs ? bytes::find_plain_run_end(in, i) : i + 1;
      out.put(in.substr(i, end - i));
      i = end;
    } else if (c == '\\') {
      std::size_t length = read_accent(in, i, out);
      if (length == 0) length = read_escape(in, i, out);
      if (length == 0) {
        out.put("\\");
        length = 1;
      }
      i += length;
    } else if (c == '-') {
      if (in.substr(i, 3) == "---") {
        out.put(EM_DASH);
        i += 3;
      } else if (in.substr(i, 2) == "--") {
        out.put(EN_DASH);
        i += 2;
      } else {
        out.put("-");
        ++i;
      }
    } else if (c == '{' || c == '}') {
      ++i;
    } else if (text::is_scan_space(c)) {
      out.space();
      ++i;
    } else {
      const text::CodePoint cp = text::code_point_at(in, i);
      if (unicode::is_white_space(cp.value))
        out.space();
      else
        out.put(in.substr(i, cp.size));
      i += cp.size;
    }
  }
  return out.take();
}

}  // namespace

std::string decode(std::string_view in) {
  // Most values are plain words with single spaces: copy them as they are.
  if (in.empty()) return std::string();
  const std::size_t i = plain_byte(in[0]) ? bytes::find_plain_run_end(in, 0) : 0;
  if (i == in.size()) return std::string(in);
  Output out(in.size());
  out.put(in.substr(0, i));
  return decode_from<true>(in, i, out);
}

std::string decode_by_character(std::string_view in) {
  Output out(in.size());
  return decode_from<false>(in, 0, out);
}

}  // namespace vexo_cite::bibtex
