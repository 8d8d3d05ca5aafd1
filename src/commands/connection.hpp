#pragma once
// The login item: a desktop entry in the user's autostart folder that starts
// this program's citation service ("--service") at every log-in.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "core/dispatcher.hpp"

namespace scrivela::connection {

inline constexpr std::string_view ITEM_ID = "org.kestrovane.scrivela.connection";
inline constexpr std::string_view NO_HOME = "There is no home folder to keep the login item in.";

// $XDG_CONFIG_HOME/autostart/{id}.desktop when that variable is absolute,
// else $HOME/.config/autostart/{id}.desktop; none without either.
std::optional<std::filesystem::path> entry_path();
std::optional<std::filesystem::path> entry_path_for(const std::optional<std::string>& xdg_config_home,
                                                    const std::optional<std::string>& home);

// The program the entry runs: the application image the program runs from
// ($APPIMAGE, trusted only when the running executable lies under $APPDIR,
// since an image exports both to everything it starts), else the running
// executable.
std::expected<std::filesystem::path, std::string> program_path();
std::expected<std::filesystem::path, std::string> program_path_for(
    const std::optional<std::string>& appimage, const std::optional<std::string>& appdir,
    const std::expected<std::filesystem::path, std::string>& running);

// The entry's six lines.
std::string entry_text(const std::filesystem::path& program);

// Whether anything stands at the entry's path, links followed.
bool is_enabled();

// Writes (and starts the service at once) or removes the entry; the state after.
std::expected<bool, std::string> set_enabled(bool on);

}  // namespace scrivela::connection

namespace scrivela::handlers {

Reply connection_at_login(Context& context, const Args& args);
Reply set_connection_at_login(Context& context, const Args& args);

}  // namespace scrivela::handlers
