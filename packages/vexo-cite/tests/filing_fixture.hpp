#pragma once
// A fresh library in a temporary folder, seeded by another device whose clock
// runs ahead of `NOW`, so every batch written at `NOW` must be stamped past it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "test_support/file_bytes.hpp"
#include "test_support/temp_folder.hpp"

#include "vexo_cite/entry.hpp"
#include "vexo_cite/fold.hpp"
#include "vexo_cite/library.hpp"
#include "vexo_cite/log.hpp"

using test_support::read_bytes;
using test_support::TempFolder;
using test_support::write_bytes;

namespace filing_fixture {

using namespace vexo_cite;

inline const std::string DEVICE = "0123456789ab";
inline const std::string OTHER = "fedcba987654";
inline constexpr std::uint64_t NOW = 1714557600000;  // 2024-05-01T10:00:00Z
inline constexpr std::uint64_t OTHER_CLOCK = NOW + 60000;

// Work ids in byte order: A < B < C.
inline const std::string A = "01HWA00000000000000000000A";
inline const std::string B = "01HWB00000000000000000000B";
inline const std::string C = "01HWC00000000000000000000C";

// An entry without its stamp: (entity, id, field, value).
using Row = std::tuple<std::string, std::string, std::string, Json>;
using Files = std::map<std::string, std::string>;

class LibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root.emplace();
    setenv("SCRIVELA_STORE", (*root / "store").c_str(), 1);
    setenv("SCRIVELA_DATA", (*root / "data").c_str(), 1);
    std::filesystem::create_directories(*root / "library");
    library = Library{*root / "library", "01HW0000000000000000000000", DEVICE};
    last_seed = Hlc{0, 0, OTHER};
    seeds = 0;
  }
  // Starts again from an empty library, for tables of cases.
  void restart() {
    root.reset();
    SetUp();
  }

  // One entry from the other device, stamped after every earlier seed.
  void seed(Entity entity, const std::string& id, const std::string& field, Json value) {
    last_seed = Hlc{OTHER_CLOCK, ++seeds, OTHER};
    auto writer = log::Writer::open(library.log_folder(), OTHER);
    ASSERT_TRUE(writer) << writer.error().text;
    std::vector<Entry> one = {Entry::make(last_seed, std::move(entity), id, field, std::move(value))};
    ASSERT_TRUE(writer->append(one));
  }
  void add_work(const std::string& id) { seed(Kind::work, id, "title", "Title of " + id); }
  void trash(const std::string& id) { seed(Kind::work, id, "deleted", true); }
  void judge(const std::string& a, const std::string& b, const std::string& relation) {
    seed(Kind::pair, entry::pair_id(a, b).value(), "relation", relation);
  }
  void merge(const std::string& a, const std::string& b) { judge(a, b, "same"); }

  Fold state() {
    auto fold = library.state();
    EXPECT_TRUE(fold) << fold.error().text;
    return fold ? std::move(*fold) : Fold{};
  }

  // What this device wrote, from the `skip`-th entry on. Checks on the way that
  // the stamps strictly ascend and all come after every seed.
  std::vector<Row> written(std::size_t skip = 0) {
    auto read = library.read();
    EXPECT_TRUE(read) << read.error().text;
    if (!read) return {};
    std::vector<Row> rows;
    Hlc floor = last_seed;
    std::size_t seen = 0;
    for (const Entry& e : read->entries) {
      if (e.hlc.device != DEVICE) continue;
      EXPECT_GT(e.hlc, floor) << e.line().value_or("");
      floor = e.hlc;
      if (seen++ < skip) continue;
      rows.emplace_back(std::string(e.entity.name()), e.id, e.field, e.value);
    }
    return rows;
  }

  // Every file of the library folder and its bytes.
  Files snapshot() const {
    Files files;
    if (!std::filesystem::exists(library.path)) return files;
    for (const auto& item : std::filesystem::recursive_directory_iterator(library.path))
      if (item.is_regular_file())
        files[std::filesystem::relative(item.path(), library.path).string()] = read_bytes(item.path());
    return files;
  }

  // A log that cannot be read: a plain file where the log folder belongs.
  void break_log() { write_bytes(library.log_folder(), "not a folder"); }

  std::optional<TempFolder> root;
  Library library;
  Hlc last_seed{0, 0, OTHER};
  std::uint16_t seeds = 0;
};

}  // namespace filing_fixture
