#include "vexo_cite/error.hpp"

#include <cstring>

namespace vexo_cite {

Error Error::io_errno(int err) {
  char buffer[256];
  // GNU strerror_r answers a pointer that may or may not be `buffer`.
  const char* text = strerror_r(err, buffer, sizeof buffer);
  return io(std::string(text) + " (os error " + std::to_string(err) + ")");
}

Error Error::io_at(std::string_view doing, const std::filesystem::path& path, int err) {
  return io("Could not " + std::string(doing) + " " + path.string() + ": " + io_errno(err).text);
}

}  // namespace vexo_cite
