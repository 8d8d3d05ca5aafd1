#pragma once
// The process-wide states the commands share: the open library, the pending
// sign-in and the sync flag. Each sits behind its own mutex; a body that fails
// (throws) while holding one poisons it for the rest of the process, since what
// it guards may have been left half changed.
#include <exception>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "vexo_cite/library.hpp"

namespace scrivela {

inline constexpr std::string_view POISONED = "poisoned lock: another task failed inside";
inline constexpr std::string_view NO_LIBRARY = "No library is open";

template <class T>
class Managed {
 public:
  explicit Managed(T initial = T{}) : value_(std::move(initial)) {}
  Managed(const Managed&) = delete;
  Managed& operator=(const Managed&) = delete;

  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), lock_(std::move(other.lock_)), exceptions_(other.exceptions_) {}
    Guard& operator=(Guard&&) = delete;
    // Runs before the lock is released: an exception passing through here
    // means the holder failed inside.
    ~Guard() {
      if (owner_ && std::uncaught_exceptions() > exceptions_) owner_->poisoned_ = true;
    }
    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

   private:
    friend class Managed;
    explicit Guard(Managed& owner)
        : owner_(&owner), lock_(owner.mutex_), exceptions_(std::uncaught_exceptions()) {}
    Managed* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  // The value under the lock, or POISONED.
  std::expected<Guard, std::string> lock() {
    Guard guard(*this);
    if (poisoned_) return std::unexpected(std::string(POISONED));
    return guard;
  }

 private:
  std::mutex mutex_;
  T value_;
  bool poisoned_ = false;
};

// A listening socket of a sign-in in progress; closed when dropped.
class PendingListener {
 public:
  explicit PendingListener(int fd) : fd_(fd) {}
  PendingListener(PendingListener&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  PendingListener& operator=(PendingListener&& other) noexcept;
  ~PendingListener();
  int fd() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

// Distinct types, so that each state is found by its type alone.
struct Open : Managed<std::optional<vexo_cite::Library>> {};
struct PendingSignIn : Managed<std::optional<PendingListener>> {};
struct Syncing : Managed<bool> {};

// Registered once, in this order, and kept for the life of the process.
struct States {
  Open open;
  PendingSignIn pending_sign_in;
  Syncing syncing;
};

}  // namespace scrivela
