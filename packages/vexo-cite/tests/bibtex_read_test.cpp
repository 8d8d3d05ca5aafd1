/*
 * Feeds small BibTeX texts to the reader and compares the records and problem list that come back
 * with written-out expectations. Table rows run through one parameterised test, which turns the
 * records into JSON and compares that and the problems separately. The remaining tests cover what
 * a row cannot hold: the escaped text form of a problem, thousands of problems, runaway macro
 * growth, and fixture files read from disk. The tests share no mutable state, so they can run in
 * any order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "vexo_cite/bibtex.hpp"

using namespace vexo_cite;
using bibtex::Problem;

namespace {

// Starts from an explicit empty array because a default Json is null, and a text with no records
// must compare equal to "[]". Records keep the reader's order, so a case also pins the order of
// entries.
Json records_of(const bibtex::Imported& imported) {
  Json out = Json::array();
  for (const bibtex::Record& record : imported.records) out.push_back(record.fields());
  return out;
}

// Binary mode keeps carriage returns and malformed bytes as they are on disk. A file that cannot
// be opened gives an empty string, not an error, so callers need a check of their own that
// something was read.
std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

struct ScanCase {
  std::string name;
  std::string text;
  std::string records;  // JSON array
  // Compared whole, in order, with line and wording. An empty list is itself a claim: the text
  // must be read without any complaint.
  std::vector<Problem> problems;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ScanCase. Without it a failing case would be shown as raw bytes.
void PrintTo(const ScanCase& c, std::ostream* out) { *out << c.name; }

class Scan : public testing::TestWithParam<ScanCase> {};

// Both checks are EXPECT, so a case that gets records and problems wrong shows both in one run.
TEST_P(Scan, RecordsAndProblems) {
  const ScanCase& c = GetParam();
  const bibtex::Imported imported = bibtex::from_bibtex(c.text);
  EXPECT_EQ(records_of(imported), Json::parse(c.records)) << c.text;
  EXPECT_EQ(imported.problems, c.problems) << c.text;
}

// What an @misc with key k gives when no field survives. Cases with an unreadable first field
// expect it too, since a bad field costs the entry its fields from there on but not its place in
// the records.
const std::string K_MISC = R"([{"id":"k","type":"document"}])";

INSTANTIATE_TEST_SUITE_P(
    Entries, Scan,
    testing::Values(
        ScanCase{"empty", "", "[]", {}},
        ScanCase{"no_at", "just words\n{and braces}\n", "[]", {}},
        ScanCase{"stray_at_in_comment", "see @here for more\n@misc{k}", K_MISC, {{1, "@here with no body"}}},
        ScanCase{"case_and_openers", "@Article{k, title = {A}}\n@ARTICLE(k, TITLE = {A})",
                 R"([{"id":"k","type":"article-journal","title":"A"},{"id":"k","type":"article-journal","title":"A"}])",
                 {}},
        ScanCase{"mixed_closer", "@misc{k) @misc{j}", R"([{"id":"k","type":"document"},{"id":"j","type":"document"}])",
                 {}},
        ScanCase{"no_type", "@{k, title = {A}}", R"([{"id":"k","type":"document","title":"A"}])",
                 {{1, "an @ with no entry type after it"}}},
        ScanCase{"no_type_no_body", "\n@ misc", "[]",
                 {{2, "an @ with no entry type after it"}, {2, "@ with no body"}}},
        ScanCase{"double_at", "@@article{k}", R"([{"id":"k","type":"article-journal"}])",
                 {{1, "an @ with no entry type after it"}, {1, "@ with no body"}}},
        ScanCase{"no_key", "@misc{, title = {A}}", R"([{"id":"","type":"document","title":"A"}])",
                 {{1, "@misc with no citation key"}}},
        ScanCase{"key_with_spaces", "@misc{  my key , note = x}", R"([{"id":"my key","type":"document","note":"x"}])",
                 {}},
        ScanCase{"key_unicode_trim", "@misc{\u3000k\u00A0}", K_MISC, {}},
        ScanCase{"no_fields", "@misc{k}", K_MISC, {}},
        ScanCase{"trailing_comma", "@misc{k,}", K_MISC, {}},
        ScanCase{"trailing_comma_space", "@misc{k, \n )", K_MISC, {}},
        ScanCase{"key_at_end", "@misc{k", K_MISC, {}},
        ScanCase{"comma_at_end", "@misc{k,", K_MISC, {{1, "a field in @misc{k} that could not be read"}}},
        ScanCase{"repeated_field", "@misc{k, title = {A}, Title = {B}}",
                 R"([{"id":"k","type":"document","title":"B"}])", {}},
        ScanCase{"missing_comma", "@misc{k, title = {A} year = 2020}", R"([{"id":"k","type":"document","title":"A"}])",
                 {}},
        ScanCase{"missing_equals", "@misc{k, note = {n},\n  title {A}, year = 2020}",
                 R"([{"id":"k","type":"document","note":"n"}])", {{2, "a field in @misc{k} that could not be read"}}},
        ScanCase{"name_runs_to_space", "@misc{k, title{A},\n year = 2020}", K_MISC,
                 {{2, "a field in @misc{k} that could not be read"}}},
        ScanCase{"empty_bare_comma", "@misc{k, note = , title = {A}}", K_MISC,
                 {{1, "a field in @misc{k} that could not be read"}}},
        ScanCase{"empty_bare_brace", "@misc{k, note = }", K_MISC, {{1, "a field in @misc{k} that could not be read"}}},
        ScanCase{"concat_then_comma", "@misc{k, note = a # , title = {A}}", K_MISC,
                 {{1, "a field in @misc{k} that could not be read"}}},
        ScanCase{"concat_at_end", "@misc{k, note = a #", K_MISC, {{1, "a field in @misc{k} that could not be read"}}},
        ScanCase{"value_at_end", "@misc{k, note =\n", K_MISC, {{2, "a field in @misc{k} that could not be read"}}},
        ScanCase{"field_after_bad_field_dropped", "@misc{k, = x, note = y}", K_MISC,
                 {{1, "a field in @misc{k} that could not be read"}}},
        ScanCase{"entry_after_bad_field", "@misc{k, x y}\n@misc{j}",
                 R"([{"id":"k","type":"document"},{"id":"j","type":"document"}])",
                 {{1, "a field in @misc{k} that could not be read"}}}));

// A quote closes a value only at brace depth zero. In quote_negative_depth the stray brace takes
// the depth to -1, so the quote after b does not close and the value swallows the following
// @misc{j}; one record results. Unterminated values run to the end without a problem. Malformed
// UTF-8 gives one replacement character per bad byte here, so the cut-off pair \xe2\x82 becomes
// two. Unknown field names are lower-cased beyond ASCII, with a closing sigma in its final form.
INSTANTIATE_TEST_SUITE_P(
    Values, Scan,
    testing::Values(
        ScanCase{"quote_inside_braces", R"(@misc{k, note = "say {"}hi{"}"})",
                 R"([{"id":"k","type":"document","note":"say \"hi\""}])", {}},
        ScanCase{"escaped_quote", R"(@misc{k, note = "a \"b"})",
                 R"([{"id":"k","type":"document","note":"a \\\"b"}])", {}},
        ScanCase{"quote_negative_depth_runs_to_end", "@misc{k, note = \"a } b\" }\n@misc{j}",
                 R"([{"id":"k","type":"document","note":"a b\" @miscj"}])", {}},
        ScanCase{"escaped_brace", R"(@misc{k, note = {a \} b}})", R"([{"id":"k","type":"document","note":"a } b"}])",
                 {}},
        ScanCase{"nested_braces", "@misc{k, title = {The {RNA} world}}",
                 R"([{"id":"k","type":"document","title":"The RNA world"}])", {}},
        ScanCase{"unterminated_brace", "@misc{k, note = {abc", R"([{"id":"k","type":"document","note":"abc"}])", {}},
        ScanCase{"unterminated_quote", "@misc{k, note = \"abc", R"([{"id":"k","type":"document","note":"abc"}])", {}},
        ScanCase{"bare_number_and_unknown_macro", "@misc{k, volume = 12, note = Jan}",
                 R"([{"id":"k","type":"document","note":"Jan","volume":"12"}])", {}},
        ScanCase{"bare_stops_at_close_paren", "@misc(k, note = a)",
                 R"([{"id":"k","type":"document","note":"a"}])", {}},
        ScanCase{"unicode_field_name", "@misc{k, N\u00D6TE = x, \u00A0\u039F\u0394\u039F\u03A3 = y}",
                 R"([{"id":"k","type":"document","bibtex-nöte":"x","bibtex-οδος":"y"}])", {}},
        ScanCase{"invalid_utf8", "@misc{k, note = {a\xff" "b\xe2\x82}}",
                 R"([{"id":"k","type":"document","note":"a\ufffdb\ufffd\ufffd"}])", {}}));

// Macros take effect from their definition onwards, and an undefined name stands for itself. In
// only_first_definition just a is defined, so "a # b" joins "x" and the bare name "b" into "xb".
// After a failed definition the scan resumes inside its body, which is how the @misc{k} nested
// there is still found. Month names become numbers only in the month field; in note, jan stays
// text.
INSTANTIATE_TEST_SUITE_P(
    Macros, Scan,
    testing::Values(
        ScanCase{"any_case_and_concatenation", "@string{Foo = {bar}}\n@misc{k, note = foo # { } # FOO}",
                 R"([{"id":"k","type":"document","note":"bar bar"}])", {}},
        ScanCase{"used_before_definition", "@misc{k, note = foo}\n@string{foo = {bar}}",
                 R"([{"id":"k","type":"document","note":"foo"}])", {}},
        ScanCase{"definition_uses_earlier", "@STRING{a = {x}}\n@string(b = a # \"y\")\n@misc{k, note = b}",
                 R"([{"id":"k","type":"document","note":"xy"}])", {}},
        ScanCase{"redefinition", "@string{a = {x}}@string{A = {z}}@misc{k, note = a}",
                 R"([{"id":"k","type":"document","note":"z"}])", {}},
        ScanCase{"only_first_definition", "@string{a = {x}, b = {y}}\n@misc{k, note = a # b}",
                 R"([{"id":"k","type":"document","note":"xb"}])", {}},
        ScanCase{"not_a_definition", "@string{a}\n@misc{k}", K_MISC, {{2, "an @string that is not a definition"}}},
        ScanCase{"not_a_definition_body_rescanned", "@string{ = {@misc{k}}}", K_MISC,
                 {{1, "an @string that is not a definition"}}},
        ScanCase{"string_no_body", "@string x\n@misc{k}", K_MISC, {{1, "an @string with no body"}}},
        ScanCase{"string_no_body_at_end", "@string\n\n", "[]", {{3, "an @string with no body"}}},
        ScanCase{"month_names_are_not_predefined", "@misc{k, year = 2020, month = jan, note = jan}",
                 R"([{"id":"k","type":"document","note":"jan","issued":{"date-parts":[[2020,1]]}}])", {}}));

// A comment body is skipped to its matching closer, counting only the kind of bracket that opened
// it, so "{ ( }" ends at the brace. Unterminated, it hides everything after it without a problem.
// With no opener there is nothing to skip, and the next entry is read as usual.
INSTANTIATE_TEST_SUITE_P(
    CommentsAndPreambles, Scan,
    testing::Values(
        ScanCase{"comment_hides_entry", "@comment{ text @misc{j} }\n@misc{k}", K_MISC, {}},
        ScanCase{"comment_counts_only_its_braces", "@comment{ ( }@misc{k}", K_MISC, {}},
        ScanCase{"comment_parens", "@Comment( { )@misc{k}", K_MISC, {}},
        ScanCase{"comment_without_body", "@comment words\n@misc{k}", K_MISC, {}},
        ScanCase{"comment_unterminated", "@comment{ @misc{k}", "[]", {}},
        ScanCase{"preamble", "@preamble{ \"\\newcommand{\\noop}[1]{}\" }\n@misc{k}", K_MISC, {}}));

INSTANTIATE_TEST_SUITE_P(
    Lines, Scan,
    testing::Values(ScanCase{"carriage_returns_do_not_count", "\r\r@misc", "[]", {{1, "@misc with no body"}}},
                    ScanCase{"line_feeds_count", "\n\r\n@misc", "[]", {{3, "@misc with no body"}}},
                    ScanCase{"field_problem_on_its_line", "@misc{k,\n\n note\n {x}}", K_MISC,
                             {{4, "a field in @misc{k} that could not be read"}}},
                    ScanCase{"entry_problem_on_the_at_line", "@misc{\n\n , a = b}",
                             R"([{"id":"","type":"document","bibtex-a":"b"}])", {{1, "@misc with no citation key"}}}));

TEST(BibtexProblem, TextForm) {
  // The row with a NUL gives its length explicitly, since a string built from the bare literal
  // would stop at the NUL and lose the "!".
  const std::vector<std::pair<Problem, std::string>> cases = {
      {{7, "an @string with no body"}, R"(Problem { line: 7, what: "an @string with no body" })"},
      {{1, "a field in @misc{a\"b} that could not be read"},
       R"(Problem { line: 1, what: "a field in @misc{a\"b} that could not be read" })"},
      {{2, "back\\slash tab\t cr\r lf\n nul"}, R"(Problem { line: 2, what: "back\\slash tab\t cr\r lf\n nul" })"},
      {{3, std::string("nul\0!", 5)}, R"(Problem { line: 3, what: "nul\0!" })"},
      {{4, "\x7f\u00A0\u200B\u0301 \u00E9\u4E2D\U0001F600"},
       "Problem { line: 4, what: \"\\u{7f}\\u{a0}\\u{200b}\\u{301} \u00E9\u4E2D\U0001F600\" }"},
      {{12345, ""}, R"(Problem { line: 12345, what: "" })"},
  };
  for (const auto& [problem, text] : cases) EXPECT_EQ(problem.text(), text);
}

// The quote is stored unescaped as part of the key and is escaped only when text() is called.
TEST(BibtexProblem, KeyWithQuoteIsEscapedInTextForm) {
  const auto imported = bibtex::from_bibtex("@misc{a\"b,\n x}");
  ASSERT_EQ(imported.problems.size(), 1u);
  EXPECT_EQ(imported.problems[0].text(), R"(Problem { line: 2, what: "a field in @misc{a\"b} that could not be read" })");
}

// Each line holds one @x with no body, so problem i must be on line i + 1, the line of its own @.
// Any drift in line counting would show up over 5000 of them.
TEST(BibtexScan, ManyProblemsKeepTheirLines) {
  std::string text;
  for (int i = 0; i < 5000; ++i) text += "@x\n";
  const auto imported = bibtex::from_bibtex(text);
  ASSERT_EQ(imported.problems.size(), 5000u);
  for (std::size_t i = 0; i < imported.problems.size(); ++i) EXPECT_EQ(imported.problems[i].line, i + 1);
}

// Each definition doubles the one before; expanding them all would need
// terabytes. Expansion stops at a limit and says so.
TEST(BibtexScan, DoublingMacrosStopAtTheLimit) {
  // Sixteen characters, so macro number i would hold 16 * 2^i of them; m40 would reach 2^44.
  std::string text = "@string{m0 = {0123456789abcdef}}\n";
  for (int i = 1; i <= 40; ++i)
    text += "@string{m" + std::to_string(i) + " = m" + std::to_string(i - 1) + " # m" + std::to_string(i - 1) + "}\n";
  text += "@misc{k, note = m40}\n";
  const auto imported = bibtex::from_bibtex(text);
  ASSERT_EQ(imported.records.size(), 1u);
  // Must stop the test here, because front() on an empty vector is undefined.
  ASSERT_FALSE(imported.problems.empty());
  // Only the start of the name is checked, which leaves open which macro in the chain is the first
  // to hit the limit.
  EXPECT_TRUE(imported.problems.front().what.starts_with("the macro m"));
  EXPECT_TRUE(imported.problems.front().what.ends_with(" was left unexpanded: its text would grow past the size limit"));
  // The bound is 2 * 2^20 = 2097152 bytes, which m17 would exactly fill.
  EXPECT_LE(imported.records[0].fields().at("note").get_ref<const std::string&>().size(), std::size_t{2} << 20);
}

// Inputs that once crashed, hung or exhausted memory: each must read to an
// end, with well-formed records and problem lines within the text.
TEST(BibtexScan, FuzzFindingsReadCleanly) {
  const std::filesystem::path folder = std::filesystem::path(VEXO_CITE_FIXTURES) / "bibtex";
  std::size_t seen = 0;
  for (const auto& file : std::filesystem::directory_iterator(folder)) {
    // The folder also holds the real-world fixtures, which have their own test.
    if (!file.path().filename().string().starts_with("fuzz-")) continue;
    ++seen;
    const std::string text = slurp(file.path());
    const auto imported = bibtex::from_bibtex(text);
    const std::size_t lines = 1 + static_cast<std::size_t>(std::ranges::count(text, '\n'));
    for (const bibtex::Record& entry : imported.records) {
      const Fields record = entry.fields();
      EXPECT_TRUE(record.at("id").is_string()) << file.path();
      EXPECT_TRUE(record.at("type").is_string()) << file.path();
      // The strict handler throws on malformed UTF-8, so this proves that broken input bytes did
      // not reach the record's strings.
      EXPECT_NO_THROW((void)Json(record).dump(-1, ' ', false, Json::error_handler_t::strict)) << file.path();
    }
    for (const Problem& problem : imported.problems) {
      EXPECT_GE(problem.line, 1u) << file.path();
      EXPECT_LE(problem.line, lines) << file.path();
    }
  }
  // Without this the test would pass having checked nothing if no file matched the prefix.
  EXPECT_GT(seen, 0u);
}

// A few entries as other programs export them, read into the records a user
// would expect.
TEST(BibtexScan, RealWorldExports) {
  const std::filesystem::path folder = std::filesystem::path(VEXO_CITE_FIXTURES) / "bibtex";
  const auto imported = bibtex::from_bibtex(slurp(folder / "real-world.bib"));
  // If the expectations file is missing, slurp gives an empty string and the parse throws, so the
  // test fails and does not compare nothing with nothing.
  const Json expected = Json::parse(slurp(folder / "real-world.json"));
  EXPECT_EQ(records_of(imported), expected.at("records"));
  Json problems = Json::array();
  // Problems are compared in their text form, so the JSON file lists them as plain strings with
  // the line number inside.
  for (const Problem& problem : imported.problems) problems.push_back(problem.text());
  EXPECT_EQ(problems, expected.at("problems"));
}

}  // namespace
