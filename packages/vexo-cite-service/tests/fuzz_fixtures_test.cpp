// Inputs that once found a fault in the request or body readers (kept from
// fuzzing): each must now end with an answer or a refusal.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "vexo_cite_service/body.hpp"
#include "vexo_cite_service/wire.hpp"

namespace {

using namespace vexo_cite_service;

TEST(FuzzFixtures, EveryKeptInputEnds) {
  const std::filesystem::path folder = std::filesystem::path(VEXO_CITE_SERVICE_FIXTURES) / "fuzz";
  if (!std::filesystem::exists(folder)) GTEST_SKIP() << "no kept inputs";
  for (const auto& file : std::filesystem::directory_iterator(folder)) {
    std::ifstream in(file.path(), std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const std::string name = file.path().filename().string();
    SCOPED_TRACE(name);
    if (name.starts_with("request-")) {
      MemorySource source(bytes);
      (void)read_request(source);
    } else if (name.starts_with("body-")) {
      (void)items::read_ask(bytes);
      (void)carried_works::read_ask(bytes);
      (void)render::read_ask(bytes);
      (void)read_key(bytes);
    }
  }
}

}  // namespace
