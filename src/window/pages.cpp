/*
 * Serves the page files from the program's built-in resources. serve() turns a request path into a
 * key, tries it and its fallbacks through read(), then adds the MIME type and, for HTML, the
 * policy from the build's manifest. read() registers the resources itself, so callers need no
 * set-up call. Keys start with "/" throughout, both for the lookup and in the manifest.
 */
#include "window/pages.hpp"

#include <gio/gio.h>

#include <array>

#include "vexo_cite/unicode.hpp"
#include "window/manifest.hpp"

extern "C" void scrivela_register_resource(void);

namespace scrivela::pages {

namespace {

// Where the build puts the page files among the program's resources.
constexpr std::string_view PREFIX = "/org/kestrovane/cite/frontend";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%xx" escapes decoded; a "%" not followed by two hex digits stays as it is.
std::string percent_decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text. "%2F" gives 2 * 16 + 15 = 47, a slash; a "%4" at the
    // end is copied as it stands.
    if (text[i] == '%' && i + 2 < text.size()) {
      int high = hex_value(text[i + 1]), low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

bool starts_with(std::string_view text, std::string_view head) { return text.substr(0, head.size()) == head; }

std::string_view sniffed(std::string_view body) {
  struct Magic {
    std::string_view bytes;
    std::string_view mime;
  };
  // The icon entry gives its length because it contains zero bytes, where a plain literal would be
  // cut short.
  static constexpr std::array<Magic, 8> MAGIC{{
      {"\x89PNG\r\n\x1a\n", "image/png"},
      {"\xff\xd8\xff", "image/jpeg"},
      {"GIF87a", "image/gif"},
      {"GIF89a", "image/gif"},
      {"%PDF-", "application/pdf"},
      {"wOFF", "font/woff"},
      {"wOF2", "font/woff2"},
      {std::string_view("\x00\x00\x01\x00", 4), "image/vnd.microsoft.icon"},
  }};
  for (const Magic& magic : MAGIC)
    if (starts_with(body, magic.bytes)) return magic.mime;
  // Bytes 4 to 7 are the RIFF size and differ from file to file, so they are skipped. The length
  // test also keeps substr from throwing on a short body.
  if (body.size() >= 12 && starts_with(body, "RIFF") && body.substr(8, 4) == "WEBP") return "image/webp";
  return {};
}

std::string_view by_extension(std::string_view key) {
  struct Extension {
    std::string_view tail;
    std::string_view mime;
  };
  static constexpr std::array<Extension, 14> TABLE{{
      {".html", "text/html"},
      {".htm", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".ico", "image/vnd.microsoft.icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".txt", "text/plain"},
      {".wasm", "application/wasm"},
  }};
  for (const Extension& extension : TABLE)
    if (ends_with(key, extension.tail)) return extension.mime;
  return {};
}

}  // namespace

void register_resources() {
  // A local static is initialised once, even when several threads arrive together; the comma gives
  // the void call a value to store.
  static const bool registered = (scrivela_register_resource(), true);
  (void)registered;
}

std::vector<std::string> keys() {
  const auto listed = manifest::keys();
  return {listed.begin(), listed.end()};
}

// On false `out` is left untouched, which lets serve() try one key after another with the same
// buffer.
bool read(std::string_view key, std::string& out) {
  if (!starts_with(key, "/")) return false;
  register_resources();
  std::string path = std::string(PREFIX) + std::string(key);
  GBytes* bytes = g_resources_lookup_data(path.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (!bytes) return false;
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  // The data pointer may be null for an empty file. The bytes are copied here, before the
  // reference that holds them is dropped.
  out.assign(data ? data : "", size);
  g_bytes_unref(bytes);
  return true;
}

bool serve(std::string_view request_path, Served& out) {
  // Decoding comes first, since escapes can produce bytes that are not valid UTF-8.
  std::string path = vexo_cite::unicode::lossy_utf8(percent_decoded(request_path));
  if (starts_with(path, "/")) path.erase(0, 1);
  if (path.empty()) path = "index.html";
  const std::string key = "/" + path;
  // "/about" tries /about, /about.html, /about/index.html and then /index.html. An unknown path
  // therefore gets the main page, and false means that even this could not be read.
  const std::array<std::string, 4> tries{key, key + ".html", key + "/index.html", "/index.html"};
  for (const std::string& candidate : tries) {
    if (!read(candidate, out.body)) continue;
    out.key = candidate;
    out.mime = mime_type(candidate, out.body);
    out.html = ends_with(candidate, ".html");
    // Set for other files too, so that a reused `out` does not keep an earlier page's policy.
    out.policy = out.html ? policy_of(candidate) : std::string();
    return true;
  }
  return false;
}

std::string mime_type(std::string_view key, std::string_view body) {
  // The content decides before the name does, except for .svg, which goes by its extension alone.
  // What neither settles is called HTML.
  if (!ends_with(key, ".svg"))
    if (std::string_view found = sniffed(body); !found.empty()) return std::string(found);
  if (std::string_view found = by_extension(key); !found.empty()) return std::string(found);
  return "text/html";
}

std::vector<std::string> script_hashes() {
  std::vector<std::string> out;
  for (const manifest::ScriptHash& hash : manifest::script_hashes()) out.emplace_back(hash.source);
  return out;
}

// A key without a listed policy gives an empty string, not an error.
std::string policy_of(std::string_view key) {
  for (const manifest::PagePolicy& page : manifest::page_policies())
    if (page.key == key) return std::string(page.policy);
  return {};
}

}  // namespace scrivela::pages
