// The page's skeleton and core script: start-up on a temporary home, the
// window title, controls not available yet, opening another library, list
// reads overtaken or failing, the theme's palettes and the layout's
// breakpoints. Edge cases with held answers run on the stand-in host.
#include <filesystem>
#include <fstream>

#include "kit.hpp"

namespace scrivela::page {
namespace {

// Reads the title from the X server, so it tests what the desktop sees and not the page's own
// title. A failed tool gives an empty name. The tool ends its output with a line break, and just
// that one character is removed, so stray spaces in a title would still show.
std::string window_name(Program& program) {
  std::string name = program.desktop().tool({"xdotool", "getwindowname", program.window()}).value_or("");
  if (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

// Script text to evaluate in the page. Tests add a comparison such as `=== 'Default.scvl'` to it,
// so it must remain a bare expression.
constexpr const char* LIBRARY_NAME = "document.getElementById('library-name').textContent";
constexpr const char* STATUS = "document.getElementById('status').textContent";

// The tests share one running program. The first must see a home that nothing has touched, and
// GoogleTest runs a suite's tests in the order they are written by default, so new tests belong
// after it.
class PageCore : public SuiteProgram {
 protected:
  static void SetUpTestSuite() { start(Target::program); }
  // The page as it was left by the case before, with its storage cleared
  // and loaded again.
  void reload() {
    // Storage is cleared before the reload because the page starts up again from whatever it finds
    // there. The wait for the library's name then keeps a test from acting on a page that is still
    // opening it.
    program().clear_storage();
    program().reload();
    ASSERT_TRUE(program().wait_for(std::string(LIBRARY_NAME) + " === 'Default.scvl'")) << program().value(STATUS);
  }
};

TEST_F(PageCore, StartOnAnEmptyHomeMakesAndShowsTheDefaultLibrary) {
  Program& page = program();
  // The program's first start: nothing was in the home before it.
  ASSERT_TRUE(page.wait_for(std::string(LIBRARY_NAME) + " === 'Default.scvl'")) << page.value(STATUS);
  EXPECT_EQ(page.attribute("#library-name", "title"), "Default.scvl");
  // The window's title is set outside the page and may arrive a little later than the name in it,
  // so it is polled for up to ten seconds instead of being read once.
  EXPECT_TRUE(harness::wait_until([&] { return window_name(page) == "Rovo — Default.scvl"; }, seconds(10)))
      << window_name(page);
  EXPECT_TRUE(std::filesystem::is_regular_file(page.desktop().home().path() / "data" / "Default.scvl" / "library.json"));
  // The name shows once the library is open; the count once its lists were read.
  EXPECT_TRUE(page.wait_for("document.getElementById('item-count').textContent === '0 items'"))
      << page.text("#item-count");
  // The document's title stays the bare program name; the library is named in the window's title
  // alone.
  EXPECT_EQ(page.value("document.title"), "Rovo");
  EXPECT_FALSE(page.shown("#status"));
}

TEST_F(PageCore, ControlsNotAvailableYetSayWhyAndRunNothingElse) {
  reload();
  Program& page = program();
  struct Case {
    std::string css, sentence;
  };
  const std::vector<Case> cases = {
      {"#library-sidebar button.nav-row[data-unavailable='Shared libraries are not available yet.']",
       "Shared libraries are not available yet."},
      {"#library-sidebar button.nav-row[data-unavailable='Publication folders are not available yet.']",
       "Publication folders are not available yet."},
      {"#library-sidebar button[aria-label='Add smart folder']", "Smart folders are not available yet."},
  };
  for (const Case& c : cases) {
    // Counts clicks both at the button and at the document. A click that got through would raise
    // the count to 2 in the first case, so 0 means it was stopped on its way down, before the
    // button's own listeners ran.
    page.run(
        "window.reached = 0; const e = document.querySelector(arguments[0]);"
        "e.addEventListener('click', () => window.reached++); document.addEventListener('click', () => window.reached++);"
        "return true;",
        {c.css});
    ASSERT_TRUE(page.click(c.css)) << c.css;
    EXPECT_TRUE(page.wait_for(std::string(STATUS) + " === " + Json(c.sentence).dump())) << page.value(STATUS);
    EXPECT_TRUE(page.shown("#status"));
    EXPECT_EQ(page.value("window.reached"), 0) << c.css;
    // The button is marked with aria-disabled and not with the disabled attribute: a truly
    // disabled button would fire no click, and the sentence could not be shown in answer to one.
    EXPECT_EQ(page.attribute(c.css, "aria-disabled"), "true");
    EXPECT_EQ(page.attribute(c.css, "title"), c.sentence);
  }
}

TEST_F(PageCore, BothPalettesAndTheirSwitch) {
  reload();
  Program& page = program();
  // Custom properties can come back with the spaces around their value, hence the trim. `field`
  // has no check of its own; it counts in the comparison of the whole object at the end.
  const std::string read = R"(
    const root = getComputedStyle(document.documentElement);
    return {accent: root.getPropertyValue('--kv-cite-accent').trim(),
            onAccent: root.getPropertyValue('--kv-cite-on-accent').trim(),
            scheme: root.colorScheme,
            field: getComputedStyle(document.getElementById('filter')).colorScheme};
  )";
  Json light = page.run(read);
  EXPECT_EQ(light["accent"], "#ef2d97");
  EXPECT_EQ(light["onAccent"], "#ffffff");
  EXPECT_EQ(light["scheme"], "light");
  page.run("document.documentElement.setAttribute('data-theme', 'dark'); return true;");
  Json dark = page.run(read);
  EXPECT_EQ(dark["accent"], "#fa72b9");
  EXPECT_EQ(dark["onAccent"], "#ffffff");
  EXPECT_EQ(dark["scheme"], "dark");
  // Takes the attribute off again, so that the tests after this one see the light palette. The
  // comparison that follows also shows that the switch leaves nothing behind.
  page.run("document.documentElement.removeAttribute('data-theme'); return true;");
  EXPECT_EQ(page.run(read), light);
}

TEST_F(PageCore, BreakpointsAndDefaultPaneWidths) {
  reload();
  Program& page = program();
  // The label appears between these two widths, so the pair fixes the breakpoint to the pixel:
  // hidden at 1450, shown at 1451.
  page.resize(1450, 820);
  EXPECT_FALSE(page.shown(".open-label"));
  page.resize(1451, 820);
  EXPECT_TRUE(page.shown(".open-label"));
  page.resize(980, 820);
  EXPECT_EQ(page.value("Math.round(document.getElementById('library-sidebar').getBoundingClientRect().width)"), 165);
  EXPECT_EQ(page.value("Math.round(document.getElementById('reference-detail').getBoundingClientRect().width)"), 300);
  // The window keeps its size from test to test, since reloading is not a resize, so it is set
  // back here.
  page.resize(1280, 820);
}

TEST_F(PageCore, HiddenWinsOverEveryDisplayRule) {
  reload();
  // An element that is not rendered has no client rectangles, so both lengths must be 0. The
  // inline `display: block` beats an ordinary rule for hidden elements; only an important one wins
  // over it. Both elements are removed again before the result is returned.
  const Json shown = program().run(R"(
    const row = document.createElement('button');
    row.className = 'nav-row';
    row.hidden = true;
    const styled = document.createElement('div');
    styled.style.display = 'block';
    styled.hidden = true;
    document.getElementById('library-sidebar').append(row, styled);
    const result = [row.getClientRects().length, styled.getClientRects().length];
    row.remove(); styled.remove();
    return result;
  )");
  EXPECT_EQ(shown, Json::array({0, 0}));
}

TEST_F(PageCore, TheStartPageAt1280By820) {
  reload();
  Program& page = program();
  page.resize(1280, 820);
  const auto path = std::filesystem::current_path() / "page-screenshots" / "start-1280x820.png";
  ASSERT_TRUE(page.screenshot(path));
  // A rough check that a real picture was written. What it looks like is left to the person who
  // opens it; the layout is checked by numbers below.
  EXPECT_TRUE(std::filesystem::file_size(path) > 1000);
  // The regions sit where the layout puts them.
  const Json boxes = page.run(R"(
    const box = id => { const r = (document.getElementById(id) || document.querySelector(id)).getBoundingClientRect();
                        return [Math.round(r.left), Math.round(r.top), Math.round(r.width), Math.round(r.height)]; };
    return {top: box('.topbar'), sidebar: box('library-sidebar'), records: box('.records'),
            detail: box('reference-detail'), body: document.body.scrollHeight};
  )");
  // Each box is left, top, width and height, so index 3 is a height and index 2 a width. The
  // detail pane's 31 % comes to 396.8 and is rounded to 397.
  EXPECT_EQ(boxes["top"][3], 54) << boxes.dump();
  EXPECT_EQ(boxes["sidebar"][0], 0) << boxes.dump();
  EXPECT_EQ(boxes["sidebar"][2], 234) << boxes.dump();
  EXPECT_EQ(boxes["detail"][2], 397) << boxes.dump();  // 31 % of 1280
  // The body is as tall as the window, so the page as a whole does not scroll.
  EXPECT_EQ(boxes["body"], 820) << boxes.dump();
}

// Another library for the page to open: made by the driver in a folder of
// the home's own, then named `name`. Answers its folder.
std::filesystem::path another_library(Program& page, const std::string& name, int works) {
  // Works on a copy of the environment. Pointing SCRIVELA_DATA elsewhere affects the driver's run
  // below and leaves the running program with its own library.
  harness::Environment env = page.env();
  const auto base = page.desktop().home().path() / ("made-" + name);
  std::filesystem::create_directories(base);
  env.set("SCRIVELA_DATA", base.string());
  // Opening the default library comes first, as it creates the library in the new data folder and
  // the works go into it. Two works make three calls, and so three answers.
  std::vector<Json> calls{Json{{"cmd", "open_default_library"}}};
  for (int i = 0; i < works; ++i)
    calls.push_back(Json{{"cmd", "create_work"}, {"args", {{"fields", work_fields("Other " + std::to_string(i), "book")}}}});
  std::vector<Json> made = Commands(env).run(calls);
  EXPECT_EQ(made.size(), calls.size());
  const auto folder = page.desktop().home().path() / name;
  // The folder is moved after the driver has answered all its calls. The page shows a library by
  // its folder's name, so the rename is also what turns "Default.scvl" into the expected name.
  std::filesystem::rename(base / "Default.scvl", folder);
  return folder;
}

// The toolkit's own folder chooser, driven by keys as a person would.
class PageChooser : public SuiteProgram {
 protected:
  static void SetUpTestSuite() {
    Options options;
    options.window_manager = true;
    start(Target::program, options);
  }
};

TEST_F(PageChooser, TheFolderChooserOpensAnotherLibrary) {
  Program& page = program();
  const auto folder = another_library(page, "Second.scvl", 2);
  ASSERT_TRUE(page.click("#btn-open"));
  const std::string chooser = page.window_titled("Open Library");
  ASSERT_FALSE(chooser.empty());
  EXPECT_EQ(page.value("document.getElementById('btn-open').disabled"), true);
  // From the home folder: the chooser starts in its recent files, where a
  // typed folder cannot be chosen.
  page.type_into(chooser, {{"key", "--clearmodifiers", "alt+Home"},
                           {"key", "--clearmodifiers", "ctrl+l"},
                           {"type", "--delay", "20", "--clearmodifiers", folder.string()}});
  // Return is sent until the page shows the new name, so the test does not depend on a single key
  // press being enough for the chooser.
  EXPECT_TRUE(page.press_until(chooser, "Return", [&] {
    return page.value("document.getElementById('library-name').textContent") == "Second.scvl";
  })) << page.value(STATUS);
  EXPECT_TRUE(page.wait_for("document.getElementById('all-count').textContent === '2'"));
  EXPECT_TRUE(harness::wait_until([&] { return window_name(page) == "Rovo — Second.scvl"; }, seconds(10)))
      << window_name(page);
}

// The program's file dialogs answered from the test's script.
class PageDialogs : public SuiteProgram {
 protected:
  static void SetUpTestSuite() {
    Options options;
    options.scripted_dialogs = true;
    start(Target::program, options);
  }
};

TEST_F(PageDialogs, OpenLibraryHeldCancelledChosenAndRefused) {
  Program& page = program();
  ASSERT_TRUE(page.wait_for(std::string(LIBRARY_NAME) + " === 'Default.scvl'"));
  const std::string all_disabled =
      "[...document.querySelectorAll('[data-write], #btn-open, #btn-import')].every(c => c.disabled)";

  // Held, then cancelled: nothing changes.
  ASSERT_TRUE(page.click("#btn-open"));
  // Dialogs are numbered from the program's start. This is the suite's one test, so it can use 1,
  // 2 and 3 directly; another test before it would shift them.
  const Json shown = page.dialog_shown(1);
  EXPECT_EQ(shown["kind"], "folder") << shown;
  EXPECT_EQ(shown["title"], "Open Library") << shown;
  EXPECT_EQ(page.value(all_disabled), true);
  page.answer_dialog(nullptr);
  ASSERT_TRUE(page.wait_for("!document.getElementById('btn-open').disabled"));
  EXPECT_EQ(page.text("#library-name"), "Default.scvl");
  EXPECT_FALSE(page.shown("#status"));

  // Another library: its name, its lists; view, search and type back to all.
  const auto folder = another_library(page, "Second.scvl", 2);
  // The search, the type and the view are moved off their defaults first, or the checks for their
  // reset would pass without one. Setting a field's value by script fires no event, so the input
  // event is sent by hand.
  page.run("const f = document.getElementById('filter'); f.value = 'zz'; f.dispatchEvent(new Event('input')); "
           "return true;");
  ASSERT_TRUE(page.click("[data-type='books']"));
  ASSERT_TRUE(page.click("#nav-trash"));
  ASSERT_TRUE(page.wait_for("document.getElementById('view-name').textContent === 'Trash'"));
  ASSERT_TRUE(page.click("#btn-open"));
  ASSERT_FALSE(page.dialog_shown(2).is_null());
  page.answer_dialog(folder.string());
  ASSERT_TRUE(page.wait_for("document.getElementById('all-count').textContent === '2'")) << page.value(STATUS);
  EXPECT_EQ(page.text("#library-name"), "Second.scvl");
  EXPECT_TRUE(harness::wait_until([&] { return window_name(page) == "Rovo — Second.scvl"; }, seconds(10)))
      << window_name(page);
  EXPECT_EQ(page.text("#view-name"), "All Items");
  EXPECT_EQ(page.value("document.getElementById('filter').value"), "");
  EXPECT_EQ(page.attribute("[data-type='all']", "aria-pressed"), "true");
  EXPECT_EQ(page.text("#item-count"), "2 items");

  // A folder that is no library.
  const auto plain = page.desktop().home().path() / "Notes";
  std::filesystem::create_directories(plain);
  ASSERT_TRUE(page.click("#btn-open"));
  ASSERT_FALSE(page.dialog_shown(3).is_null());
  page.answer_dialog(plain.string());
  const std::string refusal =
      "Could not open that library: " + plain.string() + " has no library.json, so it is a folder and not a library";
  EXPECT_TRUE(page.wait_for(std::string(STATUS) + " === " + Json(refusal).dump())) << page.value(STATUS);
  // A refused folder leaves the library that was open in place, and not an empty page.
  EXPECT_EQ(page.text("#library-name"), "Second.scvl");
}

// Start-up when the default library cannot be opened.
class PageStartFailure : public SuiteProgram {
 protected:
  static void SetUpTestSuite() {
    // The data path given to the program is an ordinary file, so no library folder can be made
    // inside it. The file must exist before the start, since the program tries to open its library
    // at once.
    data_file_ = std::make_unique<harness::TempFolder>("scrivela-not-a-folder");
    std::ofstream(data_file_->path() / "data") << "a file";
    start(Target::program, {{"SCRIVELA_DATA", (data_file_->path() / "data").string()}});
  }
  static void TearDownTestSuite() {
    // This static method hides the base class's, so that one has to be called by name or the
    // program would not be stopped. It goes first because the program's data path lies in the
    // folder that is removed next.
    SuiteProgram::TearDownTestSuite();
    data_file_.reset();
  }
  static inline std::unique_ptr<harness::TempFolder> data_file_;
};

TEST_F(PageStartFailure, TheCommandsTextAndNoLibrary) {
  Program& page = program();
  // The same command is run through the driver with the page's environment, and its error becomes
  // the expected text. The test then follows the command's wording and fixes only the prefix that
  // the page adds.
  std::vector<Json> answers = Commands(page.env()).run({Json{{"cmd", "open_default_library"}}});
  ASSERT_EQ(answers.size(), 1u);
  ASSERT_TRUE(answers[0].contains("err")) << answers[0];
  const std::string expected = "Could not open the library: " + answers[0]["err"].get<std::string>();
  EXPECT_TRUE(page.wait_for(std::string(STATUS) + " === " + Json(expected).dump())) << page.value(STATUS);
  // It names where the library should have been.
  EXPECT_NE(expected.find((data_file_->path() / "data").string()), std::string::npos) << expected;
  EXPECT_EQ(page.text("#library-name"), "No library open");
  EXPECT_EQ(window_name(page), "Rovo");
}

// Logic cases with held answers, on the stand-in host.
class CoreStandin : public SuiteProgram {
 protected:
  static void SetUpTestSuite() { start(Target::host); }
  void load(const Json& rules, const std::string& query = "") {
    standin_page(program(), rules, query);
  }
  // The counts stay 0 whatever rows a test adds. The tests that expect "2" or "3" on the page
  // therefore see the number of rows read, not a figure from here.
  static Json info(const std::string& id, const std::string& name) {
    return Json{{"id", id}, {"name", name}, {"works", 0}, {"collections", 0}};
  }
  // Ids and titles come from the prefix and a number from 0: rows(2, "one") gives "one0" and
  // "one1", titled "one 0" and "one 1". Different prefixes keep the works of two libraries apart.
  static Json rows(int n, const std::string& prefix) {
    Json out = Json::array();
    for (int i = 0; i < n; ++i) out.push_back(work_row(prefix + std::to_string(i), prefix + " " + std::to_string(i)));
    return out;
  }
  Json calls(const std::string& name) { return standin_calls(program(), name); }
};

TEST_F(CoreStandin, OutsideTheShellEveryCommandNeedsTheDesktopApplication) {
  load(Json::object(), "?noshell");
  Program& page = program();
  EXPECT_TRUE(page.wait_for(std::string(STATUS) + " === 'Could not open the library: This needs the desktop application.'"))
      << page.value(STATUS);
  EXPECT_EQ(page.text("#library-name"), "No library open");
}

// `keyed` says whether the page can tell the library from others. An id is enough even when the
// name is blank, and a name is enough without an id; with neither, there is no key. The window's
// title trims the name and falls back to the bare "Rovo" when nothing is left, while the page
// shows the name as given.
TEST_F(CoreStandin, LibraryKeysAndWindowTitles) {
  struct Case {
    Json info;
    std::string title;
    bool keyed;
  };
  const std::vector<Case> cases = {
      {info("", "N"), "Rovo — N", true},
      {info("L1", "  Papers.scvl "), "Rovo — Papers.scvl", true},
      {info("L2", "   "), "Rovo", true},
      {info("", ""), "Rovo", false},
  };
  for (const Case& c : cases) {
    Json rules = standin_library(c.info, Json::array());
    load(rules);
    Program& page = program();
    ASSERT_TRUE(page.wait_for("__standin.calls('list_trash').length === 1")) << c.info;
    EXPECT_TRUE(page.wait_for("__standin.titles().length === 1"));
    EXPECT_EQ(page.value("__standin.titles()[0]"), c.title) << c.info;
    EXPECT_EQ(page.text("#library-name"), c.info["name"].get<std::string>());
    // Only a keyed library is looked after: its duplicates read, its sync asked.
    page.run("__clock.advance(1500); return true;");
    EXPECT_TRUE(page.wait_for("document.readyState === 'complete'"));
    // The clock was moved on by 1500 milliseconds, so timers due within that time have run. The
    // unkeyed library must show 0 calls after the same wait, which is why the two cases share
    // these lines.
    EXPECT_EQ(calls("list_duplicates").size(), c.keyed ? 1u : 0u) << c.info;
    EXPECT_EQ(calls("sync_now").size(), c.keyed ? 1u : 0u) << c.info;
  }
}

TEST_F(CoreStandin, OpenLibraryHeldCancelledChosenAndRefused) {
  Json rules = standin_library(info("L1", "Default.scvl"), rows(2, "one"));
  rules["open_library_dialog"] = {{"hold", true}};
  load(rules);
  Program& page = program();
  ASSERT_TRUE(page.wait_for("document.getElementById('all-count').textContent === '2'"));
  const std::string writes_disabled =
      "[...document.querySelectorAll('[data-write], #btn-open, #btn-import')].every(c => c.disabled)";

  // Opens the dialog and answers the number of its held call, for the test to release. The calls
  // so far are counted first, so the wait is for the new one and not satisfied by an older. It
  // uses EXPECT because ASSERT returns without a value, which a lambda answering a number does not
  // allow.
  auto held = [&] {
    const std::size_t before = calls("open_library_dialog").size();
    EXPECT_TRUE(page.click("#btn-open"));
    EXPECT_TRUE(page.wait_for("__standin.calls('open_library_dialog').length === " + std::to_string(before + 1)));
    EXPECT_EQ(page.value(writes_disabled), true);
    return calls("open_library_dialog").back()["n"].get<int>();
  };

  // Cancelled: nothing changes, nothing is read.
  int n = held();
  // Noted before the release, so that a cancelled dialog can be shown to cause no new read, and
  // the library chosen next exactly one.
  const std::size_t reads = calls("list_works").size();
  page.run("__standin.release(arguments[0], {ok: null}); return true;", {n});
  ASSERT_TRUE(page.wait_for("!document.getElementById('btn-open').disabled"));
  EXPECT_EQ(page.text("#library-name"), "Default.scvl");
  EXPECT_EQ(page.text("#all-count"), "2");
  EXPECT_EQ(calls("list_works").size(), reads);
  EXPECT_EQ(page.value("document.querySelector('[data-write]:not(:disabled)') !== null"), true);

  // Another library: its name, its lists, the view, search and type reset.
  page.run("document.getElementById('filter').value = 'kept?'; return true;");
  // The array around the rows makes them one argument, so arguments[0] is the whole list and not
  // its first row. The rule must be in place before the release, as opening the library reads its
  // lists at once.
  page.run(R"(__standin.rules({list_works: {ok: arguments[0]}}); return true;)", Json::array({rows(3, "two")}));
  n = held();
  page.run("__standin.release(arguments[0], {ok: arguments[1]}); return true;", {n, info("L2", "Other.scvl")});
  ASSERT_TRUE(page.wait_for("document.getElementById('all-count').textContent === '3'")) << page.value(STATUS) << page.run("return __standin.calls();").dump();
  EXPECT_EQ(page.text("#library-name"), "Other.scvl");
  EXPECT_EQ(page.value("__standin.titles().at(-1)"), "Rovo — Other.scvl");
  EXPECT_EQ(calls("list_works").size(), reads + 1);
  EXPECT_EQ(page.value("document.getElementById('filter').value"), "");
  EXPECT_EQ(page.text("#view-name"), "All Items");
  EXPECT_EQ(page.attribute("[data-type='all']", "aria-pressed"), "true");

  // A folder that is no library.
  n = held();
  const std::string refusal = "/home/t/Notes has no library.json, so it is a folder and not a library";
  page.run("__standin.release(arguments[0], {err: arguments[1]}); return true;", {n, refusal});
  EXPECT_TRUE(page.wait_for(std::string(STATUS) + " === " + Json("Could not open that library: " + refusal).dump()))
      << page.value(STATUS);
  EXPECT_EQ(page.text("#library-name"), "Other.scvl");
}

TEST_F(CoreStandin, StartUpListsOvertakenByAnotherLibraryAreDropped) {
  Json rules = standin_library(info("L1", "Default.scvl"), Json::array());
  // The answers are used in turn. The read at start-up is held, and the read for the second
  // library gets one row. The five old rows are released afterwards, when "Other.scvl" is already
  // open, so a count of 5 would mean that the late answer was taken.
  rules["list_works"] = Json::array({Json{{"hold", true}}, Json{{"ok", rows(1, "new")}}});
  rules["open_library_dialog"] = {{"ok", info("L2", "Other.scvl")}};
  load(rules);
  Program& page = program();
  ASSERT_TRUE(page.wait_for("__standin.calls('list_works').length === 1"));
  const int first = calls("list_works")[0]["n"].get<int>();
  // The open button has to work while the first lists are still being read; otherwise a slow
  // library could not be left for another.
  ASSERT_TRUE(page.click("#btn-open"));
  ASSERT_TRUE(page.wait_for("document.getElementById('all-count').textContent === '1'"));
  page.run("__standin.release(arguments[0], {ok: arguments[1]}); return true;", {first, rows(5, "old")});
  // Whatever came late for the old library stays out.
  ASSERT_TRUE(page.wait_for("__standin.calls('list_works')[0].state === 'answered'"));
  EXPECT_EQ(page.text("#all-count"), "1");
  EXPECT_EQ(page.text("#library-name"), "Other.scvl");
}

// Entries of the log folder that no read takes are named as the library
// opens, and stay in the status line after its lists are read.
TEST_F(CoreStandin, StrayLogEntriesAreNamedAtOpening) {
  Json opened = info("L1", "Default.scvl");
  const std::string skipped =
      "Passed over in the log folder, as it cannot be a device's log: /x/log/a.jsonl (a folder, not a file).";
  opened["skipped"] = skipped;
  load(standin_library(opened, rows(2, "one")));
  Program& page = program();
  // The count shows that the lists have been read. Checking the status before that would miss a
  // later step that clears the message.
  ASSERT_TRUE(page.wait_for("document.getElementById('all-count').textContent === '2'")) << page.value(STATUS);
  EXPECT_EQ(page.value(STATUS), skipped);
}

TEST_F(CoreStandin, AFailingListReadSaysSo) {
  Json rules = standin_library(info("L1", "Default.scvl"), Json::array());
  // One failing list is enough for the message, although the other reads succeed.
  rules["list_collections"] = {{"err", "The log could not be read"}};
  load(rules);
  Program& page = program();
  EXPECT_TRUE(page.wait_for(std::string(STATUS) + " === 'Could not read the library: The log could not be read'"))
      << page.value(STATUS);
  EXPECT_EQ(page.text("#all-count"), "0");
}

}  // namespace
}  // namespace scrivela::page
