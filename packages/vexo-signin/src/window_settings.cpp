/*
 * Decides which settings keys a window may read or write, and hands web addresses to the desktop's
 * browser. Each read or write is checked here first and only then passed on to get or set, so a
 * refused key never reaches them. The write list is the base: whatever may be written may also be
 * read, and one further key may only be read.
 */
#include "vexo_signin/window_settings.hpp"

#include <glib.h>

#include <array>

#include "vexo_cite/unicode.hpp"

namespace vexo_signin::settings {
namespace {

constexpr std::array<std::string_view, 6> WRITABLE = {"uiTheme",     "titlebar",     "viewPrefs",
                                                      "accountName", "accountState", "accountCache"};

// "ui." and 1 to 64 of ASCII letters, digits, ".", "_" and "-".
bool is_page_key(std::string_view key) {
  // The length limits cover the whole key: 3 characters of prefix plus 1 to 64 more. "ui." alone
  // is refused and "ui.a" passes.
  if (!key.starts_with("ui.") || key.size() < 4 || key.size() > 67) return false;
  for (char c : key.substr(3)) {
    bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                   c == '_' || c == '-';
    if (!allowed) return false;
  }
  return true;
}

}  // namespace

bool window_may_write(std::string_view key) {
  for (std::string_view name : WRITABLE)
    if (key == name) return true;
  return is_page_key(key);
}

bool window_may_read(std::string_view key) { return key == "accountSite" || window_may_write(key); }

std::expected<nlohmann::json, std::string> window_get(std::string_view app_id, std::string_view key) {
  if (!window_may_read(key)) return std::unexpected(std::string(NOT_FOR_WINDOW));
  return get(app_id, key);
}

Outcome window_set(std::string_view app_id, std::string_view key, const nlohmann::json& value) {
  if (!window_may_write(key)) return std::unexpected(std::string(NOT_FOR_WINDOW));
  return set(app_id, key, value);
}

Outcome open_in_browser(std::string_view address) {
  std::string url(vexo_cite::unicode::trim(address));
  if (!url.starts_with("https://") && !url.starts_with("http://127.0.0.1:"))
    return std::unexpected(std::string("Only a secure web address can be opened"));
  // GLib starts the program without a shell, so an "&" in a query stays part of the one argument.
  // The array has to end in a null pointer.
  std::array<gchar*, 3> argv = {const_cast<gchar*>("xdg-open"), url.data(), nullptr};
  GError* error = nullptr;
  // Without DO_NOT_REAP_CHILD GLib double-forks, so no zombie is left behind.
  if (!g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, &error)) {
    std::string text = error != nullptr ? error->message : "unknown error";
    if (error != nullptr) g_error_free(error);
    return std::unexpected("Could not open the browser: " + text);
  }
  // Success means that xdg-open was started; its own exit status is not looked at.
  return {};
}

}  // namespace vexo_signin::settings
