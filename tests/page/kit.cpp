#include "kit.hpp"

#include <glib.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace scrivela::page {

namespace {

using harness::Answer;
using harness::Environment;

// WebDriver's fixed name for an element reference in JSON. It is read from the answer to a search
// and sent back as the origin of a pointer move.
constexpr const char* ELEMENT_KEY = "element-6066-11e4-a52e-4f735466cecf";

// Empty for status 200. Otherwise the driver's message, still in JSON quotes because it is dumped,
// or the whole body when there is no message.
std::string error_of(const Answer& answer) {
  Json value = answer.value();
  if (answer.status == 200) return {};
  if (value.is_object() && value.contains("message")) return value["message"].dump();
  return answer.body.dump();
}

// Wraps the steps as one mouse in the form the actions request wants; they run in the order given.
Json pointer_actions(const Json& steps) {
  return Json{{"actions", Json::array({Json{{"type", "pointer"},
                                            {"id", "mouse"},
                                            {"parameters", {{"pointerType", "mouse"}}},
                                            {"actions", steps}}})}};
}

}  // namespace

// Writes one code as UTF-8, in one, two or three bytes. WebDriver's Shift, U+E008, becomes EE 80
// 88. Each code must be a whole character, since surrogate halves are not joined.
std::string key_text(char16_t code) {
  std::string out;
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
  return out;
}

// The environment must be finished before start(), which hands it to the driver. The caller's
// variables are set after the defaults and can replace them; the dialog pipe is set after those.
Program::Program(Target target, const Options& options)
    : bin_("scrivela-page-bin"), target_(target), env_(desktop_.env()) {
  harness::become_subreaper();
  // xdg-open that only notes what it was asked to open.
  const auto opened = bin_.path() / "opened";
  const auto fake = bin_.path() / "xdg-open";
  // The stream is a temporary and closes at the end of the statement, so the script is complete
  // before anything can run it. Each call appends its first argument as one line, which opened()
  // reads.
  std::ofstream(fake) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened.string() << "'\n";
  std::filesystem::permissions(fake, std::filesystem::perms::owner_all);
  const char* path = std::getenv("PATH");
  // The folder goes in front of the old PATH, so the fake xdg-open is found before a real one.
  // SCRIVELA_UNOPKG names a file in it that is never made.
  env_.set("PATH", bin_.path().string() + ":" + (path ? path : "/usr/bin:/bin"))
      .set("SCRIVELA_UNOPKG", (bin_.path() / "no-unopkg").string())
      .set("USER", "tester")
      .set("SCRIVELA_AUTOMATION", "1");
  for (const auto& [name, value] : options.env) env_.set(name, value);
  if (options.scripted_dialogs) {
    orders_ = bin_.path() / "dialog-orders";
    // A named pipe, not a file: the answers go through it one at a time while the program runs.
    if (::mkfifo(orders_.c_str(), 0600) != 0) throw std::runtime_error("no pipe for the dialogs' answers");
    env_.set("SCRIVELA_TEST_DIALOGS", orders_.string());
  }
  if (options.window_manager) {
    wm_ = std::make_unique<harness::Process>(
        std::vector<std::string>{SCRIVELA_TEST_WM, "_NET_SUPPORTING_WM_CHECK", "_NET_WM_STATE", "_NET_ACTIVE_WINDOW"},
        desktop_.env(), desktop_.logs().path() / "wm");
    // The wait also ends when the window manager dies, so a failed start is noticed at once and
    // not after 30 seconds. The second check tells the two endings apart.
    if (!harness::wait_until([&] { return wm_->output().starts_with("ready\n") || !wm_->running(); }, seconds(30)) ||
        !wm_->running())
      throw std::runtime_error("the test window manager did not start: " + wm_->errors());
  }
  start();
}

// The session goes first because it was opened on the driver, then the driver, and the window
// manager last, when no program window needs it.
Program::~Program() {
  session_.reset();
  driver_.reset();
  wm_.reset();
}

void Program::start() {
  driver_ = std::make_unique<harness::WebDriver>(desktop_, env_);
  session_ = std::make_unique<harness::Session>(*driver_, desktop_,
                                                target_ == Target::program ? SCRIVELA_PROGRAM : SCRIVELA_PAGE_HOST);
  // On failure the program's own error output goes into the exception, since there is no page to
  // ask.
  if (!wait_for("document.readyState === 'complete'", seconds(60)))
    throw std::runtime_error("the page did not load: " + session_->program_errors());
  // The page opens (and makes) the default library as it starts: a test
  // that replaces it waits until that is over.
  if (target_ == Target::program &&
      !wait_for("document.getElementById('library-name').textContent !== 'No library open' || "
                "document.getElementById('status').textContent !== ''",
                seconds(60)))
    throw std::runtime_error("the page did not open its library: " + session_->program_errors());
  // WebDriver times scripts with the page's own timers, which the host's
  // clock only moves when told: a far limit keeps a test's advance from
  // ending the script that made it.
  if (target_ == Target::host)
    driver_->call("POST", "/session/" + session_->id() + "/timeouts", Json{{"script", 2000000000}});
}

std::string Program::opened() const { return test_support::read_bytes(bin_.path() / "opened"); }

// Returns what was added to the list since before was read. It waits for a final line break too,
// so that a line still being written is not cut: "a\n" followed by "a\nb\n" gives "b\n". If
// nothing is added in ten seconds the result is empty.
std::string Program::opened_after(const std::string& before) const {
  std::string now;
  harness::wait_until(
      [&] {
        now = opened();
        return now.size() > before.size() && now.ends_with('\n');
      },
      seconds(10));
  return now.size() > before.size() ? now.substr(before.size()) : std::string();
}

// The id is looked up once and kept. A failed search leaves it empty, so the next call searches
// again.
std::string Program::window() {
  if (window_.empty()) {
    auto windows = desktop_.windows_of(session_->program_pid(), seconds(30));
    if (!windows.empty()) window_ = windows.front();
  }
  return window_;
}

// A failing script is recorded as a test failure, but the test goes on with null; a caller that
// goes on to read fields has to reckon with that.
Json Program::run(const std::string& script, const Json& args) {
  Answer answer = session_->execute(script, args);
  if (answer.status != 200) {
    ADD_FAILURE() << "script failed: " << error_of(answer) << "\n" << script;
    return nullptr;
  }
  return answer.value();
}

// The script has to call its last argument, the callback WebDriver adds, or it runs until the
// script timeout.
Json Program::run_async(const std::string& script, const Json& args) {
  Answer answer = session_->execute_async(script, args);
  if (answer.status != 200) {
    ADD_FAILURE() << "script failed: " << error_of(answer) << "\n" << script;
    return nullptr;
  }
  return answer.value();
}

// An expression that throws counts as "not yet", so a test may name elements that do not exist so
// far. The price is that a misspelt expression shows up as a timeout. The result is returned and
// not recorded, so callers must check it.
bool Program::wait_for(const std::string& expression, Clock::duration limit) {
  const std::string script = "try { return !!(" + expression + "); } catch (e) { return false; }";
  return harness::wait_until([&] { return session_->execute(script).value() == true; }, limit);
}

// The brackets let an object literal or an expression that begins on a new line come back whole.
// Undefined arrives as null.
Json Program::value(const std::string& expression) { return run("return (" + expression + ");"); }

// Empty both for a missing element and for one without text; where that matters, check for the
// element itself.
std::string Program::text(const std::string& css) {
  Json value = run("const e = document.querySelector(arguments[0]); return e ? e.textContent : '';", {css});
  return value.is_string() ? value.get<std::string>() : std::string();
}

Json Program::attribute(const std::string& css, const std::string& name) {
  return run("const e = document.querySelector(arguments[0]); return e ? e.getAttribute(arguments[1]) : null;",
             {css, name});
}

// Asks whether the element has a box, so display: none counts as hidden, on a parent too. An
// element with visibility: hidden, or one scrolled out of view, still counts as shown.
bool Program::shown(const std::string& css) {
  return run("const e = document.querySelector(arguments[0]); return !!e && e.getClientRects().length > 0;", {css}) ==
         true;
}

namespace {

// Returns an empty id when the search fails and records nothing; each caller decides how to report
// it.
std::string element_id(harness::WebDriver& driver, const std::string& session, const std::string& css) {
  Answer found = driver.call("POST", "/session/" + session + "/element", Json{{"using", "css selector"}, {"value", css}});
  Json value = found.value();
  if (found.status != 200 || !value.is_object() || !value.contains(ELEMENT_KEY)) return {};
  return value[ELEMENT_KEY].get<std::string>();
}

}  // namespace

bool Program::click(const std::string& css) {
  const std::string id = element_id(*driver_, session_->id(), css);
  if (id.empty()) {
    ADD_FAILURE() << "no element " << css;
    return false;
  }
  Answer clicked = driver_->call("POST", "/session/" + session_->id() + "/element/" + id + "/click", Json::object());
  if (clicked.status != 200) ADD_FAILURE() << "click on " << css << ": " << clicked.status << " " << clicked.body.dump();
  return clicked.status == 200;
}

// The move with offset 0, 0 from the element goes to its centre, and two presses follow without a
// pause. Unlike click(), it records no failure, so the result has to be asserted.
bool Program::double_click(const std::string& css) {
  const std::string id = element_id(*driver_, session_->id(), css);
  if (id.empty()) return false;
  Json origin{{ELEMENT_KEY, id}};
  Json steps = Json::array({Json{{"type", "pointerMove"}, {"x", 0}, {"y", 0}, {"origin", origin}},
                            Json{{"type", "pointerDown"}, {"button", 0}}, Json{{"type", "pointerUp"}, {"button", 0}},
                            Json{{"type", "pointerDown"}, {"button", 0}}, Json{{"type", "pointerUp"}, {"button", 0}}});
  Answer done = driver_->call("POST", "/session/" + session_->id() + "/actions", pointer_actions(steps));
  // Lets go of keys and buttons the driver still holds. It runs after a failure too, or the next
  // gesture could start with the button down.
  driver_->call("DELETE", "/session/" + session_->id() + "/actions");
  return done.status == 200;
}

void Program::context_click(int x, int y) {
  // Through the X server: WebDriver's own right-click leaves the engine
  // thinking the button is still down, so that a later left release is lost.
  const std::string target = window();
  // The position is relative to the window. The overload for a selector passes viewport positions,
  // which fits because resize() checks that the viewport has exactly the window's size.
  desktop_.tool({"xdotool", "mousemove", "--window", target, std::to_string(x), std::to_string(y), "click", "3"});
}

// True means that the click was sent, not that the page has handled it, so callers wait for the
// menu or the event afterwards.
bool Program::context_click(const std::string& css) {
  Json middle = run(
      "const e = document.querySelector(arguments[0]); if (!e) return null;"
      "const r = e.getBoundingClientRect(); return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];",
      {css});
  if (!middle.is_array()) {
    ADD_FAILURE() << "no element " << css;
    return false;
  }
  context_click(middle[0].get<int>(), middle[1].get<int>());
  return true;
}

// Keys go down in the given order and come up in reverse, so Shift and F10 give Shift down, F10
// down, F10 up, Shift up, and the modifier is held throughout.
void Program::press(const std::vector<char16_t>& chord) {
  Json steps = Json::array();
  for (char16_t code : chord) steps.push_back(Json{{"type", "keyDown"}, {"value", key_text(code)}});
  for (auto it = chord.rbegin(); it != chord.rend(); ++it)
    steps.push_back(Json{{"type", "keyUp"}, {"value", key_text(*it)}});
  Json body{{"actions", Json::array({Json{{"type", "key"}, {"id", "keyboard"}, {"actions", steps}}})}};
  Answer done = driver_->call("POST", "/session/" + session_->id() + "/actions", body);
  if (done.status != 200) ADD_FAILURE() << "keys: " << error_of(done);
  driver_->call("DELETE", "/session/" + session_->id() + "/actions");
}

// Each byte becomes a key of its own, so the text must be ASCII; a longer UTF-8 character would be
// torn apart. Capitals are sent as they are, without Shift.
void Program::type(const std::string& text) {
  Json steps = Json::array();
  for (unsigned char c : text) {
    const std::string one(1, static_cast<char>(c));
    steps.push_back(Json{{"type", "keyDown"}, {"value", one}});
    steps.push_back(Json{{"type", "keyUp"}, {"value", one}});
  }
  Json body{{"actions", Json::array({Json{{"type", "key"}, {"id", "keyboard"}, {"actions", steps}}})}};
  Answer done = driver_->call("POST", "/session/" + session_->id() + "/actions", body);
  if (done.status != 200) ADD_FAILURE() << "typing: " << error_of(done);
  driver_->call("DELETE", "/session/" + session_->id() + "/actions");
}

// Presses at the element's centre, moves in steps and releases. Taking differences of rounded
// shares keeps the sum exact: 100 in 3 steps gives 33, 33 and 34. With no steps it is a plain
// click.
bool Program::drag(const std::string& css, int dx, int dy, int steps) {
  const std::string id = element_id(*driver_, session_->id(), css);
  if (id.empty()) {
    ADD_FAILURE() << "no element " << css;
    return false;
  }
  Json origin{{ELEMENT_KEY, id}};
  Json moves = Json::array({Json{{"type", "pointerMove"}, {"x", 0}, {"y", 0}, {"origin", origin}},
                            Json{{"type", "pointerDown"}, {"button", 0}}});
  // Relative moves, each the rest of the way to its share of the distance.
  for (int i = 1; i <= steps; ++i)
    moves.push_back(Json{{"type", "pointerMove"},
                         {"x", dx * i / steps - dx * (i - 1) / steps},
                         {"y", dy * i / steps - dy * (i - 1) / steps},
                         {"origin", "pointer"}});
  moves.push_back(Json{{"type", "pointerUp"}, {"button", 0}});
  Answer done = driver_->call("POST", "/session/" + session_->id() + "/actions", pointer_actions(moves));
  if (done.status != 200) ADD_FAILURE() << "drag: " << error_of(done);
  driver_->call("DELETE", "/session/" + session_->id() + "/actions");
  return done.status == 200;
}

// Loads the page's address afresh. The query is appended as it stands, so it must bring its own
// question mark. Only the document is waited for; callers wait for the library or the lists
// themselves.
void Program::reload(const std::string& query) {
  driver_->call("POST", "/session/" + session_->id() + "/url", Json{{"url", "scrivela://app/index.html" + query}});
  wait_for("document.readyState === 'complete'", seconds(60));
}

void Program::clear_storage() { run("localStorage.clear(); sessionStorage.clear(); return true;"); }

// The tool returns before the page knows its new size, so both inner measures are awaited. A
// mismatch is recorded, but the test goes on.
void Program::resize(int width, int height) {
  const std::string target = window();
  desktop_.tool({"xdotool", "windowsize", target, std::to_string(width), std::to_string(height)});
  if (!wait_for("window.innerWidth === " + std::to_string(width) + " && window.innerHeight === " +
                    std::to_string(height),
                seconds(10)))
    ADD_FAILURE() << "the viewport did not take " << width << "x" << height << ": "
                  << value("[window.innerWidth, window.innerHeight]");
  // The page's resize handlers run in the next rendering update.
  frames();
}

// The first callback runs before a frame is drawn and the second in the frame after, so one
// complete update lies between the call and its return.
void Program::frames() {
  run_async(
      "const done = arguments[arguments.length - 1];"
      "requestAnimationFrame(() => requestAnimationFrame(() => done(true)));");
}

// Waits for a drawn frame, then writes the decoded picture and makes the folder if needed. False
// means the driver gave no picture. The decoded bytes belong to GLib and are released with g_free.
bool Program::screenshot(const std::filesystem::path& path) {
  frames();
  Answer shot = driver_->call("GET", "/session/" + session_->id() + "/screenshot");
  if (shot.status != 200 || !shot.value().is_string()) return false;
  gsize length = 0;
  guchar* bytes = g_base64_decode(shot.value().get<std::string>().c_str(), &length);
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(length));
  g_free(bytes);
  return true;
}

// One entry for each format offered; the list is empty when the tool fails.
std::vector<std::string> Program::clipboard_targets() {
  std::vector<std::string> targets;
  auto out = desktop_.tool({"xclip", "-selection", "clipboard", "-o", "-t", "TARGETS"}, seconds(10));
  std::istringstream lines(out.value_or(""));
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) targets.push_back(line);
  return targets;
}

// A failed read and an empty clipboard both give an empty text, so a test that expects text should
// poll.
std::string Program::clipboard(const std::string& target) {
  return desktop_.tool({"xclip", "-selection", "clipboard", "-o", "-t", target}, seconds(10)).value_or("");
}

// Finds the nth announcement, counted from 1 over the program's whole output since its start and
// not since the last call. Each try reads the output again from the top. Lines that are not JSON
// are parsed without exceptions and passed over; null means the time ran out.
Json Program::dialog_shown(int n, Clock::duration limit) {
  Json found;
  harness::wait_until(
      [&] {
        std::istringstream lines(session_->program_output());
        int seen = 0;
        for (std::string line; std::getline(lines, line);) {
          Json record = Json::parse(line, nullptr, false);
          if (record.is_object() && record.contains("dialog_shown") && ++seen == n) {
            found = record["dialog_shown"];
            return true;
          }
        }
        return false;
      },
      limit);
  return found;
}

void Program::answer_dialog(const Json& answer) {
  // Needs a Program made with scripted_dialogs, as orders_ is set only then. Opening the pipe for
  // writing blocks until the program has it open for reading.
  std::ofstream(orders_) << Json{{"dialog", {{"answer", answer}}}}.dump() << "\n";
}

std::string Program::window_titled(const std::string& title) {
  std::string found;
  harness::wait_until(
      [&] {
        // The title is used as a regular expression, anchored at both ends so that a longer title
        // does not match; special characters in it need escaping.
        found = desktop_.tool({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"}).value_or("");
        return !found.empty();
      },
      seconds(30));
  // Several windows may match; the first line is taken. After a timeout the result is empty.
  return found.substr(0, found.find('\n'));
}

void Program::type_into(const std::string& target, const std::vector<std::vector<std::string>>& steps) {
  desktop_.tool({"xdotool", "windowactivate", "--sync", target});
  // The keys go to whichever window has the focus, so typing waits until the target has it.
  harness::wait_until([&] { return desktop_.tool({"xdotool", "getwindowfocus"}).value_or("") == target + "\n"; },
                      seconds(10));
  for (const auto& step : steps) {
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), step.begin(), step.end());
    if (!desktop_.tool(argv)) ADD_FAILURE() << "xdotool " << step[0];
  }
}

// Presses a key again when an earlier press had no effect, up to five times. The condition is
// checked before each press, so that no extra key reaches a window that is already done.
bool Program::press_until(const std::string& target, const std::string& key, const std::function<bool()>& done) {
  for (int presses = 0; presses < 5; ++presses) {
    if (done()) return true;
    auto shown = desktop_.tool({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(session_->program_pid())});
    // With the target gone, another press could reach the wrong window, so it just waits for the
    // result. The line break keeps id 12 from matching the start of 123.
    if (!shown || shown->find(target + "\n") == std::string::npos) return harness::wait_until(done, seconds(30));
    type_into(target, {{"key", "--clearmodifiers", key}});
    if (harness::wait_until(done, seconds(5))) return true;
  }
  return done();
}

// Sends the calls to one process, one JSON line each, so a later call works on what an earlier one
// opened. The answers come back in the same order.
std::vector<Json> Commands::run(const std::vector<Json>& calls) {
  harness::TempFolder dir("scrivela-commands");
  {
    // The block closes the file, and so writes it out, before the command reads it.
    std::ofstream input(dir.path() / "input");
    for (const Json& call : calls) input << call.dump() << "\n";
  }
  auto out = harness::run_tool(
      {"sh", "-c", std::string("exec '") + SCRIVELA_COMMANDS + "' < '" + (dir.path() / "input").string() + "'"}, env_,
      seconds(120));
  std::vector<Json> answers;
  if (!out) {
    ADD_FAILURE() << "the command driver failed";
    return answers;
  }
  std::istringstream lines(*out);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) continue;
    Json answer = Json::parse(line, nullptr, false);
    // A dialog a command shows is announced on a line of its own, not an answer.
    if (answer.is_object() && answer.contains("dialog_shown")) continue;
    answers.push_back(std::move(answer));
  }
  // A wrong count is recorded, but the answers are still returned, so callers check the size
  // before they use an index.
  if (answers.size() != calls.size()) ADD_FAILURE() << "the command driver answered " << answers.size() << " of " << calls.size();
  return answers;
}

// Each run is a new process with no library open, so opening it is put in front, and the caller's
// answer is the second.
Json Commands::call(const std::string& name, const Json& args) {
  std::vector<Json> answers = run({Json{{"cmd", "open_default_library"}}, Json{{"cmd", name}, {"args", args}}});
  if (answers.size() != 2) return nullptr;
  if (!answers[1].contains("ok")) {
    ADD_FAILURE() << name << ": " << answers[1].dump();
    return nullptr;
  }
  return answers[1]["ok"];
}

// Deletes the data folder and has a separate process make the library anew. A page that is already
// running knows nothing of this until it is reloaded.
Json fresh_library(Program& program) {
  const std::filesystem::path data = program.desktop().home().path() / "data";
  std::error_code ignored;
  std::filesystem::remove_all(data, ignored);
  std::filesystem::create_directories(data);
  std::vector<Json> answers = Commands(program.env()).run({Json{{"cmd", "open_default_library"}}});
  if (answers.empty() || !answers[0].contains("ok")) {
    ADD_FAILURE() << "no fresh library";
    return nullptr;
  }
  return answers[0]["ok"];
}

// The order matters: first the library on disk, then cleared storage, then the caller's storage
// script, and last the reload that makes the page read them. The rows are in the order of fields.
std::vector<Json> page_library(Program& page, const std::vector<Json>& fields, const std::string& storage) {
  fresh_library(page);
  std::vector<Json> calls{Json{{"cmd", "open_default_library"}}};
  for (const Json& f : fields) calls.push_back(Json{{"cmd", "create_work"}, {"args", {{"fields", f}}}});
  std::vector<Json> answers = Commands(page.env()).run(calls);
  std::vector<Json> rows;
  // Answer 0 belongs to the opening of the library, so answer i is the work made from fields[i -
  // 1].
  for (std::size_t i = 1; i < answers.size(); ++i) {
    EXPECT_TRUE(answers[i].contains("ok")) << answers[i];
    rows.push_back(answers[i]["ok"]);
  }
  page.clear_storage();
  if (!storage.empty()) page.run(storage + "; return true;");
  page.reload();
  // The count shown in the page proves that it has read the new library and not only loaded its
  // document.
  EXPECT_TRUE(page.wait_for("document.getElementById('all-count').textContent === '" + std::to_string(fields.size()) +
                            "'"))
      << page.value("document.getElementById('status').textContent");
  return rows;
}

// A year "2020" becomes {"date-parts": [[2020]]}; an empty year or an empty list of families
// leaves the field out. The year must begin with a number, or std::stoi throws.
Json work_fields(const std::string& title, const std::string& type, const std::string& year,
                 const std::vector<std::string>& families) {
  Json fields{{"title", title}, {"type", type}};
  if (!year.empty()) fields["issued"] = Json{{"date-parts", Json::array({Json::array({std::stoi(year)})})}};
  if (!families.empty()) {
    Json authors = Json::array();
    for (const std::string& family : families) authors.push_back(Json{{"family", family}, {"given", "A."}});
    fields["author"] = authors;
  }
  return fields;
}

// The rules are kept as text in sessionStorage because that outlives a reload, while anything set
// on window would be lost.
void standin_rules(Program& host, const Json& rules) {
  host.run("sessionStorage.setItem('standin.rules', arguments[0]); return true;", {rules.dump()});
}

// Clearing comes first, since it would wipe the rules as well; the reload comes last, so that the
// page starts with them in place.
void standin_page(Program& host, const Json& rules, const std::string& query, const std::string& storage) {
  host.clear_storage();
  if (!storage.empty()) host.run(storage + "; return true;");
  standin_rules(host, rules);
  host.reload(query);
}

bool standin_lists_read(Program& host) {
  // With no list_works call yet, reading its state throws, which wait_for takes as "not yet". The
  // frames that follow give the page time to draw the lists.
  if (!host.wait_for("__standin.calls('list_trash').length === 1 && "
                     "__standin.calls('list_works')[0].state === 'answered'"))
    return false;
  host.frames();
  return true;
}

Json standin_calls(Program& host, const std::string& name) {
  return host.run("return __standin.calls(arguments[0]);", {name});
}

Json standin_info(int works) {
  return Json{{"id", "L1"}, {"name", "Default.scvl"}, {"works", works}, {"collections", 0}};
}

// Rules for a page that starts without errors: each command it names gets an "ok" answer, and the
// list of duplicates is always empty.
Json standin_library(const Json& info, const Json& works, const Json& collections, const Json& trash) {
  return Json{{"open_default_library", {{"ok", info}}},
              {"list_works", {{"ok", works}}},
              {"list_collections", {{"ok", collections}}},
              {"list_trash", {{"ok", trash}}},
              {"list_duplicates", {{"ok", Json::array()}}}};
}

Json work_row(const std::string& id, const std::string& title, const Json& changes) {
  Json row{{"id", id},          {"title", title},   {"author", ""},       {"year", ""},      {"inline", ""},
           {"kind", "article-journal"}, {"read", false}, {"favourite", false}, {"rating", nullptr},
           {"has_note", false}, {"read_at", ""},    {"has_pdf", false},   {"attachments", 0}, {"added", ""},
           {"collections", Json::array()}};
  // The changes are laid over the defaults, so a test names only what it cares about; {"read":
  // true} alters that one field. Names not in the defaults are added.
  for (const auto& [name, value] : changes.items()) row[name] = value;
  return row;
}

// A static inside the function, so there is one program at a time for all suites in the process.
std::unique_ptr<Program>& SuiteProgram::held() {
  static std::unique_ptr<Program> program;
  return program;
}

Program& SuiteProgram::start(Target target, const std::vector<std::pair<std::string, std::string>>& extra_env) {
  return start(target, Options{extra_env});
}

Program& SuiteProgram::start(Target target, const Options& options) {
  // Ends the old program before the new one is built; a plain assignment would have both running
  // for a while. If the constructor throws, nothing is held and program() throws too.
  held().reset();
  held() = std::make_unique<Program>(target, options);
  return *held();
}

Program& SuiteProgram::program() {
  if (!held()) throw std::runtime_error("no program started for this suite");
  return *held();
}

void SuiteProgram::stop() { held().reset(); }

void SuiteProgram::TearDownTestSuite() { stop(); }

// Takes the picture while the failed test's page is still up, before the next SetUp changes it.
// Without a failure or a program there is nothing to do. The file is named after suite and test,
// so a later run writes over it.
void SuiteProgram::TearDown() {
  if (!HasFailure() || !held()) return;
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::filesystem::path path = std::filesystem::current_path() / "page-screenshots" /
                                     (std::string(info->test_suite_name()) + "." + info->name() + ".png");
  if (held()->screenshot(path)) std::cerr << "screenshot: " << path.string() << "\n";
}

}  // namespace scrivela::page
