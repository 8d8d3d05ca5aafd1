#include "vexo_cite/zotero.hpp"

#include <map>
#include <optional>

#include "attach_session.hpp"
#include "files.hpp"
#include "import_session.hpp"
#include "vexo_cite/attach.hpp"
#include "vexo_cite/bibtex.hpp"
#include "vexo_cite/import.hpp"
#include "vexo_cite/unicode.hpp"

namespace vexo_cite::zotero {

namespace {

// The whole file, which must be UTF-8 text.
Result<std::string> read_text(const std::filesystem::path& file) {
  auto bytes = files::read_file(file);
  if (!bytes) return bytes;
  if (!unicode::is_utf8(*bytes))
    return std::unexpected(Error::io("stream did not contain valid UTF-8"));
  return bytes;
}

bool has_parent_step(const std::filesystem::path& path) {
  for (const auto& part : path)
    if (part == "..") return true;
  return false;
}

// Where a named file is looked for, or nothing when the path is refused: a
// relative path must stay inside the export's folder.
std::optional<std::filesystem::path> located(const std::filesystem::path& folder, const std::string& written) {
  const std::filesystem::path path(written);
  if (path.is_absolute()) return path;
  if (has_parent_step(path)) return std::nullopt;
  return folder / path;
}

bool names_regular_file(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

// A reading problem as the user reads it: "Line 7: an @string with no body."
// Control characters would break the line the answer is shown on.
std::string sentence(const bibtex::Problem& problem) {
  std::string out = "Line " + std::to_string(problem.line) + ": ";
  for (char c : problem.what) out += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? ' ' : c;
  out += '.';
  return out;
}

}  // namespace

std::vector<std::string> split(std::string_view text, char separator, bool unescape) {
  std::vector<std::string> pieces(1);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\' && i + 1 < text.size()) {
      const char next = text[i + 1];
      if (next == ':' || next == ';' || next == '\\') {
        if (!unescape) pieces.back() += c;
        pieces.back() += next;
        ++i;
        continue;
      }
    }
    if (c == separator) pieces.emplace_back();
    else pieces.back() += c;
  }
  return pieces;
}

std::vector<FileRef> files_of(std::string_view field) {
  std::vector<FileRef> files;
  for (const std::string& piece : split(field, ';', false)) {
    const std::string_view entry = unicode::trim(piece);
    if (entry.empty()) continue;
    std::vector<std::string> parts = split(entry, ':', true);
    FileRef ref;
    if (parts.size() == 1) {
      ref.path = std::move(parts[0]);
    } else if (parts.size() == 2) {
      ref.description = std::move(parts[0]);
      ref.path = std::move(parts[1]);
    } else {
      ref.description = std::move(parts.front());
      ref.file_type = std::move(parts.back());
      for (std::size_t i = 1; i + 1 < parts.size(); ++i) {
        if (i > 1) ref.path += ':';
        ref.path += parts[i];
      }
    }
    ref.description = std::string(unicode::trim(ref.description));
    ref.path = std::string(unicode::trim(ref.path));
    ref.file_type = std::string(unicode::trim(ref.file_type));
    if (!ref.path.empty()) files.push_back(std::move(ref));
  }
  return files;
}

Result<ZoteroImport> import_export(const Library& library, const std::filesystem::path& export_file,
                                   std::uint64_t now) {
  auto text = read_text(export_file);
  if (!text) return std::unexpected(text.error());
  const std::filesystem::path folder = export_file.parent_path();
  // Read first for its records' "file" fields; a file without a single entry
  // (another export format, say) is refused before anything is written.
  const bibtex::Imported read = bibtex::from_bibtex(*text);
  if (read.records.empty())
    return std::unexpected(Error::message(export_file.string() +
                                          " holds no BibTeX entries, so it is not a Zotero BibTeX export"));

  // One fold and one clock for the whole import: the works and every file.
  auto works = import::begin_session(library, now);
  if (!works) return std::unexpected(works.error());
  auto imported = import::bibtex(library, *works, *text, now);
  if (!imported) return std::unexpected(imported.error());
  ZoteroImport result;
  result.added = imported->count;
  // The import read the same text, so these are its problems.
  for (const bibtex::Problem& problem : read.problems) result.problems.push_back(sentence(problem));
  // Of several entries under one key, the first work receives the files of all.
  std::map<std::string, std::string, std::less<>> work_of;
  for (const auto& work : imported->imported) work_of.emplace(work.key, work.id);

  // The fold was read before the works were added, so it holds no attachment
  // of theirs: the session remembers the ones written here.
  attach::Session session{works->fold, works->clock, {}};
  for (const bibtex::Record& entry : read.records) {
    const Fields record = entry.fields();
    const auto field = record.find("bibtex-file");
    if (field == record.end() || !field->second.is_string()) continue;
    const auto id = record.find("id");
    const std::string key = id != record.end() && id->second.is_string() ? id->second.get<std::string>() : "";
    const auto work = work_of.find(key);
    if (work == work_of.end()) continue;

    for (const FileRef& ref : files_of(field->second.get_ref<const std::string&>())) {
      const auto path = located(folder, ref.path);
      if (!path || !names_regular_file(*path)) {
        result.missing.push_back(key + ": " + ref.path);
        continue;
      }
      // A file the work already has (named twice, or by two entries of one
      // key) is not attached again, and not counted again.
      const std::size_t written_before = session.written.size();
      auto attached = attach::attach(library, session, work->second, *path, now);
      if (!attached) result.problems.push_back(key + ": " + ref.path + ": " + attached.error().text);
      else if (session.written.size() > written_before) ++result.attached;
    }
  }
  return result;
}

}  // namespace vexo_cite::zotero
