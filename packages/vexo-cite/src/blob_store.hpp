#pragma once
// The blob store's file handling, apart from the log: hashing, the names of
// blob files and their media types, copying a file in and removing blob files.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vexo_cite/attach.hpp"
#include "vexo_cite/error.hpp"

namespace vexo_cite::attach::store {

// SHA-256 and length of everything from the descriptor's position to its end.
Result<Hashed> hash_fd(int fd);

// "{hash}.{extension}" as blob_path accepts it.
bool is_blob_name(std::string_view name);

// The path's last component, ignoring trailing "/" and "."; none for "..".
std::optional<std::string> file_name(const std::filesystem::path& path);

// The lower-cased extension of the file name when it is 1 to 10 ASCII letters
// or digits, else "bin".
std::string extension_for(const std::filesystem::path& source);

// The media type of a blob name, chosen by the text after its last ".".
std::string_view media_type_for(std::string_view blob);

// Copies `source` into the folder `blobs` under the name `blob`, unless
// something is already there. The copy is written under a fresh ".part" name,
// locked (flock) while it is written, and renamed into place only when its
// digest is `sha256`; it never survives a failure, though it does survive a
// killed process.
Status copy_in(const std::filesystem::path& blobs, std::string_view blob, const std::filesystem::path& source,
               std::string_view sha256);

// Removes each named regular file of `blobs` whose name is a blob name (links
// and folders are left alone) and answers the names removed; every error is
// passed over.
std::vector<std::string> remove_regular_files(const std::filesystem::path& blobs,
                                              const std::vector<std::string>& names);

// True for the names copies and downloads are written under before they take
// their blob name: ".{blob}.{hex or digits}.part" and ".{blob}.{digits}.sync.part".
bool is_temporary_name(std::string_view name);

// Removes the temporary files a killed copy or download left in `blobs`:
// regular files under a temporary name that no process holds locked. Nothing
// else is touched; answers the names removed, and every error is passed over.
std::vector<std::string> remove_stale_temporaries(const std::filesystem::path& blobs);

}  // namespace vexo_cite::attach::store
