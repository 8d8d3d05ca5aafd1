/*
 * Keeps the account token in the desktop's Secret Service through libsecret, or in a plain member
 * for tests. Both stores report failures as text, and an absent item is a normal result. The
 * desktop store holds no state of its own: its three calls find the item by the same schema and
 * the same two attributes, which must stay identical or a stored token would no longer be found.
 */
#include "vexo_signin/secret_store.hpp"

#include <libsecret/secret.h>

namespace vexo_signin {
namespace {

// Static, so the pointer stays valid after the call. DONT_MATCH_NAME makes searches compare the
// attributes alone and not the schema name; the null entry ends the attribute list.
const SecretSchema* token_schema() {
  static const SecretSchema schema = {
      "org.kestrovane.cite.AccountToken",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {
          {"application", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"name", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

constexpr const char* APPLICATION = "org.kestrovane.cite";
constexpr const char* ITEM_NAME = "accountToken";

// Takes over the error and frees it, so callers must not touch it afterwards. The message is
// copied first; a null error gives the fixed sentence.
std::string take_message(GError* error) {
  std::string text = error != nullptr && error->message != nullptr ? error->message : "The secret store failed";
  if (error != nullptr) g_error_free(error);
  return text;
}

class DesktopSecretStore : public SecretStore {
 public:
  std::expected<std::optional<std::string>, std::string> lookup() override {
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_sync(token_schema(), nullptr, &error, "application", APPLICATION,
                                                "name", ITEM_NAME, nullptr);
    // Checked before the secret, because a null secret stands for both a failure and a missing
    // item; only the error tells them apart.
    if (error != nullptr) return std::unexpected(take_message(error));
    if (secret == nullptr) return std::optional<std::string>();
    std::string text(secret);
    secret_password_free(secret);
    return std::optional<std::string>(std::move(text));
  }

  std::expected<void, std::string> store(std::string_view secret) override {
    // libsecret wants a zero-terminated string, which a string_view does not promise, hence the
    // copy.
    std::string text(secret);
    GError* error = nullptr;
    gboolean ok = secret_password_store_sync(token_schema(), SECRET_COLLECTION_DEFAULT, "Scrivela account token",
                                             text.c_str(), nullptr, &error, "application", APPLICATION, "name",
                                             ITEM_NAME, nullptr);
    if (!ok || error != nullptr) return std::unexpected(take_message(error));
    return {};
  }

  std::expected<void, std::string> clear() override {
    GError* error = nullptr;
    secret_password_clear_sync(token_schema(), nullptr, &error, "application", APPLICATION, "name", ITEM_NAME,
                               nullptr);
    // The call's return value is left aside: it is also false when there was nothing to remove,
    // which is no error here.
    if (error != nullptr) return std::unexpected(take_message(error));
    return {};
  }
};

}  // namespace

std::unique_ptr<SecretStore> desktop_secret_store() { return std::make_unique<DesktopSecretStore>(); }

std::expected<std::optional<std::string>, std::string> MemorySecretStore::lookup() {
  if (refuse) return std::unexpected(*refuse);
  return secret;
}

std::expected<void, std::string> MemorySecretStore::store(std::string_view text) {
  // Tested before the assignment, so a refused store leaves the earlier secret in place, as a
  // refused clear does.
  if (refuse) return std::unexpected(*refuse);
  secret = std::string(text);
  return {};
}

std::expected<void, std::string> MemorySecretStore::clear() {
  if (refuse) return std::unexpected(*refuse);
  secret.reset();
  return {};
}

}  // namespace vexo_signin
