#pragma once
// The records the library commands answer the page with. Each is written as
// compact JSON with every key present, in the order the fields are declared.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace scrivela {

// One reference as a row of a list.
struct Work {
  std::string id;  // the representative id of its merge group
  std::string title;
  std::string author;
  std::string year;
  std::string inline_label;  // "inline"
  std::string kind;
  bool read = false;
  bool favourite = false;
  std::optional<std::uint8_t> rating;  // 1 to 255
  bool has_note = false;
  std::string read_at;
  bool has_pdf = false;
  std::uint64_t attachments = 0;
  std::string added;
  std::vector<std::string> collections;
  bool operator==(const Work&) const = default;
};

struct LibraryInfo {
  std::string id;
  std::string name;
  std::uint64_t works = 0;
  std::uint64_t collections = 0;
  // The folder as the library was opened from it: what failed texts name.
  std::string path;
  // Entries of the log folder passed over as no device's log, named in one
  // sentence for the status line; the key is left out when there are none.
  std::string skipped;
  bool operator==(const LibraryInfo&) const = default;
};

struct Collection {
  std::string id;
  std::string name;
  std::uint64_t count = 0;
  std::string kind;
  std::optional<std::string> color;
  bool operator==(const Collection&) const = default;
};

struct DuplicatePair {
  Work a;
  Work b;
  std::vector<std::string> evidence;
  bool strong = false;
  bool operator==(const DuplicatePair&) const = default;
};

struct ZoteroImport {
  std::uint64_t added = 0;
  std::uint64_t attached = 0;
  std::vector<std::string> missing;
  std::vector<std::string> problems;
  bool operator==(const ZoteroImport&) const = default;
};

struct Style {
  std::string id;
  std::string name;
  bool operator==(const Style&) const = default;
};

struct Citation {
  std::string id;
  std::string text;
  std::string html;
  std::string in_text;
  bool operator==(const Citation&) const = default;
};

struct Citations {
  std::vector<Citation> entries;
  std::string text;
  std::string html;
  bool operator==(const Citations&) const = default;
};

struct ExportReport {
  std::uint64_t written = 0;
  std::vector<std::string> dropped;
  bool operator==(const ExportReport&) const = default;
};

// One work as the detail pane shows it.
struct Detail {
  std::string id;
  std::map<std::string, std::string> fields;  // byte order of the names
  std::vector<std::string> structured;        // byte order
  bool trashed = false;
  std::optional<std::string> note;
  bool operator==(const Detail&) const = default;
};

void write_json(std::string& out, const Work& record);
void write_json(std::string& out, const LibraryInfo& record);
void write_json(std::string& out, const Collection& record);
void write_json(std::string& out, const DuplicatePair& record);
void write_json(std::string& out, const ZoteroImport& record);
void write_json(std::string& out, const Style& record);
void write_json(std::string& out, const Citation& record);
void write_json(std::string& out, const Citations& record);
void write_json(std::string& out, const ExportReport& record);
void write_json(std::string& out, const Detail& record);

template <class Record>
void write_json(std::string& out, const std::vector<Record>& records) {
  out += '[';
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (i != 0) out += ',';
    write_json(out, records[i]);
  }
  out += ']';
}

template <class Record>
std::string json_text(const Record& record) {
  std::string out;
  write_json(out, record);
  return out;
}

}  // namespace scrivela
