#pragma once
// Puts the Writer extension the program carries into the user's LibreOffice
// with LibreOffice's own extension tool, "unopkg", and asks whether it is there.
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/dispatcher.hpp"

namespace scrivela::writer_extension {

// The identifier the package declares; the listing is searched for it.
inline constexpr std::string_view IDENTIFIER = "org.kestrovane.scrivela.writer";

inline constexpr std::string_view NOT_FOUND =
    "LibreOffice was not found on this computer. Install LibreOffice, then try again.";
inline constexpr std::string_view INSTALLED =
    "Scrivela is now in LibreOffice Writer. If Writer is open, close it and open it again.";
// What follows the tool's reason when it would not add the extension: for
// root the tool never will, so closing LibreOffice would not help.
inline constexpr std::string_view RETRY_AFTER_CLOSING = "If LibreOffice is open, close it and try again.";
inline constexpr std::string_view RETRY_AS_USER =
    "LibreOffice takes extensions only from an ordinary user, not from root: run Scrivela as your ordinary "
    "user and add it from there.";

// Where the tool is looked for and how long it may run. The defaults are
// the program's own; tests point them at temporary folders.
struct Setup {
  std::optional<std::string> unopkg_variable;  // SCRIVELA_UNOPKG: set means only there
  std::optional<std::string> path_variable;    // PATH
  std::filesystem::path usual = "/usr/lib/libreoffice/program/unopkg";
  std::filesystem::path opt = "/opt";
  std::filesystem::path staging_parent;         // TMPDIR, else /tmp
  // A hung tool would leave the install pending for ever, and every page
  // load's check with it; its whole process group is ended after this.
  std::chrono::milliseconds limit = std::chrono::seconds(120);
  bool as_root = false;  // the program runs with the superuser's rights

  static Setup from_environment();
};

// What one run of the tool left.
struct Output {
  int status = 0;          // the wait status; 0 is a normal end with exit code 0
  bool timed_out = false;  // ended by us after the limit
  std::string out;         // standard output, whole
  std::string err;         // standard error, whole
};

std::optional<std::filesystem::path> find_unopkg(const Setup& setup);
std::optional<std::filesystem::path> find_unopkg();

// Runs the tool with the arguments, then "-env:UserInstallation={profile}"
// when a profile is given; fails only when it cannot be started.
std::expected<Output, std::string> unopkg(const std::filesystem::path& tool, const std::optional<std::string>& profile,
                                          const std::vector<std::string>& args,
                                          std::chrono::milliseconds limit = std::chrono::seconds(120));

// The message to show, or the error text.
std::expected<std::string, std::string> install(const Setup& setup, const std::optional<std::string>& profile);
std::expected<std::string, std::string> install(const std::optional<std::string>& profile = std::nullopt);

// True or false; none when the tool is unavailable or did not finish.
std::optional<bool> installed(const Setup& setup, const std::optional<std::string>& profile);
std::optional<bool> installed(const std::optional<std::string>& profile = std::nullopt);

// Why "add" failed, in the tool's own words: the first line of standard
// error, then of standard output, that says more than "unopkg failed.".
std::string reason_of(const Output& output);

}  // namespace scrivela::writer_extension

namespace scrivela::handlers {

// Both run the tool on their own thread, so the window stays responsive
// however long LibreOffice takes.
Reply writer_extension_installed(Context& context, const Args& args);
Reply install_writer_extension(Context& context, const Args& args);

}  // namespace scrivela::handlers
