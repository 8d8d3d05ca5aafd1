/*
 * Works straight on file descriptors and errno, and turns failures into path-bearing errors only
 * in the outer calls. Reading goes from open_regular through read_rest to a single string. Both
 * ways of placing a file share write_temporary and differ in the last step: replace renames over
 * the target, create_exclusively links or renames without replacing. The folder is synced after
 * that step, because the new name is an entry of the folder and not part of the file.
 */
#include "files.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "vexo_cite/random.hpp"

namespace vexo_cite::files {

namespace fs = std::filesystem;

namespace {

// A bare name such as "a.json" has an empty parent, which open would refuse, so it becomes ".".
fs::path folder_of(const fs::path& target) {
  fs::path folder = target.parent_path();
  return folder.empty() ? fs::path(".") : folder;
}

// Writes the bytes to a new temporary file beside the target; answers its path.
Result<fs::path> write_temporary(const fs::path& target, std::string_view bytes) {
  auto temporary = temporary_beside(target);
  if (!temporary) return temporary;
  if (auto written = write_new(*temporary, bytes); !written) return std::unexpected(written.error());
  return temporary;
}

}  // namespace

// The caller owns the descriptor on success; on failure it is already closed. `mode` matters only
// when `flags` creates the file.
std::expected<int, int> open_regular(const fs::path& file, int flags, unsigned mode) {
  const int fd = ::open(file.c_str(), flags | O_NONBLOCK | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return std::unexpected(errno);
  // The type is asked of the open descriptor and not of the path, so the answer holds for the very
  // file that will be read.
  struct stat info;
  int err = 0;
  if (::fstat(fd, &info) != 0) err = errno;
  else if (S_ISDIR(info.st_mode)) err = EISDIR;
  else if (!S_ISREG(info.st_mode)) err = EINVAL;
  if (err == 0) return fd;
  ::close(fd);
  return std::unexpected(err);
}

std::expected<void, int> read_rest(int fd, std::uint64_t start, std::size_t expected, std::string& bytes) {
  // The spare byte shows that the end was reached in one read when the
  // length was right.
  std::size_t used = 0;
  // With an expected length of 10 the room is 11: the first read brings 10 bytes and the next
  // finds the end in the last one, so the buffer need not grow.
  std::size_t room = expected + 1;
  bytes.clear();
  for (;;) {
    if (used == room) room += room / 2 + 4096;
    // Keeps the bytes read so far and leaves the added ones unset, which saves zeroing memory that
    // pread fills.
    bytes.resize_and_overwrite(room, [](char*, std::size_t n) { return n; });
    // Reads at an explicit offset, so the descriptor's own position neither matters nor moves.
    const ssize_t got = ::pread(fd, bytes.data() + used, room - used, static_cast<off_t>(start + used));
    if (got < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      bytes.clear();
      return std::unexpected(err);
    }
    if (got == 0) break;
    used += static_cast<std::size_t>(got);
  }
  bytes.resize(used);
  return {};
}

std::expected<std::string, int> read(const fs::path& file) {
  auto opened = open_regular(file, O_RDONLY);
  if (!opened) return std::unexpected(opened.error());
  const int fd = *opened;
  struct stat info;
  if (::fstat(fd, &info) != 0) {
    const int err = errno;
    ::close(fd);
    return std::unexpected(err);
  }
  std::string bytes;
  // The size is only a hint: read_rest goes on until a read brings nothing, even if the file has
  // changed length since fstat.
  const auto got = read_rest(fd, 0, static_cast<std::size_t>(std::max<off_t>(info.st_size, 0)), bytes);
  ::close(fd);
  if (!got) return std::unexpected(got.error());
  return bytes;
}

Result<std::string> read_file(const fs::path& file) {
  auto bytes = read(file);
  if (!bytes) return std::unexpected(Error::io_at("read", file, bytes.error()));
  return std::move(*bytes);
}

// Six random bytes give twelve hex digits, the high half of a byte first. The name stays in the
// target's folder because rename and link work only within one file system.
Result<fs::path> temporary_beside(const fs::path& target) {
  std::array<unsigned char, 6> noise{};
  if (auto ok = random::fill(noise); !ok) return std::unexpected(Error::io(ok.error()));
  static constexpr char HEX[] = "0123456789abcdef";
  std::string name(1, '.');
  name += target.filename().native();
  name.push_back('.');
  for (unsigned char b : noise) {
    name.push_back(HEX[b >> 4]);
    name.push_back(HEX[b & 15]);
  }
  name += ".part";
  return folder_of(target) / name;
}

Status sync_folder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(Error::io_at("sync", folder, errno));
  const int synced = ::fsync(fd);
  // Kept before close, which may overwrite errno.
  const int err = errno;
  ::close(fd);
  if (synced != 0) return std::unexpected(Error::io_at("sync", folder, err));
  return {};
}

Status write_new(const fs::path& path, std::string_view bytes) {
  // O_EXCL makes an existing name fail here, before the unlink below could remove a file this call
  // did not create.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(Error::io_at("write", path, errno));
  int err = 0;
  // A short write drops what was written and goes on with the rest. EINTR matches none of the
  // branches and so tries again, while a write of nothing counts as EIO to keep the loop from
  // spinning.
  while (!bytes.empty() && err == 0) {
    const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
    if (wrote > 0) bytes.remove_prefix(static_cast<std::size_t>(wrote));
    else if (wrote < 0 && errno != EINTR) err = errno;
    else if (wrote == 0) err = EIO;
  }
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  ::close(fd);
  if (err != 0) {
    ::unlink(path.c_str());
    return std::unexpected(Error::io_at("write", path, err));
  }
  return {};
}

Status replace(const fs::path& target, std::string_view bytes) {
  auto temporary = write_temporary(target, bytes);
  if (!temporary) return std::unexpected(temporary.error());
  if (::rename(temporary->c_str(), target.c_str()) != 0) {
    const int err = errno;
    ::unlink(temporary->c_str());
    return std::unexpected(Error::io_at("write", target, err));
  }
  // The target already has the new bytes by now, so an error from here concerns only the folder
  // sync.
  return sync_folder(folder_of(target));
}

Result<bool> create_exclusively(const fs::path& target, std::string_view bytes) {
  auto temporary = write_temporary(target, bytes);
  if (!temporary) return std::unexpected(temporary.error());
  // link(2) never replaces a name; where a file system has no hard links, a
  // rename that refuses to replace does the same.
  int placed = ::link(temporary->c_str(), target.c_str());
  int err = placed == 0 ? 0 : errno;
  const bool try_rename = err == EPERM || err == EOPNOTSUPP || err == ENOSYS;
  if (try_rename) {
    placed = ::renameat2(AT_FDCWD, temporary->c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
    err = placed == 0 ? 0 : errno;
  }
  // A link leaves the temporary name as a second one for the same file, and a failure leaves it
  // unused; only a successful rename has already taken it away.
  if (!(try_rename && placed == 0)) ::unlink(temporary->c_str());
  if (err == EEXIST) return false;
  if (err != 0) return std::unexpected(Error::io_at("write", target, err));
  if (auto synced = sync_folder(folder_of(target)); !synced) return std::unexpected(synced.error());
  return true;
}

}  // namespace vexo_cite::files
