/*
 * Two guards whose destructors undo what a test did to its environment and disk: EnvScope notes a
 * variable's former value before changing it, and TempFolder makes a uniquely named folder under
 * the system's temporary directory.
 */
#pragma once
// Environment variables set for one test and put back after it, and a
// temporary folder removed with its contents.
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace vexo_platform::testing {

class EnvScope {
 public:
  ~EnvScope() {
    for (auto& [name, old] : saved_) {
      if (old) ::setenv(name.c_str(), old->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }
  void set(const std::string& name, const std::optional<std::string>& value) {
    // The first set of a name records the value to restore. A later one must not, or the
    // destructor would put back the test's own value.
    if (!saved_.contains(name)) {
      const char* old = ::getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) ::setenv(name.c_str(), value->c_str(), 1);
    else ::unsetenv(name.c_str());
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vexo-platform-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempFolder() {
    // With an error code, a failed removal does not throw out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace vexo_platform::testing
