#include "vexo_cite/library.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <system_error>

#include "blob_store.hpp"
#include "files.hpp"
#include "json_object.hpp"
#include "log_lines.hpp"
#include "log_stamps.hpp"
#include "vexo_cite/id.hpp"
#include "vexo_cite/unicode.hpp"

namespace vexo_cite {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view FORMAT = "scrivela-library";
constexpr std::string_view MARKER_FILE = "library.json";


// An environment variable's value, when it is set to valid UTF-8 text.
std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  std::string_view text(value);
  if (!unicode::is_utf8(text)) return std::nullopt;
  return std::string(text);
}

// An XDG base folder counts only when it is set and not empty: an empty one is
// unset by the XDG base-directory rules, not the current folder.
std::optional<fs::path> env_xdg(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return fs::path(value);
}

std::optional<fs::path> env_home() {
  const char* value = std::getenv("HOME");
  if (value == nullptr) return std::nullopt;
  return fs::path(value);
}

bool exists_following_links(const fs::path& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

// The marker's id names the device file, so it must be one plain file name.
bool is_plain_file_name(std::string_view id) {
  if (id.empty() || id == "." || id == "..") return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const auto byte = static_cast<unsigned char>(id[i]);
    if (byte == '/' || byte < 0x20 || byte == 0x7F) return false;
    // U+0080 to U+009F, the other control characters.
    if (byte == 0xC2 && i + 1 < id.size() && static_cast<unsigned char>(id[i + 1]) <= 0x9F) return false;
  }
  return true;
}

std::string json_quoted(std::string_view text) {
  return Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The device id a device file holds, or nothing when there is no such file.
Result<std::optional<std::string>> read_device_file(const fs::path& file) {
  auto bytes = files::read(file);
  if (!bytes) {
    if (bytes.error() == ENOENT) return std::nullopt;
    return std::unexpected(Error::io_at("read", file, bytes.error()));
  }
  std::string_view text = *bytes;
  if (unicode::is_utf8(text)) text = unicode::trim(text);
  return std::string(text);
}

// This computer's device id for a library: the one its device file holds, or a
// new one. Of two first opens at once, one device file wins and both read it.
Result<std::string> device_for(const fs::path& file) {
  auto held = read_device_file(file);
  if (!held) return std::unexpected(held.error());
  if (!*held) {
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    if (ec) return std::unexpected(Error::io_at("create", file.parent_path(), ec.value()));
    auto minted = hlc::mint_device_id();
    if (!minted) return std::unexpected(Error::message(minted.error()));
    if (auto created = files::create_exclusively(file, *minted); !created) return std::unexpected(created.error());
    held = read_device_file(file);
    if (!held) return std::unexpected(held.error());
    if (!*held) return std::unexpected(Error::io_at("read", file, ENOENT));
  }
  if (!hlc::is_device_id(**held))
    return std::unexpected(Error::message(file.string() +
                                          " does not hold a device id. Removing it mints a new one and orphans "
                                          "this device's log."));
  return std::move(**held);
}

// Removes a folder and all it holds, for clearing away what a failed step left.
void remove_quietly(const fs::path& folder) {
  std::error_code ec;
  fs::remove_all(folder, ec);
}

Status make_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(Error::io_at("create", folder, ec.value()));
  return {};
}

// Lays out a new library at `path` (log, cache, library.json), as one step: it
// is built in a temporary folder beside the path and renamed to it only if
// nothing is there yet. So no one ever sees a library without its marker, and
// of two creations at once one wins whole. False when something is already at
// the path; nothing is changed then.
Result<bool> lay_out_library(fs::path path, std::string_view marker) {
  if (!path.has_filename()) path = path.parent_path();  // "lib/" is "lib"
  fs::path parent = path.parent_path();
  if (parent.empty()) parent = ".";
  if (auto made = make_folder(parent); !made) return std::unexpected(made.error());

  auto building = files::temporary_beside(path);
  if (!building) return std::unexpected(building.error());
  if (::mkdir(building->c_str(), 0777) != 0) return std::unexpected(Error::io_at("create", *building, errno));
  Status laid = make_folder(*building / "log");
  if (laid) laid = make_folder(*building / "cache");
  if (laid) laid = files::write_new(*building / MARKER_FILE, marker);
  if (laid) laid = files::sync_folder(*building);
  if (!laid) {
    remove_quietly(*building);
    return std::unexpected(laid.error());
  }
  if (::renameat2(AT_FDCWD, building->c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) {
    if (auto synced = files::sync_folder(parent); !synced) return std::unexpected(synced.error());
    return true;
  }
  const int err = errno;
  remove_quietly(*building);
  if (err == EEXIST) return false;
  if (err != EINVAL && err != ENOSYS) return std::unexpected(Error::io_at("create", path, err));

  // A file system without an exclusive rename: lay out in place; the marker
  // itself is still created exclusively.
  if (auto made = make_folder(path / "log"); !made) return std::unexpected(made.error());
  if (auto made = make_folder(path / "cache"); !made) return std::unexpected(made.error());
  return files::create_exclusively(path / MARKER_FILE, marker);
}

enum class WhenThere { refuse, open };

Result<Library> create_library(const fs::path& path, WhenThere when_there) {
  const auto already_there = [&] {
    return std::unexpected(
        Error::message(path.string() + " is already there. Creating a library never writes over anything."));
  };
  if (when_there == WhenThere::refuse && exists_following_links(path)) return already_there();

  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  auto library_id = id::mint(ms < 0 ? 0 : static_cast<std::uint64_t>(ms));
  if (!library_id) return std::unexpected(Error::message(library_id.error()));

  const Marker marker{std::string(FORMAT), *library_id, 1};
  auto laid = lay_out_library(path, marker.pretty());
  if (!laid) return std::unexpected(laid.error());
  if (!*laid && when_there == WhenThere::refuse) return already_there();
  return Library::open(path);
}

}  // namespace

std::string Marker::pretty() const {
  // Member order is byte order: format, id, schema. The texts come from JSON
  // or from this program, so they are UTF-8 and the writer cannot fail.
  const Json document = {{"format", format}, {"id", id}, {"schema", schema}};
  return document.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::expected<Marker, std::string> Marker::parse(std::string_view bytes) {
  constexpr std::string_view KEYS[] = {"format", "id", "schema"};
  auto parsed = json_object::parse_with_keys(bytes, KEYS, "a library marker");
  if (!parsed) return std::unexpected(parsed.error());
  Json& root = *parsed;

  Marker marker;
  for (auto [key, into] : {std::pair{"format", &marker.format}, std::pair{"id", &marker.id}}) {
    const Json& value = root[key];
    if (!value.is_string()) return std::unexpected("\"" + std::string(key) + "\" is a text, not " + value.type_name());
    *into = value.get<std::string>();
  }
  const Json& schema = root["schema"];
  if (!schema.is_number_unsigned() || schema.get<std::uint64_t>() > 0xFFFFFFFFULL)
    return std::unexpected("\"schema\" is a whole number from 0 to 4294967295, not " + schema.dump());
  marker.schema = static_cast<std::uint32_t>(schema.get<std::uint64_t>());
  return marker;
}

Result<fs::path> account_store() {
  if (auto store = env_text("SCRIVELA_STORE")) return fs::path(*store);
  if (auto state = env_xdg("XDG_STATE_HOME")) return *state / "scrivela";
  if (auto home = env_home()) return *home / ".local/state" / "scrivela";
  return std::unexpected(
      Error::message("no HOME, XDG_STATE_HOME or LOCALAPPDATA, so this account has nowhere to keep its device id"));
}

Result<fs::path> Library::default_path() {
  fs::path base;
  if (auto data = env_text("SCRIVELA_DATA")) base = *data;
  else if (auto xdg = env_xdg("XDG_DATA_HOME")) base = *xdg / "scrivela";
  else if (auto home = env_home()) base = *home / ".local/share" / "scrivela";
  else return std::unexpected(Error::message("no HOME, XDG_DATA_HOME or LOCALAPPDATA, so there is nowhere to keep a library"));
  return base / "Default.scvl";
}

Result<Library> Library::open_default() {
  auto path = default_path();
  if (!path) return std::unexpected(path.error());
  if (exists_following_links(*path)) return open(*path);
  // Another process may create it at the same moment; then its library is opened.
  return create_library(*path, WhenThere::open);
}

Result<Library> Library::open(const fs::path& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
    return std::unexpected(Error::message(path.string() + " is not a folder, and a library is one"));
  const fs::path marker_file = path / MARKER_FILE;
  auto bytes = files::read(marker_file);
  if (!bytes)
    return std::unexpected(Error::message(path.string() + " has no library.json, so it is a folder and not a library"));
  auto marker = Marker::parse(*bytes);
  if (!marker)
    return std::unexpected(
        Error::message(marker_file.string() + " is not readable as a library marker: " + marker.error()));
  if (marker->format != FORMAT)
    return std::unexpected(Error::message(marker_file.string() + " says it is " + marker->format + ", which is not a library"));
  if (!is_plain_file_name(marker->id))
    return std::unexpected(Error::message(marker_file.string() + " gives the library id " + json_quoted(marker->id) +
                                          ", which cannot name a file, so this computer cannot keep its device id for it"));

  auto store = account_store();
  if (!store) return std::unexpected(store.error());
  auto device = device_for(*store / "devices" / marker->id);
  if (!device) return std::unexpected(device.error());
  Library library{path, std::move(marker->id), std::move(*device)};
  // A batch whose writer was killed is not shown half.
  log::settle(library.log_folder(), library.device);
  // Nor do the copies of a killed attach or download stay on disk.
  attach::store::remove_stale_temporaries(library.path / "blobs");
  return library;
}

Result<Library> Library::create(const fs::path& path) { return create_library(path, WhenThere::refuse); }

Status Library::adopt(std::string_view new_id) {
  if (new_id == id) return {};
  const bool fits = new_id.size() >= 10 && new_id.size() <= 40 &&
                    std::all_of(new_id.begin(), new_id.end(), [](char c) {
                      return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
                    });
  if (!fits) return std::unexpected(Error::message(std::string(new_id) + " is not a library id, so nothing adopts it"));

  auto store = account_store();
  if (!store) return std::unexpected(store.error());
  const fs::path devices = *store / "devices";
  const fs::path new_file = devices / new_id;
  auto held = read_device_file(new_file);
  if (!held) return std::unexpected(held.error());
  if (*held && **held != device)
    return std::unexpected(Error::message("this computer has been in " + std::string(new_id) +
                                          " before, under another device id. Open that copy instead of adopting it here."));

  const fs::path marker_file = path / MARKER_FILE;
  auto bytes = files::read_file(marker_file);
  if (!bytes) return std::unexpected(bytes.error());
  auto marker = Marker::parse(*bytes);
  if (!marker) return std::unexpected(Error::json(marker.error()));
  marker->id = new_id;

  if (auto made = make_folder(devices); !made) return made;
  if (auto written = files::replace(new_file, device); !written) return written;
  if (auto written = files::replace(marker_file, marker->pretty()); !written) return written;
  const fs::path old_file = devices / id;
  if (old_file != new_file) {
    std::error_code ec;
    fs::remove(old_file, ec);  // a leftover only costs a stray file
  }
  id = new_id;
  return {};
}

Result<bool> Library::is_empty() const {
  auto listing = log_lines::list(log_folder());
  if (!listing) return std::unexpected(listing.error());
  for (const fs::path& file : listing->files) {
    struct stat info;
    if (::lstat(file.c_str(), &info) != 0) continue;
    if (info.st_size != 0) return false;
  }
  return true;
}

Result<log::Read> Library::read() const { return log::read_all(log_folder()); }

Result<log::Writer> Library::writer() const { return log::Writer::open(log_folder(), device); }

Status Library::set_author(std::string_view author, std::uint64_t now) const {
  auto clock = log_stamps::observed_clock(log_folder(), device, now);
  if (!clock) return std::unexpected(clock.error());
  const Entry entry = Entry::make(clock->stamp(now), Kind::log, device, "author", Json(std::string(author)));
  auto writer = log::Writer::open(log_folder(), device);
  if (!writer) return std::unexpected(writer.error());
  return writer->append({&entry, 1});
}

}  // namespace vexo_cite
