#include "core/states.hpp"

#include <unistd.h>

namespace scrivela {

PendingListener& PendingListener::operator=(PendingListener&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

PendingListener::~PendingListener() {
  if (fd_ >= 0) ::close(fd_);
}

void reopen_library(std::optional<vexo_cite::Library>& open) {
  if (!open) return;
  auto again = vexo_cite::Library::open(open->path);
  if (again) open = std::move(*again);
  else open.reset();
}

}  // namespace scrivela
