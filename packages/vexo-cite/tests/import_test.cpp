#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "import_fixture.hpp"
#include "vexo_cite/id.hpp"
#include "vexo_cite/identity.hpp"
#include "vexo_cite/import.hpp"

using namespace vexo_cite;

namespace {

std::vector<std::string> fields_of(const std::vector<Entry>& entries) {
  std::vector<std::string> fields;
  for (const Entry& e : entries) fields.push_back(e.field);
  return fields;
}

void expect_ascending(const std::vector<Entry>& entries) {
  for (std::size_t i = 1; i < entries.size(); ++i) EXPECT_LT(entries[i - 1].hlc, entries[i].hlc) << i;
}

std::vector<std::optional<std::string>> author_names(const Fold& fold, const std::string& device) {
  std::vector<std::optional<std::string>> names;
  if (auto it = fold.authors.find(device); it != fold.authors.end())
    for (const auto& mark : it->second) names.push_back(mark.name);
  return names;
}

}  // namespace

TEST_F(ImportTest, RecordWritesFieldsInByteOrderThenDateAddedThenKeys) {
  const Fields record = Json{{"title", "Deep learning for the working scientist"},
                             {"id", "smith2020"},
                             {"author", {{{"family", "Smith"}, {"given", "Ann"}}}},
                             {"issued", {{"date-parts", {{2020}}}}}}
                            .get<Fields>();
  auto id = import::record(library, record, NOW);
  ASSERT_TRUE(id) << id.error().text;
  EXPECT_TRUE(vexo_cite::id::is_ulid(*id));

  const auto works = entries_of(Kind::work);
  EXPECT_EQ(fields_of(works),
            (std::vector<std::string>{"author", "id", "issued", "title", "date-added", "keys"}));
  expect_ascending(works);
  for (const Entry& e : works) {
    EXPECT_EQ(e.id, *id);
    EXPECT_EQ(e.schema, 1u);
    EXPECT_EQ(e.hlc.device, library.device);
    if (record.contains(e.field)) {
      EXPECT_EQ(e.value, record.at(e.field)) << e.field;
    }
  }
  EXPECT_EQ(works[4].value, "2023-11-14T22:13:20Z");
  EXPECT_EQ(works[5].value, Json(identity::keys_for(record)));
  EXPECT_FALSE(works[5].value.empty());

  // The author entry came first, in its own append.
  const auto all = entries();
  ASSERT_EQ(all.size(), works.size() + 1);
  EXPECT_EQ(all[0].entity.kind, Kind::log);
  EXPECT_LT(all[0].hlc, works[0].hlc);
}

TEST_F(ImportTest, RecordKeepsEveryFieldAndWritesKeysOnlyWhenThereAreAny) {
  const Fields record =
      Json{{"note", ""}, {"volume", nullptr}, {"keyword", Json::array()}, {"date-added", "x"}, {"keys", "y"}}
          .get<Fields>();
  ASSERT_TRUE(identity::keys_for(record).empty());
  auto id = import::record(library, record, 0);
  ASSERT_TRUE(id) << id.error().text;
  const auto works = entries_of(Kind::work);
  EXPECT_EQ(fields_of(works), (std::vector<std::string>{"date-added", "keys", "keyword", "note", "volume", "date-added"}));
  EXPECT_EQ(works.back().value, "1970-01-01T00:00:00Z");

  // The record's own "date-added" loses to the one written after it.
  auto fold = library.state();
  ASSERT_TRUE(fold);
  EXPECT_EQ(fold->works.at(*id).get("date-added").json(), "1970-01-01T00:00:00Z");
  EXPECT_EQ(fold->works.at(*id).get("keys").json(), "y");
}

TEST_F(ImportTest, DateAddedIsTheTimeOfNow) {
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
    ScratchFolder own;
    ::setenv("SCRIVELA_STORE", (own / "store").c_str(), 1);
    auto lib = Library::create(own / "library");
    ASSERT_TRUE(lib) << lib.error().text;
    c.user ? ::setenv("USER", c.user, 1) : ::unsetenv("USER");
    c.username ? ::setenv("USERNAME", c.username, 1) : ::unsetenv("USERNAME");
    ASSERT_TRUE(import::ensure_author(*lib, NOW));
    auto fold = lib->state();
    ASSERT_TRUE(fold);
    EXPECT_EQ(author_names(*fold, lib->device), (std::vector<std::optional<std::string>>{c.recorded}))
        << (c.user ? c.user : "(unset)");
  }
}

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
    const Thing& work = fold->works.at(result->imported[i].id);
    EXPECT_EQ(work.get("id").json(), keys[i]);
    EXPECT_EQ(work.get("date-added").json(), "2023-11-14T22:13:20Z");
  }
  EXPECT_NE(result->imported[0].id, result->imported[2].id);

  // Works in record order, each work's entries together, stamps ascending.
  const auto works = entries_of(Kind::work);
  expect_ascending(works);
  std::vector<std::string> order;
  for (const Entry& e : works)
    if (order.empty() || order.back() != e.id) order.push_back(e.id);
  ASSERT_EQ(order.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(order[i], result->imported[i].id);
}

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
  const auto io_error = [](const auto& result) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, Error::Kind::Io);
    EXPECT_TRUE(result.error().text.starts_with("Not a directory")) << result.error().text;
  };
  io_error(import::bibtex(library, "@misc{a}", NOW));
  io_error(import::record(library, Fields{{"title", "A"}}, NOW));
  io_error(import::ensure_author(library, NOW));
  io_error(import::observed_clock(library, NOW));
  EXPECT_EQ(read_bytes(library.log_folder()), "not a folder");
}

TEST_F(ImportTest, ObservedClockStampsPastEveryEntry) {
  ASSERT_TRUE(import::record(library, Fields{{"title", "A"}}, NOW + 1000));
  auto clock = import::observed_clock(library, NOW);
  ASSERT_TRUE(clock) << clock.error().text;
  const Hlc next = clock->stamp(NOW);
  for (const Entry& e : entries()) EXPECT_LT(e.hlc, next);
  EXPECT_EQ(next.device, library.device);
}
