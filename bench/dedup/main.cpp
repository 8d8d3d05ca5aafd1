// Times duplicate proposals over a 50,000-work library (the fold already
// made), and the after-sync merge of strong duplicates end to end. Both are
// timed as a new process would run them: what proposals and re-keying keep
// between calls is forgotten first. The proposals after a one-work change,
// which the kept index brings up to date, are timed apart.
//
//   bench_dedup [works] [--phases]
//
// --phases also times each step of the after-sync merge on a second library
// made the same way. The last line is the one to compare between runs.
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "synthetic_library.hpp"
#include "vexo_cite/dedup.hpp"
#include "vexo_cite/filing.hpp"
#include "vexo_cite/library.hpp"
#include "vexo_cite/rekey.hpp"

using namespace vexo_cite;
namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t NOW = 1714557600000;  // 2024-05-01T10:00:00Z
constexpr int PROPOSE_ROUNDS = 3;

double seconds_of(const std::function<void()>& run) {
  const auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

[[noreturn]] void fail(const char* doing, const Error& error) {
  std::fprintf(stderr, "%s: %s\n", doing, error.text.c_str());
  std::exit(1);
}

template <class T>
T must(Result<T> result, const char* doing) {
  if (!result) fail(doing, result.error());
  return std::move(*result);
}

void must(const Status& status, const char* doing) {
  if (!status) fail(doing, status.error());
}

Library made_library(const fs::path& folder, const synthetic::Shape& shape) {
  const Library library = must(Library::create(folder), "creating the library");
  synthetic::Made made;
  synthetic::Shape own = shape;
  own.first_device = library.device;  // one log, this computer's, as an import leaves it
  const double took = seconds_of([&] { made = synthetic::write_library(folder, own); });
  std::printf("library: %zu works (%zu sharing a DOI or ISBN, %zu near titles, %zu by one author, %zu by "
              "organisations), %zu distinct and %zu same judgements, %zu entries, written in %.2f s\n",
              made.works, made.duplicates, made.near_titles, made.prolific, made.organisations, made.distinct,
              made.same, made.entries, took);
  return library;
}

// A library rich in duplicates and little else: copies sharing an identifier,
// near titles, one prolific author and four organisations, and judgements
// already made on some of them.
synthetic::Shape duplicates_shape() {
  synthetic::Shape shape;
  shape.works = 50000;
  shape.devices = 1;
  shape.duplicates_per_mille = 50;
  shape.near_titles_per_mille = 20;
  shape.prolific_works = 2000;
  shape.organisation_works = 2000;
  shape.collections = 0;
  shape.memberships = 0;
  shape.notes = 0;
  shape.attachments = 0;
  shape.marked = 0;
  shape.trashed = 0;
  shape.same_pairs = 100;
  shape.distinct_pairs = 100;
  return shape;
}

// The steps of filing::merge_strong_duplicates, one by one.
void time_phases(const Library& library) {
  std::uint64_t now = NOW + 60000;
  dedup::forget_kept();
  double t = seconds_of([&] { must(filing::rekey(library, now), "re-keying"); });
  std::printf("  rekey (state, clock, re-key, write): %.3f s\n", t);
  Fold fold;
  t = seconds_of([&] { fold = must(library.state(), "reading the library"); });
  std::printf("  state: %.3f s\n", t);
  dedup::forget_kept();
  std::vector<dedup::Proposal> strong;
  t = seconds_of([&] { strong = dedup::propose_strong(fold); });
  std::printf("  propose: %.3f s (%zu strong)\n", t, strong.size());
  std::optional<Clock> clock;
  t = seconds_of([&] { clock.emplace(must(filing::clock_for(library, now), "taking the clock")); });
  std::printf("  clock_for: %.3f s\n", t);
  std::vector<Entry> entries;
  t = seconds_of([&] { entries = must(dedup::merge(fold, strong, *clock, now), "merging"); });
  std::printf("  merge: %.3f s (%zu entries)\n", t, entries.size());
  t = seconds_of([&] { must(filing::write(library, std::move(entries)), "writing"); });
  std::printf("  write: %.3f s\n", t);
  t = seconds_of([&] { fold = must(library.state(), "reading the library"); });
  std::printf("  state: %.3f s\n", t);
}

}  // namespace

int main(int argc, char** argv) {
  synthetic::Shape shape = duplicates_shape();
  bool phases = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--phases") == 0) phases = true;
    else shape.works = std::strtoul(argv[i], nullptr, 10);
  }

  std::string pattern = (fs::temp_directory_path() / "bench-dedup-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path root = pattern;
  setenv("SCRIVELA_STORE", (root / "store").c_str(), 1);
  setenv("SCRIVELA_DATA", (root / "data").c_str(), 1);

  const Library library = made_library(root / "library", shape);

  const Fold fold = must(library.state(), "reading the library");
  std::size_t proposals = 0, strong = 0;
  double propose_s = 1e9, first_s = 0;
  for (int round = 0; round < PROPOSE_ROUNDS; ++round) {
    std::vector<dedup::Proposal> found;
    dedup::forget_kept();
    const double took = seconds_of([&] { found = dedup::propose(fold); });
    if (round == 0) first_s = took;
    propose_s = std::min(propose_s, took);
    proposals = found.size();
    strong = static_cast<std::size_t>(std::count_if(found.begin(), found.end(), [](const auto& p) { return p.strong; }));
  }
  std::printf("propose: %.3f s (best of %d; the first call %.3f s), %zu proposals, %zu strong\n", propose_s,
              PROPOSE_ROUNDS, first_s, proposals, strong);

  {
    // One work's title changed: the kept index looks at it alone.
    Clock clock = must(filing::clock_for(library, NOW), "taking the clock");
    std::vector<Entry> edit = {Entry::make(clock.stamp(NOW), Kind::work, std::string(fold.works.begin()->id), "title",
                                           "A title changed once")};
    must(filing::write(library, std::move(edit)), "writing");
    const Fold edited = must(library.state(), "reading the library");
    (void)dedup::propose(fold);  // kept as the unchanged library's
    const double took = seconds_of([&] { (void)dedup::propose(edited); });
    std::printf("propose after a one-work change: %.3f s\n", took);
  }

  std::vector<filing::MergedPair> merged;
  dedup::forget_kept();
  const double merge_s = seconds_of(
      [&] { merged = must(filing::merge_strong_duplicates(library, NOW + 60000), "merging strong duplicates"); });
  std::printf("merge_strong_duplicates: %.3f s, %zu pairs merged\n", merge_s, merged.size());

  if (phases) {
    std::printf("phases of merge_strong_duplicates, on a second library:\n");
    time_phases(made_library(root / "second", shape));
  }

  std::error_code ec;
  fs::remove_all(root, ec);
  std::printf("propose_50k_s=%.3f merge_strong_50k_s=%.3f\n", propose_s, merge_s);
}
