#pragma once
// Files built into the program (generated at build time, see cmake/style.cmake):
// citeproc-js, its driver, and the archive's styles and locales.
#include <span>
#include <string_view>

namespace vexo_cite::csl::embedded {

struct File {
  std::string_view name;  // a style's offered id, or a locale's language
  std::string_view data;
};

std::span<const File> styles();   // sorted by name
std::span<const File> locales();  // sorted by name
std::string_view citeproc();      // node_modules/citeproc/citeproc_commonjs.js
std::string_view driver();        // src/csl_driver.js

}  // namespace vexo_cite::csl::embedded
