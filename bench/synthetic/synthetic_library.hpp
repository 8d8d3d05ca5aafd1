#pragma once
// A library as years of use leave it, made from a fixed seed: works from
// several devices, some entered twice or nearly so, filed into collections
// and tags, read and rated, with notes and attachments, some in the Trash,
// some pairs judged the same or kept apart. The log files are written
// directly, one per device, in the form the log writer gives them.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace synthetic {

struct Shape {
  std::size_t works = 20000;
  std::size_t devices = 3;  // each writes a log file of its own
  // The first device's id, such as the library's own device for a bench that
  // syncs it (a sync sends this computer's log alone); empty for a made-up one.
  std::string first_device;
  std::uint64_t seed = 20240501;

  // Works entered again, per 1,000 works: the same work (its DOI or ISBN
  // written another way, the title in other capitals, a field missing), or
  // another work of the same authors whose title is one word apart.
  std::size_t duplicates_per_mille = 10;
  std::size_t near_titles_per_mille = 0;
  // Works of one prolific first author, and works whose first author is an
  // organisation (one of four), written as a literal name.
  std::size_t prolific_works = 0;
  std::size_t organisation_works = 0;

  std::size_t collections = 200;  // collections and tags together
  std::size_t memberships = 60000;
  // Shares of the works.
  double notes = 0.1;
  double attachments = 0.2;
  double marked = 0.2;  // read or unread, some rated
  double trashed = 0.05;
  std::size_t edits = 0;  // further field edits per work, on average
  // Pairs judged the same (near titles first, then neighbouring works), and
  // duplicates kept apart; the other duplicates are left to be proposed.
  std::size_t same_pairs = 400;
  std::size_t distinct_pairs = 0;
};

// What went in, for the benches' own lines.
struct Made {
  std::size_t works = 0;
  std::size_t duplicates = 0;     // copies sharing a DOI or an ISBN with another work
  std::size_t near_titles = 0;    // copies with a nearly equal title and nothing else shared
  std::size_t prolific = 0;       // works of the one prolific first author
  std::size_t organisations = 0;  // works with an organisation as literal first author
  std::size_t same = 0;           // "same" judgements
  std::size_t distinct = 0;       // "distinct" judgements
  std::size_t entries = 0;
  std::size_t bytes = 0;
  std::size_t files = 0;
  std::string device;  // the first device, for a bench that writes as one of them
};

// Writes the log files into `folder`/log, making the folders when missing.
Made write_library(const std::filesystem::path& folder, const Shape& shape);

}  // namespace synthetic
