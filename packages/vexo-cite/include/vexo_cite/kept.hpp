#pragma once
// The library kept open: each library folder is folded once in a process, and
// after that only what changed is read. Before each read, one stat of each log
// file, of the log folder and of library.json tells what changed: bytes
// appended to a log are read and applied to the kept fold, a new device log is
// read whole, and a log that shrank or was replaced, or a changed
// library.json, makes a whole fold again. A torn last line waits for the next
// read. This process's own appends are applied as they are written.
//
// The answer is always the fold a whole read of the folder gives now.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vexo_cite/error.hpp"
#include "vexo_cite/fold.hpp"

struct stat;

namespace vexo_cite {

struct Library;

namespace kept {

// A fold shared with the kept library: it does not change while it is held.
// Read as a Result<Fold> is read.
class SharedFold {
 public:
  SharedFold(std::shared_ptr<const Fold> fold, std::uint64_t generation)
      : held_(std::move(fold)), generation_(generation) {}
  SharedFold(std::unexpected<Error> error) : held_(std::move(error)) {}

  // Differs from every other fold's, and from this fold's before any change:
  // what is worked out from a fold can be kept under it.
  std::uint64_t generation() const { return generation_; }

  explicit operator bool() const { return held_.has_value(); }
  bool has_value() const { return held_.has_value(); }
  const Fold* operator->() const { return held_->get(); }
  const Fold& operator*() const { return **held_; }
  const Error& error() const { return held_.error(); }
  const std::shared_ptr<const Fold>& shared() const { return *held_; }

 private:
  std::expected<std::shared_ptr<const Fold>, Error> held_;
  std::uint64_t generation_ = 0;
};

// The library's current fold.
SharedFold state(const Library& library);
// The same when this process keeps the library and only appends came since;
// nothing when that would take a whole fold.
std::optional<SharedFold> state_if_kept(const Library& library);

// What changed in a library from one of its folds to a later one.
struct Changes {
  // Not known (a whole fold came between, or that much history is gone):
  // take everything as changed.
  bool all = false;
  // Works whose own record changed, or that a changed note, attachment or
  // membership names (before or after the change); byte order, no repeats.
  std::vector<std::string> works;
  bool collections = false;  // tags too
  bool notes = false;
  bool attachments = false;
  bool memberships = false;
  bool merges = false;  // a pair judgement or a redirect: merge groups may differ

  static Changes everything() {
    Changes changes;
    changes.all = true;
    return changes;
  }
  bool none() const {
    return !all && works.empty() && !collections && !notes && !attachments && !memberships && !merges;
  }
  // Adds what changed after these.
  void add(const Changes& later);
};

// What changed from the fold of generation `since` to `fold`; all when that
// is not known (another library's generation, or one too long ago).
Changes changes(const SharedFold& fold, std::uint64_t since);

// A value worked out from a fold, kept until the fold changes.
template <class Value>
class Derived {
 public:
  template <class Make>
  std::shared_ptr<const Value> get(const SharedFold& fold, Make&& make) {
    std::lock_guard guard(lock_);
    if (!value_ || generation_ != fold.generation()) {
      value_ = std::make_shared<const Value>(make(*fold));
      generation_ = fold.generation();
    }
    return value_;
  }
  // The value kept for this very fold, if any.
  std::shared_ptr<const Value> find(const SharedFold& fold) {
    std::lock_guard guard(lock_);
    return generation_ == fold.generation() ? value_ : nullptr;
  }
  void put(const SharedFold& fold, Value value) {
    std::lock_guard guard(lock_);
    value_ = std::make_shared<const Value>(std::move(value));
    generation_ = fold.generation();
  }

 private:
  std::mutex lock_;
  std::uint64_t generation_ = 0;
  std::shared_ptr<const Value> value_;
};

// Forgets every kept library: the next read of each folds it whole.
void forget_all();

// `listener` is called with each fold made whole from now on, on the thread
// that made it and outside the kept libraries' lock, so that what is worked
// out from a whole fold can start at once. It must return at once.
void after_whole_fold(std::function<void(const SharedFold&)> listener);

// How often a kept library was folded whole, and how often brought up to date
// from appended bytes, since the process started (for tests and benches).
struct Counts {
  std::uint64_t whole = 0;
  std::uint64_t appended = 0;
};
Counts counts();

// This process appended `pieces` to `log_file`, which was `before` bytes
// long; `after` is the file's stat taken under the same lock.
void appended(const std::filesystem::path& log_file, std::uint64_t before, std::span<const std::string_view> pieces,
              const struct stat& after);

}  // namespace kept
}  // namespace vexo_cite
