#pragma once
// The page files, compiled into the program as resources and served to the
// web view on the program's own scheme. Nothing is read from disk.
#include <string>
#include <string_view>
#include <vector>

namespace scrivela::pages {

// The scheme and host, kept for good: the page's local storage belongs to
// this origin, so changing either forgets what the page stored.
inline constexpr std::string_view SCHEME = "scrivela";
inline constexpr std::string_view ORIGIN = "scrivela://app";
inline constexpr std::string_view INDEX_URI = "scrivela://app/index.html";

struct Served {
  std::string key;   // the file it came from, "/index.html"
  std::string body;  // its bytes, unchanged
  std::string mime;
  bool html = false;   // answered with the policy header
  std::string policy;  // that header's text; empty for other files
};

// Makes the compiled-in files (the page files and the window icon) known to
// GLib; the functions below do it themselves, once.
void register_resources();

// Every key ("/main.js") the program carries, in byte order.
std::vector<std::string> keys();

// The bytes of one key; false when the program has no such file.
bool read(std::string_view key, std::string& out);

// The request's path as the view gives it ("/shell/theme.css", percent
// escapes and all), resolved by the fallbacks: the key, + ".html",
// + "/index.html", then "/index.html". False only when even that is missing.
bool serve(std::string_view request_path, Served& out);

// The type the content shows by its leading bytes, else the key's extension
// tells; "text/html" when neither does.
std::string mime_type(std::string_view key, std::string_view body);

// "'sha256-{base64}'" of each script file, in key order, as the build
// worked them out.
std::vector<std::string> script_hashes();

// The Content-Security-Policy an HTML page file is answered with; empty for
// a key that is no HTML page file.
std::string policy_of(std::string_view key);

}  // namespace scrivela::pages
