/*
 * Fills an existing library with made-up works in which duplicates are common, together with
 * judgements on some of the pairs. fill draws a vocabulary, builds the originals, derives second
 * entries and near-title variants from them, shuffles the lot and writes it in batches, then adds
 * the judgements in a last write. One seeded generator is passed through the builders, so adding,
 * dropping or reordering a draw changes what is made after it. The set of taken ids is shared in
 * the same way and keeps them distinct. An error from the clock or a write ends the run without
 * undoing batches already written.
 */
#include "synthetic_library.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string_view>
#include <vector>

#include "vexo_cite/entry.hpp"
#include "vexo_cite/filing.hpp"
#include "vexo_cite/fold.hpp"
#include "vexo_cite/id.hpp"
#include "vexo_cite/identity.hpp"

namespace synthetic {

using namespace vexo_cite;

namespace {

// The share of the library each kind of work takes, in works per 1,000.
constexpr std::size_t DUPLICATES_PER_MILLE = 50;
constexpr std::size_t NEAR_TITLES_PER_MILLE = 20;
// These two are plain counts, not shares. Originals 0 to 1,999 go to the one prolific author and
// 2,000 to 3,999 to the four organisations, 500 each; a library with fewer originals fills the
// ranges in that order and stops where it runs out.
constexpr std::size_t PROLIFIC_WORKS = 2000;
constexpr std::size_t ORGANISATION_WORKS = 500;
constexpr std::array<std::string_view, 4> ORGANISATIONS = {
    "World Health Organization", "European Commission", "National Research Council",
    "United Nations Environment Programme"};
// Judgements a library in use already holds.
constexpr std::size_t DISTINCT_JUDGEMENTS = 100;
// Upper limits: with fewer pairs at hand, fill judges the pairs there are.
constexpr std::size_t SAME_JUDGEMENTS = 100;

constexpr std::array<std::string_view, 12> LINKS = {"of", "the", "and", "in", "for", "on",
                                                     "a",  "with", "to", "from", "by", "under"};
constexpr std::array<std::string_view, 48> SYLLABLES = {
    "ka", "lo", "mi", "ne", "ra", "to", "vi", "su", "de", "ba", "po", "ge", "ther", "mal", "con", "struc",
    "tion", "al", "ic", "ve", "ar", "ent", "or", "is", "an", "ur", "el", "om", "ph", "sy", "dy", "mor",
    "ly", "qua", "tri", "bio", "geo", "neu", "cal", "sta", "mo", "der", "ni", "za", "fe", "ru", "xa", "pli"};
// Accented letters, so that some titles and names take the decomposing road.
constexpr std::array<std::string_view, 6> ACCENTED = {"\xC3\xA9", "\xC3\xBC", "\xC3\xB1", "\xC3\xA8", "\xC3\xB6",
                                                      "\xC3\xA7"};
// The repeated entry is a weight: three places in six give journal articles about half the draws.
constexpr std::array<std::string_view, 6> SPECIFIC_TYPES = {"article-journal", "article-journal", "article-journal",
                                                            "book",            "chapter",         "paper-conference"};

// Source of the random choices. below needs n above zero and pick a pool that is not empty, since
// both take a remainder. chance(20) holds for draws 0 to 19 of 100, and uses up a draw whether it
// holds or not.
struct Rng {
  std::mt19937_64 engine;
  std::uint64_t below(std::uint64_t n) { return engine() % n; }
  bool chance(std::uint64_t percent) { return below(100) < percent; }
  template <class Pool>
  auto pick(const Pool& pool) -> decltype(pool[0]) {
    return pool[below(pool.size())];
  }
};

// Joins two to four syllables. The syllables are plain ASCII, so replacing one byte takes out
// exactly one letter, while the accented letter put in its place makes the word a byte longer.
std::string made_word(Rng& rng) {
  std::string word;
  const auto syllables = 2 + rng.below(3);
  for (std::uint64_t i = 0; i < syllables; ++i) word += rng.pick(SYLLABLES);
  if (rng.chance(8)) word.replace(rng.below(word.size()), 1, rng.pick(ACCENTED));
  return word;
}

// Raises only a to z, so a word that begins with an accented letter comes back unchanged.
std::string capitalised(std::string word) {
  if (!word.empty() && word[0] >= 'a' && word[0] <= 'z') word[0] = static_cast<char>(word[0] - 'a' + 'A');
  return word;
}

// The pools that names and titles are drawn from. The set refuses repeats, so the loops run until
// they hold 4,000 different words and 12,000 different surnames. Journals are built from the words
// and so have to come after them.
struct Vocabulary {
  std::vector<std::string> words;
  std::vector<std::string> surnames;
  std::vector<std::string> journals;

  explicit Vocabulary(Rng& rng) {
    std::set<std::string> seen;
    while (words.size() < 4000)
      if (auto w = made_word(rng); seen.insert(w).second) words.push_back(std::move(w));
    seen.clear();
    while (surnames.size() < 12000)
      if (auto w = capitalised(made_word(rng)); seen.insert(w).second) surnames.push_back(std::move(w));
    for (int i = 0; i < 300; ++i)
      journals.push_back("Journal of " + capitalised(rng.pick(words)) + " " + capitalised(rng.pick(words)));
  }
};

// A title of 5 to 12 words: content words joined by the usual little words,
// now and then a part number or a year.
std::vector<std::string> title_words(Rng& rng, const Vocabulary& vocabulary) {
  std::vector<std::string> words;
  const auto length = 5 + rng.below(8);
  while (words.size() < length) {
    // The first word is never a linking word, because the list is still empty when it is chosen.
    if (!words.empty() && rng.chance(30)) words.emplace_back(rng.pick(LINKS));
    else words.push_back(rng.pick(vocabulary.words));
  }
  // The ending comes on top of the drawn length, so a title can reach 14 words. The second chance
  // is drawn only when the first fails, so a title never gets both a part number and a year.
  if (rng.chance(4)) {
    words.emplace_back("part");
    words.push_back(std::to_string(1 + rng.below(4)));
  } else if (rng.chance(4)) {
    words.emplace_back("in");
    words.push_back(std::to_string(1960 + rng.below(60)));
  }
  return words;
}

// Shouting capitalises the first letter of each word, otherwise only the title's first word gets
// one. Works made from the same word list can thus differ in capitals and full stop alone.
std::string title_text(const std::vector<std::string>& words, bool shouting, bool full_stop) {
  std::string title;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) title += ' ';
    title += shouting || i == 0 ? capitalised(words[i]) : words[i];
  }
  if (full_stop) title += '.';
  return title;
}

// One word changed, added or dropped: a likeness well over the threshold, and
// never a number changed (that would make them two volumes).
std::vector<std::string> nearly(std::vector<std::string> words, Rng& rng, const Vocabulary& vocabulary) {
  auto numberless = [&](std::size_t at) {
    return std::none_of(words[at].begin(), words[at].end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  switch (rng.below(3)) {
    case 0:
      // Eight tries at finding a word without digits; if they all land on numbers, the title stays
      // as it was.
      for (int tries = 0; tries < 8; ++tries)
        if (auto at = rng.below(words.size()); numberless(at)) {
          words[at] = rng.pick(vocabulary.words);
          break;
        }
      break;
    case 1: words.insert(words.begin() + static_cast<std::ptrdiff_t>(rng.below(words.size())), rng.pick(vocabulary.words)); break;
    default:
      // Drops a word only from titles of seven or more, so at least six remain. A short title, or
      // a draw that lands on a number, gets a word added at the end instead.
      if (auto at = rng.below(words.size()); words.size() > 6 && numberless(at))
        words.erase(words.begin() + static_cast<std::ptrdiff_t>(at));
      else
        words.push_back(rng.pick(vocabulary.words));
  }
  return words;
}

// Builds twelve digits and a check digit. The remainder keeps the serial part at nine digits, so
// the length is always 13. Serial 0 gives 978100000000, whose digits weighted 1 and 3 in turn sum
// to 41, so the check digit is 9. The outer remainder turns a 10 into 0 when the sum is a multiple
// of ten.
std::string isbn13(std::uint64_t serial) {
  std::string digits = "978" + std::to_string(100000000 + serial % 900000000);
  int sum = 0;
  for (std::size_t i = 0; i < digits.size(); ++i) sum += (digits[i] - '0') * (i % 2 == 0 ? 1 : 3);
  digits.push_back(static_cast<char>('0' + (10 - sum % 10) % 10));
  return digits;
}

// Expects 13 bare digits and groups them 3-1-4-4-1, as in 978-1-0000-0000-9.
std::string hyphenated(const std::string& isbn) {
  return isbn.substr(0, 3) + "-" + isbn.substr(3, 1) + "-" + isbn.substr(4, 4) + "-" + isbn.substr(8, 4) + "-" +
         isbn.substr(12);
}

struct Work {
  std::string id;
  Fields fields;
};

// Ids in the library's own form, from the seeded generator.
std::string fresh_id(Rng& rng, std::set<std::string>& taken) {
  // Draws again on a clash; the set records the id in the same step that tests it.
  for (;;) {
    std::string id = "01HW";
    while (id.size() < 26) id.push_back(id::ALPHABET[rng.below(id::ALPHABET.size())]);
    if (taken.insert(id).second) return id;
  }
}

Json person(std::string family, std::string given) { return Json{{"family", std::move(family)}, {"given", std::move(given)}}; }

// The index alone decides the first author: 2,500 falls in the organisations' range, and (2500 -
// 2000) / 500 picks the second of them. An organisation stands alone, while a person is joined by
// up to three co-authors.
Json authors_for(std::size_t index, Rng& rng, const Vocabulary& vocabulary) {
  Json authors = Json::array();
  if (index < PROLIFIC_WORKS) {
    authors.push_back(person("Okonkwo", "Chidi"));
  } else if (index < PROLIFIC_WORKS + ORGANISATIONS.size() * ORGANISATION_WORKS) {
    authors.push_back(Json{{"literal", ORGANISATIONS[(index - PROLIFIC_WORKS) / ORGANISATION_WORKS]}});
    return authors;
  } else {
    authors.push_back(person(rng.pick(vocabulary.surnames), std::string(1, static_cast<char>('A' + rng.below(26))) + "."));
  }
  const auto more = rng.below(4);
  for (std::uint64_t i = 0; i < more; ++i)
    authors.push_back(person(rng.pick(vocabulary.surnames), std::string(1, static_cast<char>('A' + rng.below(26))) + "."));
  return authors;
}

// Nests the date as a list holding one list of parts. A day of 0 means that only year and month
// are known; year_only leaves out both.
Json issued(std::uint64_t year, std::uint64_t month, std::uint64_t day, bool year_only) {
  Json parts = Json::array({year});
  if (!year_only) {
    parts.push_back(month);
    if (day > 0) parts.push_back(day);
  }
  return Json{{"date-parts", Json::array({parts})}};
}

// Keeps the title as separate words beside the finished work, so that copies can recase it or
// change single words without taking the text apart.
struct Original {
  Work work;
  std::vector<std::string> title;
};

Original original(std::size_t index, Rng& rng, const Vocabulary& vocabulary, std::set<std::string>& taken) {
  Original made{{fresh_id(rng, taken), {}}, title_words(rng, vocabulary)};
  Fields& f = made.work.fields;
  const bool organisation = index >= PROLIFIC_WORKS && index < PROLIFIC_WORKS + ORGANISATIONS.size() * ORGANISATION_WORKS;
  const std::string type(organisation ? "report" : rng.pick(SPECIFIC_TYPES));
  f["type"] = type;
  f["title"] = title_text(made.title, rng.chance(20), false);
  f["author"] = authors_for(index, rng, vocabulary);
  const auto year = 1950 + rng.below(75);
  // Days stop at 28 so that each fits whichever month was drawn.
  f["issued"] = issued(year, 1 + rng.below(12), rng.chance(50) ? 1 + rng.below(28) : 0, rng.chance(20));
  if (type == "article-journal" || type == "paper-conference") {
    f["container-title"] = rng.pick(vocabulary.journals);
    if (rng.chance(90))
      f["DOI"] = "10." + std::to_string(1000 + rng.below(9000)) + "/j" + std::to_string(year) + "." +
                 std::to_string(index);
  } else if (type == "book") {
    if (rng.chance(95)) f["ISBN"] = rng.chance(50) ? hyphenated(isbn13(index)) : isbn13(index);
  } else if (type == "chapter") {
    f["container-title"] = title_text(title_words(rng, vocabulary), true, false);
    if (rng.chance(50)) f["DOI"] = "10.1007/978-3-" + std::to_string(index);
  } else if (rng.chance(30)) {
    f["DOI"] = "10.2760/r" + std::to_string(index);
  }
  return made;
}

// The same work entered again: identifier written another way, the title in
// other capitals, a field or two missing or vaguer.
Work duplicate_of(const Original& source, Rng& rng, std::set<std::string>& taken) {
  Work copy{fresh_id(rng, taken), source.work.fields};
  Fields& f = copy.fields;
  if (auto doi = f.find("DOI"); doi != f.end() && rng.chance(50))
    doi->second = "https://doi.org/" + doi->second.get<std::string>();
  if (auto isbn = f.find("ISBN"); isbn != f.end() && rng.chance(50)) {
    std::string digits = isbn->second.get<std::string>();
    // The source may hold either form, and hyphenated counts on bare digits.
    std::erase(digits, '-');
    isbn->second = digits.size() == 13 ? hyphenated(digits) : digits;
  }
  f["title"] = title_text(source.title, rng.chance(50), rng.chance(30));
  if (rng.chance(30)) f.erase("container-title");
  if (rng.chance(30)) {
    // The year is read out before the assignment replaces the value that parts refers to.
    const Json& parts = f["issued"]["date-parts"][0];
    f["issued"] = issued(parts[0].get<std::uint64_t>(), 0, 0, true);
  }
  if (rng.chance(20)) f["type"] = "article";
  return copy;
}

// Another work by the same first author with a nearly equal title and no
// identifier in common.
Work near_title_of(const Original& source, std::size_t serial, Rng& rng, const Vocabulary& vocabulary,
                   std::set<std::string>& taken) {
  Work copy{fresh_id(rng, taken), source.work.fields};
  Fields& f = copy.fields;
  f["title"] = title_text(nearly(source.title, rng, vocabulary), false, false);
  // The source's identifiers must not survive here, or the pair would match on them and not on
  // title and author. The serial gives each variant a DOI of its own; a source without one yields
  // a variant without one.
  f.erase("ISBN");
  if (f.contains("DOI")) f["DOI"] = "10.5555/near." + std::to_string(serial);
  return copy;
}

// A new work's entries as an import writes them: its fields in byte order, "keys" among them.
void append_work(const Work& work, Clock& clock, std::uint64_t now, std::vector<Entry>& batch) {
  Fields fields = work.fields;
  // The keys are worked out from the work's own fields, so a copy with a rewritten identifier or
  // title gets keys for what it now says. Each field becomes one entry with its own stamp.
  fields["keys"] = document::keys_json(identity::keys_for(work.fields));
  for (auto& [field, value] : fields)
    batch.push_back(Entry::make(clock.stamp(now), Kind::work, work.id, field, std::move(value)));
}

Status append_batch(const Library& library, std::vector<Entry>& batch, std::size_t& entries) {
  // Counted before the move empties the batch. Clearing afterwards leaves the vector in a known
  // state for the next round.
  entries += batch.size();
  auto written = filing::write(library, std::move(batch));
  batch.clear();
  return written;
}

}  // namespace

Result<Made> fill(const Library& library, const Shape& shape, std::uint64_t now) {
  Rng rng{std::mt19937_64(shape.seed)};
  const Vocabulary vocabulary(rng);
  std::set<std::string> taken;
  Made made;

  // Both shares round down and the originals take the rest, so the total is exactly shape.works:
  // 50,000 works make 2,500 duplicates, 1,000 near titles and 46,500 originals.
  const std::size_t duplicates = shape.works * DUPLICATES_PER_MILLE / 1000;
  const std::size_t near_titles = shape.works * NEAR_TITLES_PER_MILLE / 1000;
  const std::size_t originals_count = shape.works - duplicates - near_titles;
  std::vector<Original> originals;
  originals.reserve(originals_count);
  for (std::size_t i = 0; i < originals_count; ++i) originals.push_back(original(i, rng, vocabulary, taken));

  std::vector<Work> works;
  works.reserve(shape.works);
  // (copy, source) of some duplicates and near titles, for the judgements.
  std::vector<std::pair<std::string, std::string>> duplicate_pairs, near_pairs;
  while (made.duplicates < duplicates) {
    const Original& source = originals[rng.below(originals.size())];
    // Draws again until the source has an identifier for the copy to share, which needs at least
    // one such original. A source may be drawn more than once.
    if (!source.work.fields.contains("DOI") && !source.work.fields.contains("ISBN")) continue;
    works.push_back(duplicate_of(source, rng, taken));
    duplicate_pairs.emplace_back(works.back().id, source.work.id);
    ++made.duplicates;
  }
  while (made.near_titles < near_titles) {
    const Original& source = originals[rng.below(originals.size())];
    works.push_back(near_title_of(source, made.near_titles, rng, vocabulary, taken));
    near_pairs.emplace_back(works.back().id, source.work.id);
    ++made.near_titles;
  }
  // Only now may the originals be moved from, as both loops above copy out of them. The shuffle
  // then keeps the copies from all being written ahead of their sources.
  for (Original& o : originals) works.push_back(std::move(o.work));
  std::shuffle(works.begin(), works.end(), rng.engine);
  for (const Work& w : works) {
    // Counted over the finished list, so copies that carry over these authors are included and the
    // totals can exceed the constants. The literal case goes first because such an author has no
    // family name to read.
    const Json& first = w.fields.at("author").front();
    if (first.contains("literal")) ++made.organisations;
    else if (first["family"] == "Okonkwo") ++made.prolific;
  }
  made.works = works.size();

  std::vector<Entry> batch;
  std::size_t in_batch = 0;
  std::optional<Clock> clock;
  for (const Work& w : works) {
    // Each batch is stamped by a clock taken after the batch before it was written.
    if (!clock) {
      auto fresh = filing::clock_for(library, now);
      if (!fresh) return std::unexpected(fresh.error());
      clock.emplace(std::move(*fresh));
    }
    append_work(w, *clock, now, batch);
    // The batch size counts works, not entries. A size of 0 is never matched, so everything then
    // goes out in the single write after the loop.
    if (++in_batch == shape.batch) {
      if (auto ok = append_batch(library, batch, made.entries); !ok) return std::unexpected(ok.error());
      in_batch = 0;
      clock.reset();
    }
  }
  if (!batch.empty())
    if (auto ok = append_batch(library, batch, made.entries); !ok) return std::unexpected(ok.error());

  // Some duplicates the user kept apart on the evidence they shared, and some
  // near titles merged by hand.
  auto judged = filing::clock_for(library, now);
  if (!judged) return std::unexpected(judged.error());
  std::map<std::string, const Fields*, std::less<>> fields_of;
  // Holds pointers into works, which must not grow or be reordered from here on.
  for (const Work& w : works) fields_of.emplace(w.id, &w.fields);
  auto judge = [&](const std::pair<std::string, std::string>& pair, std::string_view relation) -> Status {
    std::vector<document::Key> evidence;
    // The evidence is the keys both works have in common, in the order of the copy's keys.
    const auto theirs = identity::keys_for(*fields_of.at(pair.second));
    for (const auto& k : identity::keys_for(*fields_of.at(pair.first)))
      if (std::find(theirs.begin(), theirs.end(), k) != theirs.end()) evidence.push_back(k);
    auto entries = reconcile::judgement_entries(*judged, now, pair.first, pair.second, relation, evidence);
    if (!entries) return std::unexpected(entries.error());
    std::move(entries->begin(), entries->end(), std::back_inserter(batch));
    return {};
  };
  for (; made.distinct < DISTINCT_JUDGEMENTS && made.distinct < duplicate_pairs.size(); ++made.distinct)
    if (auto ok = judge(duplicate_pairs[made.distinct], "distinct"); !ok) return std::unexpected(ok.error());
  for (; made.merged < SAME_JUDGEMENTS && made.merged < near_pairs.size(); ++made.merged)
    if (auto ok = judge(near_pairs[made.merged], "same"); !ok) return std::unexpected(ok.error());
  // All judgements go out in one write, after the works they name.
  if (auto ok = append_batch(library, batch, made.entries); !ok) return std::unexpected(ok.error());
  return made;
}

}  // namespace synthetic
