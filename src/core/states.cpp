#include "core/states.hpp"

#include <unistd.h>

#include "vexo_cite/kept.hpp"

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
  // The next read folds from the disk, whatever the failed command was doing.
  vexo_cite::kept::forget_all();
  auto again = vexo_cite::Library::open(open->path);
  if (again) open = std::move(*again);
  else open.reset();
}

}  // namespace scrivela
