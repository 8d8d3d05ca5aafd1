// The imports read the library once, however much they bring in: one fold
// and one clock per operation, never one per work or per attached file.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "import_fixture.hpp"
#include "log_reads.hpp"
#include "vexo_cite/document.hpp"
#include "vexo_cite/import.hpp"
#include "vexo_cite/import_document.hpp"
#include "vexo_cite/log.hpp"
#include "vexo_cite/zotero.hpp"

using namespace vexo_cite;

namespace {

class FoldOnce : public ImportTest {
 protected:
  // A library whose log already holds a work, so every read of it shows.
  Library seeded(const std::string& name) {
    auto made = Library::create(scratch / name);
    EXPECT_TRUE(made) << made.error().text;
    if (!made) return {};
    auto first = import::record(*made, Fields{{"title", "Already here"}}, NOW);
    EXPECT_TRUE(first) << first.error().text;
    return *made;
  }
};

}  // namespace

TEST_F(FoldOnce, AnExportReadsTheLibraryAsOftenWhateverItsFiles) {
  // The same export naming 0, 1 and 6 files, each into a library of its own.
  std::vector<std::size_t> reads;
  for (std::size_t files : {0, 1, 6}) {
    const std::string name = "files" + std::to_string(files);
    const auto folder = scratch / (name + "-export");
    std::string field;
    for (std::size_t i = 0; i < files; ++i) {
      const std::string file = "f" + std::to_string(i) + ".pdf";
      write_bytes(folder / file, "%PDF " + std::to_string(i));
      field += (i ? ";" : "") + file;
    }
    write_bytes(folder / "export.bib", "@article{one, title = {One}, file = {" + field + "}}\n"
                                       "@article{two, title = {Two}}\n");
    const Library target = seeded(name);
    LogReads watch(target.log_folder());
    auto imported = zotero::import_export(target, folder / "export.bib", NOW);
    ASSERT_TRUE(imported) << imported.error().text;
    EXPECT_EQ(imported->attached, files);
    EXPECT_TRUE(imported->missing.empty() && imported->problems.empty());
    reads.push_back(watch.take());
  }
  EXPECT_GT(reads[0], 0u);
  EXPECT_EQ(reads, (std::vector<std::size_t>{reads[0], reads[0], reads[0]}));
}

TEST_F(FoldOnce, EachImportReadsTheLogOnceToFoldAndOnceForItsClock) {
  const Library target = seeded("target");
  std::vector<DocumentWork> carried;
  carried.push_back(DocumentWork{"doc-work", Hlc{1, 0, "ffffffffffff"}, Fields{{"title", "Carried"}}, {}});
  const std::vector<std::pair<std::string, std::function<bool()>>> operations = {
      {"ensure_author", [&] { return import::ensure_author(target, NOW).has_value(); }},
      {"record", [&] { return import::record(target, Fields{{"title", "T"}}, NOW).has_value(); }},
      {"bibtex", [&] { return import::bibtex(target, "@book{a, title={A}}\n@book{b, title={B}}", NOW).has_value(); }},
      {"from_document", [&] { return import::from_document(target, carried, NOW).has_value(); }},
  };
  for (const auto& [name, operation] : operations) {
    LogReads watch(target.log_folder());
    ASSERT_TRUE(operation()) << name;
    EXPECT_LE(watch.take(), 2u) << name;
  }
  // With no author of this device in force, the author entry is written too,
  // still on the same reads.
  auto fresh = Library::create(scratch / "fresh");
  ASSERT_TRUE(fresh) << fresh.error().text;
  auto other = log::Writer::open(fresh->log_folder(), "ffffffffffff");
  ASSERT_TRUE(other);
  const std::vector<Entry> theirs{Entry::make(Hlc{NOW, 0, "ffffffffffff"}, Kind::work, "theirs", "title", "T")};
  ASSERT_TRUE(other->append(theirs));
  LogReads watch(fresh->log_folder());
  auto taken = import::from_document(*fresh, carried, NOW);
  ASSERT_TRUE(taken) << taken.error().text;
  EXPECT_EQ(taken->added, (std::vector<std::string>{"doc-work"}));
  EXPECT_LE(watch.take(), 2u);
  auto fold = fresh->state();
  ASSERT_TRUE(fold);
  EXPECT_EQ(fold->author_of(Hlc{NOW + 1, 0, fresh->device}), "tester");
}
