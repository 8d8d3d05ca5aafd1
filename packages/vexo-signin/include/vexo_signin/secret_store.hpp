#pragma once
// The desktop's secret store, reduced to the one item this program keeps: the
// account token. The program reaches the Secret Service through libsecret;
// tests use the in-memory store.
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vexo_signin {

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // The item's secret; none when there is no item. An error when the store
  // does not answer.
  virtual std::expected<std::optional<std::string>, std::string> lookup() = 0;
  // Stores the secret, replacing an older item.
  virtual std::expected<void, std::string> store(std::string_view secret) = 0;
  // Deletes the item; no item is no error.
  virtual std::expected<void, std::string> clear() = 0;
};

// The Secret Service on the session bus (item: application
// "org.kestrovane.cite", name "accountToken").
std::unique_ptr<SecretStore> desktop_secret_store();

// A store held in memory. `refuse` makes every call fail with that text.
class MemorySecretStore : public SecretStore {
 public:
  std::optional<std::string> secret;
  std::optional<std::string> refuse;

  std::expected<std::optional<std::string>, std::string> lookup() override;
  std::expected<void, std::string> store(std::string_view secret) override;
  std::expected<void, std::string> clear() override;
};

}  // namespace vexo_signin
