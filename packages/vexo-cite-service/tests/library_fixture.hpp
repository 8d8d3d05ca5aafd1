#pragma once
// A fresh default library in a temporary folder (SCRIVELA_DATA and
// SCRIVELA_STORE point inside it), seeded by another device's log.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "test_support/temp_folder.hpp"
#include "vexo_cite/entry.hpp"
#include "vexo_cite/library.hpp"
#include "vexo_cite/log.hpp"

namespace library_fixture {

using namespace vexo_cite;

inline const std::string SEEDER = "fedcba987654";

using test_support::TempFolder;

class SeededLibrary {
 public:
  SeededLibrary() {
    ::setenv("SCRIVELA_DATA", (folder / "data").c_str(), 1);
    ::setenv("SCRIVELA_STORE", (folder / "store").c_str(), 1);
    auto opened = Library::open_default();
    EXPECT_TRUE(opened) << opened.error().text;
    if (opened) library = *opened;
  }

  // One entry from the seeding device, stamped after every earlier one.
  void seed(Entity entity, const std::string& id, const std::string& field, Json value) {
    Hlc stamp{1714557600000ULL + ++count, 0, SEEDER};
    auto writer = log::Writer::open(library.log_folder(), SEEDER);
    ASSERT_TRUE(writer) << writer.error().text;
    std::vector<Entry> one = {Entry::make(stamp, std::move(entity), id, field, std::move(value))};
    ASSERT_TRUE(writer->append(one));
  }
  // Many work fields in one append: (work, field, value) each.
  void fields(const std::vector<std::tuple<std::string, std::string, Json>>& rows) {
    auto writer = log::Writer::open(library.log_folder(), SEEDER);
    ASSERT_TRUE(writer) << writer.error().text;
    std::vector<Entry> batch;
    for (const auto& [work, name, value] : rows)
      batch.push_back(Entry::make(Hlc{1714557600000ULL + ++count, 0, SEEDER}, Kind::work, work, name, value));
    ASSERT_TRUE(writer->append(batch));
  }
  void field(const std::string& work, const std::string& name, Json value) {
    seed(Kind::work, work, name, std::move(value));
  }
  void trash(const std::string& work, bool trashed = true) { seed(Kind::work, work, "deleted", trashed); }
  void merge(const std::string& a, const std::string& b) {
    seed(Kind::pair, entry::pair_id(a, b).value(), "relation", "same");
  }

  TempFolder folder{"vexo-cite-service"};
  Library library;
  std::uint64_t count = 0;
};

}  // namespace library_fixture
