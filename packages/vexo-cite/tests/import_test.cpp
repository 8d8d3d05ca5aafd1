/*
 * Exercises how bibliographic records, given as field maps or as BibTeX text, become entries in a
 * library's log. A test starts from the fixture's new library, imports with an explicit time, and
 * then looks either at the raw entries in the order they are read or at the state folded from
 * them. Later tests run the import in a forked child that is killed or stopped by a file-size
 * limit, and measure the heap during a large import. The environment is shared by the whole
 * process: the fixture sets it before each test, and the author name tests depend on it.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "import_fixture.hpp"
#include "vexo_cite/id.hpp"
#include "vexo_cite/identity.hpp"
#include "vexo_cite/import.hpp"

using namespace vexo_cite;

namespace {

// Order and repeats are kept, so comparing the result also catches a field written twice or in the
// wrong place.
std::vector<std::string> fields_of(const std::vector<Entry>& entries) {
  std::vector<std::string> fields;
  for (const Entry& e : entries) fields.push_back(e.field);
  return fields;
}

// Only neighbours are compared, which is enough for the whole list. The comparison is strict, so
// two equal stamps fail; a list of one entry or none passes.
void expect_ascending(const std::vector<Entry>& entries) {
  for (std::size_t i = 1; i < entries.size(); ++i) EXPECT_LT(entries[i - 1].hlc, entries[i].hlc) << i;
}

// One element for each author mark of the device, in the fold's order. A mark without a name stays
// in the list as nullopt, while a device the fold doesn't know gives an empty list.
std::vector<std::optional<std::string>> author_names(const Fold& fold, const std::string& device) {
  std::vector<std::optional<std::string>> names;
  if (auto it = fold.authors.find(device); it != fold.authors.end())
    for (const auto& mark : it->second) names.push_back(mark.name);
  return names;
}

}  // namespace

// The record is built with title first, yet the entries come out as author, id, issued, title. The
// two generated fields follow whatever their names, so date-added stands after title.
TEST_F(ImportTest, RecordWritesFieldsInByteOrderThenDateAddedThenKeys) {
  const Fields record = Json{{"title", "Deep learning for the working scientist"},
                             {"id", "smith2020"},
                             {"author", {{{"family", "Smith"}, {"given", "Ann"}}}},
                             {"issued", {{"date-parts", {{2020}}}}}}
                            .get<Fields>();
  auto id = import::record(library, record, NOW);
  ASSERT_TRUE(id) << id.error().text;
  EXPECT_TRUE(vexo_cite::id::is_ulid(*id));

  // The author entry has the kind log and is left out here, which puts date-added at index 4 and
  // keys at index 5.
  const auto works = entries_of(Kind::work);
  EXPECT_EQ(fields_of(works),
            (std::vector<std::string>{"author", "id", "issued", "title", "date-added", "keys"}));
  expect_ascending(works);
  for (const Entry& e : works) {
    EXPECT_EQ(e.id, *id);
    EXPECT_EQ(e.schema, 1u);
    EXPECT_EQ(e.hlc.device, library.device);
    // This record has no date-added or keys of its own, so those two skip the comparison and are
    // checked by position below.
    if (record.contains(e.field)) {
      EXPECT_EQ(e.value, record.at(e.field)) << e.field;
    }
  }
  // The milliseconds are dropped: 1700000000123 becomes 1700000000 seconds, which is 22:13:20.
  EXPECT_EQ(works[4].value, "2023-11-14T22:13:20Z");
  EXPECT_EQ(works[5].value, Json(identity::keys_for(record)));
  // Without this, no keys on either side would satisfy the comparison above.
  EXPECT_FALSE(works[5].value.empty());

  // The author entry came first, in its own append.
  const auto all = entries();
  ASSERT_EQ(all.size(), works.size() + 1);
  EXPECT_EQ(all[0].entity.kind, Kind::log);
  // Both appends were given the same NOW, so a later time passed in can't be what puts the author
  // first.
  EXPECT_LT(all[0].hlc, works[0].hlc);
}

// An empty string, a null and an empty array are all written as values. Five fields go in and six
// entries come out: the sixth is the generated date-added, and the only keys entry is the record's
// own.
TEST_F(ImportTest, RecordKeepsEveryFieldAndWritesKeysOnlyWhenThereAreAny) {
  const Fields record =
      Json{{"note", ""}, {"volume", nullptr}, {"keyword", Json::array()}, {"date-added", "x"}, {"keys", "y"}}
          .get<Fields>();
  // A precondition of the list below: if keys could be derived, a second keys entry would follow
  // the last date-added.
  ASSERT_TRUE(identity::keys_for(record).empty());
  auto id = import::record(library, record, 0);
  ASSERT_TRUE(id) << id.error().text;
  const auto works = entries_of(Kind::work);
  // "keys" sorts before "keyword" because the first three letters agree and 's' is a lower byte
  // than 'w'.
  EXPECT_EQ(fields_of(works), (std::vector<std::string>{"date-added", "keys", "keyword", "note", "volume", "date-added"}));
  EXPECT_EQ(works.back().value, "1970-01-01T00:00:00Z");

  // The record's own "date-added" loses to the one written after it.
  auto fold = library.state();
  ASSERT_TRUE(fold);
  EXPECT_EQ(fold->works.at(*id).get("date-added").json(), "1970-01-01T00:00:00Z");
  EXPECT_EQ(fold->works.at(*id).get("keys").json(), "y");
}

TEST_F(ImportTest, DateAddedIsTheTimeOfNow) {
  // The cases are the epoch, a leap day in a year divisible by 400, and a time with milliseconds
  // to drop. 951782400 seconds are 11016 whole days: 10957 up to the start of 2000 and 59 more.
  const std::vector<std::pair<std::uint64_t, std::string>> cases = {
      {0, "1970-01-01T00:00:00Z"}, {951782400000, "2000-02-29T00:00:00Z"}, {NOW, "2023-11-14T22:13:20Z"}};
  for (const auto& [now, text] : cases) {
    auto id = import::record(library, Fields{{"title", "A"}}, now);
    ASSERT_TRUE(id) << id.error().text;
    auto fold = library.state();
    ASSERT_TRUE(fold);
    EXPECT_EQ(fold->works.at(*id).get("date-added").json(), text);
  }
}

// Three imports through two different entry points still leave a single mark, because an author
// already in force is not written again.
TEST_F(ImportTest, AuthorIsRecordedOnceFromTheEnvironment) {
  ASSERT_TRUE(import::record(library, Fields{{"title", "A"}}, NOW));
  ASSERT_TRUE(import::record(library, Fields{{"title", "B"}}, NOW + 1));
  ASSERT_TRUE(import::bibtex(library, "@misc{c, title = {C}}", NOW + 2));
  auto fold = library.state();
  ASSERT_TRUE(fold);
  EXPECT_EQ(author_names(*fold, library.device), (std::vector<std::optional<std::string>>{"tester"}));
}

TEST_F(ImportTest, AuthorNameFallsBackFromUserToUsernameToUnknown) {
  struct Case {
    const char* user;
    const char* username;
    std::string recorded;
  };
  // A variable that is unset or not valid UTF-8 passes the choice on to the next one, but one that
  // is set and empty is taken as it is. The byte FF can't occur in UTF-8, while C3 B6 is a valid
  // two-byte letter.
  const std::vector<Case> cases = {
      {"ann", "bob", "ann"},
      {nullptr, "bob", "bob"},
      {nullptr, nullptr, "unknown"},
      {"", "bob", ""},
      {"\xFF\xFE", "bob", "bob"},
      {"\xFF", nullptr, "unknown"},
      {"j\xC3\xB6rg", nullptr, "j\xC3\xB6rg"},
  };
  for (const Case& c : cases) {
    // Each case needs a library of its own: an author in force from the case before would keep
    // ensure_author from writing.
    TempFolder own;
    ::setenv("SCRIVELA_STORE", (own / "store").c_str(), 1);
    auto lib = Library::create(own / "library");
    ASSERT_TRUE(lib) << lib.error().text;
    // A null pointer removes the variable, which differs from setting it to an empty string. Both
    // are handled in every case so that no value is left over from the one before.
    c.user ? ::setenv("USER", c.user, 1) : ::unsetenv("USER");
    c.username ? ::setenv("USERNAME", c.username, 1) : ::unsetenv("USERNAME");
    ASSERT_TRUE(import::ensure_author(*lib, NOW));
    auto fold = lib->state();
    ASSERT_TRUE(fold);
    EXPECT_EQ(author_names(*fold, lib->device), (std::vector<std::optional<std::string>>{c.recorded}))
        << (c.user ? c.user : "(unset)");
  }
}

// Whether an author is in force depends on the time passed in. "old" is written at NOW and cleared
// at NOW + 5, so the call at NOW + 1 writes nothing and the call at NOW + 10 writes "tester".
TEST_F(ImportTest, AuthorIsWrittenAgainWhenNoneIsInForce) {
  // A later author entry without a name leaves this device with no author.
  ASSERT_TRUE(library.set_author("old", NOW));
  {
    auto writer = library.writer();
    ASSERT_TRUE(writer);
    std::vector<Entry> cleared = {Entry::make(Hlc{NOW + 5, 0, library.device}, Kind::log, library.device, "author", nullptr)};
    ASSERT_TRUE(writer->append(cleared));
  }
  // At a time before the clearing entry, "old" is still in force.
  ASSERT_TRUE(import::ensure_author(library, NOW + 1));
  // These two are "old" and the clearing entry.
  EXPECT_EQ(entries_of(Kind::log).size(), 2u);
  ASSERT_TRUE(import::ensure_author(library, NOW + 10));
  auto fold = library.state();
  ASSERT_TRUE(fold);
  EXPECT_EQ(author_names(*fold, library.device),
            (std::vector<std::optional<std::string>>{"old", std::nullopt, "tester"}));
}

TEST_F(ImportTest, BibtexImportsEveryRecordInOneBatch) {
  const std::string text =
      "@article{smith2020, author = {Smith, Ann}, title = {On things}, year = 2020}\n"
      "@book{, title = {No key}}\n"
      "@misc{smith2020, title = {Again}}\n"
      "@misc{broken, title {x}}\n";
  auto result = import::bibtex(library, text, NOW);
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_EQ(result->count, 4u);
  EXPECT_EQ(result->problems, (std::vector<std::string>{
                                  "Problem { line: 2, what: \"@book with no citation key\" }",
                                  "Problem { line: 4, what: \"a field in @misc{broken} that could not be read\" }",
                              }));
  ASSERT_EQ(result->imported.size(), 4u);
  const std::vector<std::string> keys = {"smith2020", "", "smith2020", "broken"};
  auto fold = library.state();
  ASSERT_TRUE(fold);
  EXPECT_EQ(fold->works.size(), 4u);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    EXPECT_EQ(result->imported[i].key, keys[i]);
    // at() throws for an id the fold doesn't hold, so an id reported but never written fails the
    // test here.
    const Thing& work = fold->works.at(result->imported[i].id);
    EXPECT_EQ(work.get("id").json(), keys[i]);
    EXPECT_EQ(work.get("date-added").json(), "2023-11-14T22:13:20Z");
  }
  // Both records have the key smith2020, so works are told apart by their own ids and not by
  // citation key.
  EXPECT_NE(result->imported[0].id, result->imported[2].id);

  // Works in record order, each work's entries together, stamps ascending.
  const auto works = entries_of(Kind::work);
  expect_ascending(works);
  std::vector<std::string> order;
  // An id is added only where it differs from the one before. A work whose entries were split by
  // another's would appear twice and push the size past 4.
  for (const Entry& e : works)
    if (order.empty() || order.back() != e.id) order.push_back(e.id);
  ASSERT_EQ(order.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(order[i], result->imported[i].id);
}

// Text with nothing to import is a success with a count of zero, not an error; what could not be
// read is listed in problems.
TEST_F(ImportTest, BibtexWithoutEntriesWritesOnlyTheAuthor) {
  auto result = import::bibtex(library, "no entries here\n@", NOW);
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_EQ(result->count, 0u);
  EXPECT_TRUE(result->imported.empty());
  EXPECT_EQ(result->problems.size(), 2u);
  const auto all = entries();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].entity.kind, Kind::log);
}

TEST_F(ImportTest, FailuresWriteNoWork) {
  // An id cannot be minted past 48 bits of milliseconds: nothing of the works
  // is written, the author entry made before stays.
  auto result = import::bibtex(library, "@misc{a, title = {A}}\n@misc{b}", std::uint64_t{1} << 48);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text, "a time past the 48 bits a ULID has");
  EXPECT_TRUE(entries_of(Kind::work).empty());
  EXPECT_EQ(entries_of(Kind::log).size(), 1u);
  EXPECT_FALSE(import::record(library, Fields{{"title", "A"}}, std::uint64_t{1} << 48));
  EXPECT_TRUE(entries_of(Kind::work).empty());
}

TEST_F(ImportTest, UnreadableLogFailsBeforeWriting) {
  // A plain file where the log folder belongs: the log cannot be read.
  std::filesystem::remove_all(library.log_folder());
  write_bytes(library.log_folder(), "not a folder");
  // An ASSERT inside a lambda returns from the lambda alone, so all four calls below are tried
  // even if one of them succeeds. The parameter is generic because their result types differ.
  const auto io_error = [&](const auto& result) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), Error::io_at("list", library.log_folder(), ENOTDIR));
  };
  io_error(import::bibtex(library, "@misc{a}", NOW));
  io_error(import::record(library, Fields{{"title", "A"}}, NOW));
  io_error(import::ensure_author(library, NOW));
  io_error(import::observed_clock(library, NOW));
  // The same bytes as before show that none of the calls replaced or added to the file.
  EXPECT_EQ(read_bytes(library.log_folder()), "not a folder");
}

// The record is stamped a second later than the time the clock is asked for. The next stamp must
// still pass it, so the clock has to start from what the log holds and not from NOW alone.
TEST_F(ImportTest, ObservedClockStampsPastEveryEntry) {
  ASSERT_TRUE(import::record(library, Fields{{"title", "A"}}, NOW + 1000));
  auto clock = import::observed_clock(library, NOW);
  ASSERT_TRUE(clock) << clock.error().text;
  const Hlc next = clock->stamp(NOW);
  for (const Entry& e : entries()) EXPECT_LT(e.hlc, next);
  EXPECT_EQ(next.device, library.device);
}

namespace {

// Imports `bib` into the library at `path` in a child process, which is
// killed `after` the start (or dies at the file-size limit `limit`).
int import_in_child(const std::filesystem::path& path, const std::string& bib, std::uint64_t now,
                    std::chrono::microseconds after, rlim_t limit = RLIM_INFINITY) {
  const pid_t child = ::fork();
  // The child leaves through _exit, which runs no exit handlers or static destructors, so nothing
  // the test process set up is torn down or flushed a second time.
  if (child == 0) {
    // No core file is written when the child dies. Writing past the size limit raises SIGXFSZ,
    // which ends the process by default; RLIM_INFINITY sets no limit.
    const rlimit none{0, 0}, size{limit, limit};
    ::setrlimit(RLIMIT_CORE, &none);
    ::setrlimit(RLIMIT_FSIZE, &size);
    auto library = Library::open(path);
    ::_exit(library && import::bibtex(*library, bib, now) ? 0 : 1);
  }
  // A zero wait means no kill, and the child runs to its end. The signal must be sent before
  // waitpid: until then an ended child keeps its process id, so the signal can't reach another
  // process.
  if (after.count() > 0) {
    std::this_thread::sleep_for(after);
    ::kill(child, SIGKILL);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // This is the raw wait status: 0 for a normal exit with code 0, otherwise to be taken apart with
  // WIFSIGNALED and its relatives.
  return status;
}

// Opens the folder afresh, as a later process would, so this also checks that the log a killed
// import leaves behind can be read.
std::size_t works_in(const std::filesystem::path& path) {
  auto library = Library::open(path);
  EXPECT_TRUE(library) << library.error().text;
  auto fold = library->state();
  EXPECT_TRUE(fold) << fold.error().text;
  return fold ? fold->works.size() : 0;
}

}  // namespace

TEST_F(ImportTest, AnImportKilledAtAnyMomentLeavesAllOfItOrNone) {
  constexpr std::size_t WORKS = 3000;
  std::string bib;
  for (std::size_t i = 0; i < WORKS; ++i)
    bib += "@article{k" + std::to_string(i) + ", title = {A study of case " + std::to_string(i) +
           "}, author = {Doe, Jane and Roe, Rick}, journal = {Journal}, year = {2001}}\n";
  std::size_t round = 0;
  // The number in the folder's name gives each round its own library, so works from one round
  // can't be counted in another.
  const auto fresh = [&] {
    const auto path = scratch / ("library-" + std::to_string(round++));
    EXPECT_TRUE(Library::create(path));
    EXPECT_TRUE(import::ensure_author(Library::open(path).value(), NOW));  // only the works are the batch
    return path;
  };

  // How long a whole import takes here, to spread the kills over it.
  const auto whole = fresh();
  const auto began = std::chrono::steady_clock::now();
  // The undisturbed run supplies the time to spread the kills over and shows that the text does
  // yield all the works.
  ASSERT_EQ(import_in_child(whole, bib, NOW, {}), 0);
  const auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - began);
  ASSERT_EQ(works_in(whole), WORKS);

  std::mt19937_64 random(67);
  for (int kill = 0; kill < 12; ++kill) {
    const auto path = fresh();
    // The waits run from 1 microsecond to a little over 5/4 of a whole import: if that took
    // 200000, the longest is 250001. Some kills may thus come after the end. The 1 keeps the wait
    // from being zero, which would mean no kill.
    const auto after = std::chrono::microseconds(1 + random() % static_cast<std::uint64_t>(took.count() * 5 / 4 + 1));
    SCOPED_TRACE("killed after " + std::to_string(after.count()) + " us of " + std::to_string(took.count()));
    (void)import_in_child(path, bib, NOW, after);
    const std::size_t held = works_in(path);
    // Any count between the two would be a batch taken in part.
    EXPECT_TRUE(held == 0 || held == WORKS) << held;
  }

  // Killed for certain in the middle of the batch's write: by the size limit.
  const auto path = fresh();
  const auto log = path / "log";
  std::uintmax_t size = 0;
  for (const auto& file : std::filesystem::directory_iterator(log)) size += file.file_size();
  // The limit holds for each file and leaves 100000 bytes beyond what the log has now. If the
  // batch fitted into that, the child would end normally and the next check would fail.
  const int status = import_in_child(path, bib, NOW, {}, static_cast<rlim_t>(size + 100000));
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
  EXPECT_EQ(works_in(path), 0u);
  // And a retry then takes the whole import, once.
  ASSERT_EQ(import_in_child(path, bib, NOW, {}), 0);
  EXPECT_EQ(works_in(path), WORKS);
}

#if defined(__SANITIZE_ADDRESS__)
// The address sanitizer's allocator counts the bytes held; a hook on every
// allocation keeps the highest count seen while a test measures.
extern "C" {
void __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, std::size_t),
                                               void (*)(const volatile void*));
std::size_t __sanitizer_get_current_allocated_bytes();
}

namespace {

// Once installed, the hooks see allocations of the whole process; this flag confines the count to
// the import. Both variables are atomic because an allocation can come from any thread.
std::atomic<bool> measuring = false;
std::atomic<std::size_t> heap_peak = 0;

// Runs inside the allocator, so it must not allocate: that would call the hook again.
void note_heap(const volatile void*, std::size_t) {
  if (!measuring.load(std::memory_order_relaxed)) return;
  const std::size_t now = __sanitizer_get_current_allocated_bytes();
  std::size_t seen = heap_peak.load(std::memory_order_relaxed);
  // A failed exchange loads the current peak into seen. With now 900 and another thread storing
  // 950 first, the loop ends and leaves 950 in place.
  while (now > seen && !heap_peak.compare_exchange_weak(seen, now)) {
  }
}

// The install call takes a pair of hooks; a free can't raise the peak, so this one does nothing.
void no_note(const volatile void*) {}

}  // namespace
#endif

TEST_F(ImportTest, ALargeImportHoldsItsTextOnceAndItsLinesOnce) {
#if !defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the heap is measured through the address sanitizer's allocator";
#else
  std::string bib;
  // Records are added until the text reaches 8 MiB, 8388608 bytes.
  for (std::size_t i = 0; bib.size() < (std::size_t{8} << 20); ++i)
    bib += "@article{key" + std::to_string(i) + ",\n  title = {On the " + std::to_string(i) +
           "th {Bayesian} treatment of sparse networks in M{\\\"u}nster},\n  author = {M{\\\"u}ller, Anna and "
           "van der Berg, Jan and Garc{\\'\\i}a, Jos{\\'e}},\n  journal = {Journal of Things},\n  year = {2001},\n"
           "  volume = {12},\n  pages = {1--20},\n  doi = {10.1000/x." +
           std::to_string(i) + "},\n  abstract = {" + std::string(300, 'a') + "}\n}\n\n";
  // Written before the log is measured, so that its growth is the batch's lines alone.
  ASSERT_TRUE(import::ensure_author(library, NOW));
  const std::size_t log_before = log_bytes().size();
  __sanitizer_install_malloc_and_free_hooks(note_heap, no_note);
  const std::size_t baseline = __sanitizer_get_current_allocated_bytes();
  // Starting the peak at the baseline keeps the unsigned subtraction below from wrapping if
  // nothing larger is seen.
  heap_peak = baseline;
  measuring = true;
  auto imported = import::bibtex(library, bib, NOW);
  measuring = false;
  ASSERT_TRUE(imported) << imported.error().text;
  // The log is read back only after measuring has stopped, or this copy of it would count towards
  // the peak.
  const std::size_t lines = log_bytes().size() - log_before;
  // The BibTeX text was allocated before the baseline, so it is not part of this figure.
  const std::size_t held = heap_peak - baseline;
  // The lines the batch writes, and the reading's index of the fields, a
  // fraction of the text; never a copy of the text on top, nor the entries
  // beside their lines (which came to more than the lines themselves).
  EXPECT_LE(held, lines + 2 * bib.size()) << "held " << held << " bytes for a text of " << bib.size()
                                          << " and lines of " << lines;
#endif
}
