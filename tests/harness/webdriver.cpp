/*
 * Starts a WebKitWebDriver process on a loopback port and sends it JSON requests over HTTP, so
 * that a test can drive a program through a browser session. Requests pass through one function
 * that turns a failed transfer into status 0 instead of an exception. A session has the driver
 * start the program through a generated shell script, and learns the program's pid and exit status
 * from files that script leaves in the session's own folder. The session keeps a reference to its
 * driver, so the driver must outlive it.
 */
#include "webdriver.hpp"

#include <curl/curl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace scrivela::harness {

namespace {

// libcurl may hand over one body in several pieces, so each is appended. Returning a count other
// than the one received would make libcurl abort the transfer.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

Answer http(const std::string& method, const std::string& url, const std::optional<Json>& body,
            long timeout_seconds) {
  static const bool ready = (curl_global_init(CURL_GLOBAL_DEFAULT), true);
  (void)ready;
  Answer answer;
  CURL* curl = curl_easy_init();
  std::string received;
  // CURLOPT_POSTFIELDS keeps the pointer and copies nothing, so this string has to live until the
  // transfer is done.
  std::string sent = body ? body->dump() : std::string();
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  // "*" switches proxies off for every host, so a proxy set in the environment cannot catch these
  // loopback requests.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, timeout_seconds);
  if (body) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, sent.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(sent.size()));
  }
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &received);
  if (curl_easy_perform(curl) == CURLE_OK) {
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
    // Parsed without exceptions: text that is not JSON becomes a discarded value, for which
    // Answer::value() gives null.
    answer.body = Json::parse(received, nullptr, false);
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return answer;
}

}  // namespace

// Children do not inherit this setting, so it belongs in the process that will later call waitpid
// on the orphans.
void become_subreaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }

WebDriver::WebDriver(Desktop& desktop, const Environment& env) {
  // The port was free when asked; another test may take it before the
  // driver binds it, and then the driver ends and another port is tried.
  std::string errors;
  for (int attempt = 0; attempt < 3; ++attempt) {
    const int port = free_port();
    base_ = "http://127.0.0.1:" + std::to_string(port);
    process_ = std::make_unique<Process>(
        std::vector<std::string>{"WebKitWebDriver", "--port=" + std::to_string(port), "--host=127.0.0.1"}, env,
        desktop.logs().path() / ("webdriver-" + std::to_string(port)));
    // A driver that has exited also ends the wait, so a lost port does not cost the full 30
    // seconds. The check after it tells the two outcomes apart.
    const bool answered =
        wait_until([&] { return !process_->running() || call("GET", "/status").status == 200; }, seconds(30));
    if (answered && process_->running()) return;
    errors = process_->errors();
    process_->stop();
  }
  throw std::runtime_error("WebKitWebDriver did not start: " + errors);
}

WebDriver::~WebDriver() { process_->stop(); }

Answer WebDriver::call(const std::string& method, const std::string& path, const std::optional<Json>& body) {
  return http(method, base_ + path, body, 120);
}

Session::Session(WebDriver& driver, const Desktop& desktop, const std::string& program)
    : driver_(driver), dir_("scrivela-session") {
  (void)desktop;
  const auto wrapper = dir_.path() / "scrivela-under-test";
  const auto pid_file = dir_.path() / "pid";
  const auto status_file = dir_.path() / "status";
  // The pid is written to a ".part" file and then renamed, so once the pid file exists its content
  // is complete. The script stays behind the program to record the status that `wait` reports.
  std::ofstream(wrapper) << "#!/bin/sh\n"
                         << "'" << program << "' \"$@\" >'" << (dir_.path() / "program.out").string() << "' 2>'"
                         << (dir_.path() / "program.err").string() << "' &\n"
                         << "child=$!\n"
                         << "echo $child > '" << pid_file.string() << ".part'\n"
                         << "mv '" << pid_file.string() << ".part' '" << pid_file.string() << "'\n"
                         << "wait $child\n"
                         << "echo $? > '" << status_file.string() << "'\n";
  std::filesystem::permissions(wrapper, std::filesystem::perms::owner_all);
  Json capabilities = {
      {"capabilities", {{"alwaysMatch", {{"webkitgtk:browserOptions", {{"binary", wrapper.string()}, {"args", Json::array()}}}}}}}};
  Answer made = driver_.call("POST", "/session", capabilities);
  if (made.status != 200) throw std::runtime_error("no session: " + made.body.dump());
  id_ = made.value()["sessionId"].get<std::string>();
  wait_until([&] { return std::filesystem::exists(pid_file); }, seconds(30));
  program_ = std::stoi(read_bytes(pid_file));
}

Session::~Session() {
  if (!ended_) end(seconds(30));
  // Whatever is left of the program is stopped by its pid.
  if (program_ > 0 && ::kill(program_, 0) == 0) {
    ::kill(program_, SIGKILL);
    ::waitpid(program_, nullptr, 0);
  }
}

Answer Session::execute(const std::string& script, const Json& args) {
  return driver_.call("POST", "/session/" + id_ + "/execute/sync", Json{{"script", script}, {"args", args}});
}

Answer Session::execute_async(const std::string& script, const Json& args) {
  return driver_.call("POST", "/session/" + id_ + "/execute/async", Json{{"script", script}, {"args", args}});
}

std::string Session::program_errors() const { return read_bytes(dir_.path() / "program.err"); }
std::string Session::program_output() const { return read_bytes(dir_.path() / "program.out"); }

std::string Session::title() {
  Answer answer = driver_.call("GET", "/session/" + id_ + "/title");
  return answer.value().is_string() ? answer.value().get<std::string>() : std::string();
}

std::optional<Exit> Session::end(Clock::duration limit) {
  // Set first, so that the destructor does not end the session a second time.
  ended_ = true;
  driver_.call("DELETE", "/session/" + id_);
  const auto status_file = dir_.path() / "status";
  std::optional<Exit> exit;
  wait_until(
      [&] {
        // The wrapper saw the end, or (when the driver stopped the wrapper
        // first) this process inherited the program and reaps it.
        if (std::filesystem::exists(status_file) && !read_bytes(status_file).empty()) {
          // A shell reports death by a signal as 128 plus its number: 143 becomes signal 15, while
          // 3 stays exit code 3.
          int code = std::stoi(read_bytes(status_file));
          exit = code > 128 ? Exit{true, code - 128} : Exit{false, code};
          return true;
        }
        int status = 0;
        // While the program is still the wrapper's child, waitpid fails here with -1 and the
        // polling goes on.
        if (::waitpid(program_, &status, WNOHANG) == program_) {
          exit = WIFSIGNALED(status) ? Exit{true, WTERMSIG(status)} : Exit{false, WEXITSTATUS(status)};
          return true;
        }
        return false;
      },
      limit);
  // The pid may be given to another process once the program is reaped, so it is dropped before
  // the destructor could signal it.
  if (exit) program_ = -1;
  return exit;
}

}  // namespace scrivela::harness
