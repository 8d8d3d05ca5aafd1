#pragma once
// What the window is made from, fixed when the program is built: the one
// window's options and the page files' security policy.
#include <string>

namespace scrivela::window {

struct Configuration {
  std::string label = "main";
  std::string title = "Rovo";
  int width = 1280;
  int height = 820;
  std::string page = "index.html";
  std::string policy;  // the Content-Security-Policy of the page
};

// Builds the configuration from what the build worked out.
Configuration build_configuration();

}  // namespace scrivela::window
