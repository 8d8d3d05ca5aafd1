#pragma once
// What the build worked out from the page files (a generated source): their
// keys, the hash source of each script, and each HTML page's policy.
#include <span>
#include <string_view>

namespace scrivela::pages::manifest {

struct ScriptHash {
  std::string_view key;     // "/main.js"
  std::string_view source;  // "'sha256-{base64}'"
};

struct PagePolicy {
  std::string_view key;     // "/index.html"
  std::string_view policy;  // its Content-Security-Policy header
};

// Every page file's key, in byte order.
std::span<const std::string_view> keys();
// One per script file, in key order.
std::span<const ScriptHash> script_hashes();
// One per HTML page file, in key order.
std::span<const PagePolicy> page_policies();
// The remote origin connect-src allows.
std::string_view account_origin();

}  // namespace scrivela::pages::manifest
