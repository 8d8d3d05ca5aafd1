/*
 * Writes a made-up library to disk as one log of JSON lines per device. Collections come first,
 * then works with their memberships, notes and attachments, then later edits to those works, and
 * last the pairs marked as the same work. Each change becomes an entry stamped by its device's
 * clock and is gathered in memory; the files are written at the end. One seeded generator feeds
 * all the choices and a simulated time that never goes back, so the order of the draws is part of
 * the result.
 */
#include "synthetic.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <vector>

#include "vexo_cite/entry.hpp"
#include "vexo_cite/hlc.hpp"
#include "vexo_cite/id.hpp"

namespace synthetic {

using namespace vexo_cite;

namespace {

class Synth {
 public:
  explicit Synth(std::uint64_t seed) : random_(seed) {}
  // n must be at least 1: the remainder by 0 is undefined.
  std::uint64_t below(std::uint64_t n) { return random_() % n; }
  // Works in millionths: 0 never holds and 1 always does, as the remainder stops at 999,999. A
  // draw is used up either way.
  bool chance(double p) { return static_cast<double>(random_() % 1000000) < p * 1000000; }
  // Ten characters of time, then sixteen random ones. The time is written from the right, five
  // bits a character: 33 is 1 * 32 + 1, so the last two time characters are both ALPHABET[1] and
  // the eight before them ALPHABET[0].
  std::string id(std::uint64_t millis) {
    std::string out(26, '0');
    for (int i = 9; i >= 0; --i, millis >>= 5) out[static_cast<std::size_t>(i)] = id::ALPHABET[millis & 31];
    for (int i = 10; i < 26; ++i) out[static_cast<std::size_t>(i)] = id::ALPHABET[below(32)];
    return out;
  }
  // Words made of two or three syllables, some beyond ASCII, so that titles
  // are as varied as real ones and only planted copies look alike.
  std::string words(int count) {
    static const char* SYLLABLES[] = {"ka", "lo", "mi", "ne", "ru", "ta", "vo", "sel", "dar", "pin", "quo", "ber",
                                      "\u00e9t", "r\u00e9", "m\u00fc", "gra", "tion", "al", "ist", "ment",
                                      "pro", "sta", "lin", "cor", "ven", "dis", "ul", "har", "mo", "zen"};
    std::string out;
    for (int i = 0; i < count; ++i) {
      if (i) out += ' ';
      for (std::uint64_t n = 2 + below(2); n > 0; --n) out += SYLLABLES[below(std::size(SYLLABLES))];
    }
    // The cast matters because toupper is undefined for negative values, which bytes beyond ASCII
    // can be where char is signed.
    if (!out.empty()) out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
    return out;
  }
  Json names(int count) {
    static const char* FAMILY[] = {"Smith", "Garc\u00eda", "Nakamura", "O'Brien", "Kowalski", "Nguyen",
                                   "M\u00fcller", "Rossi", "Dubois", "Okafor", "Andersson", "Chen", "\u00c9mile"};
    static const char* GIVEN[] = {"Anna", "J.", "Li", "Mar\u00eda", "Peter", "Sof\u00eda", "T. K.", "Yusuf"};
    Json out = Json::array();
    for (int i = 0; i < count; ++i)
      out.push_back({{"family", FAMILY[below(std::size(FAMILY))]}, {"given", GIVEN[below(std::size(GIVEN))]}});
    return out;
  }
  std::string hex(std::size_t digits) {
    static const char HEX[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < digits; ++i) out += HEX[below(16)];
    return out;
  }

 private:
  std::mt19937_64 random_;
};

// Borrows the stamp's own format, with a zero counter and a dummy device, and keeps its first 19
// characters.
std::string time_text(std::uint64_t millis) { return Hlc{millis, 0, "000000000000"}.fmt().substr(0, 19) + "Z"; }

}  // namespace

Made write_library(const std::filesystem::path& folder, const Shape& shape) {
  Synth synth(shape.seed);
  const std::vector<std::string> devices = {"a11ce0000000", "b0b000000000", "c0ffee000000"};
  std::vector<Clock> clocks;
  for (const auto& d : devices) clocks.emplace_back(d);
  std::vector<std::string> logs(devices.size());
  Made made;
  made.device = devices[0];
  // A fixed start in milliseconds, not the system clock, so that the stamps do not depend on when
  // this runs.
  std::uint64_t now = 1'600'000'000'000ULL;
  // The one way into the logs, which keeps the count of entries right. A line that cannot be
  // appended aborts the program, as timings over a partial library would mean little.
  auto put = [&](std::size_t device, Kind kind, const std::string& id, const std::string& field, Json value) {
    const Entry e = Entry::make(clocks[device].stamp(now), kind, id, field, std::move(value));
    if (!e.append_line(logs[device])) std::abort();
    ++made.entries;
  };
  for (std::size_t d = 0; d < devices.size(); ++d) put(d, Kind::log, devices[d], "author", "Author " + std::to_string(d));

  std::vector<std::string> collections;
  for (std::size_t c = 0; c < shape.collections; ++c) {
    now += 1000;
    const std::size_t d = synth.below(devices.size());
    const std::string id = synth.id(now);
    put(d, Kind::collection, id, "color", c % 3 ? Json(nullptr) : Json("teal"));
    put(d, Kind::collection, id, "kind", c % 4 ? "collection" : "tag");
    put(d, Kind::collection, id, "name", synth.words(2));
    // Holds for c = 49, 99 and so on. The id still joins the list below, so works can belong to a
    // deleted collection.
    if (c % 50 == 49) put(d, Kind::collection, id, "deleted", true);
    collections.push_back(id);
  }

  static const char* TYPES[] = {"article-journal", "book", "chapter", "paper-conference", "report", "thesis"};
  std::vector<std::string> works;
  Json previous;
  // Rounds down: 25 memberships over 10 works give 2 each, 20 in all. The test avoids dividing by
  // zero.
  const std::size_t per_work = shape.works ? shape.memberships / shape.works : 0;
  for (std::size_t w = 0; w < shape.works; ++w) {
    now += 200 + synth.below(5000);
    const std::size_t d = synth.below(devices.size());
    const std::string id = synth.id(now);
    works.push_back(id);
    // A braced list is evaluated from left to right, so the fields make their draws in the order
    // written here.
    Json record = {
        {"DOI", "10." + std::to_string(1000 + synth.below(9000)) + "/" + synth.id(now).substr(10, 10)},
        {"URL", "https://example.org/articles/" + std::to_string(w)},
        {"author", synth.names(1 + static_cast<int>(synth.below(5)))},
        {"container-title", synth.words(3 + static_cast<int>(synth.below(3)))},
        {"date-added", time_text(now)},
        {"issue", std::to_string(1 + synth.below(12))},
        {"issued", {{"date-parts", Json::array({Json::array({1950 + synth.below(75), 1 + synth.below(12)})})}}},
        {"language", "en"},
        {"page", std::to_string(1 + synth.below(300)) + "-" + std::to_string(301 + synth.below(300))},
        {"publisher", synth.words(2) + " Press"},
        {"title", synth.words(6 + static_cast<int>(synth.below(10)))},
        {"type", TYPES[synth.below(std::size(TYPES))]},
        {"volume", std::to_string(1 + synth.below(80))},
    };
    if (synth.chance(0.6)) record["abstract"] = synth.words(30 + static_cast<int>(synth.below(40)));
    // A few works were imported twice: a duplicate for the proposals.
    if (!previous.is_null() && synth.chance(shape.duplicates)) {
      // Only the DOI and title are copied; the other fields stay different. Since the copy becomes
      // the next previous record, two hits in a row leave three works with one DOI.
      record["DOI"] = previous["DOI"];
      record["title"] = previous["title"];
    }
    previous = record;
    // Built after the DOI may have been replaced, so that the key matches the DOI the work ends up
    // with.
    record["keys"] = Json::array({{{"keying", 2}, {"kind", "doi"}, {"value", record["DOI"]}}});
    for (auto& [field, value] : record.items()) put(d, Kind::work, id, field, value);

    for (std::size_t m = 0; m < per_work; ++m) {
      const std::string membership = synth.id(now);
      // Needs at least one collection whenever per_work is above 0. Draws are independent, so a
      // work can land in the same collection twice, under two membership ids.
      put(d, Kind::membership, membership, "collection", collections[synth.below(collections.size())]);
      put(d, Kind::membership, membership, "work", id);
    }
    if (synth.chance(shape.notes)) {
      const std::string note = synth.id(now);
      put(d, Kind::note, note, "body", "<p>" + synth.words(20 + static_cast<int>(synth.below(40))) + "</p>");
      put(d, Kind::note, note, "work", id);
    }
    if (synth.chance(shape.attachments)) {
      const std::string attachment = synth.id(now);
      // Decided once, so that the blob, the name and the media type agree.
      const bool pdf = synth.chance(0.7);
      put(d, Kind::attachment, attachment, "work", id);
      // A random name of the right shape: no attachment file is written, only the logs.
      put(d, Kind::attachment, attachment, "blob", synth.hex(64) + (pdf ? ".pdf" : ".txt"));
      put(d, Kind::attachment, attachment, "name", synth.words(2) + (pdf ? ".pdf" : ".txt"));
      put(d, Kind::attachment, attachment, "media-type", pdf ? "application/pdf" : "text/plain");
      put(d, Kind::attachment, attachment, "size", 1000 + synth.below(1000000));
    }
  }

  // A second pass, later in simulated time than all the works. The device is drawn afresh, so an
  // edit can come from another device than the one that added the work.
  for (const std::string& id : works) {
    const std::size_t d = synth.below(devices.size());
    if (synth.chance(0.2)) {
      now += 500;
      put(d, Kind::work, id, "read-state", synth.chance(0.8) ? "read" : "unread");
      // Rated works are a subset of those with a read state, about 0.2 * 0.4 = 8% of all; half of
      // these entries hold null.
      if (synth.chance(0.4)) put(d, Kind::work, id, "rating", synth.chance(0.5) ? Json(5) : Json(nullptr));
    }
    if (synth.chance(shape.trashed)) {
      now += 500;
      put(d, Kind::work, id, "deleted", true);
    }
  }
  // Takes neighbours as (0, 1), (2, 3) and so on, so no work is in two pairs and an odd last one
  // is left out. Adding 1 to w, rather than taking 1 from the size, keeps an empty list from
  // wrapping.
  for (std::size_t w = 0; w + 1 < works.size(); w += 2) {
    // With merged_pairs at 0.01 and 1,000 works, 500 draws at 0.02 give about 10 pairs.
    if (!synth.chance(shape.merged_pairs * 2)) continue;  // of all works, so twice per pair
    now += 500;
    const std::size_t d = synth.below(devices.size());
    const std::string pair = entry::pair_id(works[w], works[w + 1]).value();
    put(d, Kind::pair, pair, "relation", "same");
    // Pairs are chosen by position, so this is recorded whether or not the two DOIs match.
    put(d, Kind::pair, pair, "evidence", Json::array({"doi"}));
    put(d, Kind::pair, pair, "keying", 2);
  }

  std::filesystem::create_directories(folder / "log");
  for (std::size_t d = 0; d < devices.size(); ++d) {
    // The temporary stream closes at the end of the statement, which flushes the log before the
    // function returns.
    std::ofstream(folder / "log" / (devices[d] + ".jsonl"), std::ios::binary) << logs[d];
    made.bytes += logs[d].size();
  }
  return made;
}

}  // namespace synthetic
