#pragma once
// Zotero BibTeX exports: the entries become new works as in a plain BibTeX
// import, and the files an entry's "file" field names are attached to its work.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "vexo_cite/error.hpp"
#include "vexo_cite/library.hpp"

namespace vexo_cite::zotero {

struct ZoteroImport {
  std::size_t added = 0;              // works the import added
  std::size_t attached = 0;           // files attached
  std::vector<std::string> missing;   // "{key}: {path}" of files refused or not found
  std::vector<std::string> problems;  // the reader's problems, then "{key}: {path}: {error}"
};

// One file of a "file" field: "description:path:file type", each part optional
// but the path.
struct FileRef {
  std::string description;
  std::string path;  // unescaped and trimmed; never empty
  std::string file_type;
  bool operator==(const FileRef&) const = default;
};

// Imports the export file and attaches the files it names. Fails only when the
// file cannot be read as UTF-8 text or the import itself fails; trouble with
// single files is reported in the result.
Result<ZoteroImport> import_export(const Library& library, const std::filesystem::path& export_file,
                                   std::uint64_t now);

// The files one "file" field names, in field order.
std::vector<FileRef> files_of(std::string_view field);

// The pieces of `text` between separators. A backslash before ":", ";" or a
// backslash escapes it (and is dropped when `unescape` is set); any other
// backslash stays. There is always at least one piece.
std::vector<std::string> split(std::string_view text, char separator, bool unescape);

}  // namespace vexo_cite::zotero
