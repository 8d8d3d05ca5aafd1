/*
 * Writes a synthetic library for the benchmarks: one log file per device, filled with made-up
 * works, collections, notes, attachments, edits and judgements in the amounts the Shape asks for.
 * One seeded random engine makes the choices and a simulated time that starts at a fixed value
 * dates the entries, so neither depends on the moment of the run. Originals come first, then
 * copies planted from them, and the shuffled works are written out as imports, edits, marks and
 * judgements. Entries pass through Logs, which stamps them with the clock of the device they
 * belong to and holds the text in memory until the end. Later steps reuse the works in memory, so
 * these must stay in place once their entries are written.
 */
#include "synthetic_library.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string_view>
#include <vector>

#include "vexo_cite/entry.hpp"
#include "vexo_cite/fold.hpp"
#include "vexo_cite/hlc.hpp"
#include "vexo_cite/id.hpp"
#include "vexo_cite/identity.hpp"
#include "vexo_cite/key.hpp"

namespace synthetic {

using namespace vexo_cite;

namespace {

constexpr std::array<std::string_view, 4> ORGANISATIONS = {
    "World Health Organization", "European Commission", "National Research Council",
    "United Nations Environment Programme"};
constexpr std::array<std::string_view, 12> LINKS = {"of", "the", "and", "in", "for", "on",
                                                     "a",  "with", "to", "from", "by", "under"};
constexpr std::array<std::string_view, 48> SYLLABLES = {
    "ka", "lo", "mi", "ne", "ra", "to", "vi", "su", "de", "ba", "po", "ge", "ther", "mal", "con", "struc",
    "tion", "al", "ic", "ve", "ar", "ent", "or", "is", "an", "ur", "el", "om", "ph", "sy", "dy", "mor",
    "ly", "qua", "tri", "bio", "geo", "neu", "cal", "sta", "mo", "der", "ni", "za", "fe", "ru", "xa", "pli"};
// Accented letters, so that some titles and names need Unicode decomposition.
constexpr std::array<std::string_view, 6> ACCENTED = {"\xC3\xA9", "\xC3\xBC", "\xC3\xB1", "\xC3\xA8", "\xC3\xB6",
                                                      "\xC3\xA7"};
// Repeated entries act as weights: a uniform pick gives a journal article three times in eight,
// and each other type once in eight.
constexpr std::array<std::string_view, 8> TYPES = {"article-journal", "article-journal", "article-journal", "book",
                                                   "chapter",         "paper-conference", "report",         "thesis"};
constexpr std::array<std::string_view, 8> EDITED = {"title", "abstract", "read-state", "rating",
                                                    "page",  "volume",   "note",       "issue"};

// The choices all draw from this one engine, so a draw added, removed or moved changes whatever is
// generated after it, even with the same seed.
struct Rng {
  std::mt19937_64 engine;
  // Gives 0 to n - 1; n must not be 0.
  std::uint64_t below(std::uint64_t n) { return engine() % n; }
  // True for about p of the draws: 0.04 accepts the values 0 to 39,999 out of a million. A p of 0
  // is never true and a p of 1 always is, yet both still use up a draw.
  bool chance(double p) { return static_cast<double>(engine() % 1000000) < p * 1000000; }
  // Returns a reference into the pool rather than a copy, and needs a pool that is not empty.
  template <class Pool>
  auto pick(const Pool& pool) -> decltype(pool[0]) {
    return pool[below(pool.size())];
  }
};

std::string made_word(Rng& rng) {
  std::string word;
  // Two to four syllables.
  const auto syllables = 2 + rng.below(3);
  for (std::uint64_t i = 0; i < syllables; ++i) word += rng.pick(SYLLABLES);
  // Swaps one byte for a two-byte letter. That cannot split a character, because the syllables are
  // plain ASCII and only one replacement is made.
  if (rng.chance(0.08)) word.replace(rng.below(word.size()), 1, rng.pick(ACCENTED));
  return word;
}

// Changes only a leading ASCII a to z; a word that starts with an accented letter or a digit comes
// back as it was.
std::string capitalised(std::string word) {
  if (!word.empty() && word[0] >= 'a' && word[0] <= 'z') word[0] = static_cast<char>(word[0] - 'a' + 'A');
  return word;
}

// Made-up words, so that titles are as varied as real ones and only planted
// copies look alike.
struct Vocabulary {
  std::vector<std::string> words;
  std::vector<std::string> surnames;
  std::vector<std::string> journals;

  explicit Vocabulary(Rng& rng) {
    std::set<std::string> seen;
    // Repeats are thrown away until 4,000 different words exist. Unaccented two-syllable words
    // give at most 48 × 48 = 2,304, so the longer ones are needed to reach the end.
    while (words.size() < 4000)
      if (auto w = made_word(rng); seen.insert(w).second) words.push_back(std::move(w));
    // Surnames need to differ only among themselves; one may still be the capitalised form of a
    // title word.
    seen.clear();
    while (surnames.size() < 12000)
      if (auto w = capitalised(made_word(rng)); seen.insert(w).second) surnames.push_back(std::move(w));
    // Journal names are not checked for repeats, so two of the 300 may be equal.
    for (int i = 0; i < 300; ++i)
      journals.push_back("Journal of " + capitalised(rng.pick(words)) + " " + capitalised(rng.pick(words)));
  }

  std::string text(Rng& rng, std::uint64_t count) const {
    std::string out;
    for (std::uint64_t i = 0; i < count; ++i) {
      if (i > 0) out += ' ';
      // The first word is a content word and takes no chance draw; each later one is a little word
      // three times in ten.
      out += i > 0 && rng.chance(0.3) ? std::string(rng.pick(LINKS)) : rng.pick(words);
    }
    return capitalised(std::move(out));
  }
};

// A title of 5 to 12 words: content words joined by the usual little words,
// now and then a part number or a year.
std::vector<std::string> title_words(Rng& rng, const Vocabulary& vocabulary) {
  std::vector<std::string> words;
  // 5 to 12 words; the part number or year below may add two more.
  const auto length = 5 + rng.below(8);
  while (words.size() < length) {
    if (!words.empty() && rng.chance(0.3)) words.emplace_back(rng.pick(LINKS));
    else words.push_back(rng.pick(vocabulary.words));
  }
  if (rng.chance(0.04)) {
    words.emplace_back("part");
    words.push_back(std::to_string(1 + rng.below(4)));
  } else if (rng.chance(0.04)) {
    words.emplace_back("in");
    words.push_back(std::to_string(1960 + rng.below(60)));
  }
  return words;
}

std::string title_text(const std::vector<std::string>& words, bool shouting, bool full_stop) {
  std::string title;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) title += ' ';
    // "Shouting" means a capital on each word, not whole words in capitals.
    title += shouting || i == 0 ? capitalised(words[i]) : words[i];
  }
  if (full_stop) title += '.';
  return title;
}

// One word changed, added or dropped: a likeness well over the threshold, and
// never a number changed (that would make them two volumes).
std::vector<std::string> nearly(std::vector<std::string> words, Rng& rng, const Vocabulary& vocabulary) {
  // Guards the words that hold a digit, so that "part 2" does not turn into another part or lose
  // its number.
  auto numberless = [&](std::size_t at) {
    return std::none_of(words[at].begin(), words[at].end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  switch (rng.below(3)) {
    case 0:
      // Gives up after eight tries that all hit a number, and then leaves the title as it is.
      for (int tries = 0; tries < 8; ++tries)
        if (auto at = rng.below(words.size()); numberless(at)) {
          words[at] = rng.pick(vocabulary.words);
          break;
        }
      break;
    case 1:
      // The new word goes before an existing one and never at the very end, so a closing number
      // stays last.
      words.insert(words.begin() + static_cast<std::ptrdiff_t>(rng.below(words.size())), rng.pick(vocabulary.words));
      break;
    default:
      // Drops a word only from a title of seven or more, which leaves at least six. A shorter
      // title, or a draw that lands on a number, gains a word at the end instead.
      if (auto at = rng.below(words.size()); words.size() > 6 && numberless(at))
        words.erase(words.begin() + static_cast<std::ptrdiff_t>(at));
      else
        words.push_back(rng.pick(vocabulary.words));
  }
  return words;
}

// Adding 100000000 keeps the serial part at nine digits, and serials below 900,000,000 give
// different numbers. Serial 0 makes 978100000000, whose weighted sum is 9 + 21 + 8 + 3 = 41, so
// the check digit is 9 and the result 9781000000009.
std::string isbn13(std::uint64_t serial) {
  std::string digits = "978" + std::to_string(100000000 + serial % 900000000);
  int sum = 0;
  for (std::size_t i = 0; i < digits.size(); ++i) sum += (digits[i] - '0') * (i % 2 == 0 ? 1 : 3);
  // The outer remainder turns 10 into 0 when the sum is already a multiple of ten.
  digits.push_back(static_cast<char>('0' + (10 - sum % 10) % 10));
  return digits;
}

// Expects 13 bare digits and cuts them at fixed places: 9781000000009 becomes 978-1-0000-0000-9.
std::string hyphenated(const std::string& isbn) {
  return isbn.substr(0, 3) + "-" + isbn.substr(3, 1) + "-" + isbn.substr(4, 4) + "-" + isbn.substr(8, 4) + "-" +
         isbn.substr(12);
}

// Ids in the library's own form: the time, then seeded randomness.
std::string fresh_id(Rng& rng, std::uint64_t millis, std::set<std::string>& taken) {
  for (;;) {
    std::string id(26, '0');
    std::uint64_t time = millis;
    // Ten characters of five bits each, filled from the right: 33 milliseconds ends in ALPHABET[1]
    // twice, since 33 is 1 × 32 + 1. The other 16 characters are random.
    for (int i = 9; i >= 0; --i, time >>= 5) id[static_cast<std::size_t>(i)] = id::ALPHABET[time & 31];
    for (std::size_t i = 10; i < 26; ++i) id[i] = id::ALPHABET[rng.below(id::ALPHABET.size())];
    // An id already handed out is drawn again with the same time, so ids stay unique even when
    // many are made at one moment.
    if (taken.insert(id).second) return id;
  }
}

std::string hex(Rng& rng, std::size_t digits) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < digits; ++i) out += HEX[rng.below(16)];
  return out;
}

// The date-and-time text of a stamp, without its milliseconds.
std::string time_text(std::uint64_t millis) { return Hlc{millis, 0, "000000000000"}.fmt().substr(0, 19) + "Z"; }

Json person(std::string family, std::string given) { return Json{{"family", std::move(family)}, {"given", std::move(given)}}; }

Json initialled(Rng& rng, const Vocabulary& vocabulary) {
  return person(rng.pick(vocabulary.surnames), std::string(1, static_cast<char>('A' + rng.below(26))) + ".");
}

// Splits the originals by index: first the works of the prolific author, then those of
// organisations, then the rest. With 5 and 10, indices 0 to 4 are prolific and 5 to 14 belong to
// organisations.
struct Planted {
  std::size_t prolific = 0;
  std::size_t organisations = 0;
  bool organisation(std::size_t index) const { return index >= prolific && index < prolific + organisations; }
};

Json authors_for(std::size_t index, const Planted& planted, Rng& rng, const Vocabulary& vocabulary) {
  Json authors = Json::array();
  if (index < planted.prolific) {
    // write_library counts these works by this surname. No syllable holds a "w", so a made-up
    // surname cannot be mistaken for it.
    authors.push_back(person("Okonkwo", "Chidi"));
  } else if (planted.organisation(index)) {
    // Rounded up, so that the division below stays within the four names. Ten works give blocks of
    // 3: three organisations get three works and the last gets one.
    const std::size_t each = std::max<std::size_t>(1, (planted.organisations + ORGANISATIONS.size() - 1) / ORGANISATIONS.size());
    authors.push_back(Json{{"literal", ORGANISATIONS[(index - planted.prolific) / each]}});
    // An organisation stands alone as author; works by people go on to gain up to three more.
    return authors;
  } else {
    authors.push_back(initialled(rng, vocabulary));
  }
  for (auto more = rng.below(4); more > 0; --more) authors.push_back(initialled(rng, vocabulary));
  return authors;
}

// A day of 0 leaves the day out, and year_only drops the month as well, whatever was passed for
// them.
Json issued(std::uint64_t year, std::uint64_t month, std::uint64_t day, bool year_only) {
  Json parts = Json::array({year});
  if (!year_only) {
    parts.push_back(month);
    if (day > 0) parts.push_back(day);
  }
  return Json{{"date-parts", Json::array({parts})}};
}

struct Work {
  std::string id;
  Fields fields;
  std::vector<std::string> title;  // its words, for the copies
};

Work original(std::size_t index, const Planted& planted, Rng& rng, const Vocabulary& vocabulary,
              std::set<std::string>& taken, std::uint64_t now) {
  Work made{fresh_id(rng, now, taken), {}, title_words(rng, vocabulary)};
  Fields& f = made.fields;
  // Planted organisation works are reports, and no type is drawn for them.
  const std::string type(planted.organisation(index) ? "report" : rng.pick(TYPES));
  f["type"] = type;
  f["title"] = title_text(made.title, rng.chance(0.2), false);
  f["author"] = authors_for(index, planted, rng, vocabulary);
  const auto year = 1950 + rng.below(75);
  // Days stop at 28, so that each is valid in any month. Month and day are drawn even when only
  // the year is kept.
  f["issued"] = issued(year, 1 + rng.below(12), rng.chance(0.5) ? 1 + rng.below(28) : 0, rng.chance(0.2));
  if (type == "article-journal" || type == "paper-conference") {
    f["container-title"] = rng.pick(vocabulary.journals);
    f["volume"] = std::to_string(1 + rng.below(80));
    f["issue"] = std::to_string(1 + rng.below(12));
    // The first page is at most 300 and the last at least 301, so the range runs upwards.
    f["page"] = std::to_string(1 + rng.below(300)) + "-" + std::to_string(301 + rng.below(300));
    // The index at the end makes the DOI unique among originals; the ISBN and the other DOI forms
    // below are built from it too. Only planted duplicates repeat one.
    if (rng.chance(0.9))
      f["DOI"] = "10." + std::to_string(1000 + rng.below(9000)) + "/j" + std::to_string(year) + "." +
                 std::to_string(index);
  } else if (type == "book") {
    f["publisher"] = capitalised(rng.pick(vocabulary.words)) + " Press";
    f["publisher-place"] = capitalised(rng.pick(vocabulary.words));
    if (rng.chance(0.95)) f["ISBN"] = rng.chance(0.5) ? hyphenated(isbn13(index)) : isbn13(index);
  } else if (type == "chapter") {
    f["container-title"] = title_text(title_words(rng, vocabulary), true, false);
    if (rng.chance(0.1)) f["editor"] = Json::array({initialled(rng, vocabulary)});
    if (rng.chance(0.5)) f["DOI"] = "10.1007/978-3-" + std::to_string(index);
  } else if (rng.chance(0.3)) {
    // Reached by reports and theses alone, so most of them have no DOI.
    f["DOI"] = "10.2760/r" + std::to_string(index);
  }
  f["language"] = "en";
  f["URL"] = "https://example.org/works/" + std::to_string(index);
  if (rng.chance(0.6)) f["abstract"] = vocabulary.text(rng, 30 + rng.below(40));
  return made;
}

// The same work entered again: identifier written another way, the title in
// other capitals, a field or two missing or vaguer.
Work duplicate_of(const Work& source, Rng& rng, std::set<std::string>& taken, std::uint64_t now) {
  // Starts from all of the source's fields, so whatever is not changed below, such as the URL and
  // abstract, stays equal.
  Work copy{fresh_id(rng, now, taken), source.fields, source.title};
  Fields& f = copy.fields;
  if (auto doi = f.find("DOI"); doi != f.end() && rng.chance(0.5))
    doi->second = "https://doi.org/" + doi->second.get<std::string>();
  if (auto isbn = f.find("ISBN"); isbn != f.end() && rng.chance(0.5)) {
    std::string digits = isbn->second.get<std::string>();
    std::erase(digits, '-');
    // Hyphens were removed first because hyphenated() counts on 13 bare digits.
    isbn->second = digits.size() == 13 ? hyphenated(digits) : digits;
  }
  f["title"] = title_text(source.title, rng.chance(0.5), rng.chance(0.3));
  if (rng.chance(0.3)) f.erase("container-title");
  if (rng.chance(0.3)) {
    const Json& parts = f["issued"]["date-parts"][0];
    // The year is read through parts before the assignment replaces the value parts refers to;
    // parts must not be used after this line.
    f["issued"] = issued(parts[0].get<std::uint64_t>(), 0, 0, true);
  }
  if (rng.chance(0.2)) f["type"] = "article";
  return copy;
}

// Another work by the same first author with a nearly equal title and no
// identifier in common.
Work near_title_of(const Work& source, std::size_t serial, Rng& rng, const Vocabulary& vocabulary,
                   std::set<std::string>& taken, std::uint64_t now) {
  Work copy{fresh_id(rng, now, taken), source.fields, nearly(source.title, rng, vocabulary)};
  Fields& f = copy.fields;
  f["title"] = title_text(copy.title, false, false);
  f.erase("ISBN");
  // A DOI from its own series replaces the source's; a source without one yields a copy without
  // one.
  if (f.contains("DOI")) f["DOI"] = "10.5555/near." + std::to_string(serial);
  return copy;
}

// The logs of all devices as they are built, one clock each.
class Logs {
 public:
  // Makes at least one device, even when asked for none. A given first id replaces only the first
  // generated one; the second device is 0xa11ce0 + 0x1111, written 000000a12df1.
  Logs(std::size_t devices, const std::string& first) {
    for (std::size_t d = 0; d < std::max<std::size_t>(1, devices); ++d) {
      char id[13];
      std::snprintf(id, sizeof id, "%012x", 0xa11ce0u + static_cast<unsigned>(d) * 0x1111u);
      ids_.emplace_back(d == 0 && !first.empty() ? first : std::string(id));
      clocks_.emplace_back(ids_.back());
    }
    texts_.resize(ids_.size());
  }
  std::size_t count() const { return ids_.size(); }
  const std::string& id(std::size_t device) const { return ids_[device]; }
  Clock& clock(std::size_t device) { return clocks_[device]; }

  void put(std::size_t device, std::uint64_t now, Kind kind, const std::string& id, const std::string& field,
           Json value) {
    // Each field is an entry of its own with its own stamp, so the order of calls for a device is
    // also the order of the lines in its log.
    add(device, Entry::make(clocks_[device].stamp(now), kind, id, field, std::move(value)));
  }
  void add(std::size_t device, const Entry& entry) {
    // A line that cannot be written ends the program, so no benchmark runs on a library with
    // entries left out.
    if (!entry.append_line(texts_[device])) std::abort();
    ++entries_;
  }

  void write(const std::filesystem::path& folder, Made& made) const {
    std::filesystem::create_directories(folder / "log");
    for (std::size_t d = 0; d < ids_.size(); ++d) {
      // Opening the file this way replaces a log of the same name instead of adding to it.
      std::ofstream(folder / "log" / (ids_[d] + ".jsonl"), std::ios::binary) << texts_[d];
      made.bytes += texts_[d].size();
      ++made.files;
    }
    made.entries = entries_;
  }

 private:
  // These three run in parallel: the same index is one device's id, clock and log text.
  std::vector<std::string> ids_;
  std::vector<Clock> clocks_;
  std::vector<std::string> texts_;
  std::size_t entries_ = 0;
};

}  // namespace

// Builds everything in memory, writes the logs to the folder's "log" directory in one go and
// returns counts of what was really made, which can be lower than the Shape asked for. Attachments
// get entries only; no blob files are written.
Made write_library(const std::filesystem::path& folder, const Shape& shape) {
  Rng rng{std::mt19937_64(shape.seed)};
  const Vocabulary vocabulary(rng);
  std::set<std::string> taken;
  Logs logs(shape.devices, shape.first_device);
  Made made;
  made.device = logs.id(0);
  std::uint64_t now = 1'600'000'000'000ULL;
  // Each device names its author first, so no log file is empty.
  for (std::size_t d = 0; d < logs.count(); ++d)
    logs.put(d, now, Kind::log, logs.id(d), "author", "Author " + std::to_string(d));

  std::vector<std::string> collections;
  for (std::size_t c = 0; c < shape.collections; ++c) {
    now += 1000;
    const std::size_t d = rng.below(logs.count());
    const std::string id = fresh_id(rng, now, taken);
    // The index decides colour, kind and deletion: every third collection is teal, every fourth a
    // tag and every fiftieth deleted.
    logs.put(d, now, Kind::collection, id, "color", c % 3 ? Json(nullptr) : Json("teal"));
    logs.put(d, now, Kind::collection, id, "kind", c % 4 ? "collection" : "tag");
    logs.put(d, now, Kind::collection, id, "name", vocabulary.text(rng, 2));
    if (c % 50 == 49) logs.put(d, now, Kind::collection, id, "deleted", true);
    // Deleted collections stay in the list too, so some memberships point at one.
    collections.push_back(id);
  }

  // The works: originals, then the copies planted among them.
  const Planted planted{std::min(shape.prolific_works, shape.works),
                        std::min(shape.organisation_works, shape.works - std::min(shape.prolific_works, shape.works))};
  // Whole works only: 2,000 works at 5 per mille give 10, and a remainder is dropped.
  const std::size_t duplicates = shape.works * shape.duplicates_per_mille / 1000;
  const std::size_t near_titles = shape.works * shape.near_titles_per_mille / 1000;
  // The min keeps the unsigned subtraction from wrapping round. When the copies would take up the
  // whole library or more, there are no originals and both planting loops are skipped.
  const std::size_t originals_count = shape.works - std::min(shape.works, duplicates + near_titles);
  std::vector<Work> works;
  // Needed for correctness, not just speed: the loops below hold a reference to a source while
  // they append its copy, and a reallocation would leave it dangling. Originals and copies
  // together come to exactly this size.
  works.reserve(shape.works);
  for (std::size_t i = 0; i < originals_count; ++i) works.push_back(original(i, planted, rng, vocabulary, taken, now));
  // (copy, source) of each planted copy, for the judgements.
  std::vector<std::pair<std::string, std::string>> duplicate_pairs, near_pairs;
  while (!works.empty() && made.duplicates < duplicates) {
    // Only originals serve as sources, so a copy is never copied again and a DOI never gets its
    // web prefix twice. One original may be the source of several copies.
    const Work& source = works[rng.below(originals_count)];
    if (!source.fields.contains("DOI") && !source.fields.contains("ISBN")) continue;
    works.push_back(duplicate_of(source, rng, taken, now));
    // Kept as ids, because the shuffle below moves the works to other positions.
    duplicate_pairs.emplace_back(works.back().id, source.id);
    ++made.duplicates;
  }
  while (!works.empty() && made.near_titles < near_titles) {
    const Work& source = works[rng.below(originals_count)];
    works.push_back(near_title_of(source, made.near_titles, rng, vocabulary, taken, now));
    near_pairs.emplace_back(works.back().id, source.id);
    ++made.near_titles;
  }
  std::shuffle(works.begin(), works.end(), rng.engine);
  made.works = works.size();

  // Each work as an import writes it (its fields in byte order, "keys" among
  // them), with its memberships, note and attachment.
  const std::size_t per_work = works.empty() ? 0 : shape.memberships / works.size();
  // Points into works, which must not grow, shrink or be reordered from here on; the judgements
  // read through these pointers.
  std::map<std::string, const Fields*, std::less<>> fields_of;
  for (Work& work : works) {
    now += 200 + rng.below(5000);
    const std::size_t d = rng.below(logs.count());
    const Json& first = work.fields.at("author").front();
    // Counted over all the works, copies included, so these totals can exceed the numbers planted
    // among the originals.
    if (first.contains("literal")) ++made.organisations;
    else if (first["family"] == "Okonkwo") ++made.prolific;
    work.fields["date-added"] = time_text(now);
    // A copy, since its values are moved into the log while the judgements still need the work's
    // own fields. The keys go into the copy alone.
    Fields written = work.fields;
    written["keys"] = document::keys_json(identity::keys_for(work.fields));
    for (auto& [field, value] : written) logs.put(d, now, Kind::work, work.id, field, std::move(value));
    fields_of.emplace(work.id, &work.fields);

    for (std::size_t m = 0; m < per_work && !collections.empty(); ++m) {
      const std::string membership = fresh_id(rng, now, taken);
      // Memberships are drawn independently, so a work may be put in the same collection twice
      // under two membership ids.
      logs.put(d, now, Kind::membership, membership, "collection", rng.pick(collections));
      logs.put(d, now, Kind::membership, membership, "work", work.id);
    }
    if (rng.chance(shape.notes)) {
      const std::string note = fresh_id(rng, now, taken);
      logs.put(d, now, Kind::note, note, "body", "<p>" + vocabulary.text(rng, 20 + rng.below(40)) + "</p>");
      logs.put(d, now, Kind::note, note, "work", work.id);
    }
    if (rng.chance(shape.attachments)) {
      const std::string attachment = fresh_id(rng, now, taken);
      // One draw decides the ending of the blob, the ending of the name and the media type, so the
      // three agree.
      const bool pdf = rng.chance(0.7);
      logs.put(d, now, Kind::attachment, attachment, "work", work.id);
      logs.put(d, now, Kind::attachment, attachment, "blob", hex(rng, 64) + (pdf ? ".pdf" : ".txt"));
      logs.put(d, now, Kind::attachment, attachment, "name", vocabulary.text(rng, 2) + (pdf ? ".pdf" : ".txt"));
      logs.put(d, now, Kind::attachment, attachment, "media-type", pdf ? "application/pdf" : "text/plain");
      logs.put(d, now, Kind::attachment, attachment, "size", 1000 + rng.below(1000000));
    }
  }

  // Works edited again and again, field by field, from any device.
  for (std::size_t round = 0; round < shape.edits * 2; ++round)
    for (const Work& work : works) {
      // There are twice as many rounds as edits asked for and half the turns are skipped, so a
      // work averages the requested number: edits of 3 means 6 rounds and about 3 edits.
      if (!rng.chance(0.5)) continue;
      now += 50;
      const std::string field(rng.pick(EDITED));
      Json value = field == "rating"       ? (rng.chance(0.5) ? Json(5) : Json(nullptr))
                   : field == "read-state" ? Json(rng.chance(0.8) ? "read" : "unread")
                   : field == "abstract"   ? Json(vocabulary.text(rng, 20 + rng.below(20)))
                                           : Json(vocabulary.text(rng, 3 + rng.below(6)));
      // The device is drawn anew for each edit, so the history of one work is spread over several
      // logs.
      logs.put(rng.below(logs.count()), now, Kind::work, work.id, field, std::move(value));
    }

  // Later life: read and rated, sometimes retitled, some in the Trash.
  for (const Work& work : works) {
    const std::size_t d = rng.below(logs.count());
    if (rng.chance(shape.marked)) {
      now += 500;
      logs.put(d, now, Kind::work, work.id, "read-state", rng.chance(0.8) ? "read" : "unread");
      if (rng.chance(0.4)) logs.put(d, now, Kind::work, work.id, "rating", rng.chance(0.5) ? Json(5) : Json(nullptr));
    }
    if (rng.chance(shape.trashed)) {
      now += 500;
      logs.put(d, now, Kind::work, work.id, "deleted", true);
    }
  }

  // Judgements: duplicates kept apart on the evidence they share, and pairs
  // merged by hand.
  auto judge = [&](const std::string& a, const std::string& b, std::string_view relation) {
    now += 500;
    std::vector<document::Key> evidence;
    // Compares the fields as imported; the edits above went to the logs only. The evidence is the
    // keys both works have, in the order of the first work's, and may be empty.
    const auto theirs = identity::keys_for(*fields_of.at(b));
    for (const auto& key : identity::keys_for(*fields_of.at(a)))
      if (std::find(theirs.begin(), theirs.end(), key) != theirs.end()) evidence.push_back(key);
    const std::size_t d = rng.below(logs.count());
    // Stamped by the clock of the device that logs them, so they follow that device's earlier
    // entries.
    auto entries = reconcile::judgement_entries(logs.clock(d), now, a, b, relation, evidence);
    if (!entries) std::abort();
    for (const Entry& entry : *entries) logs.add(d, entry);
  };
  for (; made.distinct < shape.distinct_pairs && made.distinct < duplicate_pairs.size(); ++made.distinct) {
    const auto& [copy, source] = duplicate_pairs[made.distinct];
    judge(copy, source, "distinct");
  }
  // The planted duplicates beyond those stay for the proposals.
  std::vector<std::pair<std::string, std::string>> same = near_pairs;
  // Tops up the near-title pairs with neighbours in the shuffled order. The step of two uses each
  // work at most once here, and w + 1 keeps the test right for an empty list.
  for (std::size_t w = 0; w + 1 < works.size() && same.size() < shape.same_pairs; w += 2)
    same.emplace_back(works[w].id, works[w + 1].id);
  // Stops at the number asked for, so near-title pairs beyond it are left without a judgement.
  for (std::size_t p = 0; p < same.size() && made.same < shape.same_pairs; ++p, ++made.same)
    judge(same[p].first, same[p].second, "same");

  logs.write(folder, made);
  return made;
}

}  // namespace synthetic
