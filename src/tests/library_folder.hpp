#pragma once
// A library in a fresh temporary folder, with the account store and the data
// folder pointed into it so that no test touches the real home.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "vexo_cite/entry.hpp"
#include "vexo_cite/library.hpp"
#include "vexo_cite/log.hpp"

class LibraryFolder : public ::testing::Test {
 protected:
  static constexpr std::uint64_t NOW = 1714557600000;  // 2024-05-01T10:00:00Z

  std::filesystem::path root;
  vexo_cite::Library library;
  std::uint16_t seeds = 0;

  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "scrivela-app-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root = pattern;
    ::setenv("SCRIVELA_STORE", (root / "store").c_str(), 1);
    ::setenv("SCRIVELA_DATA", (root / "data").c_str(), 1);
    std::filesystem::create_directories(root / "library" / "log");
    library = vexo_cite::Library{root / "library", "01HW0000000000000000000LIB", "0123456789ab"};
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }

  // Writes the fields of a work as this device's entries, one stamp each.
  void seed(const std::string& id, const vexo_cite::Json& fields) { seed(vexo_cite::Kind::work, id, fields); }

  // The same for any kind of entity; later calls write later stamps.
  void seed(vexo_cite::Kind kind, const std::string& id, const vexo_cite::Json& fields) {
    seed_into(library, kind, id, fields);
  }
  void seed_into(const vexo_cite::Library& into, vexo_cite::Kind kind, const std::string& id,
                 const vexo_cite::Json& fields) {
    auto writer = into.writer();
    ASSERT_TRUE(writer) << writer.error().text;
    std::vector<vexo_cite::Entry> entries;
    for (const auto& [field, value] : fields.items())
      entries.push_back(
          vexo_cite::Entry::make(vexo_cite::Hlc{NOW, ++seeds, into.device}, kind, id, field, value));
    ASSERT_TRUE(writer->append(entries));
  }
  // Two works judged the same: one row under the smaller id.
  void merge(const std::string& a, const std::string& b) {
    seed(vexo_cite::Kind::pair, a < b ? a + ":" + b : b + ":" + a, {{"relation", "same"}});
  }
};
