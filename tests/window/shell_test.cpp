// The program as it starts: the service switch, the window "main", the page
// files on the program's own scheme and what the page keeps across starts.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "harness.hpp"
#include "webdriver.hpp"

namespace scrivela::harness {
namespace {

// The key is appended directly to the folder, so it needs its leading slash, as in "/index.html".
std::string source_of(const std::string& key) { return read_bytes(std::string(SCRIVELA_FRONTEND) + key); }

std::unique_ptr<Process> start_program(Desktop& desktop, const std::vector<std::string>& arguments,
                                       const std::string& log) {
  std::vector<std::string> argv{SCRIVELA_PROGRAM};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return std::make_unique<Process>(argv, desktop.env(), desktop.logs().path() / log);
}

// One service process and four windowed ones run side by side on the same desktop, each launched
// with a different argument.
TEST(WindowShell, OnlyTheExactSwitchStartsServiceModeAndTheWindowIsMain) {
  Desktop desktop;
  // The switch counts in any position, so an unrelated argument stands before it.
  auto service = start_program(desktop, {"x", "--service"}, "service");
  // Near misses in case, value, dashes and bare word must each open an ordinary window.
  const std::vector<std::string> not_the_switch{"--Service", "--service=1", "-service", "service"};
  std::vector<std::unique_ptr<Process>> windowed;
  for (std::size_t i = 0; i < not_the_switch.size(); ++i)
    windowed.push_back(start_program(desktop, {not_the_switch[i]}, "window-" + std::to_string(i)));

  std::string main_window;
  for (std::size_t i = 0; i < windowed.size(); ++i) {
    auto windows = desktop.windows_of(windowed[i]->pid(), seconds(90));
    ASSERT_EQ(windows.size(), 1u) << not_the_switch[i] << "\n" << windowed[i]->errors();
    if (i == 0) main_window = windows[0];
  }
  // Started first and still running, yet without a window.
  EXPECT_TRUE(service->running()) << service->errors();
  // Looked at only after the windows of the processes started later have appeared, so the service
  // process has had at least as long to show one.
  EXPECT_TRUE(desktop.windows_of(service->pid()).empty());

  EXPECT_EQ(desktop.tool({"xdotool", "getwindowname", main_window}), "Rovo\n");
  auto geometry = desktop.tool({"xdotool", "getwindowgeometry", main_window});
  ASSERT_TRUE(geometry);
  EXPECT_NE(geometry->find("Geometry: 1280x820"), std::string::npos) << *geometry;
  auto properties = desktop.tool({"xprop", "-id", main_window, "WM_WINDOW_ROLE", "_NET_WM_ICON"});
  ASSERT_TRUE(properties);
  EXPECT_NE(properties->find("WM_WINDOW_ROLE(STRING) = \"main\""), std::string::npos) << *properties;
  EXPECT_NE(properties->find("Icon (32 x 32)"), std::string::npos) << *properties;

  for (auto& process : windowed) process->stop();
  service->stop();
}

TEST(WindowShell, WithoutADisplayItEndsWith101) {
  TempFolder logs;
  Home home;
  Environment env;
  home.apply(env);
  // Both display variables are removed and the backend is fixed to X11, so the toolkit has no
  // display server to fall back on.
  env.unset("DISPLAY").unset("WAYLAND_DISPLAY").set("GDK_BACKEND", "x11");
  Process program({SCRIVELA_PROGRAM}, env, logs.path() / "program");
  auto exit = program.wait_exit(seconds(60));
  ASSERT_TRUE(exit);
  // The failure must be an orderly exit with a code, not a crash by signal.
  EXPECT_FALSE(exit->signalled);
  EXPECT_EQ(exit->code, 101);
  EXPECT_TRUE(program.errors().starts_with("error while running Scrivela")) << program.errors();
}

class DrivenWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    become_subreaper();
    // The variable must be set before the driver is built, because the driver is handed this
    // environment.
    env_.set("SCRIVELA_AUTOMATION", "1");
    driver_ = std::make_unique<WebDriver>(desktop_, env_);
  }
  std::unique_ptr<Session> session() { return std::make_unique<Session>(*driver_, desktop_, SCRIVELA_PROGRAM); }

  Desktop desktop_;
  Environment env_ = desktop_.env();
  std::unique_ptr<WebDriver> driver_;
};

// Fetches every given path and reports them together. A missing header comes back as null, and a
// failed fetch turns the whole answer into a string, which the caller's is_array() check catches.
constexpr const char* FETCH_ALL = R"(
const done = arguments[arguments.length - 1];
Promise.all(arguments[0].map(path => fetch(path).then(r => r.text().then(body => ({
  path, status: r.status, type: r.headers.get('content-type'),
  policy: r.headers.get('content-security-policy'), body})))))
  .then(done, e => done(String(e)));
)";

// An inline script that is allowed runs as soon as it is appended, so inlineRan is already decided
// when the file's load or error event reports it.
constexpr const char* INLINE_AND_FILE = R"(
const done = arguments[arguments.length - 1];
window.inlineRan = false;
const inline = document.createElement('script');
inline.textContent = 'window.inlineRan = true;';
document.head.appendChild(inline);
const file = document.createElement('script');
file.src = 'main.js';
file.onload = () => done({inline: window.inlineRan, file: 'loaded'});
file.onerror = () => done({inline: window.inlineRan, file: 'refused'});
document.head.appendChild(file);
)";

TEST_F(DrivenWindow, ServesThePageFilesUnderThePolicyAndKeepsLocalStorage) {
  auto first = session();
  ASSERT_TRUE(wait_until([&] { return first->execute("return document.readyState").value() == "complete"; },
                         seconds(60)));
  EXPECT_EQ(first->execute("return location.href").value(), "scrivela://app/index.html");
  EXPECT_EQ(first->execute("return window.isSecureContext").value(), true);

  // The outer array is the script's argument list and the inner one its first argument, the paths.
  Answer fetched = first->execute_async(FETCH_ALL, Json::array({Json::array({"/", "/nope", "/index", "/main.js"})}));
  ASSERT_TRUE(fetched.value().is_array()) << fetched.body.dump();
  const std::string index = source_of("/index.html");
  // Paths that name no page file, such as /nope, are answered with the index page and status 200,
  // not with an error. The policy header comes with the HTML answers and is absent from the
  // script.
  for (const Json& file : fetched.value()) {
    const std::string path = file["path"].get<std::string>();
    EXPECT_EQ(file["status"], 200) << path;
    if (path == "/main.js") {
      EXPECT_EQ(file["type"], "text/javascript");
      EXPECT_EQ(file["body"], source_of("/main.js"));
      EXPECT_TRUE(file["policy"].is_null());
    } else {
      EXPECT_EQ(file["type"], "text/html") << path;
      EXPECT_EQ(file["body"], index) << path;
      ASSERT_TRUE(file["policy"].is_string()) << path;
      EXPECT_TRUE(file["policy"].get<std::string>().starts_with("default-src 'self'; script-src 'self' 'sha256-"))
          << file["policy"];
    }
  }

  Answer scripts = first->execute_async(INLINE_AND_FILE);
  // Under script-src an inline script needs a matching hash, which the injected one lacks, while
  // main.js is allowed as a file of the page's own origin.
  EXPECT_EQ(scripts.value()["inline"], false) << scripts.body.dump();
  EXPECT_EQ(scripts.value()["file"], "loaded") << scripts.body.dump();

  EXPECT_TRUE(first->execute("localStorage.setItem('kept', 'across starts'); return true;").value() == true);
  // The first program must have ended before the second starts, so that the value can only come
  // from what was stored on disk.
  auto exit = first->end(seconds(60));
  ASSERT_TRUE(exit) << "the program did not end with its window";
  EXPECT_FALSE(exit->signalled);
  EXPECT_EQ(exit->code, 0);

  auto second = session();
  EXPECT_EQ(second->execute("return localStorage.getItem('kept')").value(), "across starts");
}

}  // namespace
}  // namespace scrivela::harness
