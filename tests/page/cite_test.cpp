// Citations, import and export on the page: copying to the X clipboard of
// the test's display, the style dialog and the remembered style, the export
// and its result, the import menu and both imports through the program's
// file dialogs answered by the test. Clipboards that refuse, odd answers and
// held answers on the stand-in host.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "kit.hpp"

namespace scrivela::page {
namespace {

// This is script text, not a status value. `page.value(STATUS)` evaluates it in the page, and
// status_is builds a comparison on it, so it has to stay a single expression without a semicolon.
constexpr const char* STATUS = "document.getElementById('status').textContent";

std::string status_is(const std::string& text) { return std::string(STATUS) + " === " + Json(text).dump(); }

// The id is pasted between single quotes without escaping, so pass plain element ids. An id that
// is not on the page makes the script throw rather than answer false.
std::string disabled(const std::string& id) { return "document.getElementById('" + id + "').disabled"; }

bool has(const std::vector<std::string>& targets, const std::string& target) {
  return std::find(targets.begin(), targets.end(), target) != targets.end();
}

// Every control that writes, and the open and import buttons, disabled.
constexpr const char* ALL_WRITES_DISABLED =
    "[...document.querySelectorAll('[data-write], #btn-open, #btn-import, .row-check')].every(c => c.disabled)";

// An output stream does not create folders, so the parents come first. Binary mode writes the
// bytes as given, which the file with a lone Latin-1 byte depends on.
void write_file(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// One program serves all the tests of this suite, so what it counts or stores carries over from
// one test to the next. Each test therefore begins by calling library() for its own works. File
// dialogs are scripted: a test waits for the dialog with next_dialog, then answers it with a path,
// or with null to cancel.
class Citations : public SuiteProgram {
 protected:
  static void SetUpTestSuite() {
    Options options;
    options.scripted_dialogs = true;
    start(Target::program, options);
  }

  // The tests index the returned rows in the order of `fields`, so rows[1] is the second work
  // given, whatever order the view shows. `storage` is script text that prepares the page's local
  // storage, as the test with the unknown style does.
  std::vector<Json> library(const std::vector<Json>& fields, const std::string& storage = "") {
    return page_library(program(), fields, storage);
  }

  static std::string id_of(const Json& row) { return row["id"].get<std::string>(); }

  // A click toggles the box, so calling this for a ticked row unticks it. A failed ASSERT here
  // returns from this helper alone; the calling test carries on.
  void check(const Json& row) {
    ASSERT_TRUE(program().click("#works .work[data-id='" + id_of(row) + "'] .row-check"));
  }

  // Choosing by the title selects a single work without its tick box. The cite button is enabled
  // once the page has taken in the choice, so callers may use the citation controls straight after
  // this returns.
  void choose(const Json& row) {
    ASSERT_TRUE(program().click("#works .work[data-id='" + id_of(row) + "'] .work-title"));
    ASSERT_TRUE(program().wait_for("!document.getElementById('cite-button').disabled"));
  }

  // Clears the status line, so that the next message is a new one.
  void quiet() { program().run("document.getElementById('status').textContent = ''; return true;"); }

  // Asks the command itself, past the page, for the citations in a style. The tests compare the
  // clipboard with this answer, so they check what the page does with a citation without spelling
  // out the style's wording.
  Json format(const std::vector<std::string>& ids, const std::string& style) {
    return Commands(program().env()).call("format_citations", {{"ids", ids}, {"style", style}});
  }

  // The import menu opened from its button, then one of its items.
  void import_item(const std::string& label) {
    // The items exist only while the menu is open, hence the wait before the search. The label is
    // matched as a part of the item's text, and a label that no item holds makes the script answer
    // false, which fails here instead of leaving the caller waiting for a dialog.
    Program& page = program();
    ASSERT_TRUE(page.click("#btn-import"));
    ASSERT_TRUE(page.wait_for("document.querySelector('.context-menu') !== null"));
    ASSERT_TRUE(page.run("const item = [...document.querySelectorAll('.context-menu-item')]"
                         ".find(b => b.textContent.includes(arguments[0])); if (!item) return false; "
                         "item.click(); return true;",
                         {label}) == true);
  }

  std::filesystem::path folder() { return program().desktop().home().path() / "files"; }
  // The program's dialogs are counted over the whole suite.
  static inline int dialogs_ = 0;
  // Dialogs are numbered from 1, so the counter goes up before the lookup. It is static because
  // GoogleTest makes a new fixture object for each test while the program, and its numbering, goes
  // on. Call this exactly once for each dialog that opens; skipping one makes later calls find an
  // older dialog.
  Json next_dialog() { return program().dialog_shown(++dialogs_); }
};

TEST_F(Citations, CopyingEntriesAndInTextCitations) {
  std::vector<Json> rows = library({work_fields("First Book", "book", "2001", {"Adams"}),
                                    work_fields("Second Book", "book", "2002", {"Brown"})});
  Program& page = program();
  check(rows[0]);
  check(rows[1]);
  ASSERT_TRUE(page.wait_for("document.getElementById('selection-count').textContent === '2 items selected'"));
  // These three work on a single reference, so two ticked rows disable them, while copying whole
  // entries stays possible for several.
  for (const char* id : {"cite-button", "copy-reference", "copy-in-text"}) EXPECT_EQ(page.value(disabled(id)), true) << id;
  EXPECT_EQ(page.value(disabled("copy-citation")), false);

  // Both entries, in the view's order, as plain text and HTML.
  const Json ids = page.value("[...document.querySelectorAll('#works .work')].map(r => r.getAttribute('data-id'))");
  // The ids are read from the rows on the page, so the expected entries follow the view's sorting
  // and not the order in which the works were made.
  const Json answer = format(ids.get<std::vector<std::string>>(), "apa");
  ASSERT_EQ(answer["entries"].size(), 2u) << answer;
  ASSERT_TRUE(page.click("#copy-citation"));
  ASSERT_TRUE(page.wait_for(status_is("Copied"))) << page.value(STATUS);
  std::vector<std::string> targets = page.clipboard_targets();
  EXPECT_TRUE(has(targets, "text/html")) << ::testing::PrintToString(targets);
  EXPECT_TRUE(has(targets, "UTF8_STRING")) << ::testing::PrintToString(targets);
  // The plain text is the entries joined by one line break, with none after the last: two entries
  // give "first\nsecond".
  EXPECT_EQ(page.clipboard(), answer["entries"][0]["text"].get<std::string>() + "\n" +
                                  answer["entries"][1]["text"].get<std::string>());
  const std::string html = page.clipboard("text/html");
  for (const char* title : {"First Book", "Second Book"}) EXPECT_NE(html.find(title), std::string::npos) << html;
  EXPECT_NE(html.find("<i"), std::string::npos) << html;

  // One work: its in-text citation, as plain text alone, from the menu.
  quiet();
  ASSERT_TRUE(page.click("#works .work[data-id='" + id_of(rows[1]) + "'] .work-title"));
  ASSERT_TRUE(page.wait_for("!document.getElementById('cite-button').disabled"));
  ASSERT_TRUE(page.click("#cite-button"));
  ASSERT_TRUE(page.wait_for("document.getElementById('cite-menu').open"));
  ASSERT_TRUE(page.click("#copy-in-text"));
  ASSERT_TRUE(page.wait_for(status_is("Copied"))) << page.value(STATUS);
  EXPECT_EQ(page.value("document.getElementById('cite-menu').open"), false);
  // The targets are read again after the second copy. If text/html were still listed, a paste into
  // a rich editor could take HTML where the in-text citation is meant to be plain text.
  targets = page.clipboard_targets();
  EXPECT_FALSE(has(targets, "text/html")) << ::testing::PrintToString(targets);
  EXPECT_EQ(page.clipboard(), format({id_of(rows[1])}, "apa")["entries"][0]["in_text"].get<std::string>());
}

TEST_F(Citations, TheStyleDialogChoosesRemembersAndKeepsAStyleNoLongerOffered) {
  std::vector<Json> rows = library({work_fields("Styled", "book", "2010", {"Carter"})});
  Program& page = program();
  ASSERT_TRUE(page.click("#citation-style"));
  // Save becomes enabled when the list of styles has arrived; with a failed or empty list it stays
  // disabled. Waiting for it keeps the checks below from reading the choices too early.
  ASSERT_TRUE(page.wait_for("!document.getElementById('style-save').disabled")) << page.text("#style-status");
  // The count and both ends of the list are fixed here, so adding, removing or reordering styles
  // means changing these lines too.
  EXPECT_EQ(page.value("document.getElementById('style-choice').options.length"), 30);
  EXPECT_EQ(page.value("document.getElementById('style-choice').options[0].textContent"), "APA 7th edition");
  EXPECT_EQ(page.value("[...document.getElementById('style-choice').options].at(-1).textContent"),
            "Turabian (author-date)");
  EXPECT_EQ(page.value("document.getElementById('style-choice').value"), "apa");
  EXPECT_EQ(page.text("#style-status"), "");

  // Setting the value by script picks the entry without firing a change event, so it is the Save
  // click that has to read the choice and store it.
  page.run("document.getElementById('style-choice').value = 'ieee'; return true;");
  ASSERT_TRUE(page.click("#style-save"));
  ASSERT_TRUE(page.wait_for("!document.getElementById('style-dialog').open"));
  EXPECT_EQ(page.value("localStorage.getItem('cite.style')"), "ieee");
  EXPECT_EQ(page.attribute("#citation-style", "title"), "IEEE");
  // The next copy is in that style; so is the dialog's choice next time.
  check(rows[0]);
  ASSERT_TRUE(page.click("#copy-citation"));
  ASSERT_TRUE(page.wait_for(status_is("Copied"))) << page.value(STATUS);
  // The first comparison shows that IEEE was used. The second shows that the two styles differ for
  // this work; if they gave the same text, the first would also pass with the old style.
  EXPECT_EQ(page.clipboard(), format({id_of(rows[0])}, "ieee")["text"].get<std::string>());
  EXPECT_NE(page.clipboard(), format({id_of(rows[0])}, "apa")["text"].get<std::string>());
  ASSERT_TRUE(page.click("#citation-style"));
  ASSERT_TRUE(page.wait_for("!document.getElementById('style-save').disabled"));
  EXPECT_EQ(page.value("document.getElementById('style-choice').value"), "ieee");
  page.press({key::ESCAPE});

  // A stored style the list no longer offers: the dialog proposes APA, the
  // stored one stays in use, and the command's refusal is shown.
  library({work_fields("Styled", "book", "2010", {"Carter"})}, "localStorage.setItem('cite.style', 'gone')");
  ASSERT_TRUE(page.click("#citation-style"));
  ASSERT_TRUE(page.wait_for("!document.getElementById('style-save').disabled"));
  EXPECT_EQ(page.value("document.getElementById('style-choice').value"), "apa");
  // Closing without saving matters: Save would replace the stored "gone" with the proposed "apa",
  // and the copy below would then succeed instead of being refused.
  ASSERT_TRUE(page.click("#style-close"));
  ASSERT_TRUE(page.wait_for("!document.getElementById('style-dialog').open"));
  const std::string id = page.value("document.querySelector('#works .work').getAttribute('data-id')");
  // The driver gets the two commands in one run because the library has to be open before its
  // works can be formatted. Answers come back in the same order, so index 1 is the formatting. Its
  // error text is taken from there and expected on the page behind the prefix.
  std::vector<Json> refused = Commands(page.env()).run(
      {Json{{"cmd", "open_default_library"}}, Json{{"cmd", "format_citations"}, {"args", {{"ids", {id}}, {"style", "gone"}}}}});
  ASSERT_TRUE(refused.at(1).contains("err")) << refused.at(1);
  ASSERT_TRUE(page.click("#works .work .row-check"));
  ASSERT_TRUE(page.click("#copy-citation"));
  EXPECT_TRUE(page.wait_for(status_is("Could not copy citation: " + refused[1]["err"].get<std::string>())))
      << page.value(STATUS);
  EXPECT_EQ(page.value("localStorage.getItem('cite.style')"), "gone");
}

TEST_F(Citations, ExportingTheChosenWorks) {
  Json carried_not = work_fields("Visited", "webpage", "2020", {"Dale"});
  // The date is a list of dates, each a list of year, month and day, hence the nested arrays:
  // [[2024, 1, 2]]. This is the one field that the export below is expected to leave out.
  carried_not["accessed"] = Json{{"date-parts", Json::array({Json::array({2024, 1, 2})})}};
  std::vector<Json> rows = library({carried_not, work_fields("Plain one", "book", "2001", {"Ellis"}),
                                    work_fields("Plain two", "book", "2002", {"Ford"})});
  Program& page = program();
  std::filesystem::create_directories(folder());
  ASSERT_TRUE(page.click("#select-all"));
  ASSERT_TRUE(page.wait_for("document.getElementById('selection-count').textContent === '3 items selected'"));

  // Three written, one field left out, listed under its heading.
  ASSERT_TRUE(page.click("#citation-more"));
  ASSERT_TRUE(page.wait_for("document.getElementById('export-menu').open"));
  ASSERT_TRUE(page.click("#export-bibtex"));
  Json shown = next_dialog();
  EXPECT_EQ(shown["kind"], "save") << shown;
  // While its dialog is open every write control waits, and a second start does nothing.
  EXPECT_TRUE(page.wait_for(ALL_WRITES_DISABLED));
  // A scripted click on a disabled button fires no event, so neither call should start anything. A
  // second export would show up as another dialog, which is looked for further down.
  page.run("document.getElementById('copy-citation').click(); document.getElementById('export-bibtex').click(); "
           "return true;");
  page.answer_dialog((folder() / "three.bib").string());
  ASSERT_TRUE(page.wait_for(status_is("3 references exported."))) << page.value(STATUS);
  EXPECT_EQ(page.text("#export-summary"), "3 references exported.");
  EXPECT_TRUE(page.wait_for("document.getElementById('export-result').open"));
  EXPECT_TRUE(page.shown("#export-dropped-heading"));
  const Json dropped = page.value("[...document.querySelectorAll('#export-dropped li')].map(l => l.textContent)");
  ASSERT_EQ(dropped.size(), 1u) << dropped;
  EXPECT_NE(dropped[0].get<std::string>().find("accessed"), std::string::npos) << dropped;
  EXPECT_TRUE(std::filesystem::is_regular_file(folder() / "three.bib"));
  // Looks for a dialog after the last one counted, and gives it one second to appear. The counter
  // is read but not raised, because no dialog is expected; next_dialog here would put the
  // numbering one ahead for the rest of the suite.
  EXPECT_TRUE(program().dialog_shown(dialogs_ + 1, seconds(1)).is_null());
  ASSERT_TRUE(page.click("#export-result-close"));
  ASSERT_TRUE(page.wait_for("!document.getElementById('export-result').open"));

  // Nothing left out: the dialog still opens, without the heading.
  ASSERT_TRUE(page.click("#select-all"));
  // All three rows were still ticked, so the second click on select-all cleared them, and this
  // tick leaves one: 3, then 0, then 1. The singular "1 reference exported." below depends on it.
  check(rows[1]);
  ASSERT_TRUE(page.click("#citation-more"));
  ASSERT_TRUE(page.click("#export-bibtex"));
  ASSERT_FALSE(next_dialog().is_null());
  page.answer_dialog((folder() / "one.bib").string());
  ASSERT_TRUE(page.wait_for(status_is("1 reference exported."))) << page.value(STATUS);
  EXPECT_TRUE(page.wait_for("document.getElementById('export-result').open"));
  EXPECT_FALSE(page.shown("#export-dropped-heading"));
  EXPECT_EQ(page.value("document.querySelectorAll('#export-dropped li').length"), 0);
  ASSERT_TRUE(page.click("#export-result-close"));

  // Cancelled.
  ASSERT_TRUE(page.click("#citation-more"));
  ASSERT_TRUE(page.click("#export-bibtex"));
  ASSERT_FALSE(next_dialog().is_null());
  page.answer_dialog(nullptr);
  EXPECT_TRUE(page.wait_for(status_is("Export cancelled."))) << page.value(STATUS);
  // Read after the cancelled message has appeared, so a result dialog opened for the cancelled
  // export would be seen here. The one from the export before was closed above.
  EXPECT_EQ(page.value("document.getElementById('export-result').open"), false);
}

TEST_F(Citations, AWorkInTheTrashCanBeCitedButNotExported) {
  std::vector<Json> rows = library({work_fields("Binned", "book", "1999", {"Grey"}), work_fields("Kept")});
  Program& page = program();
  // The work is put in the trash through the command, not through the page's controls. The single
  // row in the trash view shows that the page has picked the change up.
  Commands(page.env()).call("set_trashed", {{"id", id_of(rows[0])}, {"trashed", true}});
  ASSERT_TRUE(page.click("#nav-trash"));
  ASSERT_TRUE(page.wait_for("document.querySelectorAll('#works .work').length === 1"));
  choose(rows[0]);
  const std::string sentence = "Restore these references before exporting them.";
  // The menu's opener, the item in it and the bulk button are separate ways to the same export, so
  // each must be disabled and give the reason in its title.
  for (const char* id : {"citation-more", "export-bibtex", "bulk-export"}) {
    EXPECT_EQ(page.value(disabled(id)), true) << id;
    EXPECT_EQ(page.attribute(std::string("#") + id, "title"), sentence) << id;
  }
  EXPECT_EQ(page.value(disabled("copy-citation")), false);
  quiet();
  ASSERT_TRUE(page.click("#copy-citation"));
  ASSERT_TRUE(page.wait_for(status_is("Copied"))) << page.value(STATUS);
  EXPECT_EQ(page.clipboard(), format({id_of(rows[0])}, "apa")["text"].get<std::string>());

  // Back among live works, export is offered again.
  ASSERT_TRUE(page.click("#all-items"));
  ASSERT_TRUE(page.wait_for("document.querySelectorAll('#works .work').length === 1"));
  choose(rows[1]);
  EXPECT_EQ(page.value(disabled("citation-more")), false);
  // The title has to be gone, not merely emptied: an empty string would not equal null.
  EXPECT_EQ(page.attribute("#citation-more", "title"), nullptr);
}

TEST_F(Citations, TheImportMenuAndBothImports) {
  library({});
  Program& page = program();
  write_file(folder() / "three.bib",
             "@article{a, title={Alpha}}\n@book{b, title={Beta}}\n@article{c, title={Gamma}}\n");
  write_file(folder() / "one.bib", "@article{d, title={Delta}}\n");
  // 0xE9 is é in Latin-1, but in UTF-8 it opens a three-byte sequence, and the brace after it
  // cannot continue one, so the file is invalid UTF-8. The brace also ends the C++ hex escape,
  // which would swallow a following hex digit.
  write_file(folder() / "latin1.bib", "@article{e, title={Caf\xE9}}\n");
  write_file(folder() / "zotero" / "files" / "alpha.pdf", "%PDF alpha");
  // The attachment's path is relative to the folder of the .bib file, so files/alpha.pdf means
  // zotero/files/alpha.pdf, written just above. In the next file z3 names theta.pdf, which is
  // deliberately not created.
  write_file(folder() / "zotero" / "whole.bib", "@article{z1, title={Zeta}, file={Full Text:files/alpha.pdf:application/pdf}}\n");
  write_file(folder() / "zotero" / "missing.bib",
             "@article{z2, title={Eta}, file={Full Text:files/alpha.pdf:application/pdf}}\n"
             "@article{z3, title={Theta}, file={Full Text:files/theta.pdf:application/pdf}}\n");

  // The menu: under the button's lower left corner, focus back when closed.
  ASSERT_TRUE(page.click("#btn-import"));
  ASSERT_TRUE(page.wait_for("document.querySelector('.context-menu') !== null"));
  EXPECT_EQ(page.value("[...document.querySelectorAll('.context-menu-item')].map(b => b.textContent.trim())"),
            Json::array({"Import BibTeX file…", "Import Zotero export…"}));
  // Answers two offsets: the menu's left edge from the button's, and the gap from the button's
  // bottom to the menu's top. The gap should be 4 pixels, with half a pixel allowed for rounding:
  // a button ending at 40.4 with a menu at 44 gives 3.6, which is 0.4 off and passes.
  const Json place = page.value(
      "(() => { const b = document.getElementById('btn-import').getBoundingClientRect(); "
      "const m = document.querySelector('.context-menu').getBoundingClientRect(); "
      "return [m.left - b.left, m.top - b.bottom]; })()");
  // The menu sits on whole pixels.
  EXPECT_LE(std::abs(place[0].get<double>()), 0.5) << place;
  EXPECT_LE(std::abs(place[1].get<double>() - 4), 0.5) << place;
  page.press({key::ESCAPE});
  EXPECT_TRUE(page.wait_for("document.querySelector('.context-menu') === null"));
  EXPECT_EQ(page.value("document.activeElement.id"), "btn-import");

  // An empty `file` stands for a cancelled dialog and an empty `status` for no message at all.
  // `added` is how many works the library gains, 0 for a refused file.
  struct Case {
    std::string item;
    std::filesystem::path file;
    std::string status;
    int added;
  };
  const std::vector<Case> cases = {
      {"Import BibTeX file…", folder() / "three.bib", "3 references imported", 3},
      {"Import BibTeX file…", folder() / "one.bib", "1 reference imported", 1},
      {"Import BibTeX file…", folder() / "latin1.bib", "Could not import: stream did not contain valid UTF-8", 0},
      {"Import Zotero export…", folder() / "zotero" / "whole.bib", "Imported 1 reference and attached 1 file.", 1},
      {"Import BibTeX file…", {}, "", 0},
      {"Import Zotero export…", {}, "", 0},
  };
  // The imports add up in one library, so the expected count runs 3, 4, 4, 5, 5, 5 over the cases.
  // Reordering them is harmless to the sum, but each case relies on the ones before it.
  int count = 0;
  for (const Case& c : cases) {
    quiet();
    // Emptying the text does not hide the line. It is hidden by hand so that, after a cancelled
    // import, a visible status line can only mean that the page showed it again.
    page.run("document.getElementById('status').hidden = true; return true;");
    import_item(c.item);
    const Json shown = next_dialog();
    EXPECT_EQ(shown["kind"], "file") << shown;
    EXPECT_TRUE(page.wait_for(ALL_WRITES_DISABLED)) << c.item;
    if (c.file.empty()) page.answer_dialog(nullptr);
    else page.answer_dialog(c.file.string());
    count += c.added;
    if (c.status.empty()) {
      // Cancelled: nothing is read or said.
      ASSERT_TRUE(page.wait_for("!document.getElementById('btn-import').disabled"));
      EXPECT_FALSE(page.shown("#status")) << page.value(STATUS);
    } else {
      EXPECT_TRUE(page.wait_for(status_is(c.status))) << page.value(STATUS);
    }
    EXPECT_TRUE(page.wait_for("document.getElementById('all-count').textContent === '" + std::to_string(count) + "'"))
        << c.file;
    // The result dialog is for exports with something to report, so it stays closed even after the
    // Zotero import that attached its file.
    EXPECT_EQ(page.value("document.getElementById('zotero-result').open"), false) << c.file;
  }

  // A file the export names but does not hold: the result dialog lists it.
  import_item("Import Zotero export…");
  ASSERT_FALSE(next_dialog().is_null());
  page.answer_dialog((folder() / "zotero" / "missing.bib").string());
  // Both works are imported although one file is absent: z2 finds alpha.pdf, which makes the one
  // attached file, and z3 comes in without its own. The list below names it by citation key and
  // the path written in the export.
  const std::string message = "Imported 2 references and attached 1 file.";
  ASSERT_TRUE(page.wait_for(status_is(message))) << page.value(STATUS);
  ASSERT_TRUE(page.wait_for("document.getElementById('zotero-result').open"));
  EXPECT_EQ(page.text("#zotero-summary"), message);
  EXPECT_TRUE(page.shown("#zotero-missing-heading"));
  EXPECT_EQ(page.value("[...document.querySelectorAll('#zotero-missing li')].map(l => l.textContent)"),
            Json::array({"z3: files/theta.pdf"}));
  EXPECT_FALSE(page.shown("#zotero-problems-heading"));
  ASSERT_TRUE(page.click("#zotero-result-close"));
  EXPECT_TRUE(page.wait_for("!document.getElementById('zotero-result').open"));
}

// Odd clipboards, odd answers and held answers, on the stand-in host.
class CitationsStandin : public SuiteProgram {
 protected:
  static void SetUpTestSuite() { start(Target::host); }

  static Json detail(const std::string& id) {
    return Json{{"id", id}, {"fields", {{"title", id}}}, {"structured", Json::array()}, {"trashed", false}, {"note", nullptr}};
  }

  // Two works "a" and "b" (the detail of "a"), and these answers besides.
  void load(Json rules) {
    Json works = Json::array({work_row("a", "Alpha"), work_row("b", "Beta")});
    Json all = standin_library(standin_info(2), works);
    // The answer to work_detail is the detail of "a" whichever work is asked for, so tests on this
    // fixture choose "a". The test's own rules are put in last and replace a default of the same
    // name.
    all["work_detail"] = {{"ok", detail("a")}};
    for (const auto& [name, value] : rules.items()) all[name] = value;
    standin_page(program(), all);
    ASSERT_TRUE(program().wait_for("document.getElementById('all-count').textContent === '2'"));
  }

  // `text` fills both the entry and the whole answer, so passing null removes the citation from
  // both places at once. `in_text` can be null by itself, which leaves the entry's text usable and
  // takes away just the in-text form.
  static Json citations(const Json& text, const Json& in_text = "(Alpha, 2001)") {
    return Json{{"entries", Json::array({Json{{"id", "a"}, {"text", text}, {"html", "<i>Alpha</i>"}, {"in_text", in_text}}})},
                {"text", text},
                {"html", "<div><i>Alpha</i></div>"}};
  }

  Json calls(const std::string& name) { return standin_calls(program(), name); }

  void choose_a() {
    ASSERT_TRUE(program().click("#works .work[data-id='a'] .work-title"));
    ASSERT_TRUE(program().wait_for("!document.getElementById('cite-button').disabled"));
  }
};

TEST_F(CitationsStandin, ClipboardsThatRefuseOrAreMissingAndAnswersWithoutText) {
  // An empty `clipboard` leaves the page's clipboard alone, and an empty `copied` means that the X
  // clipboard is not looked at, since it may still hold the text of an earlier case.
  struct Case {
    std::string name;
    Json answer;       // of format_citations
    std::string clipboard;  // script replacing the clipboard, run before the copy
    bool in_text;
    std::string status;
    std::string copied;  // the X clipboard's text afterwards, when copied
  };
  // In the first two cases writing items is refused or missing, yet the plain text must still
  // reach the clipboard and count as copied. They use different texts, so "Alpha. 2001." left over
  // from the first cannot pass for the second. In the rest nothing can be copied, and the message
  // has to say why.
  const std::vector<Case> cases = {
      {"items refused", {{"ok", citations("Alpha. 2001.")}},
       "navigator.clipboard.write = () => Promise.reject(new DOMException('refused', 'NotAllowedError'));", false,
       "Copied", "Alpha. 2001."},
      {"no item writing", {{"ok", citations("Beta. 2002.")}}, "navigator.clipboard.write = undefined;", false, "Copied",
       "Beta. 2002."},
      {"no clipboard", {{"ok", citations("Alpha. 2001.")}},
       "Object.defineProperty(navigator, 'clipboard', {value: undefined, configurable: true});", false,
       "Could not copy citation: The clipboard is not available in this window.", ""},
      {"no entry text", {{"ok", citations(nullptr)}}, "", false,
       "Could not copy citation: No citation was returned for this reference.", ""},
      {"no in-text", {{"ok", citations("Alpha. 2001.", nullptr)}}, "", true,
       "Could not copy citation: No citation was returned for this reference.", ""},
      {"formatting refused", {{"err", "Unknown citation style gone"}}, "", false,
       "Could not copy citation: Unknown citation style gone", ""},
  };
  for (const Case& c : cases) {
    // Loading again for each case brings back the clipboard that the last script replaced, and
    // starts a new record of calls, which the count of exactly one request below relies on.
    load(Json{{"format_citations", c.answer}});
    Program& host = program();
    choose_a();
    if (!c.clipboard.empty()) host.run(c.clipboard + " return true;");
    if (c.in_text) {
      ASSERT_TRUE(host.click("#cite-button"));
      ASSERT_TRUE(host.wait_for("document.getElementById('cite-menu').open"));
      ASSERT_TRUE(host.click("#copy-in-text"));
    } else {
      ASSERT_TRUE(host.click("#copy-citation"));
    }
    EXPECT_TRUE(host.wait_for(status_is(c.status))) << c.name << ": " << host.value(STATUS);
    EXPECT_TRUE(host.wait_for("!document.getElementById('copy-citation').disabled")) << c.name;
    if (!c.copied.empty()) {
      EXPECT_EQ(host.clipboard(), c.copied) << c.name;
    }
    // One request is expected in each case, failures included: a clipboard that refuses must not
    // make the page ask for the citation again.
    const Json sent = calls("format_citations");
    ASSERT_EQ(sent.size(), 1u) << c.name;
    EXPECT_EQ(sent[0]["args"]["ids"], Json::array({"a"})) << c.name;
    EXPECT_EQ(sent[0]["args"]["style"], "apa") << c.name;
  }
}

TEST_F(CitationsStandin, AHeldCopyHoldsEveryWriteAndASecondStartDoesNothing) {
  // A held rule records the call but gives no answer until the test releases it, which keeps the
  // page in the middle of the copy for as long as the checks need.
  load(Json{{"format_citations", {{"hold", true}}}});
  Program& host = program();
  choose_a();
  ASSERT_TRUE(host.click("#copy-citation"));
  ASSERT_TRUE(host.wait_for("__standin.calls('format_citations').length === 1"));
  EXPECT_TRUE(host.wait_for(ALL_WRITES_DISABLED));
  EXPECT_EQ(host.value(disabled("citation-style")), true);
  host.run("document.getElementById('copy-citation').click(); document.getElementById('btn-import').click(); "
           "return true;");
  EXPECT_EQ(host.value("document.querySelector('.context-menu') === null"), true);
  // Each recorded call has a number, and release answers the call with that number. It is read
  // from the first and only formatting request.
  const int n = calls("format_citations")[0]["n"];
  host.run("__standin.release(arguments[0], {ok: arguments[1]}); return true;", {n, citations("Held. 2003.")});
  EXPECT_TRUE(host.wait_for(status_is("Copied"))) << host.value(STATUS);
  EXPECT_EQ(calls("format_citations").size(), 1u);
  EXPECT_EQ(host.clipboard(), "Held. 2003.");
  EXPECT_EQ(host.value(disabled("copy-citation")), false);
}

TEST_F(CitationsStandin, StylesThatFailOrAreNoneAndTheCreditLink) {
  struct Case {
    Json answer;
    std::string status;
  };
  // An error and an empty list both leave nothing to choose, but get different messages: the first
  // passes on the command's text, the second has none to pass on.
  const std::vector<Case> cases = {
      {{{"err", "The style archive is damaged"}}, "Could not load citation styles: The style archive is damaged"},
      {{{"ok", Json::array()}}, "No citation styles are available."},
  };
  for (const Case& c : cases) {
    load(Json{{"list_styles", c.answer}});
    Program& host = program();
    ASSERT_TRUE(host.click("#citation-style"));
    EXPECT_TRUE(host.wait_for("document.getElementById('style-status').textContent === " + Json(c.status).dump()))
        << host.text("#style-status");
    EXPECT_EQ(host.value(disabled("style-save")), true);
    EXPECT_EQ(host.value(disabled("style-reload")), false);
    // Submitting anyway changes nothing.
    host.run("document.getElementById('style-form').requestSubmit(); return true;");
    EXPECT_EQ(host.value("document.getElementById('style-dialog').open"), true);
    EXPECT_EQ(host.value("localStorage.getItem('cite.style')"), nullptr);
  }

  // Reloading asks again; the credit link opens the browser, not the page.
  Program& host = program();
  // The dialog is still open from the last case, so the rules are changed on the running page
  // instead of loading it again. A list of answers is used up in turn: the first click on the
  // credit link succeeds and the second gets the error.
  host.run("__standin.rules({list_styles: {ok: [{id: 'apa', name: 'APA 7th edition'}, {id: 'ieee', name: 'IEEE'}]},"
           "open_in_browser: [{ok: null}, {err: 'xdg-open failed'}]}); return true;");
  ASSERT_TRUE(host.click("#style-reload"));
  ASSERT_TRUE(host.wait_for("!document.getElementById('style-save').disabled"));
  EXPECT_EQ(host.value("document.getElementById('style-choice').value"), "apa");
  EXPECT_EQ(host.text("#style-status"), "");
  const std::string page_address = host.value("location.href");
  ASSERT_TRUE(host.click("#style-credit"));
  ASSERT_TRUE(host.wait_for("__standin.calls('open_in_browser').length === 1"));
  // The extra parentheses are needed because the preprocessor does not treat braces as grouping,
  // and would split the macro's argument at the comma.
  EXPECT_EQ(calls("open_in_browser")[0]["args"], (Json{{"url", "https://citationstyles.org/"}}));
  ASSERT_TRUE(host.click("#style-credit"));
  EXPECT_TRUE(host.wait_for(status_is("Could not open citationstyles.org: xdg-open failed"))) << host.value(STATUS);
  EXPECT_EQ(host.value("location.href"), page_address);
}

TEST_F(CitationsStandin, FailedExportsAndImportsSaySo) {
  struct Case {
    std::string command;
    std::string start;  // script starting it
    std::string status;
  };
  // The Zotero case picks the second menu item by position, so it depends on the menu's order. The
  // last case deletes the shared menu from the window; the load at the start of a case brings it
  // back.
  const std::vector<Case> cases = {
      {"export_bibtex_dialog",
       "document.getElementById('works').querySelector('.row-check').click(); "
       "document.getElementById('export-bibtex').click();",
       "Could not export: The disk is full"},
      {"import_bibtex_dialog", "document.getElementById('btn-import').click(); "
                               "document.querySelector('.context-menu-item').click();",
       "Could not import: The disk is full"},
      {"import_zotero_dialog", "document.getElementById('btn-import').click(); "
                               "document.querySelectorAll('.context-menu-item')[1].click();",
       "Could not import the Zotero export: The disk is full"},
      // Without the shared menu the button imports BibTeX at once.
      {"import_bibtex_dialog", "delete window.ContextMenu; document.getElementById('btn-import').click();",
       "Could not import: The disk is full"},
  };
  for (const Case& c : cases) {
    load(Json{{c.command, {{"err", "The disk is full"}}}});
    Program& host = program();
    // The whole start runs as one script with no waiting between its clicks, so it also needs the
    // menu to be built, and the export button enabled, before the first click returns.
    host.run(c.start + " return true;");
    EXPECT_TRUE(host.wait_for(status_is(c.status))) << c.start << ": " << host.value(STATUS);
    EXPECT_EQ(calls(c.command).size(), 1u) << c.start;
    // A failure has to release the controls as a success does; otherwise one failed command would
    // leave importing blocked.
    EXPECT_TRUE(host.wait_for("!document.getElementById('btn-import').disabled")) << c.start;
  }
}

}  // namespace
}  // namespace scrivela::page
