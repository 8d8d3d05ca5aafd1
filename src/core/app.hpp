#pragma once
// The application handle every command may take: who the program is and where
// its per-user folders are.
#include <filesystem>
#include <optional>
#include <string>

namespace scrivela {

struct App {
  std::string name = "Scrivela";
  std::string version = SCRIVELA_VERSION;  // the top-level project's
  std::string identifier = "org.kestrovane.cite";
  // The web view's version the program is built against ("2.44.1"); the same
  // in the headless driver and the window.
  std::string shell_version;
  // Per-user folders for this application (the XDG base folders joined with
  // the identifier); none when neither the XDG variable nor HOME is set.
  std::optional<std::filesystem::path> config_dir;
  std::optional<std::filesystem::path> data_dir;
  std::optional<std::filesystem::path> cache_dir;

  // Read from the environment as the program does at start.
  static App from_environment();
};

}  // namespace scrivela
