#pragma once
// Runs the headless command driver as its own process on a temporary home:
// input lines in, answer lines out, each answer parsed.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "vexo_cite/filing.hpp"
#include "vexo_cite/json.hpp"
#include "vexo_cite/library.hpp"

extern char** environ;

// One input line: the command and its arguments.
inline std::string driver_call(const std::string& cmd, const vexo_cite::Json& args = vexo_cite::Json::object()) {
  return vexo_cite::Json{{"cmd", cmd}, {"args", args}}.dump();
}

// Runs the driver on the input lines with exactly this environment, its input
// and output kept as files in `folder`; every output line, as written.
inline std::vector<std::string> run_driver(const std::map<std::string, std::string>& env,
                                           const std::filesystem::path& folder,
                                           const std::vector<std::string>& input,
                                           const std::vector<std::string>& launcher = {}) {
  const auto in_file = folder / "driver.in";
  const auto out_file = folder / "driver.out";
  {
    std::ofstream in(in_file, std::ios::binary);
    for (const auto& line : input) in << line << '\n';
  }
  std::vector<std::string> env_texts;
  for (const auto& [key, value] : env) env_texts.push_back(key + "=" + value);
  std::vector<char*> envp;
  for (auto& text : env_texts) envp.push_back(text.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in_file.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Words before the driver's path, such as a program that limits it.
  std::vector<std::string> words = launcher;
  words.push_back(SCRIVELA_COMMANDS);
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  EXPECT_EQ(spawned, 0);
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "driver status " << status;
  std::ifstream out(out_file, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(out, line);) lines.push_back(line);
  return lines;
}

// A temporary home with its own XDG folders, data and device store.
class DriverHome : public ::testing::Test {
 protected:
  std::filesystem::path root;
  std::map<std::string, std::string> env;
  // Words before the driver's path, such as a program that limits it.
  std::vector<std::string> launcher;

  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "scrivela-driver-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root = pattern;
    std::filesystem::create_directories(root / "home");
    env = {
        {"HOME", (root / "home").string()},
        {"XDG_STATE_HOME", (root / "state").string()},
        {"XDG_DATA_HOME", (root / "data").string()},
        {"XDG_CONFIG_HOME", (root / "config").string()},
        {"SCRIVELA_STORE", (root / "store").string()},
        {"PATH", "/usr/bin:/bin"},
        {"USER", "tester"},
        // No desktop secret store: a token lives only where a test puts it.
        {"DBUS_SESSION_BUS_ADDRESS", "disabled:"},
    };
    for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
      if (const char* value = std::getenv(keep)) env[keep] = value;
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }

  // The default library's folder under this home.
  std::filesystem::path default_library() const { return root / "data" / "scrivela" / "Default.scvl"; }

  // Every output line, as written.
  std::vector<std::string> run_lines(const std::vector<std::string>& input) {
    return run_driver(env, root, input, launcher);
  }

  std::vector<vexo_cite::Json> run(const std::vector<std::string>& input) {
    std::vector<vexo_cite::Json> answers;
    for (const auto& line : run_lines(input)) answers.push_back(vexo_cite::Json::parse(line));
    return answers;
  }

  // One command's answer line, as written.
  std::string one(const std::string& cmd, const vexo_cite::Json& args = vexo_cite::Json::object()) {
    auto lines = run_lines({call(cmd, args)});
    EXPECT_EQ(lines.size(), 1u);
    return lines.empty() ? std::string() : lines[0];
  }

  static std::string call(const std::string& cmd, const vexo_cite::Json& args = vexo_cite::Json::object()) {
    return driver_call(cmd, args);
  }
};

// The bytes of a file, or of every file under a folder, to tell that nothing was written.
inline std::map<std::string, std::string> snapshot(const std::filesystem::path& root) {
  std::map<std::string, std::string> files;
  if (!std::filesystem::exists(root)) return files;
  for (const auto& item : std::filesystem::recursive_directory_iterator(root)) {
    std::string bytes;
    if (item.is_regular_file()) {
      std::ifstream in(item.path(), std::ios::binary);
      std::ostringstream all;
      all << in.rdbuf();
      bytes = all.str();
    }
    files[item.path().string()] = bytes;
  }
  return files;
}

// A default library with works written by this computer before the driver runs.
class DefaultLibraryHome : public DriverHome {
 protected:
  vexo_cite::Library library;

  void SetUp() override {
    DriverHome::SetUp();
    ::setenv("SCRIVELA_STORE", env["SCRIVELA_STORE"].c_str(), 1);
    auto created = vexo_cite::Library::create(default_library());
    ASSERT_TRUE(created) << created.error().text;
    library = *created;
  }

  void seed(vexo_cite::Kind kind, const std::string& id, const vexo_cite::Json& fields) {
    // Stamped after everything in the log, as a later change on this computer.
    const std::uint64_t now = scrivela::now_ms();
    auto clock = vexo_cite::filing::clock_for(library, now);
    ASSERT_TRUE(clock);
    std::vector<vexo_cite::Entry> entries;
    for (const auto& [field, value] : fields.items())
      entries.push_back(vexo_cite::Entry::make(clock->stamp(now), kind, id, field, value));
    ASSERT_TRUE(vexo_cite::filing::write(library, entries));
  }
  void seed(const std::string& id, const vexo_cite::Json& fields) { seed(vexo_cite::Kind::work, id, fields); }

  // The answers to the calls after opening the default library.
  std::vector<vexo_cite::Json> after_opening(const std::vector<std::string>& calls) {
    std::vector<std::string> input{open_default()};
    input.insert(input.end(), calls.begin(), calls.end());
    auto answers = run(input);
    EXPECT_EQ(answers.size(), input.size());
    if (!answers.empty()) answers.erase(answers.begin());
    return answers;
  }
  vexo_cite::Json detail(const std::string& id) {
    auto answers = after_opening({call("work_detail", {{"id", id}})});
    return answers.empty() ? vexo_cite::Json() : answers[0];
  }

  static std::string open_default() { return call("open_default_library"); }
  void merge(const std::string& a, const std::string& b) {
    seed(vexo_cite::Kind::pair, a < b ? a + ":" + b : b + ":" + a, {{"relation", "same"}});
  }
  // The ids of the rows a list command answered.
  static std::vector<std::string> row_ids(const vexo_cite::Json& answer) {
    std::vector<std::string> ids;
    if (answer.contains("ok"))
      for (const auto& row : answer["ok"]) ids.push_back(row["id"].get<std::string>());
    return ids;
  }

  // The lines of this computer's log, to tell what a command appended.
  std::vector<std::string> log_lines() {
    std::ifstream in(library.log_folder() / (library.device + ".jsonl"), std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  vexo_cite::Fold fold() {
    auto state = library.state();
    EXPECT_TRUE(state) << state.error().text;
    return state ? std::move(*state) : vexo_cite::Fold{};
  }
};
