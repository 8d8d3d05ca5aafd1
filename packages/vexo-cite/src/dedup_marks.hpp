#pragma once
// Which works a duplicate pass must look at again after a whole fold. Each
// live representative gets a mark of the texts re-keying and proposing read
// (its keyed fields and stored keys, through its group's view); a pass keeps
// the marks of a fold it saw and the works named as changed after it, and a
// later fold's differing marks, with those, are all that can have changed.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vexo_cite/fold.hpp"
#include "vexo_cite/kept.hpp"

namespace vexo_cite::dedup {

// The marks of a fold's live representatives, in byte order of their ids.
class WorkMarks {
 public:
  static WorkMarks of(const Fold& fold);
  // The ids whose mark differs, or that only one of the two has; byte order.
  std::vector<std::string> differing(const WorkMarks& later) const;
  std::size_t size() const { return marks_.size(); }

 private:
  struct Mark {
    std::size_t at = 0;  // of the id in ids_
    std::size_t size = 0;
    std::uint64_t mark = 0;
  };
  std::string_view id(const Mark& m) const { return std::string_view(ids_).substr(m.at, m.size); }
  std::string ids_;
  std::vector<Mark> marks_;
};

// The marks of a kept fold, worked out once for all the passes over it.
std::shared_ptr<const WorkMarks> marks_of(const kept::SharedFold& fold);

// What one pass kept: the marks of a fold it went over whole, and the works
// it was named since. Forgotten when the named works grow too many.
class SeenWorks {
 public:
  // The works to look at again for this fold's marks; none when not known.
  std::optional<std::vector<std::string>> changed(const WorkMarks& now) const;
  // After a pass over every work of a fold.
  void saw_all(std::shared_ptr<const WorkMarks> marks);
  // After a pass over the named works alone (a member's change reaches its
  // representative, so both are given).
  void saw_named(const Fold& fold, std::span<const std::string> named);
  void forget();

 private:
  std::shared_ptr<const WorkMarks> marks_;
  std::vector<std::string> named_;  // unsorted, may repeat
};

}  // namespace vexo_cite::dedup
