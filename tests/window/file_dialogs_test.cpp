// The file dialogs as a user meets them: the page asks, the toolkit's file
// chooser opens beside the window, and keys typed into it answer the page.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include "harness.hpp"
#include "vexo_cite/library.hpp"
#include "webdriver.hpp"

namespace scrivela::harness {
namespace {

// Starts a call and keeps its settled answer, as JSON text, in window.settled[key].
constexpr const char* START = R"(
const [key, name, args] = arguments;
window.settled = window.settled || {};
window.settled[key] = null;
ScrivelaShell.invoke(name, args).then(
  value => { window.settled[key] = JSON.stringify({ok: value}); },
  reason => { window.settled[key] = JSON.stringify({err: String(reason)}); });
return true;
)";

// A WebDriver async script gets its callback as the last argument, so done follows the two that
// invoke() passes. Rejection goes through done as well, which lets a refused command come back as
// {"err": ...} instead of hanging until the script times out.
constexpr const char* INVOKE = R"(
const [name, args, done] = arguments;
ScrivelaShell.invoke(name, args).then(value => done(JSON.stringify({ok: value})),
                                      reason => done(JSON.stringify({err: String(reason)})));
)";

// Commands that answer by themselves go through invoke(), which blocks until the promise settles.
// A command that waits for a dialog goes through start(), and settled() collects its answer once
// keys have been typed.
class FileChooser : public ::testing::Test {
 protected:
  void SetUp() override {
    become_subreaper();
    // xdotool's windowactivate asks the window manager through _NET_ACTIVE_WINDOW, so the bare
    // test display needs one running before type_into() can work.
    wm_ = std::make_unique<Process>(
        std::vector<std::string>{SCRIVELA_TEST_WM, "_NET_SUPPORTING_WM_CHECK", "_NET_WM_STATE", "_NET_ACTIVE_WINDOW"},
        desktop_.env(), desktop_.logs().path() / "wm");
    ASSERT_TRUE(wait_until([&] { return wm_->output().starts_with("ready\n") || !wm_->running(); }, seconds(30)))
        << wm_->errors();
    driver_ = std::make_unique<WebDriver>(desktop_, program_env());
    session_ = std::make_unique<Session>(*driver_, desktop_, SCRIVELA_PROGRAM);
    ASSERT_TRUE(wait_until(
        [&] { return session_->execute("return document.readyState").value() == "complete"; }, seconds(60)));
    auto windows = desktop_.windows_of(session_->program_pid(), seconds(60));
    // main_window_ has to be the program's one window, because other_dialogs() is later told to
    // leave it out.
    ASSERT_EQ(windows.size(), 1u);
    main_window_ = windows[0];
  }

  // SetUp() calls this rather than a constructor, so a derived fixture's override takes effect
  // before the program starts.
  virtual Environment program_env() {
    Environment env = desktop_.env();
    env.set("SCRIVELA_AUTOMATION", "1");
    return env;
  }

  Json invoke(const std::string& name, const Json& args = Json::object()) {
    Json settled = session_->execute_async(INVOKE, Json::array({name, args})).value();
    return settled.is_string() ? Json::parse(settled.get<std::string>()) : settled;
  }
  // A failed ASSERT leaves only this helper, not the test that called it.
  void start(const std::string& key, const std::string& name, const Json& args) {
    ASSERT_EQ(session_->execute(START, Json::array({key, name, args})).value(), true);
  }
  // The call's answer once it settled within `limit`, else null.
  Json settled(const std::string& key, Clock::duration limit = seconds(30)) {
    // START stores null first and JSON text on settling, so a string means settled. A command that
    // answered null is the text {"ok":null} and stays distinct from one still pending. With a
    // limit of zero the tests look without waiting.
    Json answer;
    wait_until(
        [&] {
          answer = session_->execute("return window.settled[arguments[0]]", Json::array({key})).value();
          return answer.is_string();
        },
        limit);
    return answer.is_string() ? Json::parse(answer.get<std::string>()) : Json();
  }

  // The visible window titled exactly `title`, waited for.
  std::string window_titled(const std::string& title) {
    std::string found;
    wait_until(
        [&] {
          // The search name is a regular expression, hence the anchors; a title with special
          // characters would need escaping. Several matches come one id to a line and the first is
          // returned, or an empty string when the time runs out.
          found = desktop_.tool({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"}).value_or("");
          return !found.empty();
        },
        seconds(30));
    return found.substr(0, found.find('\n'));
  }
  // True once `window` is no longer shown.
  bool gone(const std::string& window) {
    return wait_until([&] { return gone_at_once(window); }, seconds(30));
  }
  bool gone_at_once(const std::string& window) {
    auto shown = desktop_.tool({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(session_->program_pid())});
    // The newline keeps an id from matching the start of a longer one, as 123 would in 1234. A
    // search that yields nothing counts as gone.
    return !shown || shown->find(window + "\n") == std::string::npos;
  }
  // Keys typed into `window` as a person would: the window focused, then the keys.
  void type_into(const std::string& window, const std::vector<std::vector<std::string>>& steps) {
    ASSERT_TRUE(desktop_.tool({"xdotool", "windowactivate", "--sync", window}));
    // The keys are sent without naming a window, so they land wherever the focus is. Typing before
    // the focus has arrived would send them to another window.
    ASSERT_TRUE(wait_until(
        [&] { return desktop_.tool({"xdotool", "getwindowfocus"}).value_or("") == window + "\n"; }, seconds(10)));
    // Each step is one xdotool command with its arguments: {"key", "--clearmodifiers", "Escape"}
    // runs as xdotool key --clearmodifiers Escape.
    for (const auto& step : steps) {
      std::vector<std::string> argv{"xdotool"};
      argv.insert(argv.end(), step.begin(), step.end());
      ASSERT_TRUE(desktop_.tool(argv)) << step[0];
    }
  }

  // A key pressed into `window` until `done` holds; as a person would, again
  // when the chooser was still busy completing a typed name and let it pass.
  bool press_until(const std::string& window, const std::string& key, const std::function<bool()>& done) {
    // At most five presses, each given five seconds to show its effect. The condition is checked
    // before each press, so no extra key goes to a chooser that has already acted.
    for (int presses = 0; presses < 5; ++presses) {
      if (done()) return true;
      // A closed window has taken the key, and activating it again would fail, so only the outcome
      // is still waited for.
      if (gone_at_once(window)) return wait_until(done, seconds(30));
      type_into(window, {{"key", "--clearmodifiers", key}});
      if (wait_until(done, seconds(5))) return true;
    }
    return done();
  }
  // The program's shown dialog windows other than these (not the chooser's
  // completion popup, say).
  std::vector<std::string> other_dialogs(const std::set<std::string>& known) {
    std::vector<std::string> others;
    for (const auto& window : desktop_.windows_of(session_->program_pid())) {
      if (known.contains(window)) continue;
      // The window type separates a question from helper windows such as popups. A window whose
      // type cannot be read, perhaps because it has just closed, is left out.
      auto type = desktop_.tool({"xprop", "-id", window, "_NET_WM_WINDOW_TYPE"});
      if (type && type->find("_NET_WM_WINDOW_TYPE_DIALOG") != std::string::npos) others.push_back(window);
    }
    return others;
  }

  // The default library, opened, with one work: its id.
  std::string library_with_a_work() {
    // ASSERT macros return without a value, so a function that returns a string has to use EXPECT.
    EXPECT_TRUE(invoke("open_default_library").contains("ok"));
    Json made = invoke("create_work", {{"fields", {{"title", "On choosers"}}}});
    EXPECT_TRUE(made.contains("ok")) << made;
    return made["ok"]["id"].get<std::string>();
  }

  // Members are destroyed in reverse order: the session goes first, then the driver and the window
  // manager, and the desktop they run on last.
  Desktop desktop_;
  std::unique_ptr<Process> wm_;
  std::unique_ptr<WebDriver> driver_;
  std::unique_ptr<Session> session_;
  std::string main_window_;
};

TEST_F(FileChooser, AttachThroughTheToolkitsChooser) {
  const std::string id = library_with_a_work();
  const auto paper = desktop_.home().path() / "chosen paper.txt";
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // chooser looks for it.
  std::ofstream(paper) << "the paper's text";

  // Escape cancels; the window and its commands stay live meanwhile.
  start("cancelled", "attach_file_dialog", {{"id", id}});
  const std::string chooser = window_titled("Attach File");
  ASSERT_FALSE(chooser.empty());
  EXPECT_NE(chooser, main_window_);
  // This blocking call must return while the chooser is open, which shows that the dialog does not
  // hold up other commands. The check for a null answer below confirms that the first call was
  // still pending.
  Json listed = invoke("list_works");
  ASSERT_TRUE(listed.contains("ok")) << listed;
  EXPECT_EQ(listed["ok"][0]["id"], id);
  EXPECT_TRUE(settled("cancelled", seconds(0)).is_null());
  type_into(chooser, {{"key", "--clearmodifiers", "Escape"}});
  // Cancelling is a successful call with a null value, not an error.
  EXPECT_EQ(settled("cancelled"), Json({{"ok", nullptr}}));
  EXPECT_TRUE(gone(chooser));

  // The location typed in, then Return: that file is attached.
  start("chosen", "attach_file_dialog", {{"id", id}});
  const std::string second = window_titled("Attach File");
  ASSERT_FALSE(second.empty());
  // Ctrl+L opens the chooser's location entry, which takes a full path, so the test does not
  // depend on the folder shown first.
  type_into(second, {{"key", "--clearmodifiers", "ctrl+l"},
                     {"type", "--delay", "20", "--clearmodifiers", paper.string()}});
  Json attached;
  // The condition also stores the answer it finds. The result of press_until() can be ignored
  // because a null answer fails the next check.
  press_until(second, "Return", [&] { return !(attached = settled("chosen", seconds(0))).is_null(); });
  ASSERT_TRUE(attached.contains("ok")) << attached;
  EXPECT_EQ(attached["ok"]["name"], "chosen paper.txt");
  EXPECT_EQ(attached["ok"]["work"], id);
  Json listing = invoke("list_attachments", {{"id", id}});
  // The listing holds exactly this one record, so the cancelled call attached nothing.
  EXPECT_EQ(listing["ok"], Json::array({attached["ok"]}));
}

TEST_F(FileChooser, TheSaveDialogAsksBeforeReplacingAFile) {
  const std::string id = library_with_a_work();
  const auto existing = desktop_.home().path() / "references.bib";
  std::ofstream(existing) << "old";
  start("exported", "export_bibtex_dialog", {{"ids", {id}}});
  const std::string chooser = window_titled("Export BibTeX");
  ASSERT_FALSE(chooser.empty());
  // Ctrl+A selects the suggested name so that the typed path replaces it.
  type_into(chooser, {{"key", "--clearmodifiers", "ctrl+a"},
                      {"type", "--delay", "20", "--clearmodifiers", existing.string()}});
  std::vector<std::string> question;
  // Each look refreshes question, so after a success question[0] is the window now asking.
  auto asked = [&] { return !(question = other_dialogs({main_window_, chooser})).empty(); };
  ASSERT_TRUE(press_until(chooser, "Return", asked));

  // Not now: the question goes, the chooser stays, nothing is written.
  type_into(question[0], {{"key", "--clearmodifiers", "Escape"}});
  // The question must be gone before the chooser is checked and Return pressed again, or asked
  // would find the old window.
  ASSERT_TRUE(wait_until([&] { return other_dialogs({main_window_, chooser}).empty(); }, seconds(30)));
  EXPECT_FALSE(gone_at_once(chooser));
  EXPECT_TRUE(settled("exported", seconds(0)).is_null());

  // The path is still in the name field, so Return alone brings the question up again, in a window
  // whose id asked records afresh.
  ASSERT_TRUE(press_until(chooser, "Return", asked));
  // Alt+R presses the question's Replace button through its mnemonic.
  type_into(question[0], {{"key", "--clearmodifiers", "alt+r"}});
  const Json report = settled("exported");
  EXPECT_EQ(report, Json({{"ok", {{"written", 1}, {"dropped", Json::array()}}}}));
  std::ifstream written(existing);
  const std::string text{std::istreambuf_iterator<char>(written), {}};
  // The file now begins with an entry, so the earlier content "old" was replaced and not appended
  // to.
  EXPECT_TRUE(text.starts_with("@article{")) << text;
  EXPECT_NE(text.find("On choosers"), std::string::npos) << text;
}

TEST_F(FileChooser, ClosingTheWindowWithADialogOpenEndsTheProgram) {
  const std::string id = library_with_a_work();
  start("held", "attach_file_dialog", {{"id", id}});
  ASSERT_FALSE(window_titled("Attach File").empty());
  // The page may go before its answer comes back: only the end is looked at.
  invoke("plugin:window|close");
  auto exit = session_->end(seconds(60));
  ASSERT_TRUE(exit) << "the program did not end with its window";
  // The attach call is never answered here, yet the program must leave by itself with code 0 and
  // not be killed by a signal.
  EXPECT_FALSE(exit->signalled);
  EXPECT_EQ(exit->code, 0);
}

// Test builds answer dialogs from a pipe, so that page tests need no chooser.
class ScriptedChooser : public FileChooser {
 protected:
  void SetUp() override {
    // The pipe has to exist and pipe_ be set before the base SetUp(), which calls program_env()
    // and starts the program with this path.
    pipe_ = orders_.path() / "orders";
    ASSERT_EQ(::mkfifo(pipe_.c_str(), 0600), 0);
    FileChooser::SetUp();
  }
  Environment program_env() override {
    Environment env = FileChooser::program_env();
    env.set("SCRIVELA_TEST_DIALOGS", pipe_.string());
    return env;
  }
  void order(const Json& line) {
    // Opening a pipe for writing blocks until something has it open for reading. The test
    // therefore gives an order only after the program has announced the dialog.
    std::ofstream(pipe_) << line.dump() << "\n";
  }
  TempFolder orders_{"scrivela-orders"};
  std::filesystem::path pipe_;
};

TEST_F(ScriptedChooser, ThePageGetsTheScriptedAnswer) {
  library_with_a_work();
  ::setenv("SCRIVELA_DATA", (desktop_.home().path() / "data").c_str(), 1);
  // The path is worked out in the test's own process, so SCRIVELA_DATA is set here first to make
  // it name the program's library.
  auto folder = vexo_cite::Library::default_path();
  ASSERT_TRUE(folder);
  start("opened", "open_library_dialog", Json::object());
  const std::string shown =
      R"({"dialog_shown":{"n":1,"kind":"folder","title":"Open Library","filter":null,"name":null}})";
  ASSERT_TRUE(wait_until([&] { return session_->program_output().find(shown) != std::string::npos; }, seconds(30)))
      << session_->program_output();
  // No chooser of the toolkit's is shown.
  EXPECT_EQ(desktop_.windows_of(session_->program_pid()), std::vector<std::string>{main_window_});
  order({{"dialog", {{"answer", folder->string()}}}});
  const Json opened = settled("opened");
  EXPECT_EQ(opened["ok"]["name"], "Default.scvl") << opened;
  // The one work is the one created above, so the scripted folder was really opened.
  EXPECT_EQ(opened["ok"]["works"], 1) << opened;
  start("cancelled", "open_library_dialog", Json::object());
  // The program's output still holds the first announcement, so the second dialog is recognised by
  // its number.
  ASSERT_TRUE(wait_until([&] { return session_->program_output().find(R"("n":2)") != std::string::npos; },
                         seconds(30)));
  order({{"dialog", {{"answer", nullptr}}}});
  EXPECT_EQ(settled("cancelled"), Json({{"ok", nullptr}}));
}

}  // namespace
}  // namespace scrivela::harness
