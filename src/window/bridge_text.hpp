#pragma once
// The text of a line the bridge hands the page.
#include <string>
#include <string_view>

namespace scrivela::window::bridge_text {

// JSON text with every character past ASCII written as a \u escape: the
// page then gets a one-byte string, which crosses to it and parses much
// faster than a two-byte one. Outside strings JSON is ASCII already; a
// broken UTF-8 sequence becomes U+FFFD.
std::string ascii_only(std::string_view text);

}  // namespace scrivela::window::bridge_text
