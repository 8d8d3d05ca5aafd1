// The page's pure functions (PageTexts), each given a table of arguments on
// the stand-in host, as the page's own script calls them: counted texts,
// sort keys, the sync and duplicate sentences, citation texts, the
// publication line, link addresses and attached files' names, types and
// sizes.
#include "kit.hpp"

namespace scrivela::page {
namespace {

// Each argument list given to PageTexts[name]: the value, or {thrown:
// message} when the function threw.
constexpr const char* APPLY = R"(
  const [name, lists] = arguments;
  return lists.map(args => {
    try {
      const value = PageTexts[name](...args);
      return value === undefined ? {undefined: true} : value;
    } catch (error) {
      return {thrown: String(error && error.message)};
    }
  });
)";

// The sync sentence of a result synced at that hour and minute of a day,
// in the page's local time.
constexpr const char* SYNCED_AT = R"(
  const [result, hour, minute] = arguments;
  result.at = new Date(2024, 4, 17, hour, minute).getTime();
  return PageTexts.describeSync(result);
)";

struct Case {
  Json args;      // the argument list
  Json expected;  // the value, or {"thrown": message}
};

class TextsHost : public SuiteProgram {
 protected:
  static void SetUpTestSuite() { start(Target::host); }

  // Each case's arguments given to PageTexts[name] in one script; every
  // answer checked against the case.
  static void check(const std::string& name, const std::vector<Case>& cases) {
    Json lists = Json::array();
    for (const Case& c : cases) lists.push_back(c.args);
    const Json got = program().run(APPLY, Json::array({name, lists}));
    ASSERT_TRUE(got.is_array() && got.size() == cases.size()) << name << " " << got.dump();
    for (std::size_t i = 0; i < cases.size(); ++i)
      EXPECT_EQ(got[i], cases[i].expected) << name << " " << cases[i].args.dump();
  }
};

TEST_F(TextsHost, PlainAndCountedTexts) {
  check("text", {
                    {Json::array(), ""},
                    {{nullptr}, ""},
                    {{0}, "0"},
                    {{false}, "false"},
                    {{"  kept  "}, "  kept  "},
                });
  check("count", {
                     {{1, "1 item", "{n} items"}, "1 item"},
                     {{0, "1 item", "{n} items"}, "0 items"},
                     {{12, "One pair", "{n} pairs, {n} in all"}, "12 pairs, {n} in all"},
                 });
  check("kindLabel", {
                         {{"article-journal"}, "Journal Article"},
                         {{"paper-conference"}, "Conference Paper"},
                         {{"webpage"}, "Web Page"},
                         // Kinds BibTeX entries come in as, and the rest of the CSL types.
                         {{"chapter"}, "Book Chapter"},
                         {{"document"}, "Document"},
                         {{"pamphlet"}, "Pamphlet"},
                         {{"manuscript"}, "Manuscript"},
                         {{"article-newspaper"}, "Newspaper Article"},
                         {{"post-weblog"}, "Blog Post"},
                         {{"dataset"}, "Dataset"},
                         {{"legal_case"}, "Legal Case"},
                         // A kind typed in by hand shows as typed.
                         {{"field notes"}, "field notes"},
                         // Names of the table's own properties are kinds like any other.
                         {{"toString"}, "toString"},
                         {{"constructor"}, "constructor"},
                         {{""}, "Reference"},
                         {{nullptr}, "Reference"},
                     });
  // Every kind the add dialog offers reads as words, never as its id.
  const Json raw = program().run(R"(
    return [...document.querySelectorAll('#create-type option')].map(o => o.value)
      .filter(kind => kind !== 'other' && PageTexts.kindLabel(kind) === kind);
  )");
  EXPECT_EQ(raw, Json::array());
  EXPECT_GE(program().run("return document.querySelectorAll('#create-type option').length;"), 10);
  check("errorText", {
                         {{"Disk full"}, "Disk full"},
                         {{42}, "42"},
                     });
  // A failed write names the library's folder when the page was told it.
  check("saveFailure", {
                           {{"/x/Lib.scvl", "Read-only file system (os error 30)"},
                            "Could not save to /x/Lib.scvl: Read-only file system (os error 30)"},
                           {{"", "No record W1"}, "Could not save: No record W1"},
                           {{nullptr, "No record W1"}, "Could not save: No record W1"},
                       });
  // Errors raised in the page read as their message alone.
  EXPECT_EQ(program().run("return PageTexts.errorText(new Error('No library is open'));"), "No library is open");
  EXPECT_EQ(program().run("return PageTexts.errorText(new TypeError('x is null'));"), "x is null");
}

TEST_F(TextsHost, SortKeysOfPlainTexts) {
  // A run of digits becomes its length (as one character from "1") and its
  // digits without leading zeros; texts with anything but letters, digits
  // and spaces after folding have no key.
  check("plainKey", {
                        {{""}, ""},
                        {{"Alpha"}, "alpha"},
                        {{"Émile Zola"}, "emile zola"},
                        {{"Vol 2"}, "vol 12"},
                        {{"x1y22"}, "x11y222"},
                        {{"10"}, "210"},
                        {{"007"}, "17"},
                        {{"0"}, "10"},
                        {{"000"}, "10"},
                        {{std::string(41, '1')}, "X" + std::string(41, '1')},
                        {{"a-b"}, nullptr},
                        {{"Straße"}, nullptr},
                        {{"日本"}, nullptr},
                        {{"tab\there"}, nullptr},
                    });
}

TEST_F(TextsHost, PlainKeysOrderAsTheCollatorDoes) {
  // Every pair of these texts compares the same by keys as by a numeric,
  // base-strength collator: the list sorts by keys without asking it.
  const Json disagreements = program().run(R"(
    const texts = ['', 'a', 'B', 'ab', 'a b', 'a1', 'A2', 'a9', 'a10', 'a100', 'b1', '1', '9', '10', '99 a', '100',
                   'émile', 'Emile', 'emilf', 'zz 3', 'item 2 part 10', 'item 10 part 2', 'n 2000000000',
                   'n 10000000000', 'n 1234567890123456789012345678901234567890'];
    const collator = new Intl.Collator('en', {numeric: true, sensitivity: 'base'});
    const sign = n => n < 0 ? -1 : n > 0 ? 1 : 0;
    const out = [];
    for (const a of texts) for (const b of texts) {
      const x = PageTexts.plainKey(a), y = PageTexts.plainKey(b);
      if (x === null || y === null) { out.push([a, b, 'no key']); continue; }
      const byKey = x < y ? -1 : x > y ? 1 : 0;
      if (byKey !== sign(collator.compare(a, b))) out.push([a, b, byKey]);
    }
    return out;
  )");
  EXPECT_EQ(disagreements, Json::array()) << disagreements.dump();
}

TEST_F(TextsHost, SortFieldsAndNewestFirst) {
  const Json library = {{"field", "library"}, {"direction", "asc"}};
  const Json by_year = {{"field", "year"}, {"direction", "desc"}};
  check("sortField", {
                         {{"all", library}, nullptr},
                         {{"collection:c1", library}, nullptr},
                         {{"recent", library}, "added"},
                         {{"recent-read", library}, "read_at"},
                         {{"recent", by_year}, "year"},
                         {{"all", by_year}, "year"},
                     });
  // Equal stamps keep the order received; a missing stamp is the oldest.
  const Json order = program().run(R"(
    const rows = [{id: 'a', added: '2024-01-01'}, {id: 'b', added: '2025-03-01'}, {id: 'c'},
                  {id: 'd', added: '2025-03-01'}, {id: 'e', added: null}, {id: 'f', added: '2024-12-31'}];
    return rows.sort(PageTexts.newestFirst('added')).map(row => row.id).join('');
  )");
  EXPECT_EQ(order, "bdface");
}

TEST_F(TextsHost, SyncSentences) {
  struct SyncCase {
    Json result;
    int hour, minute;
    std::string expected;
  };
  const std::vector<SyncCase> cases = {
      {{{"sent", 1}}, 9, 5, "1 change sent. Last synced at 09:05."},
      {{{"sent", 2}, {"received", 1}, {"files_sent", 1}, {"files_received", 2}},
       14,
       30,
       "2 changes sent, 1 change received, 3 files copied. Last synced at 14:30."},
      {{{"received", "3"}, {"files_received", 1}}, 23, 59, "3 changes received, 1 file copied. Last synced at 23:59."},
      {Json::object(), 0, 0, "Up to date. Last synced at 00:00."},
      {{{"sent", "several"}, {"received", nullptr}}, 10, 10, "Up to date. Last synced at 10:10."},
      {{{"message", "Sign in to sync this library."}, {"sent", 4}}, 8, 0, "Sign in to sync this library."},
  };
  for (const SyncCase& c : cases) {
    const Json got = program().run(SYNCED_AT, Json::array({c.result, c.hour, c.minute}));
    EXPECT_EQ(got, c.expected) << c.result;
  }
}

TEST_F(TextsHost, DuplicateEvidenceSentences) {
  const std::string check_first = ". Check these two before merging.";
  check("describeEvidence",
        {
            {{Json::array({"doi"}), true}, "Same DOI"},
            {{Json::array({"doi", "isbn", "doi"}), true}, "Same DOI and ISBN"},
            {{Json::array({"arxiv", "title-year-author"}), true}, "Same arXiv id, and same title, year and first author"},
            {{Json::array({"title-near"}), false}, "Nearly the same title, same first author" + check_first},
            // The fullest title rule stands for the ones it implies.
            {{Json::array({"title-near", "title-author"}), false}, "Same title and first author" + check_first},
            {{Json::array({"doi", "title-author", "title-year-author", "doi", "title-near", "title-author"}), true},
             "Same DOI, and same title, year and first author"},
            {{Json::array({"title-author", "isbn", "title-year-author", "arxiv"}), true},
             "Same ISBN and arXiv id, and same title, year and first author"},
            {{Json::array({"title-year-author", "title-author"}), false},
             "Same title, year and first author" + check_first},
            {{Json::array({"shelfmark"}), true}, "Same shelfmark"},
            {{nullptr, true}, "Nearly the same title, same first author"},
        });
}

TEST_F(TextsHost, CitationTextsFromFormattingAnswers) {
  const std::string none = "No citation was returned for this reference.";
  const Json entries =
      Json::array({{{"id", "a"}, {"in_text", "(Alpha, 2001)"}}, {{"id", "w"}, {"in_text", "(Smith, 2020)"}}});
  check("citationText", {
                            {{{{"text", "Smith, J. (2020). Title."}}, false, "w"}, "Smith, J. (2020). Title."},
                            {{{{"entries", entries}, {"text", "ignored"}}, true, "w"}, "(Smith, 2020)"},
                            {{{{"entries", entries}}, true, "b"}, {{"thrown", none}}},
                            {{{{"entries", "not a list"}}, true, "w"}, {{"thrown", none}}},
                            {{{{"text", ""}}, false, "w"}, {{"thrown", none}}},
                            {{{{"text", 5}}, false, "w"}, {{"thrown", none}}},
                            {{nullptr, false, "w"}, {{"thrown", none}}},
                        });
  check("textLines", {
                         {{Json::array({"a", nullptr, "b", 0, ""})}, Json::array({"a", "b", 0, ""})},
                         {{"one line"}, Json::array()},
                         {{nullptr}, Json::array()},
                     });
}

TEST_F(TextsHost, PublicationLineAndLinkAddresses) {
  // The volume takes its issue in brackets; an issue without a volume is left out.
  check("publicationLine",
        {
            {{{{"issued", "2020"}, {"volume", "12"}, {"issue", "3"}, {"page", "45-67"}}}, "2020, 12(3), 45-67"},
            {{{{"volume", "12"}}}, "12"},
            {{{{"issue", "3"}, {"page", "9"}}}, "9"},
            {{{{"volume", 7}, {"issue", 0}}}, "7(0)"},
            {{{{"issued", "1999"}, {"volume", nullptr}, {"issue", "2"}}}, "1999"},
            {{Json::object()}, ""},
        });
  check("linkAddress", {
                           {{"DOI", "10.1000/xyz"}, "https://doi.org/10.1000/xyz"},
                           {{"DOI", "  https://dx.doi.org/10.1/a "}, "https://doi.org/10.1/a"},
                           {{"DOI", "HTTP://DOI.ORG/10.1/b"}, "https://doi.org/10.1/b"},
                           {{"DOI", "10.1/a b"}, "https://doi.org/10.1/a%20b"},
                           {{"DOI", "   "}, nullptr},
                           {{"DOI", nullptr}, nullptr},
                           {{"URL", "HTTPS://Example.org/a b"}, "https://example.org/a%20b"},
                           {{"URL", "http://example.org"}, "http://example.org/"},
                           {{"URL", "example.org/page"}, nullptr},
                           {{"URL", "javascript:alert(1)"}, nullptr},
                           {{"URL", "ftp://example.org/file"}, nullptr},
                           {{"URL", "file:///etc/passwd"}, nullptr},
                       });
}

TEST_F(TextsHost, AttachedFileNamesTypesAndSizes) {
  check("fileName", {
                        {{{{"name", "paper.pdf"}}, "file"}, "paper.pdf"},
                        {{{{"name", ""}}, "file"}, "file"},
                        {{nullptr, "the file"}, "the file"},
                    });
  check("fileType", {
                        {{{{"media_type", "application/pdf"}, {"name", "scan"}}}, "PDF"},
                        {{{{"media_type", "text/plain"}, {"name", "notes.txt"}}}, "TXT"},
                        {{{{"name", "data.tar.gz"}}}, "GZ"},
                        {{{{"name", "figure.Jpeg"}}}, "JPEG"},
                        {{{{"name", "README"}}}, "File"},
                        {{{{"name", "a.toolongext"}}}, "File"},
                        {{{{"name", "trailing."}}}, "File"},
                        {{Json::object()}, "File"},
                    });
  // A size just under a unit is rounded before the unit is chosen.
  check("fileSize", {
                        {{0}, "0 B"},
                        {{1000}, "1000 B"},
                        {{1023}, "1023 B"},
                        {{1024}, "1.0 KB"},
                        {{1536}, "1.5 KB"},
                        {{10239}, "10 KB"},
                        {{10240}, "10 KB"},
                        {{1048575}, "1.0 MB"},
                        {{1048576}, "1.0 MB"},
                        {{5368709120LL}, "5.0 GB"},
                        {{1125899906842624LL}, "1024 TB"},
                        {{"2048"}, "0 B"},
                        {{nullptr}, "0 B"},
                        {Json::array(), "0 B"},
                    });
  EXPECT_EQ(program().run("return [NaN, Infinity, -Infinity].map(n => PageTexts.fileSize(n)).join('|');"),
            "0 B|0 B|0 B");
}

}  // namespace
}  // namespace scrivela::page
