// The page's bridge to the program, driven in the real page: commands and
// their answers, the window's operations under a window manager, the window's
// events, and the refusal of every other page.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "harness.hpp"
#include "synthetic_library.hpp"
#include "vexo_cite/library.hpp"
#include "webdriver.hpp"

namespace scrivela::harness {
namespace {

// For comparisons where the keys' order does not matter.
nlohmann::json plain(const Json& value) { return nlohmann::json::parse(value.dump()); }

// Settles one call: {"ok": value} or {"err": reason, "isError": bool}.
constexpr const char* INVOKE = R"(
const [name, args, done] = arguments;
// As JSON text: WebDriver's own answer does not keep the keys' order.
ScrivelaShell.invoke(name, args).then(
  value => done(JSON.stringify({ok: value})),
  reason => done(JSON.stringify(
      {err: reason instanceof Error ? reason.message : reason, isError: reason instanceof Error})));
)";

class Bridge : public ::testing::Test {
 protected:
  void start(const std::vector<std::pair<std::string, std::string>>& extra = {}) {
    become_subreaper();
    wm_ = std::make_unique<Process>(
        std::vector<std::string>{SCRIVELA_TEST_WM, "_NET_SUPPORTING_WM_CHECK", "_NET_WM_STATE",
                                 "_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ",
                                 "_NET_WM_STATE_HIDDEN", "_NET_ACTIVE_WINDOW",
                                 "_NET_WM_MOVERESIZE"},
        desktop_.env(), desktop_.logs().path() / "wm");
    ASSERT_TRUE(wait_until([&] { return wm_->output().starts_with("ready\n") || !wm_->running(); }, seconds(30)))
        << wm_->errors();
    ASSERT_TRUE(wm_->running()) << wm_->errors();
    Environment env = desktop_.env();
    env.set("SCRIVELA_AUTOMATION", "1");
    for (const auto& [name, value] : extra) env.set(name, value);
    driver_ = std::make_unique<WebDriver>(desktop_, env);
    session_ = std::make_unique<Session>(*driver_, desktop_, SCRIVELA_PROGRAM);
    ASSERT_TRUE(wait_until(
        [&] { return session_->execute("return document.readyState").value() == "complete"; }, seconds(60)));
    auto windows = desktop_.windows_of(session_->program_pid(), seconds(60));
    ASSERT_EQ(windows.size(), 1u);
    window_ = windows[0];
  }

  Json invoke(const std::string& name, const Json& args = Json::object()) {
    Json settled = session_->execute_async(INVOKE, Json::array({name, args})).value();
    return settled.is_string() ? Json::parse(settled.get<std::string>()) : settled;
  }

  // What the headless driver answers for the same call, as a bridge result.
  Json from_driver(const std::string& name) {
    auto line = run_tool({"sh", "-c", "echo '{\"cmd\":\"" + name + "\"}' | " SCRIVELA_COMMANDS}, desktop_.env());
    if (!line) return nullptr;
    Json answer = Json::parse(*line);
    if (answer.contains("ok")) return Json{{"ok", answer["ok"]}};
    return Json{{"err", answer["err"]}, {"isError", false}};
  }

  // The program started on a default library of `works` synthetic works,
  // opened and listed by the page.
  void open_synthetic_library(std::size_t works) {
    const auto data = desktop_.home().path() / "data";
    ::setenv("SCRIVELA_DATA", data.c_str(), 1);
    ::setenv("SCRIVELA_STORE", (desktop_.home().path() / "store").c_str(), 1);
    auto folder = vexo_cite::Library::default_path();
    ASSERT_TRUE(folder);
    auto library = vexo_cite::Library::create(*folder);
    ASSERT_TRUE(library) << library.error().text;
    synthetic::Shape shape;
    shape.works = works;
    ASSERT_EQ(synthetic::write_library(library->path, shape).works, shape.works);
    start();
    ASSERT_TRUE(invoke("open_default_library").contains("ok"));
    ASSERT_TRUE(wait_until([&] {
      return session_->execute("return Number(document.getElementById('all-count').textContent) > 0").value() == true;
    }, seconds(60)));
  }

  std::string window_name() { return desktop_.tool({"xdotool", "getwindowname", window_}).value_or(""); }

  Desktop desktop_;
  std::unique_ptr<Process> wm_;
  std::unique_ptr<WebDriver> driver_;
  std::unique_ptr<Session> session_;
  std::string window_;
};

TEST_F(Bridge, CommandsAnswerAsTheDriverDoes) {
  // The page opens the default library as it starts; here there is none to
  // open, so that the library commands meet no open library.
  const auto not_a_folder = desktop_.home().path() / "not-a-folder";
  std::ofstream(not_a_folder) << "a file";
  start({{"SCRIVELA_DATA", not_a_folder.string()}});
  // Records keep their keys' order; failures reject with their bare text.
  // Text past ASCII, up to characters outside the basic plane, comes back
  // as the driver writes it.
  for (const char* name : {"about_info", "nope", "list_works", "n\u00f6pe \u2014 \u6587 \U0001F600"})
    EXPECT_EQ(invoke(name).dump(), from_driver(name).dump()) << name;
  EXPECT_EQ(invoke("\u00e9\U0001F600"), Json({{"err", "command \u00e9\U0001F600 not found"}, {"isError", false}}));
  EXPECT_EQ(invoke("nope").dump(), R"({"err":"command nope not found","isError":false})");
  EXPECT_EQ(invoke("list_works").dump(), R"({"err":"No library is open","isError":false})");
  // The caption's look, read on the window's thread with the toolkit running.
  const Json look = invoke("titlebar_appearance")["ok"];
  std::vector<std::string> keys;
  for (const auto& [key, value] : look.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"platform", "style", "layout", "icons", "cornerRadius"}));
  EXPECT_EQ(look["cornerRadius"], 8);
  Json refused = invoke("set_read", {{"id", 5}, {"read", true}});
  ASSERT_TRUE(refused["err"].is_string()) << refused;
  EXPECT_TRUE(refused["err"].get<std::string>().starts_with("invalid args `id` for command `set_read`")) << refused;
  EXPECT_EQ(invoke("titlebar_set_max_button", {{"x", 1}, {"y", 2}, {"width", 30}, {"height", 20}}),
            Json({{"ok", nullptr}}));

  // Many calls of both kinds at once: each settles exactly once.
  Answer all = session_->execute_async(R"(
    const done = arguments[arguments.length - 1];
    const names = [];
    for (let i = 0; i < 40; i++) names.push(i % 2 ? 'titlebar_default' : 'begin_sign_in');
    let settled = 0;
    Promise.allSettled(names.map(n => ScrivelaShell.invoke(n, {}).finally(() => settled++)))
      .then(results => done({calls: results.length, settled}));
  )");
  EXPECT_EQ(plain(all.value()), plain(Json({{"calls", 40}, {"settled", 40}})));
}

TEST_F(Bridge, WindowOperationsReachTheWindowManager) {
  start();
  // The page names the window after the library it opens as it starts; its
  // own title comes first, or it would replace the one set here.
  ASSERT_TRUE(wait_until([&] { return window_name().starts_with("Rovo \u2014 "); }, seconds(60))) << window_name();
  EXPECT_EQ(invoke("plugin:window|set_title", {{"title", "T"}}), Json({{"ok", nullptr}}));
  EXPECT_TRUE(wait_until([&] { return window_name() == "T\n"; }, seconds(10)));

  for (bool expected : {true, false}) {
    EXPECT_EQ(invoke("plugin:window|toggle_maximize"), Json({{"ok", nullptr}}));
    EXPECT_TRUE(wait_until([&] { return invoke("plugin:window|is_maximized")["ok"] == expected; }, seconds(10)))
        << expected;
  }

  // A press in the view, held while the page asks for the drag.
  ASSERT_TRUE(desktop_.tool({"xdotool", "mousemove", "--window", window_, "200", "150", "mousedown", "1"}));
  EXPECT_EQ(invoke("plugin:window|start_dragging"), Json({{"ok", nullptr}}));
  EXPECT_TRUE(wait_until([&] { return wm_->output().find("direction=8 ") != std::string::npos; }, seconds(10)))
      << wm_->output();
  desktop_.tool({"xdotool", "mouseup", "1"});

  // Names outside the list are refused and do nothing.
  for (const char* name : {"plugin:window|set_size", "plugin:process|exit", "plugin:updater|check"}) {
    Json refused = invoke(name, {{"width", 10}, {"height", 10}});
    EXPECT_EQ(plain(refused), plain(Json({{"err", std::string(name) + " is not allowed for the window \"main\""},
                                         {"isError", false}})));
  }
  EXPECT_TRUE(driver_->call("GET", "/session/" + session_->id() + "/title").status == 200);
  auto geometry = desktop_.tool({"xdotool", "getwindowgeometry", window_});
  EXPECT_NE(geometry.value_or("").find("Geometry: 1280x820"), std::string::npos) << geometry.value_or("");

  EXPECT_EQ(invoke("plugin:window|minimize"), Json({{"ok", nullptr}}));
  EXPECT_TRUE(wait_until(
      [&] {
        return desktop_.tool({"xprop", "-id", window_, "WM_STATE"}).value_or("").find("Iconic") != std::string::npos;
      },
      seconds(10)));
}

TEST_F(Bridge, ResizeAndFocusEventsReachListeners) {
  start();
  Answer listening = session_->execute_async(R"(
    const done = arguments[arguments.length - 1];
    window.seen = {dropped: [], kept: [], focus: []};
    Promise.all([
      ScrivelaShell.listen('resize', e => window.seen.dropped.push(e.payload)),
      ScrivelaShell.listen('resize', e => window.seen.kept.push(e.payload)),
      ScrivelaShell.listen('focus', e => window.seen.focus.push(e.payload)),
    ]).then(ids => { window.dropId = ids[0]; done(ids.length); }, e => done(String(e)));
  )");
  ASSERT_EQ(listening.value(), 3) << listening.body.dump();
  auto seen = [&](const char* list) { return session_->execute("return window.seen." + std::string(list)).value(); };

  ASSERT_TRUE(desktop_.tool({"xdotool", "windowsize", window_, "900", "700"}));
  ASSERT_TRUE(wait_until([&] { return seen("dropped").size() == 1 && seen("kept").size() == 1; }, seconds(10)));
  EXPECT_EQ(plain(seen("kept")[0]), plain(Json({{"width", 900}, {"height", 700}})));

  session_->execute("ScrivelaShell.unlisten(window.dropId); return true;");
  ASSERT_TRUE(desktop_.tool({"xdotool", "windowsize", window_, "1000", "600"}));
  ASSERT_TRUE(wait_until([&] { return seen("kept").size() == 2; }, seconds(10)));
  EXPECT_EQ(seen("dropped").size(), 1u);

  // Focus moves to another client's window and back.
  Process other({"xev", "-name", "other"}, desktop_.env(), desktop_.logs().path() / "xev");
  std::string other_window;
  ASSERT_TRUE(wait_until(
      [&] {
        other_window = desktop_.tool({"xdotool", "search", "--name", "^other$"}).value_or("");
        return !other_window.empty();
      },
      seconds(30)));
  other_window = other_window.substr(0, other_window.find('\n'));
  auto last_focus = [&] {
    Json focus = seen("focus");
    return focus.empty() ? Json() : focus.back();
  };
  for (const auto& [target, focused] : {std::pair{window_, true}, {other_window, false}, {window_, true}}) {
    ASSERT_TRUE(desktop_.tool({"xdotool", "windowactivate", target}));
    EXPECT_TRUE(wait_until([&] { return last_focus() == focused; }, seconds(10)))
        << seen("focus") << " " << desktop_.tool({"xdotool", "getwindowfocus"}).value_or("?") << " " << target;
  }
}

TEST_F(Bridge, OnlyTheProgramsOwnPageIsAnswered) {
  start({{"SCRIVELA_TEST_FOREIGN_BASE", "https://example.org/"}});
  EXPECT_EQ(session_->execute("return location.href").value(), "https://example.org/");
  const std::string refused = R"({"err":"Only Scrivela's own page may call the program","isError":false})";
  EXPECT_EQ(invoke("about_info").dump(), refused);
  EXPECT_EQ(invoke("open_default_library").dump(), refused);
  EXPECT_EQ(invoke("plugin:window|set_title", {{"title", "Taken"}}).dump(), refused);
  EXPECT_EQ(window_name(), "Rovo\n");
  // Nothing ran: no library was made.
  EXPECT_TRUE(std::filesystem::is_empty(desktop_.home().path() / "data"));
}

TEST_F(Bridge, AFrameInsideThePageReachesNoCommand) {
  start();
  const std::string frame = R"(
    const done = arguments[0];
    const frame = document.createElement('iframe');
    frame.setAttribute('sandbox', 'allow-scripts');
    frame.srcdoc = '<!DOCTYPE html><p>inside</p>';
    frame.onload = () => done(true);
    document.body.appendChild(frame);
  )";
  ASSERT_EQ(session_->execute_async(frame).value(), true);
  const std::string frame_path = "/session/" + session_->id() + "/frame";
  ASSERT_EQ(driver_->call("POST", frame_path, Json{{"id", 0}}).status, 200);
  // The frame finds the message handler, but not the shell's script.
  const std::string post = R"(
    const [message, done] = arguments;
    window.webkit.messageHandlers.scrivela.postMessage(message).then(done, e => done('rejected: ' + e));
  )";
  EXPECT_EQ(session_->execute("return typeof window.ScrivelaShell").value(), "undefined");
  const std::string title = window_name();
  const std::string refused = R"({"err":"Only Scrivela's own page may call the program"})";
  for (const std::string message :
       {R"({"name":"about_info","args":{}})", R"({"name":"set_favourite","args":{"id":"X","favourite":true}})",
        R"({"name":"about_info","args":{},"key":""})", R"({"name":"about_info","args":{},"key":null})",
        R"({"name":"plugin:window|set_title","args":{"title":"Taken"}})", R"("about_info")"}) {
    EXPECT_EQ(session_->execute_async(post, Json::array({message})).value(), refused) << message;
  }
  EXPECT_EQ(window_name(), title);

  // The page itself is answered as before.
  ASSERT_EQ(driver_->call("POST", frame_path, Json{{"id", nullptr}}).status, 200);
  EXPECT_TRUE(invoke("about_info").contains("ok"));
}

TEST_F(Bridge, ArgumentsNestedPastTheLibrarysLimitAreRefused) {
  start();
  const std::string too_deep =
      R"({"err":"the arguments are nested deeper than 512 levels, which no command takes","isError":false})";
  const std::string nested = R"(
    const [levels, done] = arguments;
    let value = [];
    for (let i = 1; i < levels; ++i) value = [value];
    ScrivelaShell.invoke('titlebar_default', {x: value}).then(
        v => done(JSON.stringify({ok: v})), e => done(JSON.stringify({err: e, isError: e instanceof Error})));
  )";
  EXPECT_EQ(session_->execute_async(nested, Json::array({511})).value(), R"({"ok":true})");
  EXPECT_EQ(session_->execute_async(nested, Json::array({600})).value(), too_deep);
  // Deeper than the page's own JSON writer goes: the text posted as it is.
  const std::string posted = R"(
    const done = arguments[0];
    const text = '{"name":"titlebar_default","args":{"x":' + '['.repeat(1000000) + ']'.repeat(1000000) + '}}';
    window.webkit.messageHandlers.scrivela.postMessage(text).then(done, e => done('rejected: ' + e));
  )";
  EXPECT_EQ(session_->execute_async(posted).value(),
            R"({"err":"the arguments are nested deeper than 512 levels, which no command takes"})");
  EXPECT_EQ(invoke("titlebar_default").dump(), R"({"ok":true})");
}

TEST_F(Bridge, ThePageStaysAndOpensNoWindows) {
  start();
  session_->execute("window.stillHere = true; return true;");
  const std::string stay = R"(
    const [address, done] = arguments;
    location.href = address;
    ScrivelaShell.invoke('titlebar_default', {}).then(() => done(true));
  )";
  // WebKit keeps a page from sending its top frame to data: by itself; the
  // program refuses https: and says so.
  EXPECT_EQ(session_->execute_async(stay, Json::array({"data:text/html,<p>elsewhere</p>"})).value(), true);
  EXPECT_EQ(session_->execute_async(stay, Json::array({"https://example.org/?leak"})).value(), true);
  EXPECT_TRUE(wait_until(
      [&] { return session_->program_errors().find("may not leave for a https: address") != std::string::npos; },
      seconds(10)))
      << session_->program_errors();
  EXPECT_EQ(session_->program_errors().find("leak"), std::string::npos);
  EXPECT_EQ(session_->execute("return [location.href, window.stillHere]").value(),
            Json::array({"scrivela://app/index.html", true}));

  EXPECT_EQ(session_->execute("return window.open('https://example.org/') === null").value(), true);
  Answer handles = driver_->call("GET", "/session/" + session_->id() + "/window/handles");
  EXPECT_EQ(handles.value().size(), 1u) << handles.body.dump();
}

TEST_F(Bridge, TheWindowAnswersWhileALongCommandRuns) {
  // The default library of the test's home, with 20,000 works.
  const auto data = desktop_.home().path() / "data";
  const auto store = desktop_.home().path() / "store";
  ::setenv("SCRIVELA_DATA", data.c_str(), 1);
  ::setenv("SCRIVELA_STORE", store.c_str(), 1);
  auto folder = vexo_cite::Library::default_path();
  ASSERT_TRUE(folder);
  auto library = vexo_cite::Library::create(*folder);
  ASSERT_TRUE(library) << library.error().text;
  synthetic::Shape shape;
  shape.works = 20000;
  const auto made = synthetic::write_library(library->path, shape);
  ASSERT_EQ(made.works, shape.works);

  start();
  Json opened = invoke("open_default_library");
  ASSERT_TRUE(opened.contains("ok")) << opened;
  session_->execute(R"(
    window.longDone = false;
    ScrivelaShell.invoke('list_works', {}).then(works => { window.longDone = works.length; },
                                               e => { window.longDone = String(e); });
    return true;
  )");
  // Answered by the window's thread while the command thread folds.
  EXPECT_EQ(session_->title(), "Rovo");
  EXPECT_EQ(session_->execute("return window.longDone").value(), false);
  EXPECT_TRUE(wait_until([&] { return session_->execute("return window.longDone").value() != false; }, seconds(120)));
  EXPECT_GT(session_->execute("return window.longDone").value(), 0) << session_->execute("return window.longDone").value();
}

TEST_F(Bridge, AListReadAgainKeepsTheRowsThatDidNotChange) {
  ASSERT_NO_FATAL_FAILURE(open_synthetic_library(60));
  // One work starred between two reads; then two reads at once, the second
  // of which comes whole (the first moved the rows on), parsed afresh.
  Answer read = session_->execute_async(R"(
    const done = arguments[arguments.length - 1];
    (async () => {
      const list = () => ScrivelaShell.invoke('list_works', {});
      const first = await list();
      const target = first[Math.floor(first.length / 2)];
      await ScrivelaShell.invoke('set_favourite', {id: target.id, favourite: !target.favourite});
      const second = await list();
      const text = JSON.stringify(second);
      second.reverse();  // the caller's own array
      const [third, whole] = await Promise.all([list(), list()]);
      const changed = second.find(work => work.id === target.id);
      done({
        length: [first.length, third.length, whole.length],
        kept: third.filter((work, i) => work === first[i]).length,
        keptTarget: third.some(work => work === target),
        starred: changed.favourite === !target.favourite,
        sameText: JSON.stringify(third) === text && JSON.stringify(whole) === text,
        frozen: Object.isFrozen(third[0]) && Object.isFrozen(changed),
        wholeIsFresh: whole.every((work, i) => work !== third[i]),
      });
    })().catch(error => done({error: String(error)}));
  )");
  const Json result = plain(read.value());
  ASSERT_FALSE(result.contains("error")) << result;
  const int works = result["length"][0].get<int>();
  EXPECT_GT(works, 0);
  EXPECT_EQ(result["length"], nlohmann::json::array({works, works, works}));
  // Every row but the starred one is the object read before.
  EXPECT_EQ(result["kept"], works - 1);
  EXPECT_EQ(result["keptTarget"], false);
  EXPECT_EQ(result["starred"], true);
  EXPECT_EQ(result["sameText"], true);
  EXPECT_EQ(result["frozen"], true);
  EXPECT_EQ(result["wholeIsFresh"], true);
}

// A caller may have a long list's first rows ahead: they are the first
// objects of the answer, which is the whole list as ever; when the rows kept
// for the rest were replaced before it was asked for, the list is read
// again whole.
TEST_F(Bridge, ALongListsFirstRowsComeAheadOfTheSameWholeAnswer) {
  ASSERT_NO_FATAL_FAILURE(open_synthetic_library(700));
  // Reads at once: each after the first finds the rows it names replaced
  // and is answered whole; with `third`, the rows kept for the rest of the
  // one asking for first rows are replaced before it asks for the rest.
  const std::string reads = R"(
    const [third, done] = arguments;
    (async () => {
      const list = () => ScrivelaShell.invoke('list_works', {});
      let first = null, settled = false, aheadOfAll = false;
      const calls = [list()];
      calls.push(ScrivelaShell.invoke('list_works', {}, {first: rows => { first = rows; aheadOfAll = !settled; }}));
      if (third) calls.push(list());
      const all = await Promise.all(calls);
      settled = true;
      const whole = all[1];
      const text = JSON.stringify(all[0]);
      done({
        aheadOfAll: aheadOfAll,
        first: first ? first.length : -1,
        length: whole.length,
        same: first !== null && first.every((work, i) => work === whole[i]),
        sameText: JSON.stringify(whole) === text && all.every(rows => JSON.stringify(rows) === text),
        frozen: Object.isFrozen(whole[0]) && Object.isFrozen(whole[whole.length - 1]),
      });
    })().catch(error => done({error: String(error)}));
  )";
  for (const bool third : {false, true}) {
    const Json result = plain(session_->execute_async(reads, Json::array({third})).value());
    ASSERT_FALSE(result.contains("error")) << result;
    EXPECT_EQ(result["aheadOfAll"], true) << third;
    EXPECT_EQ(result["first"], 200) << third;
    EXPECT_GT(result["length"].get<int>(), 200) << third;
    // Read again whole, the rows are parsed afresh.
    EXPECT_EQ(result["same"], !third) << third;
    EXPECT_EQ(result["sameText"], true) << third;
    EXPECT_EQ(result["frozen"], true) << third;
  }
}

}  // namespace
}  // namespace scrivela::harness
