#pragma once
// Lists the page reads again and again (every write is followed by a read of
// the whole library) mostly come back as they were. The bridge keeps the
// rows of the last answer of each list command and, when the page says it
// still holds them, sends only the rows that changed and where the others go:
// the page then keeps its parsed rows, and whatever it worked out from them.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace scrivela::window::bridge_rows {

// The elements of a JSON array's text, as slices of it, outer spaces left
// out; nullopt when the text is not one array. With `most`, only the first
// that many elements, the text after them not looked at.
std::optional<std::vector<std::string_view>> split_array(std::string_view text,
                                                         std::size_t most = static_cast<std::size_t>(-1));

// True for a call whose answer may go as rows: a list command without
// arguments.
bool takes_rows(std::string_view command, bool without_arguments);

class Memory {
 public:
  // The answer line for an array answered to `command` when the page holds
  // the rows stamped `held` (0: none):
  //   {"ok":[...],"stamp":n}, the whole array, or
  //   {"reuse":{"stamp":n,"base":held,"runs":[...],"fresh":[...]}}
  // where "runs" holds pairs (first, count): `count` rows taken in order from
  // the held rows from `first` on or, when `first` is -1, from "fresh".
  // With `head` > 0, a whole array of more rows than that goes as its first
  // `head` rows only, {"ok":[...],"stamp":n,"rest":true}: the page shows
  // them while it asks for the rest (see rest()).
  // Nullopt, with the text left as it was and nothing kept, when the answer
  // is not an array; else the text is kept here.
  std::optional<std::string> line(const std::string& command, std::uint64_t held, std::string&& array_text,
                                  std::size_t head = 0);

  // {"ok":[...],"stamp":stamp} with the rows from `from` on of the array
  // last answered to `command`; nullopt when that is no longer the array
  // stamped `stamp` or has fewer rows than `from`.
  std::optional<std::string> rest(std::string_view command, std::uint64_t stamp, std::size_t from);

 private:
  struct Kept {
    std::uint64_t stamp = 0;
    std::string text;
    // Offset and length of each row in `text`; found when first needed
    // after the first rows went alone (`split` false until then).
    std::vector<std::pair<std::size_t, std::size_t>> rows;
    bool split = true;
  };
  // Finds the rows of `kept` if not yet; false when its text is no array.
  static bool split(Kept& kept);
  std::uint64_t last_stamp_ = 0;
  std::map<std::string, Kept, std::less<>> kept_;
};

}  // namespace scrivela::window::bridge_rows
