#pragma once
// The process-wide states the commands share: the open library, the pending
// sign-in and the sync flag, each guarded on its own and never held together.
#include <optional>
#include <string_view>
#include <utility>

#include "core/guarded.hpp"
#include "vexo_cite/library.hpp"

namespace scrivela {

inline constexpr std::string_view NO_LIBRARY = "No library is open";

// A listening socket of a sign-in in progress; closed when dropped.
class PendingListener {
 public:
  explicit PendingListener(int fd) : fd_(fd) {}
  PendingListener(PendingListener&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  PendingListener& operator=(PendingListener&& other) noexcept;
  ~PendingListener();
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

// The library on disk is the truth: after a holder failed, the handle it may
// have left half changed is opened again from its folder, and one whose
// folder no longer opens is dropped.
void reopen_library(std::optional<vexo_cite::Library>& open);

// Distinct types, so that each state is found by its type alone.
struct Open : Guarded<std::optional<vexo_cite::Library>> {
  Open() : Guarded({}, reopen_library) {}
};
struct PendingSignIn : Guarded<std::optional<PendingListener>> {};
struct Syncing : Guarded<bool> {};

// Made once, in this order, and kept for the life of the process.
struct States {
  Open open;
  PendingSignIn pending_sign_in;
  Syncing syncing;
};

}  // namespace scrivela
