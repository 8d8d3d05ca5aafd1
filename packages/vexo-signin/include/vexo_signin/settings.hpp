#pragma once
// settings.json: the few settings the native side and the page share. Nothing
// is held in memory: every lookup reads the whole file, every change rewrites
// it whole through settings.json.part and a rename, so a reader sees either
// the old file or the new one. The account token lives in the secret store.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "vexo_signin/secret_store.hpp"

namespace vexo_signin::settings {

// The application identifier, which names the settings folder.
inline constexpr std::string_view APP_ID = "org.kestrovane.cite";

// Keys ordered by their bytes (nlohmann's object is a std::map).
using Map = nlohmann::json::object_t;
using Outcome = std::expected<void, std::string>;

// {config folder}/{app_id}/settings.json; creates the folder.
std::expected<std::filesystem::path, std::string> settings_path(std::string_view app_id = APP_ID);

// The per-user configuration folder from the environment's values: an
// absolute XDG_CONFIG_HOME, else HOME/.config (HOME when set and not empty,
// else the user database's home). None when there is none.
std::optional<std::filesystem::path> config_folder(const char* xdg_config_home, const char* home,
                                                   const char* database_home);

Map read_at(const std::filesystem::path& path);
Map read(std::string_view app_id = APP_ID);
nlohmann::json get(std::string_view app_id, std::string_view key);
inline nlohmann::json get(std::string_view key) { return get(APP_ID, key); }

// The only writer of settings.json: null removes the key.
Outcome set_at(const std::filesystem::path& path, std::string_view key, const nlohmann::json& value);
Outcome set(std::string_view app_id, std::string_view key, const nlohmann::json& value);
inline Outcome set(std::string_view key, const nlohmann::json& value) { return set(APP_ID, key, value); }

// The account token, moved out of a legacy "accountToken" key on first read.
std::optional<std::string> token_at(const std::filesystem::path& path, SecretStore& store);
Outcome set_token_at(const std::filesystem::path& path, std::string_view token, SecretStore& store);
Outcome forget_token_at(const std::filesystem::path& path, SecretStore& store);

// The same through the desktop's secret store.
std::optional<std::string> token_at(const std::filesystem::path& path);
Outcome set_token_at(const std::filesystem::path& path, std::string_view token);
Outcome forget_token_at(const std::filesystem::path& path);

}  // namespace vexo_signin::settings
