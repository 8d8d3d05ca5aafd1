#pragma once
// Entries appended to the logs, applied to a fold built before them. The
// answer is the fold a whole read would give. What the appender cannot apply
// so (a purge, whose cascade reaches other things; an author name; two writes
// of one stamp) it refuses, and the caller folds afresh: the fold is then
// half changed and must be dropped.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "fold_builder.hpp"
#include "vexo_cite/fold.hpp"
#include "vexo_cite/kept.hpp"

namespace vexo_cite::fold_build {

class Appender {
 public:
  explicit Appender(Fold& fold) : fold_(fold) {}

  std::string_view keep(std::string bytes);
  std::string_view copy(std::string_view text);
  void seen(std::uint64_t millis, std::uint16_t counter);
  // False: the entry needs a whole fold.
  bool add(const Line& line);
  // Puts the changed things in place; false when a whole fold is needed.
  bool finish();
  // What the entries finished so far changed.
  const kept::Changes& changes() const { return changes_; }

 private:
  struct Touched {
    Kind kind;
    std::string_view id;
    bool existed;
    std::vector<Field> fields;
  };
  Thing* find(Kind kind, std::string_view id);

  Fold& fold_;
  std::vector<Touched> touched_;
  std::unordered_map<std::string, std::uint32_t> index_;  // kind and id -> touched_
  bool merges_changed_ = false;
  kept::Changes changes_;
};

}  // namespace vexo_cite::fold_build
