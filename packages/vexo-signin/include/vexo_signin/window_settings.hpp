#pragma once
// What the page may do with the settings file and the browser: read and
// write a few keys (never the token, never the local-only list; the account
// site only read), and send the browser to a secure address.
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "vexo_signin/settings.hpp"

namespace vexo_signin::settings {

inline constexpr std::string_view NOT_FOR_WINDOW = "That setting is not available to the window.";

bool window_may_read(std::string_view key);
bool window_may_write(std::string_view key);

std::expected<nlohmann::json, std::string> window_get(std::string_view app_id, std::string_view key);
Outcome window_set(std::string_view app_id, std::string_view key, const nlohmann::json& value);

// Hands a trimmed https:// (or http://127.0.0.1:port) address to xdg-open,
// as its one argument, without a shell; does not wait for it.
Outcome open_in_browser(std::string_view address);

}  // namespace vexo_signin::settings
