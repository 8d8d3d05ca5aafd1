#include "core/text_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <optional>

#include "vexo_cite/error.hpp"
#include "vexo_cite/random.hpp"
#include "vexo_cite/unicode.hpp"

namespace scrivela {

namespace fs = std::filesystem;

namespace {

std::string os_text(int err) { return vexo_cite::Error::io_errno(err).text; }

// Why a pipe, socket or device is not written over.
constexpr const char* NOT_REGULAR = "Not a regular file";

// Closes the descriptor when it goes out of scope.
struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
  int release() { return std::exchange(fd, -1); }
};

// Follows a chain of symbolic links at the end of `path` (the kernel's own
// limit of 40), so that the rename replaces the file they name, not a link.
std::expected<fs::path, int> through_links(fs::path path) {
  for (int hops = 0; hops <= 40; ++hops) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
      if (errno == ENOENT) return path;
      return std::unexpected(errno);
    }
    if (!S_ISLNK(info.st_mode)) return path;
    std::error_code failed;
    fs::path target = fs::read_symlink(path, failed);
    if (failed) return std::unexpected(failed.value());
    path = target.is_absolute() ? target : path.parent_path() / target;
  }
  return std::unexpected(ELOOP);
}

// A new file beside `target` under a name nobody else has, created here.
std::expected<std::pair<fs::path, int>, int> create_temporary(const fs::path& target) {
  static constexpr char HEX[] = "0123456789abcdef";
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::array<unsigned char, 6> noise{};
    if (!vexo_cite::random::fill(noise)) return std::unexpected(EIO);
    std::string name = "." + target.filename().native() + ".";
    for (unsigned char b : noise) {
      name += HEX[b >> 4];
      name += HEX[b & 15];
    }
    name += ".part";
    fs::path temporary = target.parent_path() / name;
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return std::pair{std::move(temporary), fd};
    if (errno != EEXIST) return std::unexpected(errno);
  }
  return std::unexpected(EEXIST);
}

int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (wrote == 0) return EIO;
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return 0;
}

}  // namespace

std::expected<std::string, std::string> read_text_file(const fs::path& file) {
  const auto failed = [&](int err) { return std::unexpected(vexo_cite::Error::io_at("read", file, err).text); };
  Descriptor opened{::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
  if (opened.fd < 0) return failed(errno);
  struct stat info {};
  if (::fstat(opened.fd, &info) != 0) return failed(errno);
  if (S_ISDIR(info.st_mode)) return failed(EISDIR);
  if (!S_ISREG(info.st_mode)) return failed(EINVAL);
  // Room for the whole file at once, and checked where it lies: a large
  // file is held once, not grown by doubling and copied to be checked.
  std::string text;
  text.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(opened.fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return failed(errno);
    }
    if (got == 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  if (vexo_cite::unicode::first_ill_formed(text) != std::string::npos)
    return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return text;
}

std::expected<void, std::string> write_file(const fs::path& path, std::string_view bytes, int flags, unsigned mode) {
  Descriptor file{::open(path.c_str(), O_WRONLY | O_CLOEXEC | flags, static_cast<mode_t>(mode))};
  if (file.fd < 0) return std::unexpected(os_text(errno));
  if (const int err = write_all(file.fd, bytes); err != 0) return std::unexpected(os_text(err));
  if (::close(file.release()) != 0) return std::unexpected(os_text(errno));
  return {};
}

namespace {

// Whether this process may write `path` as `info` describes it. Root may
// write anything, so for root a mode without a single write bit is what
// marks the file (or folder) as protected.
bool may_write(const fs::path& path, const struct stat& info) {
  if (::access(path.c_str(), W_OK) != 0) return false;
  return ::geteuid() != 0 || (info.st_mode & 0222) != 0;
}

// Writes over the file where it is: for a folder that takes no new names.
// A failure part way costs the old contents; nothing better can be done there.
std::expected<void, std::string> write_in_place(const fs::path& target, std::string_view bytes) {
  // Not waiting on a pipe put there since the check.
  Descriptor file{::open(target.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
  if (file.fd < 0) return std::unexpected(os_text(errno));
  struct stat info {};
  if (::fstat(file.fd, &info) != 0) return std::unexpected(os_text(errno));
  if (!S_ISREG(info.st_mode)) return std::unexpected(std::string(NOT_REGULAR));
  int err = write_all(file.fd, bytes);
  if (err == 0 && ::fsync(file.fd) != 0) err = errno;
  if (err == 0 && ::close(file.release()) != 0) err = errno;
  if (err != 0) return std::unexpected(os_text(err));
  return {};
}

bool is_refused_by_folder(int err) { return err == EACCES || err == EPERM || err == EROFS; }

}  // namespace

std::expected<void, std::string> replace_file(const fs::path& path, std::string_view bytes) {
  auto target = through_links(path);
  if (!target) return std::unexpected(os_text(target.error()));
  const fs::path folder = target->parent_path().empty() ? fs::path(".") : target->parent_path();

  // What is there decides how it is written: nothing but a regular file the
  // user may write is replaced, and a rename would bypass both checks.
  std::optional<mode_t> kept_mode;
  struct stat info {};
  if (::stat(target->c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return std::unexpected(os_text(EISDIR));
    if (!S_ISREG(info.st_mode)) return std::unexpected(std::string(NOT_REGULAR));
    if (!may_write(*target, info)) return std::unexpected(os_text(EACCES));
    kept_mode = info.st_mode & 07777;
    struct stat place {};
    if (::stat(folder.c_str(), &place) == 0 && !may_write(folder, place)) return write_in_place(*target, bytes);
  } else if (errno != ENOENT) {
    return std::unexpected(os_text(errno));
  }

  auto temporary = create_temporary(*target);
  if (!temporary) {
    if (kept_mode && is_refused_by_folder(temporary.error())) return write_in_place(*target, bytes);
    return std::unexpected(os_text(temporary.error()));
  }
  const fs::path& part = temporary->first;
  Descriptor file{temporary->second};
  int err = 0;
  if (kept_mode && ::fchmod(file.fd, *kept_mode) != 0) err = errno;
  if (err == 0) err = write_all(file.fd, bytes);
  if (err == 0 && ::fsync(file.fd) != 0) err = errno;
  if (err == 0 && ::close(file.release()) != 0) err = errno;
  if (err == 0 && ::rename(part.c_str(), target->c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(part.c_str());
    // A sticky folder lets only the file's owner replace it.
    if (kept_mode && is_refused_by_folder(err)) return write_in_place(*target, bytes);
    return std::unexpected(os_text(err));
  }
  // The new name on disk too; the content already is, so a failure here
  // costs nothing the user could act on.
  if (Descriptor place{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)}; place.fd >= 0) ::fsync(place.fd);
  return {};
}

}  // namespace scrivela
