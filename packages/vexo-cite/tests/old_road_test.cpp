// The flat fold against the fold it replaced (Json values in ordered maps),
// on the logs of the fold tests and on randomised logs: both are written out
// and must be the same bytes.
#include <gtest/gtest.h>

#include <random>

#include "fold_same.hpp"
#include "old_road.hpp"
#include "scratch_folder.hpp"
#include "vexo_cite/library.hpp"
#include "vexo_cite/log.hpp"

using namespace vexo_cite;

namespace {

// Writes the old fold in the form checks::written_out gives the new one, so the two strings can be
// compared byte for byte. The six tables come in a fixed order, each under a line with its name
// and size, so a missing thing shows even before its fields do. A field without a stamp throws at
// stamps.at. The lines both folds share come last, for the work ids in the old table's order.
std::string written_out(const old_road::Fold& fold) {
  std::ostringstream out;
  const std::pair<const char*, const old_road::Things*> kinds[] = {
      {"works", &fold.works},           {"collections", &fold.collections}, {"notes", &fold.notes},
      {"attachments", &fold.attachments}, {"memberships", &fold.memberships}, {"pairs", &fold.pairs}};
  for (const auto& [kind, things] : kinds) {
    out << kind << " " << things->size() << "\n";
    for (const auto& [id, thing] : *things) {
      checks::thing_line(out, id, thing.deleted);
      for (const auto& [name, value] : thing.fields) checks::field_line(out, name, value, thing.stamps.at(name));
    }
  }
  std::vector<std::string> ids;
  for (const auto& [id, work] : fold.works) ids.push_back(id);
  checks::common_lines(out, fold, ids);
  return out.str();
}

// The last device sorts before the other two, so taking the logs in this order is not taking them
// in device order.
const std::string DEVICES[] = {"aaaaaaaaaaaa", "bbbbbbbbbbbb", "0123456789ab"};

// A log of random entries over a few ids, kinds and values, with odd lines:
// torn, padded, empty, not UTF-8, a later schema, an unknown kind.
std::string random_log(std::mt19937& random, const std::string& device, int lines) {
  // The last two ids need care when written as JSON: one is not ASCII, the other holds a backslash
  // and a quote.
  const std::string ids[] = {"A", "B", "C", "D", "E", "F\u00e9", "G\\\"q"};
  const std::string fields[] = {"title", "deleted", "purged", "work", "blob", "relation", "redirect_to", "author",
                                "keys", "size", "date-added", "read-state"};
  const Json values[] = {true, false, nullptr, "same", "distinct", "A", "B", "C", "F\u00e9", "x\u00e9\n", 1, -1, -0.0,
                         2.5, 1e300, Json::array({1, "two"}), Json::object({{"k", "v"}, {"a", Json::array()}}),
                         18446744073709551615ULL, Json::array({{{"kind", "doi"}, {"value", "10.1/x"}}}),
                         Json::array({{{"kind", "doi"}, {"value", "10.1/y"}}, {{"kind", "isbn"}, {"value", "9"}}})};
  // Works and pairs stand twice, so each is drawn two times in ten.
  const Entity kinds[] = {Kind::work, Kind::work, Kind::collection, Kind::note, Kind::attachment, Kind::membership,
                          Kind::log, Kind::pair, Kind::pair, Entity::Other("tag")};
  std::string text;
  for (int i = 0; i < lines; ++i) {
    const Entity& kind = kinds[random() % std::size(kinds)];
    std::string id = ids[random() % std::size(ids)];
    if (kind == Entity(Kind::pair)) id = entry::pair_id(id, ids[random() % std::size(ids)]).value();
    if (kind == Entity(Kind::log)) id = device;
    // Only 40 times and 3 counters exist, 120 stamps per device, fewer than the lines asked for,
    // so equal stamps on different entries are certain.
    Entry e = Entry::make(Hlc{random() % 40, static_cast<std::uint16_t>(random() % 3), device}, kind, id,
                          fields[random() % std::size(fields)], values[random() % std::size(values)]);
    if (random() % 20 == 0) e.schema = random() % 3;
    std::string one = e.line().value();
    // Six of the thirty outcomes alter the line, about one line in five. Case 4 puts an extra
    // member just before the closing brace, so that line is still whole JSON.
    switch (random() % 30) {
      case 0: one = one.substr(0, one.size() / 2); break;
      case 1: one = " " + one + "\r"; break;
      case 2: one = ""; break;
      case 3: one += "\xff"; break;
      case 4: one.insert(one.size() - 1, ",\"zeta\":[1,{\"b\":2}]"); break;
      case 5: one = "\xEF\xBB\xBF" + one; break;
      default: break;
    }
    text += one + "\n";
  }
  return text;
}

}  // namespace

TEST(OldRoad, FoldOfEntriesIsTheSame) {
  for (unsigned seed = 1; seed <= 40; ++seed) {
    std::mt19937 random(seed);
    std::vector<Entry> entries;
    for (const std::string& device : DEVICES) {
      const std::string text = random_log(random, device, 300);
      std::size_t start = 0;
      // Every line ends in a newline, so find always succeeds: for "ab\n" stop is 2, start becomes
      // 3 and the loop ends.
      while (start < text.size()) {
        const std::size_t stop = text.find('\n', start);
        if (auto e = Entry::parse_line(std::string_view(text).substr(start, stop - start))) entries.push_back(*e);
        start = stop + 1;
      }
    }
    // Stamp 50 is later than any random one (39 at most), so on every third seed the purge of A is
    // the newest entry.
    if (seed % 3 == 0) entries.push_back(Entry::make(Hlc{50, 0, DEVICES[0]}, Kind::work, "A", "purged", true));
    const std::string before = written_out(old_road::fold::fold(entries));
    const std::string after = checks::written_out(fold::fold(entries));
    // The first difference is checked first because it makes a far shorter message than two whole
    // folds.
    ASSERT_EQ(checks::first_difference(before, after), "") << "seed " << seed;
    ASSERT_EQ(before, after);
  }
}

TEST(OldRoad, LibraryStateIsTheSame) {
  for (unsigned seed = 100; seed < 115; ++seed) {
    ScratchFolder scratch;
    std::mt19937 random(seed);
    for (const std::string& device : DEVICES) {
      std::string text = random_log(random, device, 500);
      // On odd seeds all three devices purge B at the same time and counter, so only the device
      // tells the stamps apart.
      if (seed % 2) text += Entry::make(Hlc{45, 0, device}, Kind::work, "B", "purged", true).line().value() + "\n";
      // Half the time the final newline is cut off, leaving a last line without its end.
      write_bytes(scratch / "log" / (device + ".jsonl"), text.substr(0, text.size() - random() % 2));
    }
    const Library library{scratch.path, "LIBRARYIDLIBRARYIDLIBRARYI", DEVICES[0]};
    const log::Read read = log::read_all(scratch / "log").value();
    const std::string before = written_out(old_road::fold::fold(read.entries));
    const std::string after = checks::written_out(library.state().value());
    ASSERT_EQ(checks::first_difference(before, after), "") << "seed " << seed;
    ASSERT_EQ(before, after);
  }
}
