// The caption the page draws, in the program's window under a window
// manager: the desktop's button layout and corner radius, the row that
// drags and maximises the window, the buttons and the root's state
// following the window, and the stored mode taking effect at the next start.
#include <gtest/gtest.h>

#include <signal.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "harness.hpp"
#include "webdriver.hpp"

namespace scrivela::harness {
namespace {

constexpr const char* ROOT_STATE = R"(
  const root = document.documentElement;
  const style = getComputedStyle(root);
  const labels = css => [...document.querySelectorAll(css + ' .kv-caption-btn')].map(b => b.getAttribute('aria-label'));
  return {
    mode: root.getAttribute('data-titlebar'),
    mount: root.getAttribute('data-titlebar-mount'),
    platform: root.getAttribute('data-caption-platform'),
    maximized: root.getAttribute('data-window-maximized'),
    active: root.getAttribute('data-window-active'),
    radius: style.getPropertyValue('--kv-window-radius').trim(),
    captionHeight: style.getPropertyValue('--kv-caption-height').trim(),
    rowHeight: document.querySelector('[data-kv-caption-host]').getBoundingClientRect().height + 'px',
    leading: labels('.kv-caption-leading'),
    right: labels('.kv-caption-buttons:not(.kv-caption-leading)'),
    buttons: document.querySelectorAll('.kv-caption-btn').length,
    stripsShown: [...document.querySelectorAll('.kv-resize-edge')].filter(s => s.getClientRects().length > 0).length,
    border: getComputedStyle(root, '::after').content,
  };
)";

constexpr const char* MIDDLE = R"(
  const e = document.querySelector(arguments[0]); if (!e) return null; const r = e.getBoundingClientRect();
  return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];
)";

// A point of the caption row where nothing but the row itself is.
constexpr const char* EMPTY_SPACE = R"(
  const bar = document.querySelector('[data-kv-caption-host]'); const r = bar.getBoundingClientRect();
  const y = Math.round(r.top + r.height / 2);
  for (let x = Math.round(r.left) + 20; x < r.right - 20; x++)
    if (document.elementFromPoint(x, y) === bar) return [x, y];
  return null;
)";

// The program on a desktop with the test window manager; the toolkit's
// settings.ini, the stored settings and the desktop's name given per case.
class CaptionPage : public ::testing::Test {
 protected:
  struct Setup {
    std::string decoration_layout = {};         // written to gtk-3.0/settings.ini
    std::optional<std::string> desktop = {};    // XDG_CURRENT_DESKTOP; unset when none
    std::string settings_json = {};             // the stored settings, when not empty
  };

  void start(const Setup& setup) {
    become_subreaper();
    const auto config = desktop_.home().path() / ".config";
    std::filesystem::create_directories(config / "gtk-3.0");
    std::ofstream(config / "gtk-3.0" / "settings.ini")
        << "[Settings]\ngtk-decoration-layout=" << setup.decoration_layout << "\n";
    if (!setup.settings_json.empty()) {
      std::filesystem::create_directories(config / "org.kestrovane.cite");
      std::ofstream(settings_path()) << setup.settings_json;
    }
    wm_ = std::make_unique<Process>(
        std::vector<std::string>{SCRIVELA_TEST_WM, "_NET_SUPPORTING_WM_CHECK", "_NET_WM_STATE",
                                 "_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ",
                                 "_NET_WM_STATE_HIDDEN", "_NET_ACTIVE_WINDOW", "_NET_WM_MOVERESIZE"},
        desktop_.env(), desktop_.logs().path() / "wm");
    ASSERT_TRUE(wait_until([&] { return wm_->output().starts_with("ready\n") || !wm_->running(); }, seconds(30)))
        << wm_->errors();
    ASSERT_TRUE(wm_->running()) << wm_->errors();
    env_ = desktop_.env();
    env_.set("SCRIVELA_AUTOMATION", "1");
    if (setup.desktop) env_.set("XDG_CURRENT_DESKTOP", *setup.desktop);
    else env_.unset("XDG_CURRENT_DESKTOP");
    driver_ = std::make_unique<WebDriver>(desktop_, env_);
    open_window();
  }

  void open_window() {
    session_ = std::make_unique<Session>(*driver_, desktop_, SCRIVELA_PROGRAM);
    ASSERT_TRUE(wait_until([&] { return session_->execute("return document.readyState").value() == "complete"; },
                           seconds(60)));
    auto windows = desktop_.windows_of(session_->program_pid(), seconds(60));
    ASSERT_EQ(windows.size(), 1u);
    window_ = windows[0];
    // The caption's start-up has run: the mode is on the root, and in the
    // integrated mode the row's height is reported after the wiring.
    ASSERT_TRUE(wait_until(
        [&] {
          Json state = root_state();
          return state["mode"] == "system" || (state["mode"] == "integrated" && state["captionHeight"] != "");
        },
        seconds(30)))
        << root_state();
  }

  std::filesystem::path settings_path() const {
    return desktop_.home().path() / ".config" / "org.kestrovane.cite" / "settings.json";
  }

  Json run(const std::string& script, const Json& args = Json::array()) {
    return session_->execute(script, args).value();
  }
  Json root_state() { return run(ROOT_STATE); }
  bool wait_for(const std::string& expression, Clock::duration limit = seconds(10)) {
    const std::string script = "try { return !!(" + expression + "); } catch (e) { return false; }";
    return wait_until([&] { return run(script) == true; }, limit);
  }

  // Primary clicks at a point of the window, through the X server.
  void click(const Json& point, int times = 1) {
    ASSERT_TRUE(point.is_array()) << point;
    ASSERT_TRUE(desktop_.tool({"xdotool", "mousemove", "--window", window_, std::to_string(point[0].get<int>()),
                               std::to_string(point[1].get<int>()), "click", "--repeat", std::to_string(times),
                               "--delay", "80", "1"}));
  }
  std::size_t moves() const {
    const std::string log = wm_->output();
    std::size_t count = 0;
    for (std::size_t at = log.find("direction=8 "); at != std::string::npos; at = log.find("direction=8 ", at + 1))
      ++count;
    return count;
  }
  // Waits for the page to have handled every input so far: a round trip
  // through the page's own command bridge.
  void settle() {
    session_->execute_async(
        "const done = arguments[0]; ScrivelaShell.invoke('titlebar_default').then(() => "
        "requestAnimationFrame(() => requestAnimationFrame(() => done(true))), () => done(false));");
  }

  Desktop desktop_;
  Environment env_;
  std::unique_ptr<Process> wm_;
  std::unique_ptr<WebDriver> driver_;
  std::unique_ptr<Session> session_;
  std::string window_;
};

TEST_F(CaptionPage, TheIntegratedCaptionFollowsTheDesktopAndTheWindow) {
  start({.decoration_layout = "close,minimize:maximize", .desktop = std::nullopt});

  Json state = root_state();
  EXPECT_EQ(state["mode"], "integrated") << state;
  EXPECT_EQ(state["platform"], "linux");
  EXPECT_EQ(state["mount"], "host");
  EXPECT_EQ(state["leading"], Json({"Close", "Minimise"}));
  EXPECT_EQ(state["right"], Json({"Maximise"}));
  EXPECT_EQ(state["radius"], "8px");
  EXPECT_EQ(state["captionHeight"], state["rowHeight"]);
  EXPECT_EQ(state["maximized"], "false");
  EXPECT_EQ(state["stripsShown"], 8);
  EXPECT_EQ(state["border"], "\"\"");
  // Handed over: no frame from the window manager.
  EXPECT_EQ(desktop_.tool({"xprop", "-id", window_, "_MOTIF_WM_HINTS"}).value_or(""),
            "_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x2, 0x0, 0x0, 0x0, 0x0\n");

  // Presses on the row's controls move nothing; one on its empty space
  // moves the window.
  run("document.getElementById('account-panel').hidden = false; return true;");
  for (const char* control : {"#filter", "#btn-sync", "#account-who"}) click(run(MIDDLE, {control}));
  run("document.getElementById('account-panel').hidden = true; return true;");
  settle();
  EXPECT_EQ(moves(), 0u) << wm_->output();
  const Json empty = run(EMPTY_SPACE);
  click(empty);
  EXPECT_TRUE(wait_until([&] { return moves() == 1; }, seconds(10))) << wm_->output();

  // A double click there maximises: the button turns into Restore and the
  // strips and the border go.
  click(empty, 2);
  ASSERT_TRUE(wait_for("document.documentElement.getAttribute('data-window-maximized') === 'true'")) << root_state();
  state = root_state();
  EXPECT_EQ(state["right"], Json({"Restore"}));
  EXPECT_EQ(state["stripsShown"], 0);
  EXPECT_EQ(state["border"], "none");
  EXPECT_EQ(state["captionHeight"], state["rowHeight"]);

  // Restore gives the window back its size.
  click(run(MIDDLE, {".kv-caption-max"}));
  ASSERT_TRUE(wait_for("document.documentElement.getAttribute('data-window-maximized') === 'false'")) << root_state();
  EXPECT_EQ(root_state()["right"], Json({"Maximise"}));
  EXPECT_TRUE(wait_for("innerWidth === 1280 && innerHeight === 820")) << run("return [innerWidth, innerHeight];");

  // The caption height follows the row at the next resize.
  run("document.querySelector('[data-kv-caption-host]').style.height = '70px'; return true;");
  ASSERT_TRUE(desktop_.tool({"xdotool", "windowsize", window_, "1100", "760"}));
  EXPECT_TRUE(wait_for("getComputedStyle(document.documentElement).getPropertyValue('--kv-caption-height').trim() "
                       "=== '70px'"))
      << root_state();

  // Focus moves to another client's window and back; that window goes
  // again, so that it covers nothing of this one.
  {
    Process other({"xev", "-name", "other"}, desktop_.env(), desktop_.logs().path() / "xev");
    std::string other_window;
    ASSERT_TRUE(wait_until(
        [&] {
          other_window = desktop_.tool({"xdotool", "search", "--name", "^other$"}).value_or("");
          return !other_window.empty();
        },
        seconds(30)));
    other_window = other_window.substr(0, other_window.find('\n'));
    for (const auto& [target, active] : {std::pair{window_, "true"}, {other_window, "false"}, {window_, "true"}}) {
      ASSERT_TRUE(desktop_.tool({"xdotool", "windowactivate", target}));
      EXPECT_TRUE(wait_for("document.documentElement.getAttribute('data-window-active') === '" + std::string(active) +
                           "'"))
          << active << " " << root_state();
    }
  }

  // Close ends the program, as closing the window does.
  const pid_t pid = session_->program_pid();
  click(run(MIDDLE, {".kv-caption-close"}));
  EXPECT_TRUE(wait_until([&] { return ::kill(pid, 0) != 0 && errno == ESRCH; }, seconds(60)))
      << "the program is still running";
  auto exit = session_->end(seconds(30));
  ASSERT_TRUE(exit);
  EXPECT_FALSE(exit->signalled);
  EXPECT_EQ(exit->code, 0);
}

TEST_F(CaptionPage, AGnomeDesktopWithAnEmptyLayout) {
  start({.decoration_layout = "", .desktop = "GNOME"});
  const Json state = root_state();
  EXPECT_EQ(state["mode"], "integrated") << state;
  EXPECT_EQ(state["radius"], "12px");
  EXPECT_EQ(state["buttons"], 0);
  EXPECT_EQ(state["stripsShown"], 8);
}

TEST_F(CaptionPage, TheChosenModeTakesEffectAtTheNextStart) {
  // A stored value that is neither mode counts as none.
  start({.decoration_layout = ":minimize,maximize,close", .desktop = "KDE", .settings_json = R"({"titlebar": "other"})"});
  Json state = root_state();
  EXPECT_EQ(state["mode"], "integrated") << state;
  EXPECT_EQ(state["right"], Json({"Minimise", "Maximise", "Close"}));

  const std::string set_mode = "VexoTitlebar.setMode(arguments[0]).then(arguments[1]);";
  EXPECT_EQ(session_->execute_async(set_mode, {"windowed"}).value(), false);
  EXPECT_EQ(session_->execute_async(set_mode, {"system"}).value(), true);
  const auto stored = nlohmann::json::parse(read_bytes(settings_path()), nullptr, false);
  ASSERT_TRUE(stored.is_object()) << read_bytes(settings_path());
  EXPECT_EQ(stored.value("titlebar", ""), "system");
  // Not before the next start.
  EXPECT_EQ(root_state()["mode"], "integrated");
  EXPECT_EQ(root_state()["buttons"], 3);

  auto exit = session_->end(seconds(60));
  ASSERT_TRUE(exit) << "the program did not end with its window";
  open_window();
  state = root_state();
  EXPECT_EQ(state["mode"], "system") << state;
  EXPECT_EQ(state["buttons"], 0);
  EXPECT_EQ(state["stripsShown"], 0);
  EXPECT_EQ(state["border"], "none");
  EXPECT_EQ(run("return VexoTitlebar.mode();"), "system");
  // Never handed over: the window manager's frame stays asked for.
  EXPECT_EQ(desktop_.tool({"xprop", "-id", window_, "_MOTIF_WM_HINTS"}).value_or("").find("0x2, 0x0, 0x0"),
            std::string::npos);
}

}  // namespace
}  // namespace scrivela::harness
