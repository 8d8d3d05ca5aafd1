#pragma once
// A library as the reference list meets it after years of use, from a fixed
// seed: works from three devices, some in the Trash, some merged in pairs,
// collections and tags with many members, notes and attachments.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace synthetic {

struct Shape {
  std::size_t works = 20000;
  std::size_t collections = 200;  // collections and tags together
  std::size_t memberships = 60000;
  double trashed = 0.05;
  double merged_pairs = 0.02;  // of neighbouring pairs of works
  double notes = 0.1;
  double attachments = 0.2;
  double duplicates = 0.01;  // works that copy the one before them (same DOI and title)
  std::uint64_t seed = 20240501;
};

struct Made {
  std::size_t entries = 0;
  std::size_t bytes = 0;
  std::string device;  // the device the bench writes as
};

// Writes the log files into `folder`/log (the folder is made when missing).
Made write_library(const std::filesystem::path& folder, const Shape& shape);

}  // namespace synthetic
