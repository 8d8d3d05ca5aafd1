#pragma once
// A value behind a mutex of its own. A holder that throws may have left the
// value half changed; the next lock first repairs it, so one failed command
// costs that command alone and never locks the user out.
#include <exception>
#include <expected>
#include <mutex>
#include <string>
#include <utility>

namespace scrivela {

template <class T>
class Guarded {
 public:
  // Brings the value back to a state that can be trusted, after a holder
  // failed inside. It runs under the lock, at the next lock.
  using Repair = void (*)(T&);

  explicit Guarded(T initial = T{}, Repair repair = start_afresh)
      : value_(std::move(initial)), repair_(repair) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), lock_(std::move(other.lock_)), exceptions_(other.exceptions_) {}
    Guard& operator=(Guard&&) = delete;
    // Runs before the lock is released: an exception passing through here
    // means the holder failed inside.
    ~Guard() {
      if (owner_ && std::uncaught_exceptions() > exceptions_) owner_->failed_ = true;
    }
    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

   private:
    friend class Guarded;
    explicit Guard(Guarded& owner)
        : owner_(&owner), lock_(owner.mutex_), exceptions_(std::uncaught_exceptions()) {}
    Guarded* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  // The value under the lock, repaired first when the last holder failed. A
  // repair that throws leaves it to be repaired at the next lock.
  std::expected<Guard, std::string> lock() {
    Guard guard(*this);
    if (failed_) {
      repair_(value_);
      failed_ = false;
    }
    return guard;
  }

  // The repair of a value that holds nothing worth keeping.
  static void start_afresh(T& value) { value = T{}; }

 private:
  std::mutex mutex_;
  T value_;
  Repair repair_;
  bool failed_ = false;
};

}  // namespace scrivela
