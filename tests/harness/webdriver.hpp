#pragma once
// WebKitWebDriver on a free loopback port, and the few WebDriver calls the
// window tests need, over HTTP with libcurl.
#include <memory>
#include <optional>
#include <string>

#include "harness.hpp"

namespace scrivela::harness {

struct Answer {
  long status = 0;  // HTTP status; 0 when nothing answered
  Json body;        // the whole JSON answer
  Json value() const { return body.is_object() && body.contains("value") ? body["value"] : Json(); }
};

class Session;

class WebDriver {
 public:
  // Started in `desktop` with `env` (which the program it starts inherits).
  WebDriver(Desktop& desktop, const Environment& env);
  ~WebDriver();
  Answer call(const std::string& method, const std::string& path, const std::optional<Json>& body = {});
  pid_t pid() const { return process_->pid(); }

 private:
  std::string base_;
  std::unique_ptr<Process> process_;
};

// The program as a WebDriver session drives it. WebKitWebDriver starts the
// program through a small wrapper that records the program's pid and exit
// status, so the test can stop it by its pid and see how it ended.
class Session {
 public:
  Session(WebDriver& driver, const Desktop& desktop, const std::string& program);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  const std::string& id() const { return id_; }
  pid_t program_pid() const { return program_; }

  // Runs `script` as a function body with `args`; its return value.
  Answer execute(const std::string& script, const Json& args = Json::array());
  // The same, where the script calls its last argument with the result.
  Answer execute_async(const std::string& script, const Json& args = Json::array());
  std::string title();
  // What the program wrote to its standard error so far.
  std::string program_errors() const;
  // What the program wrote to its standard output so far.
  std::string program_output() const;
  // Ends the session (the window closes); the program's exit within `limit`.
  std::optional<Exit> end(Clock::duration limit);

 private:
  WebDriver& driver_;
  TempFolder dir_;
  std::string id_;
  pid_t program_ = -1;
  bool ended_ = false;
};

// Makes this test process the reaper of the processes its children leave
// behind, so that a program whose starter has gone can still be waited for.
void become_subreaper();

}  // namespace scrivela::harness
