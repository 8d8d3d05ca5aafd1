// SHA-256 over a file read in bounded chunks, so memory stays flat whatever
// the file's size.
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "blob_store.hpp"
#include "files.hpp"

namespace vexo_cite::attach {

namespace {

constexpr std::size_t CHUNK = 65536;

// Lets the unique_ptr free the digest context on every return path of hash_fd.
struct DigestFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

Error digest_failure() { return Error::message("SHA-256 is not available from the system's crypto library."); }

// The high half of each byte comes first: 0x3a gives "3" then "a", so a 32-byte digest becomes 64
// characters.
std::string lower_hex(const unsigned char* bytes, unsigned int length) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    out.push_back(DIGITS[bytes[i] >> 4]);
    out.push_back(DIGITS[bytes[i] & 0x0f]);
  }
  return out;
}

}  // namespace

// Hashes from the descriptor's current position to the end and leaves it open for the caller to
// close. The size is the count of bytes actually read, so it always belongs to the same bytes as
// the digest.
Result<Hashed> store::hash_fd(int fd) {
  std::unique_ptr<EVP_MD_CTX, DigestFree> context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
    return std::unexpected(digest_failure());
  }
  std::vector<unsigned char> buffer(CHUNK);
  std::uint64_t size = 0;
  for (;;) {
    ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0) {
      // A read interrupted by a signal has taken no bytes, so repeating it skips nothing.
      if (errno == EINTR) continue;
      return std::unexpected(Error::io_errno(errno));
    }
    // Zero means end of file. An empty file stops here at once and gets the digest of no bytes,
    // with size 0.
    if (got == 0) break;
    if (EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(got)) != 1) {
      return std::unexpected(digest_failure());
    }
    size += static_cast<std::uint64_t>(got);
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) return std::unexpected(digest_failure());
  return Hashed{lower_hex(digest, length), size};
}

Result<Hashed> hash_file(const std::filesystem::path& file) {
  // A pipe or device named as an attachment would never end.
  auto fd = files::open_regular(file, O_RDONLY);
  if (!fd) return std::unexpected(Error::io_at("read", file, fd.error()));
  // The result is held rather than returned at once, so the descriptor is closed after success and
  // failure alike.
  auto hashed = store::hash_fd(*fd);
  ::close(*fd);
  // Only reading the file fails as I/O.
  if (!hashed && hashed.error().kind == Error::Kind::Io)
    return std::unexpected(Error::io("Could not read " + file.string() + ": " + hashed.error().text));
  return hashed;
}

}  // namespace vexo_cite::attach
