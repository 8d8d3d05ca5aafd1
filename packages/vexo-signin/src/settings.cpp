#include "vexo_signin/settings.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

namespace vexo_signin::settings {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::string_view LEGACY_TOKEN_KEY = "accountToken";

std::string system_text(int err) { return std::strerror(err); }

// The file's bytes; none when it cannot be read at all.
std::optional<std::string> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(text).str();
}

// The object the bytes hold; none for anything else (nlohmann refuses bad
// UTF-8 in strings, and a key named twice keeps its later value).
std::optional<Map> parse_object(const std::string& bytes) {
  json value = json::parse(bytes, nullptr, /*allow_exceptions=*/false);
  if (!value.is_object()) return std::nullopt;
  return value.get<Map>();
}

// Holds change cycles apart: a mutex within the process, and flock on the
// folder (settings.json itself is replaced by every rename, so a lock on it
// would not be shared by the next change).
class ChangeLock {
 public:
  explicit ChangeLock(const fs::path& folder) : guard_(mutex()) {
    fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ >= 0) {
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~ChangeLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the flock
  }
  ChangeLock(const ChangeLock&) = delete;
  ChangeLock& operator=(const ChangeLock&) = delete;

 private:
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  std::lock_guard<std::mutex> guard_;
  int fd_ = -1;
};

Outcome write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(system_text(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Keeps a copy of a file that a change is about to replace although it does
// not read as settings: one stray byte must not cost every other setting.
Outcome keep_unreadable(const fs::path& path, const std::string& bytes) {
  fs::path bad = path;
  bad += ".bad";
  int fd = ::open(bad.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(system_text(errno));
  Outcome wrote = write_all(fd, bytes);
  if (wrote && ::fsync(fd) != 0) wrote = std::unexpected(system_text(errno));
  ::close(fd);
  return wrote;
}

Outcome write_through_part(const fs::path& path, const std::string& bytes) {
  fs::path part = path;
  part.replace_extension("json.part");
  int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(system_text(errno));
  (void)::fchmod(fd, 0600);  // before any byte; a failure here is not reported
  Outcome wrote = write_all(fd, bytes);
  if (wrote && ::fsync(fd) != 0) wrote = std::unexpected(system_text(errno));
  if (::close(fd) != 0 && wrote) wrote = std::unexpected(system_text(errno));
  if (!wrote) return wrote;
  if (::rename(part.c_str(), path.c_str()) != 0) return std::unexpected(system_text(errno));
  (void)::chmod(path.c_str(), 0600);
  return {};
}

}  // namespace

std::optional<fs::path> config_folder(const char* xdg_config_home, const char* home,
                                      const char* database_home) {
  if (xdg_config_home != nullptr && xdg_config_home[0] == '/') return fs::path(xdg_config_home);
  if (home != nullptr && home[0] != '\0') return fs::path(home) / ".config";
  if (database_home != nullptr && database_home[0] != '\0') return fs::path(database_home) / ".config";
  return std::nullopt;
}

std::expected<fs::path, std::string> settings_path(std::string_view app_id) {
  const char* database_home = nullptr;
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] == '\0') {
    if (const passwd* entry = ::getpwuid(::getuid())) database_home = entry->pw_dir;
  }
  std::optional<fs::path> base = config_folder(std::getenv("XDG_CONFIG_HOME"), home, database_home);
  if (!base) return std::unexpected(std::string("Failed to resolve app config dir: unknown path"));
  fs::path folder = *base / std::string(app_id);
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec || !fs::is_directory(folder, ec)) {
    if (!ec) ec = std::make_error_code(std::errc::not_a_directory);
    return std::unexpected("Failed to create app config dir: " + system_text(ec.value()));
  }
  return folder / "settings.json";
}

Map read_at(const fs::path& path) {
  std::optional<std::string> bytes = read_bytes(path);
  if (!bytes) return {};
  std::optional<Map> map = parse_object(*bytes);
  if (!map) return {};
  // A token left in the clear by an older version must at least not be
  // readable by others until it is moved into the secret store.
  if (map->contains(std::string(LEGACY_TOKEN_KEY))) (void)::chmod(path.c_str(), 0600);
  return std::move(*map);
}

Map read(std::string_view app_id) {
  auto path = settings_path(app_id);
  if (!path) return {};
  return read_at(*path);
}

json get(std::string_view app_id, std::string_view key) {
  Map map = read(app_id);
  auto found = map.find(std::string(key));
  return found == map.end() ? json(nullptr) : found->second;
}

Outcome set_at(const fs::path& path, std::string_view key, const json& value) {
  ChangeLock lock(path.parent_path());
  Map map;
  if (std::optional<std::string> bytes = read_bytes(path)) {
    if (std::optional<Map> current = parse_object(*bytes)) {
      map = std::move(*current);
    } else if (!bytes->empty()) {
      if (Outcome kept = keep_unreadable(path, *bytes); !kept) return kept;
    }
  }
  if (value.is_null()) {
    map.erase(std::string(key));
  } else {
    map.insert_or_assign(std::string(key), value);
  }
  std::string bytes;
  try {
    bytes = json(map).dump(2);
  } catch (const json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  return write_through_part(path, bytes);
}

Outcome set(std::string_view app_id, std::string_view key, const json& value) {
  auto path = settings_path(app_id);
  if (!path) return std::unexpected(path.error());
  return set_at(*path, key, value);
}

namespace {

std::optional<std::string> legacy_token(const fs::path& path) {
  Map map = read_at(path);
  auto found = map.find(std::string(LEGACY_TOKEN_KEY));
  if (found == map.end() || !found->second.is_string()) return std::nullopt;
  std::string token = found->second.get<std::string>();
  if (token.empty()) return std::nullopt;
  return token;
}

bool holds_legacy_key(const fs::path& path) { return read_at(path).contains(std::string(LEGACY_TOKEN_KEY)); }

}  // namespace

std::optional<std::string> token_at(const fs::path& path, SecretStore& store) {
  if (auto held = store.lookup(); held && *held) return **held;
  std::optional<std::string> token = legacy_token(path);
  if (!token) return std::nullopt;
  // Moved only once the store holds it; otherwise tried again at the next read.
  if (store.store(*token)) (void)set_at(path, LEGACY_TOKEN_KEY, nullptr);
  return token;
}

Outcome set_token_at(const fs::path& path, std::string_view token, SecretStore& store) {
  if (Outcome stored = store.store(token); !stored) return stored;
  if (holds_legacy_key(path)) return set_at(path, LEGACY_TOKEN_KEY, nullptr);
  return {};
}

Outcome forget_token_at(const fs::path& path, SecretStore& store) {
  if (Outcome cleared = store.clear(); !cleared) return cleared;
  if (holds_legacy_key(path)) return set_at(path, LEGACY_TOKEN_KEY, nullptr);
  return {};
}

std::optional<std::string> token_at(const fs::path& path) {
  auto store = desktop_secret_store();
  return token_at(path, *store);
}

Outcome set_token_at(const fs::path& path, std::string_view token) {
  auto store = desktop_secret_store();
  return set_token_at(path, token, *store);
}

Outcome forget_token_at(const fs::path& path) {
  auto store = desktop_secret_store();
  return forget_token_at(path, *store);
}

}  // namespace vexo_signin::settings
