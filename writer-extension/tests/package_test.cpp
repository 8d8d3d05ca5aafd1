// The program carries the package the build packed, byte for byte.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "scrivela/writer_package.hpp"

TEST(WriterPackage, CarriesTheBuiltArchive) {
  std::ifstream in(SCRIVELA_WRITER_PACKAGE_FILE, std::ios::binary);
  ASSERT_TRUE(in.good());
  const std::string built{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const std::string_view carried = scrivela::writer_extension::package();
  ASSERT_GT(carried.size(), 4u);
  // An .oxt is a zip archive, and these four bytes open its first entry. The size check above
  // keeps an empty or cut-off package from getting this far.
  EXPECT_EQ(carried.substr(0, 4), std::string_view("PK\x03\x04", 4));
  EXPECT_EQ(carried, built);
}
