#pragma once
// Computers of one user, each with its own library data, device-id store and
// settings, each run of the headless driver a process of its own (device ids
// come from the environment, so two computers cannot share a process).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "driver.hpp"
#include "vexo_cite/attach.hpp"
#include "vexo_cite/library.hpp"
#include "vexo_cite/log.hpp"

// Points this process's device-id store somewhere for one scope.
class StoreScope {
 public:
  explicit StoreScope(const std::filesystem::path& store) {
    if (const char* old = std::getenv("SCRIVELA_STORE")) old_ = old;
    ::setenv("SCRIVELA_STORE", store.c_str(), 1);
  }
  ~StoreScope() {
    if (old_) ::setenv("SCRIVELA_STORE", old_->c_str(), 1);
    else ::unsetenv("SCRIVELA_STORE");
  }
  StoreScope(const StoreScope&) = delete;
  StoreScope& operator=(const StoreScope&) = delete;

 private:
  std::optional<std::string> old_;
};

class Device {
 public:
  Device(std::filesystem::path home, const vexo_cite::Json& settings) : home_(std::move(home)) {
    std::filesystem::create_directories(home_ / "home");
    env = {
        {"HOME", (home_ / "home").string()},
        {"XDG_STATE_HOME", (home_ / "state").string()},
        {"XDG_DATA_HOME", (home_ / "xdg-data").string()},
        {"XDG_CONFIG_HOME", (home_ / "config").string()},
        {"SCRIVELA_DATA", (home_ / "data").string()},
        {"SCRIVELA_STORE", store().string()},
        {"PATH", "/usr/bin:/bin"},
        {"USER", "tester"},
        {"NO_PROXY", "127.0.0.1,localhost"},
        {"no_proxy", "127.0.0.1,localhost"},
        // No secret store answers: a token in settings.json stays there.
        {"DBUS_SESSION_BUS_ADDRESS", "disabled:"},
    };
    for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
      if (const char* value = std::getenv(keep)) env[keep] = value;
    write_settings(settings);
  }

  std::map<std::string, std::string> env;

  std::filesystem::path store() const { return home_ / "store"; }
  std::filesystem::path library_path() const { return home_ / "data" / "Default.scvl"; }
  std::filesystem::path settings_file() const { return home_ / "config" / "org.kestrovane.cite" / "settings.json"; }

  void write_settings(const vexo_cite::Json& settings) {
    std::filesystem::create_directories(settings_file().parent_path());
    std::ofstream(settings_file()) << settings.dump();
  }
  vexo_cite::Json settings() const {
    std::ifstream in(settings_file());
    return vexo_cite::Json::parse(in, nullptr, false);
  }

  // The answers of one driver run, each {"ok":...} or {"err":...}.
  std::vector<vexo_cite::Json> run(const std::vector<std::string>& calls) {
    std::vector<vexo_cite::Json> answers;
    for (const auto& line : run_driver(env, home_, calls)) answers.push_back(vexo_cite::Json::parse(line));
    EXPECT_EQ(answers.size(), calls.size());
    return answers;
  }
  // The answer of the last call after opening the default library.
  vexo_cite::Json after_opening(const std::string& call) {
    auto answers = run({driver_call("open_default_library"), call});
    return answers.size() == 2 ? answers[1] : vexo_cite::Json();
  }
  vexo_cite::Json sync() { return after_opening(driver_call("sync_now")); }

  // The default library as this computer sees it, created when missing.
  vexo_cite::Library library() {
    StoreScope scope(store());
    auto opened = std::filesystem::exists(library_path()) ? vexo_cite::Library::open(library_path())
                                                          : vexo_cite::Library::create(library_path());
    EXPECT_TRUE(opened) << opened.error().text;
    return opened ? *opened : vexo_cite::Library{};
  }

  // Entries written as this computer's, stamped one millisecond apart.
  void write(const std::vector<std::tuple<vexo_cite::Kind, std::string, std::string, vexo_cite::Json>>& fields,
             std::uint64_t at = 1714557600000) {
    const vexo_cite::Library here = library();
    std::vector<vexo_cite::Entry> entries;
    for (const auto& [kind, id, field, value] : fields)
      entries.push_back(vexo_cite::Entry::make(vexo_cite::Hlc{at++, 0, here.device}, kind, id, field, value));
    auto writer = here.writer();
    ASSERT_TRUE(writer) << writer.error().text;
    ASSERT_TRUE(writer->append(entries));
  }

  // A blob in the library's store; its name.
  std::string put_blob(const std::string& bytes, const std::string& extension = "txt") {
    const vexo_cite::Library here = library();
    const auto scratch = home_ / "blob.part";
    std::ofstream(scratch, std::ios::binary) << bytes;
    auto hashed = vexo_cite::attach::hash_file(scratch);
    EXPECT_TRUE(hashed);
    const std::string name = hashed->sha256 + "." + extension;
    std::filesystem::create_directories(here.path / "blobs");
    std::filesystem::rename(scratch, here.path / "blobs" / name);
    return name;
  }

  std::filesystem::path own_log() { return library().log_folder() / (library().device + ".jsonl"); }

 private:
  std::filesystem::path home_;
};

inline std::string file_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
