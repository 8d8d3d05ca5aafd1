// Blob files: "blobs/{sha256}.{extension}", written once and removed only by
// the sweep after a purge.
#include "blob_store.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "files.hpp"

namespace vexo_cite::attach {

namespace {

constexpr std::size_t HASH_DIGITS = 64;
constexpr std::size_t MAX_EXTENSION = 10;
constexpr std::size_t CHUNK = 65536;

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }
bool is_lower_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'); }

// Closes the descriptor it holds.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  // Closes now, answering close(2)'s error, which may report a failed write.
  Status close() {
    int fd = std::exchange(fd_, -1);
    if (fd >= 0 && ::close(fd) != 0) return std::unexpected(Error::io_errno(errno));
    return {};
  }

 private:
  int fd_;
};

Fd open_folder(const std::filesystem::path& folder) {
  return Fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

Status write_all(int fd, const unsigned char* bytes, std::size_t length) {
  while (length > 0) {
    ssize_t put = ::write(fd, bytes, length);
    if (put < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(Error::io_errno(errno));
    }
    if (put == 0) return std::unexpected(Error::io_errno(EIO));
    bytes += put;
    length -= static_cast<std::size_t>(put);
  }
  return {};
}

Status copy_fd(int from, int to, const std::filesystem::path& source) {
  std::vector<unsigned char> buffer(CHUNK);
  for (;;) {
    ssize_t got = ::read(from, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(Error::io_at("read", source, errno));
    }
    if (got == 0) return {};
    if (auto put = write_all(to, buffer.data(), static_cast<std::size_t>(got)); !put) return put;
  }
}

// Creates the temporary file under a name drawn afresh for each call (threads
// of one process would share a pid), without following a link and without
// touching anything already there; a clash just draws another name.
Result<std::pair<Fd, std::string>> create_temporary(int folder, std::string_view blob) {
  constexpr int ATTEMPTS = 8;
  for (int attempt = 1;; ++attempt) {
    auto temporary = files::temporary_beside(std::string(blob));
    if (!temporary) return std::unexpected(temporary.error());
    const std::string name = temporary->filename().string();
    Fd fd(::openat(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (fd.ok()) {
      // The lock tells a library being opened that this copy is alive. Had
      // the file been taken for stale before the lock, it is gone: draw again.
      struct stat own{};
      if (::flock(fd.get(), LOCK_EX) == 0 && ::fstat(fd.get(), &own) == 0 && own.st_nlink > 0)
        return std::pair<Fd, std::string>(std::move(fd), name);
      if (attempt == ATTEMPTS) return std::unexpected(Error::io_errno(EEXIST));
      continue;
    }
    if (errno != EEXIST || attempt == ATTEMPTS) return std::unexpected(Error::io_errno(errno));
  }
}

// Fills the temporary file from the source and checks what landed on disk.
Status fill_and_check(int target, const std::filesystem::path& source, std::string_view sha256) {
  auto opened = files::open_regular(source, O_RDONLY);
  if (!opened) return std::unexpected(Error::io_at("read", source, opened.error()));
  Fd from(*opened);
  if (auto copied = copy_fd(from.get(), target, source); !copied) return copied;
  if (::fsync(target) != 0) return std::unexpected(Error::io_errno(errno));
  if (::lseek(target, 0, SEEK_SET) < 0) return std::unexpected(Error::io_errno(errno));
  auto copy = store::hash_fd(target);
  if (!copy) return std::unexpected(copy.error());
  if (copy->sha256 != sha256) {
    return std::unexpected(
        Error::message("The file changed while it was being attached. Try again once it has finished saving."));
  }
  return {};
}

}  // namespace

bool store::is_blob_name(std::string_view name) {
  if (name.size() <= HASH_DIGITS || name.size() > HASH_DIGITS + 1 + MAX_EXTENSION) return false;
  for (std::size_t i = 0; i < HASH_DIGITS; ++i) {
    if (!is_hex_digit(name[i])) return false;
  }
  if (name[HASH_DIGITS] != '.') return false;
  for (char c : name.substr(HASH_DIGITS + 1)) {
    if (!is_lower_alnum(c)) return false;
  }
  return true;
}

std::optional<std::filesystem::path> blob_path(const Library& library, std::string_view blob) {
  if (!store::is_blob_name(blob)) return std::nullopt;
  return library.path / "blobs" / std::string(blob);
}

std::optional<std::string> store::file_name(const std::filesystem::path& path) {
  // The last component that names something: "a/b/" and "a/b/." end in "b".
  const std::string& text = path.native();
  std::optional<std::string> last;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('/', start);
    if (end == std::string::npos) end = text.size();
    std::string_view part(text.data() + start, end - start);
    if (!part.empty() && part != ".") last = std::string(part);
    start = end + 1;
  }
  if (last == "..") return std::nullopt;
  return last;
}

std::string store::extension_for(const std::filesystem::path& source) {
  const std::string name = file_name(source).value_or("");
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return "bin";
  std::string extension = name.substr(dot + 1);
  if (extension.empty() || extension.size() > MAX_EXTENSION) return "bin";
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (!is_lower_alnum(c)) return "bin";
  }
  return extension;
}

std::string_view store::media_type_for(std::string_view blob) {
  static constexpr std::pair<std::string_view, std::string_view> TYPES[] = {
      {"md", "text/markdown"},
      {"pdf", "application/pdf"},
      {"htm", "text/html"},
      {"html", "text/html"},
      {"txt", "text/plain"},
      {"odt", "application/vnd.oasis.opendocument.text"},
      {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"epub", "application/epub+zip"},
  };
  const std::size_t dot = blob.rfind('.');
  const std::string_view extension = dot == std::string_view::npos ? blob : blob.substr(dot + 1);
  for (const auto& [known, type] : TYPES) {
    if (known == extension) return type;
  }
  return "application/octet-stream";
}

Status store::copy_in(const std::filesystem::path& blobs, std::string_view blob, const std::filesystem::path& source,
                      std::string_view sha256) {
  Fd folder = open_folder(blobs);
  if (!folder.ok()) return std::unexpected(Error::io_at("open", blobs, errno));
  const std::filesystem::path stored = blobs / blob;
  // Failures writing the copy are told as the stored file's: the temporary
  // name means nothing to the user.
  const auto writing = [&](Error failure) {
    if (failure.kind != Error::Kind::Io || failure.text.starts_with("Could not ")) return failure;
    return Error::io("Could not write " + stored.string() + ": " + failure.text);
  };
  const std::string target(blob);
  struct stat existing{};
  // Whatever is in place stays: the same name means the same bytes.
  if (::fstatat(folder.get(), target.c_str(), &existing, 0) == 0) return {};

  auto temporary = create_temporary(folder.get(), blob);
  if (!temporary) return std::unexpected(writing(temporary.error()));
  auto& [fd, name] = *temporary;
  // Keeps the lock from the close until the rename.
  const Fd locked(::dup(fd.get()));
  Status done = locked.ok() ? fill_and_check(fd.get(), source, sha256) : std::unexpected(Error::io_errno(errno));
  if (done) done = fd.close();
  if (done && ::renameat(folder.get(), name.c_str(), folder.get(), target.c_str()) != 0) {
    done = std::unexpected(Error::io_errno(errno));
  }
  if (!done) {
    ::unlinkat(folder.get(), name.c_str(), 0);
    return std::unexpected(writing(done.error()));
  }
  // The new name reaches the disk before any log entry can name it.
  if (::fsync(folder.get()) != 0) return std::unexpected(Error::io_at("sync", blobs, errno));
  return done;
}

std::vector<std::string> store::remove_regular_files(const std::filesystem::path& blobs,
                                                     const std::vector<std::string>& names) {
  std::vector<std::string> removed;
  Fd folder = open_folder(blobs);
  if (!folder.ok()) return removed;
  for (const std::string& name : names) {
    // Only a plain blob name can be looked up relative to the folder safely.
    if (!is_blob_name(name)) continue;
    struct stat found{};
    if (::fstatat(folder.get(), name.c_str(), &found, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(found.st_mode)) continue;
    if (::unlinkat(folder.get(), name.c_str(), 0) == 0) removed.push_back(name);
  }
  return removed;
}

bool store::is_temporary_name(std::string_view name) {
  constexpr std::string_view PART = ".part", SYNC = ".sync";
  if (!name.starts_with('.') || !name.ends_with(PART)) return false;
  name.remove_prefix(1);
  name.remove_suffix(PART.size());
  bool digits_only = true;
  if (name.ends_with(SYNC)) name.remove_suffix(SYNC.size());
  else digits_only = false;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view token = name.substr(dot + 1);
  if (token.empty()) return false;
  for (char c : token) {
    if (digits_only ? !(c >= '0' && c <= '9') : !is_hex_digit(c)) return false;
  }
  return is_blob_name(name.substr(0, dot));
}

std::vector<std::string> store::remove_stale_temporaries(const std::filesystem::path& blobs) {
  std::vector<std::string> removed;
  Fd folder = open_folder(blobs);
  if (!folder.ok()) return removed;
  const int listed = ::dup(folder.get());
  if (listed < 0) return removed;
  DIR* listing = ::fdopendir(listed);
  if (!listing) {
    ::close(listed);
    return removed;
  }
  std::vector<std::string> candidates;
  while (const dirent* item = ::readdir(listing)) {
    if (is_temporary_name(item->d_name)) candidates.emplace_back(item->d_name);
  }
  ::closedir(listing);

  for (const std::string& name : candidates) {
    // Opened without following a link and without waiting on a pipe; only a
    // regular file that nobody holds locked is a leftover.
    Fd file(::openat(folder.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat opened{}, named{};
    if (!file.ok() || ::fstat(file.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) continue;
    if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) continue;
    // Still the file that was locked, not a new one under the same name.
    if (::fstatat(folder.get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_dev != opened.st_dev ||
        named.st_ino != opened.st_ino)
      continue;
    if (::unlinkat(folder.get(), name.c_str(), 0) == 0) removed.push_back(name);
  }
  return removed;
}

}  // namespace vexo_cite::attach
