#pragma once
// The page test kit: the library page driven through WebKitWebDriver, in the
// real program on a temporary home (end to end) or in the small host that
// shows the same page files beside a stand-in of the shell's global object
// and a clock the test moves (logic cases). Every wait polls a condition
// against a deadline; nothing sleeps for a fixed time.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "harness.hpp"
#include "webdriver.hpp"

namespace scrivela::page {

using harness::Clock;
using harness::Json;
using harness::milliseconds;
using harness::seconds;

// WebDriver's codes of the keys the page reacts to.
namespace key {
inline constexpr char16_t ENTER = 0xE007, SPACE = 0xE00D, ESCAPE = 0xE00C, TAB = 0xE004, BACKSPACE = 0xE003;
inline constexpr char16_t DELETE = 0xE017, HOME = 0xE011, END = 0xE010;
inline constexpr char16_t LEFT = 0xE012, UP = 0xE013, RIGHT = 0xE014, DOWN = 0xE015;
inline constexpr char16_t SHIFT = 0xE008, CONTROL = 0xE009, ALT = 0xE00A, META = 0xE03D, F2 = 0xE032, F10 = 0xE03A;
}  // namespace key

// A key as WebDriver's actions take it: a code above, or one character.
std::string key_text(char16_t code);

// What a page test starts: the program, or the host with the stand-in.
enum class Target { program, host };

struct Options {
  std::vector<std::pair<std::string, std::string>> env;  // set for the program
  bool window_manager = false;    // the test window manager, for the toolkit's own choosers
  bool scripted_dialogs = false;  // the program's file dialogs answered by answer_dialog()
};

// One program (or host) under WebKitWebDriver on a desktop of its own, with
// the environment page tests share: a fake xdg-open first on PATH that
// appends its argument to a file, a missing LibreOffice tool, USER=tester.
class Program {
 public:
  Program(Target target, const Options& options);
  explicit Program(Target target, const std::vector<std::pair<std::string, std::string>>& extra_env = {})
      : Program(target, Options{extra_env}) {}
  ~Program();

  harness::Desktop& desktop() { return desktop_; }
  harness::Session& session() { return *session_; }
  harness::WebDriver& driver() { return *driver_; }
  const harness::Environment& env() const { return env_; }
  // What the fake xdg-open was given, one argument a line.
  std::string opened() const;
  // What was opened after `before` was read, once a whole line of it is
  // there: the page reports an opening when it hands it to xdg-open, which
  // writes its line a moment later.
  std::string opened_after(const std::string& before) const;
  // The X window of the program.
  std::string window();

  // Script calls; a script error fails the test and answers null.
  Json run(const std::string& script, const Json& args = Json::array());
  Json run_async(const std::string& script, const Json& args = Json::array());
  // Polls a script expression until it is truthy.
  bool wait_for(const std::string& expression, Clock::duration limit = seconds(20));
  // The value of an expression, once `wait_for` would have held for it or the
  // limit passed (for messages).
  Json value(const std::string& expression);

  // The text of the first element matching `css` ("" when none).
  std::string text(const std::string& css);
  // An attribute of that element, null when absent or no element.
  Json attribute(const std::string& css, const std::string& name);
  // Whether that element is rendered (it takes up room on the page).
  bool shown(const std::string& css);
  // A WebDriver element click in the middle of the element; false when it
  // was not found or could not be clicked.
  bool click(const std::string& css);
  bool double_click(const std::string& css);
  // Right-click at a point of the viewport, or on an element.
  void context_click(int x, int y);
  bool context_click(const std::string& css);
  // Keys pressed together (modifiers first), then released in reverse.
  void press(const std::vector<char16_t>& chord);
  // Typed into the focused element, one key at a time.
  void type(const std::string& text);
  // A primary-button drag from the middle of an element by (dx, dy), in
  // `steps` moves.
  bool drag(const std::string& css, int dx, int dy, int steps = 5);

  // Loads the page again (its address with `query` after it) and waits
  // until it finished loading.
  void reload(const std::string& query = "");
  // Forgets everything the page keeps in local and session storage.
  void clear_storage();
  // The window's size: the viewport follows it (the window has no frame).
  void resize(int width, int height);
  // Waits for two animation frames: what the page draws for the last input
  // is then drawn.
  void frames();
  // A PNG of the window after two animation frames, kept in `path`.
  bool screenshot(const std::filesystem::path& path);

  // The clipboard as other programs see it.
  std::vector<std::string> clipboard_targets();
  std::string clipboard(const std::string& target = "UTF8_STRING");

  // Scripted dialogs: the n-th dialog the program showed (from 1), as its
  // "dialog_shown" record, once shown within `limit`; null otherwise.
  Json dialog_shown(int n, Clock::duration limit = seconds(30));
  // Answers the oldest waiting dialog: a path, or null for cancelled.
  void answer_dialog(const Json& answer);

  // The toolkit's own choosers: the visible window titled exactly `title`.
  std::string window_titled(const std::string& title);
  // Keys typed into `window` as a person would, the window focused first;
  // each step an xdotool command ("key", ...) or ("type", ...).
  void type_into(const std::string& window, const std::vector<std::vector<std::string>>& steps);
  // A key pressed into `window` until `done` holds (a chooser busy
  // completing a typed name lets one pass).
  bool press_until(const std::string& window, const std::string& key, const std::function<bool()>& done);

 private:
  void start();
  harness::Desktop desktop_;
  harness::TempFolder bin_;
  Target target_;
  harness::Environment env_;
  std::unique_ptr<harness::Process> wm_;
  std::filesystem::path orders_;
  std::unique_ptr<harness::WebDriver> driver_;
  std::unique_ptr<harness::Session> session_;
  std::string window_;
};

// The headless command driver on the program's home: every library of a
// page test is made through it.
class Commands {
 public:
  explicit Commands(const harness::Environment& env) : env_(env) {}
  // The calls in one driver run, in order: each answer {"ok": …} or {"err": …}.
  std::vector<Json> run(const std::vector<Json>& calls);
  // One call; a failure fails the test and answers null.
  Json call(const std::string& name, const Json& args = Json::object());

 private:
  harness::Environment env_;
};

// Removes the default library folder of the home and makes a new one, open
// and empty; answers its `LibraryInfo`.
Json fresh_library(Program& program);

// A fresh library holding works made from these fields (a work the driver
// refuses fails the case), the page loaded on it with its storage cleared
// and then the script `storage` run; answers the rows as made.
std::vector<Json> page_library(Program& page, const std::vector<Json>& fields, const std::string& storage = "");

// A work's "fields" for create_work: title, type, year and authors' family
// names.
Json work_fields(const std::string& title, const std::string& type = "article-journal",
                 const std::string& year = "", const std::vector<std::string>& families = {});

// The stand-in's answers, kept for the page's next load: each command's
// answer {"ok": value}, {"err": text} or {"hold": true}, or a list of them
// used in turn (the last one stays).
void standin_rules(Program& host, const Json& rules);
// The page loaded afresh on the stand-in host: its storage cleared, the
// script `storage` run, these rules kept, then reloaded with `query`.
void standin_page(Program& host, const Json& rules, const std::string& query = "",
                  const std::string& storage = "");
// Waits until the page's first reads of a library (its works and Trash) are
// answered and drawn; false when they were not within the wait.
bool standin_lists_read(Program& host);
// The calls the page made so far to one command, oldest first.
Json standin_calls(Program& host, const std::string& name);
// The `LibraryInfo` of the stand-in's default library, counting `works`.
Json standin_info(int works = 0);
// A library the stand-in answers with: its info, works, collections and Trash.
Json standin_library(const Json& info, const Json& works, const Json& collections = Json::array(),
                     const Json& trash = Json::array());
// A `Work` row with the keys the command answers with.
Json work_row(const std::string& id, const std::string& title, const Json& changes = Json::object());

// A fixture of one program per suite: `program()` is started on first use
// and kept until the suite ends; a failed case keeps a screenshot.
class SuiteProgram : public ::testing::Test {
 protected:
  static void TearDownTestSuite();
  void TearDown() override;
  static Program& start(Target target, const std::vector<std::pair<std::string, std::string>>& extra_env = {});
  static Program& start(Target target, const Options& options);
  static Program& program();
  static void stop();

 private:
  static std::unique_ptr<Program>& held();
};

}  // namespace scrivela::page
