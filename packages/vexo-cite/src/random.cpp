/*
 * Fills a buffer with random bytes from the kernel, asking again for the rest when a call gives
 * fewer than wanted and starting over a call that a signal interrupted.
 */
#include "vexo_cite/random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

namespace vexo_cite::random {

std::expected<void, std::string> fill(std::span<unsigned char> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t got = ::getrandom(out.data() + done, out.size() - done, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::string(std::strerror(errno)));
    }
    done += static_cast<std::size_t>(got);
  }
  return {};
}

}  // namespace vexo_cite::random
