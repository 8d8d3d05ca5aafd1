// The duplicates view (proposed pairs, merging, keeping apart, the pairs a
// sync merged and splitting them), the sync schedule and the Sync button's
// texts, the which-library dialog and the account panel's switches. End to
// end in the program where the commands exist; the schedule and the sync's
// answers on the stand-in host with its clock.
#include <filesystem>
#include <fstream>
#include <iterator>

#include "kit.hpp"

namespace scrivela::page {
namespace {

// JavaScript source, not a value: the page evaluates it afresh each time it is handed to value()
// or wait_for(). It has no trailing semicolon and no return, so a comparison can be appended to
// it.
constexpr const char* STATUS = "document.getElementById('status').textContent";
// Spreading the node list gives a real array, so the texts come back as a JSON array in document
// order and one comparison checks wording, order and count together.
constexpr const char* EVIDENCE =
    "[...document.querySelectorAll('#duplicates-list .duplicate-evidence')].map(e => e.textContent)";

// Builds a JavaScript comparison for wait_for(). Dumping the text as JSON adds the quotes and
// escapes what is inside, so a sentence with quotes in it is still a valid literal. equals("x",
// "1") gives x === "1"; the comparison is strict, so the expression has to yield a string, as
// textContent does.
std::string equals(const std::string& expression, const std::string& text) {
  return expression + " === " + Json(text).dump();
}

std::string status_is(const std::string& text) { return equals(STATUS, text); }

// Both tests share the one program started for the suite, so each begins by calling library() to
// set the works it needs and does not rely on what an earlier test left.
class Duplicates : public SuiteProgram {
 protected:
  static void SetUpTestSuite() { start(Target::program); }

  std::vector<Json> library(const std::vector<Json>& fields) { return page_library(program(), fields); }

  // Works made here differ in title and DOI alone. With unlike titles the shared DOI is the one
  // ground for a pair, which is why the evidence is expected to read just "Same DOI".
  static Json with_doi(const std::string& title, const std::string& doi) {
    Json fields = work_fields(title, "article-journal", "2020", {"Rowe"});
    fields["DOI"] = doi;
    return fields;
  }
};

TEST_F(Duplicates, SignedOutTheSyncButtonSaysSoOnlyWhenPressed) {
  library({});
  Program& page = program();
  const std::string sentence = "Sign in to keep this library in your Kestrovane account.";
  // The start-up sync answers signed out without a word in the status line.
  page.run("window.syncStates = []; new MutationObserver(() => syncStates.push("
           "document.getElementById('btn-sync').getAttribute('data-sync'))).observe("
           "document.getElementById('btn-sync'), {attributes: true, attributeFilter: ['data-sync']}); return true;");
  // The observer has to be in place before the start-up sync begins, or "busy" would be missed.
  // Joining the recorded states checks the whole sequence: exactly two changes, busy and then
  // offline, with no third.
  ASSERT_TRUE(page.wait_for("syncStates.join() === 'busy,offline'")) << page.value("syncStates");
  EXPECT_EQ(page.attribute("#btn-sync", "title"), sentence);
  // The button's title already holds the sentence here, so a hidden status line shows that an
  // unasked sync stays quiet. The press that follows gets the same answer and does put it in the
  // status line.
  EXPECT_FALSE(page.shown("#status"));
  ASSERT_TRUE(page.click("#btn-sync"));
  EXPECT_TRUE(page.wait_for(status_is(sentence))) << page.value(STATUS);
  EXPECT_EQ(page.attribute("#btn-sync", "data-sync"), "offline");
  EXPECT_EQ(page.text("#btn-sync-text"), sentence);
}

TEST_F(Duplicates, APairSharingADoiIsMergedOrKeptApart) {
  // Each turn sets up the same two works again, so keeping apart is tried on a fresh pair and not
  // on what the merge left behind.
  for (const bool merge : {true, false}) {
    library({with_doi("Alpha", "10.1/abc"), with_doi("Omega", "10.1/abc")});
    Program& page = program();
    // The badge is waited for before the view is opened, which shows that the pairs are looked for
    // without the view being visited.
    ASSERT_TRUE(page.wait_for(equals("document.getElementById('duplicate-count').textContent", "1")));
    EXPECT_TRUE(page.shown("#duplicate-count"));
    ASSERT_TRUE(page.click("#nav-duplicates"));
    ASSERT_TRUE(page.wait_for(equals("document.getElementById('duplicates-summary').textContent",
                                     "One possible duplicate, 1 sharing a DOI or another identifier")))
        << page.value("document.getElementById('duplicates-summary').textContent");
    EXPECT_FALSE(page.shown(".table-scroll"));
    // The list's own controls go with it, and the footer counts the pairs.
    EXPECT_FALSE(page.shown(".type-tabs"));
    EXPECT_FALSE(page.shown("#sort-button"));
    EXPECT_EQ(page.text("#item-count"), "1 pair");
    EXPECT_EQ(page.value(EVIDENCE), Json::array({"Same DOI"}));
    EXPECT_EQ(page.text("#merge-all-strong"), "Merge the DOI match");
    EXPECT_EQ(page.value("[...document.querySelectorAll('#duplicates-list .duplicate-side .work-title')]"
                         ".map(e => e.textContent).sort()"),
              Json::array({"Alpha", "Omega"}));
    // The pattern pins the end of the line to the year and leaves room around the surname, so it
    // holds however the rest of the name is written. Both works have the same author and year, so
    // it does not matter which side comes first.
    EXPECT_EQ(page.value("/^.*Rowe.*, 2020$/.test(document.querySelector('#duplicates-list .work-author').textContent)"),
              true)
        << page.value("document.querySelector('#duplicates-list .work-author').textContent");

    // The total tells the two outcomes apart: merging takes the library from 2 works to 1, while
    // keeping apart leaves 2. The merged total is waited for because it has to change; the other
    // is read straight away because it should not.
    if (merge) {
      ASSERT_TRUE(page.click("#duplicates-list .duplicate-actions .primary"));
      EXPECT_TRUE(page.wait_for(status_is("Merged one pair of references."))) << page.value(STATUS);
      EXPECT_TRUE(page.wait_for(equals("document.getElementById('all-count').textContent", "1")));
    } else {
      ASSERT_TRUE(page.click("#duplicates-list .duplicate-actions .bordered"));
      EXPECT_TRUE(page.wait_for(status_is("Kept as two references."))) << page.value(STATUS);
      EXPECT_EQ(page.text("#all-count"), "2");
    }
    // Either decision settles the pair, so both branches end alike: no pair listed, a footer of "0
    // pairs", and neither the badge nor the merge-all button on show.
    EXPECT_TRUE(page.wait_for(equals("document.getElementById('duplicates-summary').textContent",
                                     "No duplicates found.")));
    EXPECT_EQ(page.text("#item-count"), "0 pairs");
    EXPECT_EQ(page.value("document.querySelectorAll('#duplicates-list .duplicate').length"), 0);
    EXPECT_FALSE(page.shown("#duplicate-count"));
    EXPECT_FALSE(page.shown("#merge-all-strong"));
  }
}

// The account panel's connection controls in the program: the program path
// and LibreOffice's extension tool are stubs that note how they were run.
class ConnectionSwitches : public SuiteProgram {
 protected:
  static void SetUpTestSuite() {
    // The folder and both scripts have to exist before the program starts, because their paths are
    // handed over in its environment.
    stubs_ = std::make_unique<harness::TempFolder>("scrivela-connection-stubs");
    const auto dir = stubs_->path();
    // The stub appends one line of arguments for each run, so the file shows how often it was
    // started as well as how. The path is in single quotes so that spaces in the temporary
    // folder's name do no harm.
    write_script(dir / "program", "echo \"$@\" >> '" + (dir / "program-runs").string() + "'\n");
    // Its listing names whatever it was asked for: the extension is there.
    write_script(dir / "unopkg", "echo \"$@\"\n");
    Options options;
    // The program runs from inside the image's folder, so the image's path
    // is the one the login item starts.
    options.env = {{"APPIMAGE", (dir / "program").string()},
                   {"APPDIR", std::filesystem::path(SCRIVELA_PROGRAM).parent_path().string()},
                   {"SCRIVELA_UNOPKG", (dir / "unopkg").string()}};
    start(Target::program, options);
  }
  static void TearDownTestSuite() {
    // The base teardown comes first so that the stub folder outlives it; the program was given
    // paths inside that folder.
    SuiteProgram::TearDownTestSuite();
    stubs_.reset();
  }
  static void write_script(const std::filesystem::path& path, const std::string& body) {
    // The stream is a temporary, closed at the end of this statement. The script is therefore
    // complete and no longer open for writing when it is made executable, and Linux refuses to run
    // a file that is still open for writing.
    std::ofstream(path) << "#!/bin/sh\n" << body;
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  }
  // A file that does not exist reads as an empty string. That lets a test poll for a stub's notes
  // before the stub has run, without checking for the file first.
  static std::string read(const std::filesystem::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The autostart entries under the home.
  std::vector<std::filesystem::path> entries() {
    // Entries are found by their folder's name and their extension anywhere under the home, so the
    // test does not depend on which configuration folder is used. Errors go to an error code, so a
    // failing walk ends and returns what it has found without throwing.
    std::vector<std::filesystem::path> found;
    std::error_code ignored;
    for (auto it = std::filesystem::recursive_directory_iterator(program().desktop().home().path(), ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored))
      if (it->path().parent_path().filename() == "autostart" && it->path().extension() == ".desktop")
        found.push_back(it->path());
    return found;
  }
  // Static because the suite's setup, which has no fixture object, fills it. Held by pointer so
  // that the teardown decides when the folder goes, and not the end of the process.
  static inline std::unique_ptr<harness::TempFolder> stubs_;
};

TEST_F(ConnectionSwitches, TheLoginSwitchAndTheWriterButton) {
  Program& page = program();
  ASSERT_TRUE(page.wait_for("document.getElementById('library-name').textContent === 'Default.scvl'"));
  // The hidden attribute is read here, not page.shown(), because the account panel has not been
  // opened yet and a button inside it would not be visible either way.
  ASSERT_TRUE(page.wait_for("!document.getElementById('install-writer').hidden"));
  // The text says "Update" and not "Add" because the stub tool echoes its arguments, so the
  // extension appears in the listing the program asked for.
  EXPECT_EQ(page.text("#install-writer"), "Update Scrivela in LibreOffice Writer");
  EXPECT_EQ(page.value("document.getElementById('connection-at-login').checked"), false);
  // With no entry beforehand, the single entry found after the click must be the one the switch
  // wrote.
  EXPECT_TRUE(entries().empty());

  ASSERT_TRUE(page.click("#account-avatar"));
  // The box is disabled until its state has been read, and a click on a disabled box does nothing,
  // so the test waits before pressing it.
  ASSERT_TRUE(page.wait_for("!document.getElementById('connection-at-login').disabled"));
  ASSERT_TRUE(page.click("#connection-at-login"));
  EXPECT_TRUE(page.wait_for(status_is("Word and Writer can now reach your library after Rovo closes.")))
      << page.value(STATUS);
  EXPECT_EQ(page.value("document.getElementById('connection-at-login').checked"), true);
  const auto made = entries();
  ASSERT_EQ(made.size(), 1u);
  EXPECT_NE(read(made[0]).find("--service"), std::string::npos) << read(made[0]);
  // Turning the switch on also starts the connection now, not just at the next login. The stub
  // runs as a separate process, so its notes are polled for; the exact match means one run with
  // the single argument --service.
  EXPECT_TRUE(harness::wait_until([&] { return read(stubs_->path() / "program-runs") == "--service\n"; }, seconds(10)))
      << read(stubs_->path() / "program-runs");

  ASSERT_TRUE(page.click("#connection-at-login"));
  EXPECT_TRUE(page.wait_for(
      status_is("The connection will no longer start when you sign in. It stops when you sign out.")));
  // Turning the switch off removes the entry itself, so nothing is left behind for the next login
  // to start.
  EXPECT_TRUE(entries().empty());
}

// Without LibreOffice's extension tool the Writer button stays hidden.
class ConnectionWithoutLibreOffice : public SuiteProgram {
 protected:
  static void SetUpTestSuite() { start(Target::program); }
};

TEST_F(ConnectionWithoutLibreOffice, NoWriterButton) {
  Program& page = program();
  ASSERT_TRUE(page.wait_for("document.getElementById('library-name').textContent === 'Default.scvl'"));
  ASSERT_TRUE(page.click("#account-avatar"));
  ASSERT_TRUE(page.wait_for("!document.getElementById('connection-at-login').disabled"));
  // A button that stays hidden gives no change to wait for, so the page gets some frames in which
  // a late draw could still reveal it.
  page.frames();
  EXPECT_FALSE(page.shown("#install-writer"));
}

// Logic cases with held answers and the clock the test moves.
class DuplicatesStandin : public SuiteProgram {
 protected:
  // A zone away from UTC by a half hour, so that the sync's time is shown
  // in local time and not in UTC.
  static void SetUpTestSuite() {
    Options options;
    options.env = {{"TZ", "Asia/Kolkata"}};
    start(Target::host, options);
  }

  // Rules map a command's name to its answer: ok with a value, err with a message, or hold to
  // leave the call pending until release(). A list of such answers serves successive calls in
  // turn.
  void load(const Json& rules) {
    standin_page(program(), rules);
  }
  // A library open with these works and duplicates; every sync held.
  void open(const Json& works, const Json& pairs = Json::array(), Json more = Json::object()) {
    Json rules = standin_library(standin_info(), works);
    rules["list_duplicates"] = {{"ok", pairs}};
    // With syncs held, the test decides when each one ends and what it says. That makes the busy
    // state and anything that happens during a sync observable.
    rules["sync_now"] = {{"hold", true}};
    // Signed in: the account panel's sync switch is for an account.
    rules["account_whoami"] = {{"ok", {{"status", 200}, {"body", {{"username", "ann"}, {"name", "Ann Lee"}}}}}};
    rules["set_setting"] = {{"ok", nullptr}};
    // The extra rules go in last, so a test can replace any default set above as well as add
    // commands.
    for (const auto& [name, rule] : more.items()) rules[name] = rule;
    load(rules);
    // Opening ends once the first look for duplicates has been answered. Tests count on this:
    // entering the view reads the pairs again, and they wait for that as call number 2.
    ASSERT_TRUE(program().wait_for("__standin.calls('list_duplicates').length === 1 && "
                                   "__standin.calls('list_duplicates')[0].state === 'answered'"));
  }
  Json calls(const std::string& name) { return standin_calls(program(), name); }
  std::size_t count(const std::string& name) { return calls(name).size(); }
  void advance(int ms) { program().run("__clock.advance(arguments[0]); return true;", {ms}); }
  // Settles the newest held call of `name`.
  void release(const std::string& name, const Json& answer) {
    // The newest call is picked by its own number, so earlier calls that are still held stay held.
    // An ASSERT in a helper leaves the helper alone and marks the test failed; the test's next
    // lines still run.
    const Json all = calls(name);
    ASSERT_FALSE(all.empty()) << name;
    ASSERT_TRUE(program().run("return __standin.release(arguments[0], arguments[1]);", {all.back()["n"], answer}))
        << name;
  }
  // A sync answer with these numbers.
  static Json result(Json changes = Json::object()) {
    // A quiet, successful answer in which nothing moved. The given fields replace these by name,
    // so result({{"sent", 1}}) changes one count and keeps the rest. The time is in milliseconds
    // and too large for 32 bits, hence the LL.
    Json r{{"ok", true},         {"signed_in", true},  {"at", 1700000000000LL}, {"sent", 0},
           {"received", 0},      {"files_sent", 0},    {"files_received", 0},   {"files_missing", 0},
           {"quota_used", nullptr}, {"quota_limit", nullptr}, {"message", ""},  {"merged", Json::array()},
           {"adopted", nullptr}, {"choices", Json::array()}};
    for (const auto& [name, value] : changes.items()) r[name] = value;
    return r;
  }
  // Titles are made from the ids, and no author or year is given. Whether the pair is strong is
  // stated by the caller and not worked out from the evidence, so the two have to be kept in
  // agreement by hand.
  static Json pair(const std::string& a, const std::string& b, const Json& evidence, bool strong) {
    return Json{{"a", work_row(a, "Title " + a)}, {"b", work_row(b, "Title " + b)}, {"evidence", evidence},
                {"strong", strong}};
  }
  void wait_answered(const std::string& name) {
    // every() is true for an empty list, so this passes at once if the command has not been called
    // yet. Wait for the expected number of calls first, as the tests here do.
    EXPECT_TRUE(program().wait_for("__standin.calls(" + Json(name).dump() + ").every(c => c.state === 'answered')"));
  }
};

TEST_F(DuplicatesStandin, EvidenceTexts) {
  struct Case {
    Json evidence;
    bool strong;
    std::string text;
  };
  // Identifiers are named first and title likeness after them, whatever order they arrive in:
  // {"title-author", "pmid"} puts pmid in front. A repeated kind is named once, and a kind without
  // a display name shows its raw code. Pairs that are not strong end with the advice to check
  // them.
  const std::vector<Case> cases = {
      {{"doi", "title-near"}, true, "Same DOI, and nearly the same title"},
      {{"title-near"}, false, "Nearly the same title, same first author. Check these two before merging."},
      // A pair sharing two ISBNs names the kind once.
      {{"isbn", "isbn"}, true, "Same ISBN"},
      {{"arxiv", "doi", "arxiv"}, true, "Same arXiv id and DOI"},
      {{"title-year-author"}, false, "Same title, year and first author. Check these two before merging."},
      {{"title-author", "pmid"}, true, "Same pmid, and same title and first author"},
  };
  Json pairs = Json::array();
  Json expected = Json::array();
  // The index goes into both ids, and the expected texts are gathered in the same order. The ids
  // checked at the end, such as A2 and B2, can therefore be traced back to the case they came
  // from.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    pairs.push_back(pair("A" + std::to_string(i), "B" + std::to_string(i), cases[i].evidence, cases[i].strong));
    expected.push_back(cases[i].text);
  }
  open(Json::array(), pairs);
  Program& page = program();
  ASSERT_TRUE(page.click("#nav-duplicates"));
  // The view reads the pairs again; until that answer the summary says it is looking.
  ASSERT_TRUE(page.wait_for("__standin.calls('list_duplicates').length === 2"));
  wait_answered("list_duplicates");
  // The number is the size of the table of cases. Adding a case means changing it here, in the
  // summary and, for a strong pair, in the two counts of 4 and the merged ids.
  ASSERT_TRUE(page.wait_for("document.querySelectorAll('#duplicates-list .duplicate').length === 6"));
  EXPECT_EQ(page.value(EVIDENCE), expected);
  EXPECT_EQ(page.text("#duplicates-summary"), "6 possible duplicates, 4 sharing a DOI or another identifier");
  EXPECT_EQ(page.text("#merge-all-strong"), "Merge all 4 DOI matches");
  EXPECT_EQ(page.value("document.querySelectorAll('#duplicates-list .duplicate.strong').length"), 4);
  // Sides with nothing to show.
  EXPECT_EQ(page.value("document.querySelector('.duplicate-side .work-author').textContent"), "No author or year");
  // All strong pairs, in list order, in one command.
  ASSERT_TRUE(page.click("#merge-all-strong"));
  ASSERT_TRUE(page.wait_for("__standin.calls('merge_duplicates').length === 1"));
  // Cases 1 and 4 rest on titles alone and are not strong, so they are missing here: merging all
  // at once leaves the doubtful pairs for the user to judge.
  EXPECT_EQ(calls("merge_duplicates")[0]["args"]["pairs"],
            Json::parse(R"([["A0","B0"],["A2","B2"],["A3","B3"],["A5","B5"]])"));
}

TEST_F(DuplicatesStandin, TheViewCountsItsPairsAndLeavesTheListControls) {
  Json pairs = Json::array();
  for (int i = 0; i < 3; ++i)
    pairs.push_back(pair("A" + std::to_string(i), "B" + std::to_string(i), {"doi", "title-author", "title-year-author"},
                         true));
  // Two works and three pairs, so the footer's number shows which of the two is being counted.
  open(Json::array({work_row("W1", "One"), work_row("W2", "Two")}), pairs);
  Program& page = program();
  ASSERT_TRUE(page.wait_for(equals("document.getElementById('item-count').textContent", "2 items")));
  ASSERT_TRUE(page.click("#nav-duplicates"));
  ASSERT_TRUE(page.wait_for("__standin.calls('list_duplicates').length === 2"));
  wait_answered("list_duplicates");
  ASSERT_TRUE(page.wait_for("document.querySelectorAll('#duplicates-list .duplicate').length === 3"));
  EXPECT_EQ(page.text("#item-count"), "3 pairs");
  for (const char* list_only : {".records-toolbar", ".type-tabs", "#sort-button", "#layout-grid"})
    EXPECT_FALSE(page.shown(list_only)) << list_only;
  // The title-author evidence adds nothing once title-year-author is there, so three kinds come
  // out as two phrases.
  EXPECT_EQ(page.value(EVIDENCE)[0], "Same DOI, and same title, year and first author");
  // A draw of the list while the view shows keeps the pairs' count.
  page.run("document.getElementById('filter').value = 'x';"
           "document.getElementById('filter').dispatchEvent(new Event('input')); return true;");
  // Setting the field's value by script fires no event, which is why the input event is sent by
  // hand. The filter "x" matches neither "One" nor "Two", so the list does change behind the view.
  page.frames();
  EXPECT_EQ(page.text("#item-count"), "3 pairs");

  ASSERT_TRUE(page.click("#all-items"));
  EXPECT_TRUE(page.wait_for("!document.querySelector('.records-toolbar').hidden"));
  EXPECT_TRUE(page.shown(".type-tabs"));
  EXPECT_TRUE(page.shown("#sort-button"));
  // The filter is still in force on return. A count of 0 shows that the earlier draw took it in,
  // although the footer went on showing the pairs.
  EXPECT_TRUE(page.wait_for(equals("document.getElementById('item-count').textContent", "0 items")));
}

TEST_F(DuplicatesStandin, AFailingReadSaysSoAndShowsNoPairs) {
  Json rules = standin_library(Json{{"id", "L1"}, {"name", "D"}, {"works", 0}, {"collections", 0}}, Json::array());
  // The rule holds for the view's own read too. A failed read is reported in the status line, and
  // the view then treats it as having no pairs, with no badge either.
  rules["list_duplicates"] = {{"err", "The log could not be read"}};
  load(rules);
  Program& page = program();
  EXPECT_TRUE(page.wait_for(status_is("Could not look for duplicates: The log could not be read"))) << page.value(STATUS);
  ASSERT_TRUE(page.click("#nav-duplicates"));
  EXPECT_TRUE(page.wait_for(equals("document.getElementById('duplicates-summary').textContent", "No duplicates found.")));
  EXPECT_FALSE(page.shown("#duplicate-count"));
}

TEST_F(DuplicatesStandin, KeepingApartReadsThePairsAgainEvenWhenRefused) {
  open(Json::array(), Json::array({pair("A", "B", {"doi"}, true)}),
       {{"keep_separate", {{"err", "No work has the id A"}}}});
  Program& page = program();
  ASSERT_TRUE(page.click("#nav-duplicates"));
  ASSERT_TRUE(page.wait_for("__standin.calls('list_duplicates').length === 2"));
  wait_answered("list_duplicates");
  ASSERT_TRUE(page.click("#duplicates-list .duplicate-actions .bordered"));
  EXPECT_TRUE(page.wait_for(status_is("Could not save: No work has the id A"))) << page.value(STATUS);
  // Three reads: on opening the library, on entering the view and after the refusal. The refusal
  // says a work is gone, so the pair on screen is out of date and has to be read again.
  EXPECT_TRUE(page.wait_for("__standin.calls('list_duplicates').length === 3"));
  EXPECT_EQ(calls("keep_separate")[0]["args"], Json::parse(R"({"a":"A","b":"B"})"));
}

TEST_F(DuplicatesStandin, WritesAndPressesAreGatheredIntoFewSyncs) {
  open(Json::array({work_row("W1", "One")}));
  Program& page = program();
  // The sync of the opened library, 1.5 s on.
  advance(1499);
  // Stopping one millisecond short and then adding the last one fixes the delay exactly: not
  // before 1500 ms, and at 1500 ms.
  EXPECT_EQ(count("sync_now"), 0u);
  advance(1);
  ASSERT_TRUE(page.wait_for("__standin.calls('sync_now').length === 1"));
  release("sync_now", {{"ok", result()}});
  wait_answered("sync_now");

  // Three writes a second apart: one sync, 4 s after the third.
  page.run("__standin.rules({set_read: {ok: null}}); return true;");
  // Each turn waits for the write's own list read and for the button to be enabled again; a click
  // while the write is running would be lost and fewer than three writes would be counted.
  for (int i = 0; i < 3; ++i) {
    const std::size_t reads = count("list_works");
    ASSERT_TRUE(page.click("#works .work .status-pill"));
    ASSERT_TRUE(page.wait_for("__standin.calls('list_works').length === " + std::to_string(reads + 1)));
    ASSERT_TRUE(page.wait_for("!document.querySelector('#works .work .status-pill').disabled"));
    advance(1000);
  }
  EXPECT_EQ(count("sync_now"), 1u);
  // The loop's last step already used 1000 ms after the third write, so 2999 more makes 3999 and
  // the next millisecond completes the 4 s. Counted from the first write the sync would have come
  // during this step, since that write is 3000 ms old here: each write starts the wait again.
  advance(2999);
  EXPECT_EQ(count("sync_now"), 1u);
  advance(1);
  ASSERT_TRUE(page.wait_for("__standin.calls('sync_now').length === 2"));
  // A long quiet stretch shows that the three writes left no further sync waiting.
  advance(10000);
  EXPECT_EQ(count("sync_now"), 2u);
  release("sync_now", {{"ok", result()}});
  wait_answered("sync_now");

  // Pressed twice quickly: one request, and one more 4 s after it ends.
  ASSERT_TRUE(page.click("#btn-sync"));
  // The second press lands while the first request is still held. It starts nothing now but is
  // remembered, and is honoured by one sync 4 s after the running one ends.
  ASSERT_TRUE(page.click("#btn-sync"));
  EXPECT_EQ(page.attribute("#btn-sync", "data-sync"), "busy");
  EXPECT_EQ(page.attribute("#btn-sync", "title"), "Syncing this library…");
  EXPECT_EQ(count("sync_now"), 3u);
  release("sync_now", {{"ok", result()}});
  wait_answered("sync_now");
  advance(3999);
  EXPECT_EQ(count("sync_now"), 3u);
  advance(1);
  ASSERT_TRUE(page.wait_for("__standin.calls('sync_now').length === 4"));
  release("sync_now", {{"ok", result()}});
  wait_answered("sync_now");

  // The 2-minute timer, from the page's load.
  advance(100000);
  // The steps above add up to 21,500 ms before the last advance, so 100,000 more reaches 121,500
  // and passes the 120,000 mark once. Changing an earlier advance can move this total across the
  // mark too early.
  EXPECT_TRUE(page.wait_for("__standin.calls('sync_now').length === 5"));
}

TEST_F(DuplicatesStandin, NothingIsSyncedWithoutALibrary) {
  // The default library's opening is held, so no library is ever open. Syncs would be answered at
  // once if asked for, so a count of 0 means that none was asked for.
  load({{"open_default_library", {{"hold", true}}}, {"sync_now", {{"ok", result()}}}});
  Program& page = program();
  ASSERT_TRUE(page.wait_for("__standin.calls('open_default_library').length === 1"));
  // Four full periods of the two-minute timer, followed by a press: neither the schedule nor the
  // user starts a sync here.
  advance(4 * 120000);
  ASSERT_TRUE(page.click("#btn-sync"));
  page.frames();
  EXPECT_EQ(count("sync_now"), 0u);
  EXPECT_EQ(page.attribute("#btn-sync", "data-sync"), "offline");
}

TEST_F(DuplicatesStandin, AnAccountChangeSyncsSoonAndReadsTheSwitch) {
  open(Json::array(), Json::array(), {{"library_syncs", {{"ok", true}}}});
  Program& page = program();
  advance(1500);
  ASSERT_TRUE(page.wait_for("__standin.calls('sync_now').length === 1"));
  release("sync_now", {{"ok", result()}});
  wait_answered("sync_now");
  // The count is taken just before the event, because loading the page may have read the switch
  // already; the check is that one more read follows.
  const std::size_t reads = count("library_syncs");
  page.run("document.dispatchEvent(new Event('cite-account-changed')); return true;");
  EXPECT_TRUE(page.wait_for("__standin.calls('library_syncs').length === " + std::to_string(reads + 1)));
  // An account change waits 500 ms, shorter than the 1.5 s after opening and the 4 s after a
  // write.
  advance(499);
  EXPECT_EQ(count("sync_now"), 1u);
  advance(1);
  EXPECT_TRUE(page.wait_for("__standin.calls('sync_now').length === 2"));
  EXPECT_TRUE(page.wait_for("!document.getElementById('account-sync-row').hidden"));
}

TEST_F(DuplicatesStandin, SyncTextsAndStates) {
  struct Case {
    Json answer;
    bool manual;
    std::string state, text;
    bool in_status;
  };
  // 1700000000000 is 22:13:20 UTC, 03:43 in Kolkata.
  const std::vector<Case> cases = {
      {{{"ok", result({{"sent", 1}, {"received", 2}})}}, false, "ok",
       "1 change sent, 2 changes received. Last synced at 03:43.", false},
      {{{"ok", result({{"files_sent", 1}, {"files_received", 2}, {"sent", 3}})}}, true, "ok",
       "3 changes sent, 3 files copied. Last synced at 03:43.", true},
      {{{"ok", result({{"received", 1}, {"files_received", 1}})}}, false, "ok",
       "1 change received, 1 file copied. Last synced at 03:43.", false},
      {{{"ok", result()}}, true, "ok", "Up to date. Last synced at 03:43.", true},
      {{{"ok", result({{"message", "Quota nearly full."}, {"sent", 4}})}}, false, "ok", "Quota nearly full.", false},
      {{{"ok", result({{"ok", false}, {"message", "The service would not take the log."}})}}, false, "error",
       "The service would not take the log.", true},
      {{{"ok", result({{"ok", false}, {"signed_in", false}, {"message", "Sign in first."}})}}, false, "offline",
       "Sign in first.", false},
      {{{"err", "A sync is already running."}}, false, "error", "Could not sync: A sync is already running.", false},
      {{{"err", "A sync is already running."}}, true, "error", "Could not sync: A sync is already running.", true},
  };
  open(Json::array());
  Program& page = program();
  // The opened library's own sync is finished first, so that no sync is running when the first
  // case begins and each case accounts for exactly one new call.
  advance(1500);
  ASSERT_TRUE(page.wait_for("__standin.calls('sync_now').length === 1"));
  release("sync_now", {{"ok", result()}});
  wait_answered("sync_now");
  for (const Case& c : cases) {
    // A marker in the status line tells silence from speech: if it is still there after the
    // answer, the sync wrote nothing.
    page.run("document.getElementById('status').textContent = 'before'; return true;");
    const std::size_t before = count("sync_now");
    // Moving a whole period passes one tick of the two-minute timer wherever in the period the
    // clock stands, so an unasked case gets one sync.
    if (c.manual) ASSERT_TRUE(page.click("#btn-sync"));
    else advance(120000);
    ASSERT_TRUE(page.wait_for("__standin.calls('sync_now').length === " + std::to_string(before + 1)));
    release("sync_now", c.answer);
    wait_answered("sync_now");
    // The answer can arrive before the page has drawn it, so the title is waited for; the checks
    // after it then read a settled page.
    EXPECT_TRUE(page.wait_for(equals("document.getElementById('btn-sync').title", c.text)))
        << c.answer << " " << page.attribute("#btn-sync", "title");
    EXPECT_EQ(page.attribute("#btn-sync", "data-sync"), c.state) << c.answer;
    EXPECT_EQ(page.text("#btn-sync-text"), c.text);
    EXPECT_EQ(page.value(STATUS), c.in_status ? c.text : "before") << c.answer;
  }
}

TEST_F(DuplicatesStandin, PairsASyncMergedAreListedAndSplit) {
  open(Json::array(), Json::array(), {{"split_merge", {{"ok", nullptr}}}});
  Program& page = program();
  Json merged = Json::array();
  // There are 250 pairs because the page lists 200 at most. The first pair carries the edge cases:
  // an empty title, shown as "(untitled)", and the same evidence twice, named once.
  for (int i = 0; i < 250; ++i)
    merged.push_back(Json{{"kept", "K" + std::to_string(i)},
                          {"folded", "F" + std::to_string(i)},
                          {"title", i == 0 ? "" : "Work " + std::to_string(i)},
                          {"evidence", i == 0 ? Json{"doi", "doi"} : Json{"isbn"}}});
  advance(1500);
  ASSERT_TRUE(page.wait_for("__standin.calls('sync_now').length === 1"));
  const std::size_t reads = count("list_works");
  release("sync_now", {{"ok", result({{"merged", merged}})}});
  // Said without a press, and the lists read.
  EXPECT_TRUE(page.wait_for(status_is("250 duplicates merged while syncing. See Duplicates to split them again.")))
      << page.value(STATUS);
  EXPECT_TRUE(page.wait_for("__standin.calls('list_works').length === " + std::to_string(reads + 1)));
  ASSERT_TRUE(page.click("#nav-duplicates"));
  ASSERT_TRUE(page.wait_for("!document.getElementById('merged-recent').hidden"));
  // The status line tells how many the sync merged, 250, while this heading counts what is listed,
  // 200.
  EXPECT_EQ(page.text("#merged-recent-title"), "200 duplicates merged while syncing");
  EXPECT_EQ(page.value("document.querySelectorAll('#merged-list .duplicate.merged').length"), 200);
  EXPECT_EQ(page.value("document.querySelector('#merged-list .duplicate-evidence').textContent"), "Same DOI");
  EXPECT_EQ(page.value("document.querySelector('#merged-list .work-title').textContent"), "(untitled)");

  // Newest first: a later sync's pair leads.
  advance(120000);
  ASSERT_TRUE(page.wait_for("__standin.calls('sync_now').length === 2"));
  release("sync_now", {{"ok", result({{"merged", Json::array({Json{{"kept", "KN"}, {"folded", "FN"},
                                                                    {"title", "Newest"}, {"evidence", {"arxiv"}}}})}})}});
  EXPECT_TRUE(page.wait_for(status_is("One duplicate merged while syncing. See Duplicates to split it again.")));
  EXPECT_TRUE(page.wait_for(
      equals("document.querySelector('#merged-list .work-title').textContent", "Newest")));
  // The new pair goes on top and the list stays at 200, so one older pair dropped out to make
  // room.
  EXPECT_EQ(page.value("document.querySelectorAll('#merged-list .duplicate.merged').length"), 200);

  const std::size_t before = count("list_works");
  ASSERT_TRUE(page.click("#merged-list .duplicate.merged .bordered"));
  EXPECT_TRUE(page.wait_for(status_is("Split back into two references."))) << page.value(STATUS);
  // The kept work goes as a and the folded one as b. They are the ids of the pair on top, so the
  // button acts on its own row.
  EXPECT_EQ(calls("split_merge")[0]["args"], Json::parse(R"({"a":"KN","b":"FN"})"));
  EXPECT_TRUE(page.wait_for("__standin.calls('list_works').length === " + std::to_string(before + 1)));
  // With the split pair gone the untitled one leads again and 199 remain: the pair dropped earlier
  // does not come back.
  EXPECT_TRUE(page.wait_for(equals("document.querySelector('#merged-list .work-title').textContent", "(untitled)")));
  EXPECT_EQ(page.value("document.querySelectorAll('#merged-list .duplicate.merged').length"), 199);
}

TEST_F(DuplicatesStandin, ChangesArrivingWhileAWriteRunsAreReadWhenItEnds) {
  open(Json::array({work_row("W1", "One")}), Json::array(), {{"set_read", {{"ok", nullptr}}}});
  Program& page = program();
  advance(1500);
  ASSERT_TRUE(page.wait_for("__standin.calls('sync_now').length === 1"));
  // The write's own list read held: it began before the sync's changes.
  page.run("__standin.rules({list_works: [{hold: true}, {ok: []}]}); return true;");
  const std::size_t reads = count("list_works");
  ASSERT_TRUE(page.click("#works .work .status-pill"));
  // The write is now in the middle of its work, waiting for its list. This has to be so before the
  // sync is released, or the sync's changes would not arrive during a write.
  ASSERT_TRUE(page.wait_for("__standin.calls('list_works').length === " + std::to_string(reads + 1)));
  release("sync_now", {{"ok", result({{"received", 2}})}});
  wait_answered("sync_now");
  page.frames();
  // The sync brought 2 changes, yet no second read has begun; it is put off until the write is
  // done.
  EXPECT_EQ(count("list_works"), reads + 1);
  release("list_works", {{"ok", Json::array({work_row("W1", "One")})}});
  // The write ends; the changes are read once.
  EXPECT_TRUE(page.wait_for("__standin.calls('list_works').length === " + std::to_string(reads + 2)));
  // The held read answers with one work and the following read with none. A total of 0 therefore
  // shows that the later read is the one on screen, and the last check that it was not repeated.
  EXPECT_TRUE(page.wait_for(equals("document.getElementById('all-count').textContent", "0")));
  page.frames();
  EXPECT_EQ(count("list_works"), reads + 2);
}

TEST_F(DuplicatesStandin, WhichLibraryChoices) {
  // Three sizes with three outcomes: 100 bytes is shown as 1 KB and not 0, 1,536,000 / 1024 gives
  // 1500 KB, and 0 bytes reads "empty". The missing name falls back to "Library".
  const Json choices = Json::array({Json{{"id", "ACC1"}, {"name", "Thesis"}, {"bytes", 100}},
                                    Json{{"id", "ACC2"}, {"name", ""}, {"bytes", 0}},
                                    Json{{"id", "ACC3"}, {"name", "Big"}, {"bytes", 1536000}}});
  open(Json::array(), Json::array(),
       {{"use_library", {{"ok", {{"id", "ACC1"}, {"name", "Thesis"}, {"works", 0}, {"collections", 0}}}}},
        {"set_library_syncs", {{"ok", false}}},
        {"library_syncs", {{"ok", true}}}});
  Program& page = program();
  advance(1500);
  ASSERT_TRUE(page.wait_for("__standin.calls('sync_now').length === 1"));
  release("sync_now", {{"ok", result({{"choices", choices}})}});
  ASSERT_TRUE(page.wait_for("document.getElementById('library-dialog').open"));
  EXPECT_EQ(page.text("#library-choice-note"),
            "Your account keeps 3 libraries. Pick the one this computer is a copy of; references written here so "
            "far join it.");
  EXPECT_EQ(page.value("[...document.querySelectorAll('.library-choice')].map(b => b.textContent)"),
            Json::array({"Thesis 1 KB in your account", "Library empty", "Big 1500 KB in your account"}));

  // Kept on this computer.
  ASSERT_TRUE(page.click("#library-choice-keep"));
  EXPECT_TRUE(page.wait_for(status_is("This library stays on this computer. Turn sync on again from the account panel.")));
  // Keeping the library here is stored by turning its sync off, the same command the account
  // panel's switch uses.
  EXPECT_EQ(calls("set_library_syncs").back()["args"], Json::parse(R"({"on":false})"));
  EXPECT_EQ(page.attribute("#btn-sync", "data-sync"), "offline");
  EXPECT_EQ(page.attribute("#btn-sync", "title"), "This library stays on this computer.");
  EXPECT_FALSE(page.value("document.getElementById('library-dialog').open").get<bool>());

  // Asked again with one choice: that one is used.
  ASSERT_TRUE(page.click("#btn-sync"));
  ASSERT_TRUE(page.wait_for("__standin.calls('sync_now').length === 2"));
  // A press asks the account again even after the library was kept here. With a single choice the
  // dialog still opens, in other words, and waits for the user to agree.
  release("sync_now", {{"ok", result({{"choices", Json::array({choices[0]})}})}});
  ASSERT_TRUE(page.wait_for("document.getElementById('library-dialog').open"));
  EXPECT_EQ(page.text("#library-choice-note"),
            "Your account keeps a library this computer has not seen. References written here so far join it.");
  page.run("__standin.rules({list_works: {ok: arguments[0]}}); return true;",
           Json::array({Json::array({work_row("T1", "Chapter")})}));
  // The new list rule is in place before the click, so the library that opens shows one work. The
  // arguments are wrapped twice: the outer array is the argument list and the inner one is
  // arguments[0].
  ASSERT_TRUE(page.click(".library-choice"));
  EXPECT_TRUE(page.wait_for(equals("document.getElementById('library-name').textContent", "Thesis")));
  EXPECT_EQ(calls("use_library")[0]["args"], Json::parse(R"({"id":"ACC1"})"));
  EXPECT_TRUE(page.wait_for(equals("document.getElementById('all-count').textContent", "1")));
  // The manual sync follows at once.
  EXPECT_TRUE(page.wait_for("__standin.calls('sync_now').length === 3"));
  release("sync_now", {{"ok", result()}});
  // The sync that follows the choice counts as asked for, so its result reaches the status line
  // although the sync button was not pressed.
  EXPECT_TRUE(page.wait_for(status_is("Up to date. Last synced at 03:43.")));
}

TEST_F(DuplicatesStandin, RefusedChoicesAndSwitches) {
  open(Json::array(), Json::array(),
       {{"use_library", {{"err", "That library is not in your account"}}},
        {"set_library_syncs", {{"err", "Permission denied"}}},
        {"library_syncs", Json::array({Json{{"ok", false}}})}});
  Program& page = program();
  advance(1500);
  ASSERT_TRUE(page.wait_for("__standin.calls('sync_now').length === 1"));
  const Json one = Json::array({Json{{"id", "X"}, {"name", "X"}, {"bytes", 1}}});
  release("sync_now", {{"ok", result({{"choices", one}})}});
  ASSERT_TRUE(page.wait_for("document.getElementById('library-dialog').open"));
  ASSERT_TRUE(page.click(".library-choice"));
  EXPECT_TRUE(page.wait_for(status_is("Could not use that library: That library is not in your account")));
  // A refused choice leaves the open library as it was.
  EXPECT_EQ(page.text("#library-name"), "Default.scvl");

  page.run("document.getElementById('library-dialog').showModal(); return true;");
  // The dialog was opened by script just before this, so the refusal to keep the library can be
  // tried without another sync offering choices.
  ASSERT_TRUE(page.click("#library-choice-keep"));
  EXPECT_TRUE(page.wait_for(status_is("Could not keep it here: Permission denied")));

  // The switch reads off, with its note; turning it on is refused and the
  // box goes back.
  ASSERT_TRUE(page.click("#account-avatar"));
  ASSERT_TRUE(page.wait_for("!document.getElementById('account-sync-row').hidden"));
  EXPECT_TRUE(page.shown("#account-sync-note"));
  EXPECT_EQ(page.value("document.getElementById('account-sync').checked"), false);
  const std::size_t syncs = count("sync_now");
  ASSERT_TRUE(page.click("#account-sync"));
  EXPECT_TRUE(page.wait_for(status_is("Could not change that: Permission denied")));
  EXPECT_EQ(page.value("document.getElementById('account-sync').checked"), false);
  // A refused switch starts no sync; the count was taken just before the click so that earlier
  // syncs do not matter.
  EXPECT_EQ(count("sync_now"), syncs);

  // Unreadable: the row hides.
  page.run("__standin.rules({library_syncs: {err: 'No library is open'}}); return true;");
  page.run("document.dispatchEvent(new Event('cite-account-changed')); return true;");
  // The account event makes the page read the switch again. With no answer to show, the row is
  // hidden and does not keep its former state.
  EXPECT_TRUE(page.wait_for("document.getElementById('account-sync-row').hidden"));
}

TEST_F(DuplicatesStandin, TheSyncSwitchShowsOnlyWhileSignedIn) {
  open(Json::array(), Json::array(), {{"library_syncs", {{"ok", true}}}, {"account_sign_out", {{"ok", nullptr}}}});
  Program& page = program();
  // The switch depends on being signed in, so the test waits until the account's answer is on the
  // page before it opens the panel.
  ASSERT_TRUE(page.wait_for("document.getElementById('account-who').textContent === "
                            "'Signed in as Ann Lee on this computer.'"));
  ASSERT_TRUE(page.click("#account-avatar"));
  ASSERT_TRUE(page.wait_for("!document.getElementById('account-sync-row').hidden"));
  EXPECT_TRUE(page.shown("#account-sync-row"));
  EXPECT_EQ(page.value("document.getElementById('account-sync').checked"), true);
  // Signed out, the library is in no account, whatever the switch last read.
  ASSERT_TRUE(page.click("#account-signout"));
  ASSERT_TRUE(page.wait_for("document.getElementById('account-who').textContent === "
                            "'Not signed in on this computer.'"));
  // The library_syncs rule still answers true, so the row can be hidden only because of the
  // sign-out. The login switch stays, as it belongs to the computer and not to the account.
  EXPECT_FALSE(page.shown("#account-sync-row"));
  EXPECT_FALSE(page.shown("#account-sync-note"));
  EXPECT_TRUE(page.shown("#connection-at-login"));
}

TEST_F(DuplicatesStandin, TheSyncSwitchOnSyncsAndOffDoesNot) {
  open(Json::array(), Json::array(), {{"library_syncs", {{"ok", true}}}, {"set_library_syncs", {{"ok", true}}}});
  Program& page = program();
  advance(1500);
  ASSERT_TRUE(page.wait_for("__standin.calls('sync_now').length === 1"));
  release("sync_now", {{"ok", result()}});
  wait_answered("sync_now");
  ASSERT_TRUE(page.click("#account-avatar"));
  ASSERT_TRUE(page.wait_for("!document.getElementById('account-sync-row').hidden"));
  ASSERT_TRUE(page.click("#account-sync"));
  EXPECT_TRUE(page.wait_for("!document.getElementById('account-sync-note').hidden"));
  EXPECT_EQ(page.text("#account-sync-note"), "Off keeps it on this computer, and no other computer of yours sees it.");
  EXPECT_EQ(calls("set_library_syncs").back()["args"], Json::parse(R"({"on":false})"));
  EXPECT_EQ(page.attribute("#btn-sync", "data-sync"), "offline");
  // Five seconds is more than the 500 ms after an account change and the 4 s after a write, so a
  // sync scheduled by the switch would have run by now.
  advance(5000);
  EXPECT_EQ(count("sync_now"), 1u);
  ASSERT_TRUE(page.click("#account-sync"));
  // No clock movement is needed here: turning the switch on syncs at once.
  EXPECT_TRUE(page.wait_for("__standin.calls('sync_now').length === 2"));
  EXPECT_TRUE(page.wait_for("document.getElementById('account-sync-note').hidden"));
  EXPECT_EQ(calls("set_library_syncs").back()["args"], Json::parse(R"({"on":true})"));
}

TEST_F(DuplicatesStandin, AnotherLibraryForgetsTheFormerDuplicates) {
  open(Json::array(), Json::array({pair("A", "B", {"doi"}, true)}),
       {{"open_library_dialog", {{"ok", {{"id", "L2"}, {"name", "Other"}, {"works", 0}, {"collections", 0}}}}}});
  Program& page = program();
  ASSERT_TRUE(page.wait_for(equals("document.getElementById('duplicate-count').textContent", "1")));
  advance(1500);
  ASSERT_TRUE(page.wait_for("__standin.calls('sync_now').length === 1"));
  release("sync_now", {{"ok", result({{"merged", Json::array({Json{{"kept", "A"}, {"folded", "C"}, {"title", "T"},
                                                                    {"evidence", {"doi"}}}})}})}});
  // The merged pair has to be taken in before the library changes, or there would be nothing for
  // the new library to forget. The sync's extra read of the list is the sign that it was.
  ASSERT_TRUE(page.wait_for("__standin.calls('list_works').length === 2"));
  page.run("__standin.rules({list_duplicates: {hold: true}}); return true;");
  ASSERT_TRUE(page.click("#btn-open"));
  ASSERT_TRUE(page.wait_for(equals("document.getElementById('library-name').textContent", "Other")));
  // The new library's pairs are held back, which keeps open the moment between the two libraries.
  // The former count must be gone already, not merely replaced once the new answer comes.
  ASSERT_TRUE(page.wait_for("__standin.calls('list_duplicates').at(-1).state === 'held'"));
  EXPECT_FALSE(page.shown("#duplicate-count"));
  ASSERT_TRUE(page.click("#nav-duplicates"));
  EXPECT_TRUE(page.wait_for("document.getElementById('merged-recent').hidden"));
  release("list_duplicates", {{"ok", Json::array({pair("X", "Y", {"isbn"}, true), pair("P", "Q", {"isbn"}, true)})}});
  // Two pairs where the former library had one, so the badge cannot be showing the old number.
  EXPECT_TRUE(page.wait_for(equals("document.getElementById('duplicate-count').textContent", "2")));
}

TEST_F(DuplicatesStandin, LoginSwitchAndWriterButton) {
  struct Case {
    Json installed;
    bool shown;
    std::string face;
  };
  // An answer of null and a failed check both hide the button; true and false keep it and choose
  // between updating and adding. The text is left empty for the hidden cases because it is not
  // checked there.
  const std::vector<Case> cases = {
      {{{"ok", nullptr}}, false, ""},
      {{{"err", "the check failed"}}, false, ""},
      {{{"ok", true}}, true, "Update Scrivela in LibreOffice Writer"},
      {{{"ok", false}}, true, "Add Scrivela to LibreOffice Writer"},
  };
  for (const Case& c : cases) {
    // Each case loads the page afresh, so a button shown by one case cannot carry over to the
    // next.
    open(Json::array(), Json::array(), {{"writer_extension_installed", c.installed}, {"connection_at_login", {{"ok", true}}}});
    Program& page = program();
    ASSERT_TRUE(page.wait_for("__standin.calls('writer_extension_installed').every(c => c.state === 'answered')"));
    page.frames();
    EXPECT_EQ(!page.value("document.getElementById('install-writer').hidden").get<bool>(), c.shown) << c.installed;
    if (c.shown) {
      EXPECT_EQ(page.text("#install-writer"), c.face);
    }
    EXPECT_EQ(page.value("document.getElementById('connection-at-login').checked"), true);
  }

  // The install: its note while it runs, then its answer; the state read again.
  open(Json::array(), Json::array(),
       {{"writer_extension_installed", Json::array({Json{{"ok", false}}, Json{{"ok", false}}, Json{{"ok", true}}})},
        {"install_writer_extension", {{"hold", true}}},
        {"connection_at_login", {{"err", "no home"}}},
        {"set_connection_at_login", Json::array({Json{{"ok", true}}, Json{{"ok", false}}, Json{{"err", "Read-only"}}})}});
  Program& page = program();
  // The login state could not be read, so its box stays disabled instead of showing a guess.
  EXPECT_TRUE(page.wait_for("document.getElementById('connection-at-login').disabled"));
  ASSERT_TRUE(page.click("#account-avatar"));
  ASSERT_TRUE(page.wait_for("!document.getElementById('install-writer').hidden"));
  ASSERT_TRUE(page.click("#install-writer"));
  // The note and the disabled button are checked without waiting: they are set by the click
  // itself, and the held install keeps them in place.
  EXPECT_EQ(page.text("#install-writer-note"), "Adding it to LibreOffice...");
  EXPECT_EQ(page.value("document.getElementById('install-writer').disabled"), true);
  const std::string done = "Scrivela is now in LibreOffice Writer. If Writer is open, close it and open it again.";
  release("install_writer_extension", {{"ok", done}});
  EXPECT_TRUE(page.wait_for(equals("document.getElementById('install-writer-note').textContent", done)));
  // The installed state is answered false, false and then true, so the button goes on offering to
  // add until the state has been read a third time.
  EXPECT_TRUE(page.wait_for(equals("document.getElementById('install-writer').textContent",
                                   "Update Scrivela in LibreOffice Writer")));
  EXPECT_EQ(page.value("document.getElementById('install-writer').disabled"), false);

  // The login switch's answers and its refusal.
  page.run("const b = document.getElementById('connection-at-login'); b.disabled = false; return true;");
  struct Turn {
    std::string status;
    bool checked;
  };
  // The box starts off, so the clicks ask for on, off and on. The first two are accepted; the
  // third is refused, and the box returns to off, which is why the last turn also expects false.
  const std::vector<Turn> turns = {
      {"Word and Writer can now reach your library after Rovo closes.", true},
      {"The connection will no longer start when you sign in. It stops when you sign out.", false},
      {"Could not change that: Read-only", false},
  };
  for (const Turn& t : turns) {
    ASSERT_TRUE(page.click("#connection-at-login"));
    EXPECT_TRUE(page.wait_for(status_is(t.status))) << page.value(STATUS);
    EXPECT_EQ(page.value("document.getElementById('connection-at-login').checked"), t.checked) << t.status;
  }
}

}  // namespace
}  // namespace scrivela::page
