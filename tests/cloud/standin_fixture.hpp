#pragma once
// The stand-in cloud for a GoogleTest suite: started when the fixture is made
// (the test fails when it does not come up), stopped by its pid at the end.
//
// Link the CMake target `scrivela_standin` to get this header and the paths of
// the script and the Python interpreter.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "standin_process.hpp"

namespace standin {

class Cloud : public Process {
 public:
  Cloud() {
    if (auto started = start(); !started) ADD_FAILURE() << started.error();
  }

  // A fault of the stand-in's list: {"path": regex, "kind": ..., ...}.
  void fault(const nlohmann::json& spec) { EXPECT_EQ(control("faults", spec).status, 200); }
  void clear_faults() { EXPECT_EQ(control("faults/clear", nlohmann::json::object()).status, 200); }
  void account(const nlohmann::json& settings) { EXPECT_EQ(control("account", settings).status, 200); }

  // Every request the stand-in answered, oldest first.
  std::vector<nlohmann::json> requests() const {
    std::vector<nlohmann::json> out;
    std::ifstream in(request_log());
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) out.push_back(nlohmann::json::parse(line));
    return out;
  }
};

}  // namespace standin
