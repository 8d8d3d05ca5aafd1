#pragma once
// A new library in a fresh temporary folder, with the account store and the
// data folder inside it and a known author name in the environment.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "test_support/file_bytes.hpp"
#include "test_support/temp_folder.hpp"
#include "vexo_cite/entry.hpp"
#include "vexo_cite/library.hpp"

using test_support::read_bytes;
using test_support::TempFolder;
using test_support::write_bytes;

class ImportTest : public ::testing::Test {
 protected:
  static constexpr std::uint64_t NOW = 1700000000123;  // 2023-11-14T22:13:20.123Z

  TempFolder scratch;
  vexo_cite::Library library;

  void SetUp() override {
    ::setenv("SCRIVELA_STORE", (scratch / "store").c_str(), 1);
    ::setenv("SCRIVELA_DATA", (scratch / "data").c_str(), 1);
    ::setenv("USER", "tester", 1);
    ::unsetenv("USERNAME");
    auto created = vexo_cite::Library::create(scratch / "library");
    ASSERT_TRUE(created) << created.error().text;
    library = *created;
  }

  std::vector<vexo_cite::Entry> entries() {
    auto read = library.read();
    EXPECT_TRUE(read) << read.error().text;
    return read ? read->entries : std::vector<vexo_cite::Entry>{};
  }

  std::vector<vexo_cite::Entry> entries_of(vexo_cite::Kind kind) {
    std::vector<vexo_cite::Entry> found;
    for (auto& e : entries())
      if (e.entity.kind == kind) found.push_back(e);
    return found;
  }

  // The bytes of this device's log file.
  std::string log_bytes() { return read_bytes(library.log_folder() / (library.device + ".jsonl")); }
};
