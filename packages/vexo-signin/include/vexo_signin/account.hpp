#pragma once
// Every conversation with the account service but the sync: trading the
// sign-in code for the token, asking who is signed in and where they may
// send, and signing out. Each call reads the settings once, checks the site,
// builds its own client and makes at most one request; the token travels only
// in the Authorization header of requests to a site that passed the check.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "vexo_cloud/cloud.hpp"
#include "vexo_signin/secret_store.hpp"
#include "vexo_signin/settings.hpp"

namespace vexo_signin::account {

using Outcome = std::expected<void, std::string>;

inline constexpr std::string_view USER_AGENT = "Kestrovane/0.1.0";
inline constexpr std::chrono::milliseconds CONNECT_WAIT{15000};
inline constexpr std::chrono::milliseconds CALL_WAIT{30000};
inline constexpr std::chrono::milliseconds SIGN_OUT_WAIT{4000};
inline constexpr std::string_view NOT_SECURE = "The account site is not a secure address, so nothing was sent.";

// What an authorised GET hands to the page: {"status","body"}; status 0
// means nobody is signed in and nothing was asked.
struct Reply {
  std::uint16_t status = 0;
  nlohmann::json body;
  nlohmann::ordered_json to_json() const;
};

// How long a call may wait; tests shorten them.
struct Waits {
  std::chrono::milliseconds connect = CONNECT_WAIT;
  std::chrono::milliseconds total = CALL_WAIT;
};

bool site_is_allowed(std::string_view site);
// The site of one settings reading, checked.
std::expected<std::string, std::string> site_at(const settings::Map& reading);
std::expected<vexo_cloud::Client, std::string> client(Waits waits);
// The sentence of a request that got no answer.
std::string offline(const vexo_cloud::Failure& failure);

Outcome exchange_at(const std::filesystem::path& path, std::string_view code, std::string_view verifier,
                    SecretStore& store, Waits waits = {});
std::expected<Reply, std::string> get_with_token(const std::filesystem::path& path, std::string_view route,
                                                 bool forget_on_401, SecretStore& store, Waits waits = {});
std::expected<Reply, std::string> whoami_at(const std::filesystem::path& path, SecretStore& store, Waits waits = {});
std::expected<Reply, std::string> destinations_at(const std::filesystem::path& path, SecretStore& store,
                                                  Waits waits = {});
Outcome sign_out_at(const std::filesystem::path& path, std::chrono::milliseconds wait, SecretStore& store,
                    std::chrono::milliseconds connect = CONNECT_WAIT);
// Drops the token, then "accountState", "accountCache" and "accountName";
// the first failure stops there.
Outcome forget_at(const std::filesystem::path& path, SecretStore& store);

}  // namespace vexo_signin::account
