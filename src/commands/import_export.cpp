// `Open` is never held while a dialog is open: the imports lock it after the
// answer (the BibTeX import only once the file is read), the export only to
// build its records, before its dialog.
#include "commands/import_export.hpp"

#include <sys/stat.h>

#include <array>
#include <set>

#include "core/clock.hpp"
#include "core/text_files.hpp"
#include "vexo_cite/kept.hpp"
#include "vexo_cite/bibtex_write.hpp"
#include "vexo_cite/import.hpp"
#include "vexo_cite/read.hpp"
#include "vexo_cite/unicode.hpp"
#include "vexo_cite/zotero.hpp"

namespace scrivela {

using vexo_cite::Fields;
using vexo_cite::Library;

// The clock is read once, so the whole text is imported under one time.
std::expected<std::size_t, std::string> import_into(const Library& library, std::string_view text) {
  auto imported = vexo_cite::import::bibtex(library, text, now_ms());
  if (!imported) return std::unexpected(err(std::move(imported.error())));
  return imported->count;
}

// A dot counts only past the first character of the file name. In "/a.b/refs" the name starts at 5
// and the last dot is at 2, so the result is "/a.b/refs.bib"; "list." has its dot inside the name
// and stays as it is. `appended` tells the caller that the path is no longer the one the dialog
// returned.
ExportPath export_path(std::string chosen) {
  const std::size_t slash = chosen.rfind('/');
  const std::size_t name_start = slash == std::string::npos ? 0 : slash + 1;
  const std::size_t dot = chosen.rfind('.');
  const bool has_extension = dot != std::string::npos && dot > name_start;
  if (has_extension) return {std::move(chosen), false};
  return {std::move(chosen) + ".bib", true};
}

namespace {

// Bookkeeping of this library that means nothing in a BibTeX file. The last
// three are the fold's own: a trashed and restored work keeps "deleted" false.
constexpr std::array<std::string_view, 9> PRIVATE_FIELDS = {
    "keys", "rating", "read-state", "date-added", "library-id", "date-modified", "deleted", "purged", "redirect_to",
};

// These are the same nine names that record_from_form refuses, held in a separate list: a field
// added to one is not picked up by the other.
bool is_private(std::string_view field) {
  for (std::string_view p : PRIVATE_FIELDS)
    if (p == field) return true;
  return false;
}

using UsedKeys = std::set<std::string, std::less<>>;

// The first work to ask for a key gets it bare, and later ones get a suffix: "smith2020",
// "smith2020a", "smith2020b". Candidates are tested against `used` as well, so a suffixed key
// cannot collide with a work whose own key is already "smith2020a".
std::string unique_key(const std::string& base, UsedKeys& used) {
  auto take = [&](std::string key) {
    used.insert(key);
    return key;
  };
  if (!used.contains(base)) return take(base);
  for (char letter = 'a'; letter <= 'z'; ++letter) {
    std::string candidate = base + letter;
    if (!used.contains(candidate)) return take(std::move(candidate));
  }
  // Reached once the bare key and all 26 letters are taken: the 28th "smith2020" becomes
  // "smith2020-1". `used` is finite, so a free number is found.
  for (unsigned long n = 1;; ++n) {
    std::string candidate = base + "-" + std::to_string(n);
    if (!used.contains(candidate)) return take(std::move(candidate));
  }
}

Fields record_of(const Fields& fields, std::string key) {
  Fields record;
  for (const auto& [name, value] : fields)
    if (!value.is_null() && !is_private(name)) record.emplace(name, value);
  // "id" is not a private field, so the loop may have copied the work's own. It has to be
  // overwritten, as emplace would keep the old key and lose the unique one.
  record.insert_or_assign("id", std::move(key));
  return record;
}

}  // namespace

std::string made_key(const Fields& fields) {
  const std::string authors = vexo_cite::read::authors(fields);
  std::string_view name = authors;
  if (auto cut = name.find(" and "); cut != std::string_view::npos) name = name.substr(0, cut);
  // Left in place, the suffix would lose only its spaces and full stop below, and "Smith et al."
  // would give "smithetal2019" instead of "smith2019".
  constexpr std::string_view ET_AL = " et al.";
  while (name.ends_with(ET_AL)) name.remove_suffix(ET_AL.size());

  std::string kept;
  for (std::size_t pos = 0; pos < name.size();) {
    const std::size_t start = pos;
    // `next` moves `pos` past one whole character, so the bytes from `start` to `pos` are copied
    // unchanged, also when the character takes several. "O'Brien" keeps "OBrien".
    const char32_t c = vexo_cite::unicode::next(name, pos);
    if (vexo_cite::unicode::is_alphanumeric(c)) kept.append(name.substr(start, pos - start));
  }
  std::string key = vexo_cite::unicode::to_lower(kept) + vexo_cite::read::year(fields);
  // Several works with neither author nor year all get "ref" here; unique_key then tells them
  // apart as "ref", "refa", "refb".
  return key.empty() ? "ref" : key;
}

// Each such character becomes one underscore, and runs are not merged: "smith, 2020" gives
// "smith__2020". Different keys can become equal, as "a b" and "a,b" both give "a_b", so
// uniqueness has to be settled afterwards.
std::string safe_key(std::string_view key) {
  std::string out;
  out.reserve(key.size());
  for (std::size_t pos = 0; pos < key.size();) {
    const std::size_t start = pos;
    const char32_t c = vexo_cite::unicode::next(key, pos);
    const bool ends_key = c == ',' || c == '{' || c == '}' || c == '(' || c == ')' || c == '"' ||
                          vexo_cite::unicode::is_white_space(c);
    if (ends_key) out += '_';
    else out.append(key.substr(start, pos - start));
  }
  return out;
}

std::expected<std::vector<Fields>, std::string> bibtex_records(const Library& library,
                                                               std::span<const std::string> ids) {
  auto fold = vexo_cite::kept::state(library);
  if (!fold) return std::unexpected(fold.error().text);

  // Starts empty on each call, so keys are unique within one export only, and the order of `ids`
  // decides which work keeps the bare key.
  UsedKeys used;
  std::vector<Fields> records;
  records.reserve(ids.size());
  for (const std::string& id : ids) {
    const vexo_cite::Thing* work = fold->works.find(id);
    // One bad id refuses the whole export, so the caller never gets a partial list.
    if (!work || work->deleted) return std::unexpected("No record " + id);
    const Fields fields = work->json_fields();

    const std::string own = vexo_cite::read::text(fields, "id");
    const std::string_view trimmed = vexo_cite::unicode::trim(own);
    // Characters are replaced before the key is made unique; the other way round, two distinct
    // keys could turn into the same one after the check. A blank key counts as none and is
    // generated.
    const std::string base = safe_key(trimmed.empty() ? made_key(fields) : std::string(trimmed));
    records.push_back(record_of(fields, unique_key(base, used)));
  }
  return records;
}

namespace handlers {

namespace {

const Dialog IMPORT_BIBTEX{DialogKind::file, "Import BibTeX", FileFilter{"BibTeX", {"bib", "bibtex"}}, std::nullopt};
const Dialog IMPORT_ZOTERO{DialogKind::file, "Import Zotero export",
                           FileFilter{"Zotero BibTeX export", {"bib", "bibtex"}}, std::nullopt};
const Dialog EXPORT_BIBTEX{DialogKind::save, "Export BibTeX", FileFilter{"BibTeX", {"bib"}}, "references.bib"};

// Anything at all under that name, a dangling link included.
bool something_at(const std::string& path) {
  struct stat info {};
  // lstat looks at the link itself, where stat would follow a dangling one, fail, and report the
  // name as free.
  return ::lstat(path.c_str(), &info) == 0;
}

}  // namespace

Reply import_bibtex_dialog(Context& context, const Args&) {
  auto chosen = ask_for_path(context.shell.dialogs, IMPORT_BIBTEX);
  if (!chosen) return failure(std::move(chosen.error()));
  // An empty answer means no path was chosen, which is a null reply and not an error.
  if (!*chosen) return ok_null();
  // Read before `Open` is locked: a slow disk holds up no other command.
  auto text = read_text_file(**chosen);
  if (!text) return failure(std::move(text.error()));
  return with_library(context.shell, [&](const Library& library) -> Reply {
    auto added = import_into(library, *text);
    if (!added) return failure(std::move(added.error()));
    return ok_count(*added);
  });
}

Reply import_zotero_dialog(Context& context, const Args&) {
  auto chosen = ask_for_path(context.shell.dialogs, IMPORT_ZOTERO);
  if (!chosen) return failure(std::move(chosen.error()));
  if (!*chosen) return ok_null();
  // The importer is given the path, not the text, so unlike the BibTeX import this one reads its
  // file while `Open` is held.
  return with_library(context.shell, [&](const Library& library) -> Reply {
    auto imported = vexo_cite::zotero::import_export(library, **chosen, now_ms());
    if (!imported) return failure(err(std::move(imported.error())));
    return ok_record(ZoteroImport{imported->added, imported->attached, std::move(imported->missing),
                                  std::move(imported->problems)});
  });
}

Reply export_bibtex_dialog(Context& context, const Args& args) {
  const std::vector<std::string>& ids = args.texts(0);
  if (ids.empty()) return failure("Choose at least one reference to export");
  // Built before the dialog: what changes while it is open is not exported.
  std::vector<vexo_cite::Fields> records;
  // The reply carries only success or failure; the records leave the lambda through the captured
  // variable.
  Reply built = with_library(context.shell, [&](const Library& library) -> Reply {
    auto made = bibtex_records(library, ids);
    if (!made) return failure(std::move(made.error()));
    records = std::move(*made);
    return ok_null();
  });
  if (!built) return built;

  auto chosen = ask_for_path(context.shell.dialogs, EXPORT_BIBTEX);
  if (!chosen) return failure(std::move(chosen.error()));
  if (!*chosen) return ok_null();

  // The dialog asked before replacing the name the user typed, not this one.
  const ExportPath target = export_path(std::move(**chosen));
  // If the user typed "refs" and "refs.bib" exists, the export is refused. Typing "refs.bib"
  // leaves `appended` false and goes on to replace the file.
  if (target.appended && something_at(target.path))
    return failure("There is already a file " + target.path + ". Choose that name to replace it.");

  // Works on the copied records alone, so `Open` need not be held for the conversion or the write.
  const vexo_cite::bibtex::Exported exported = vexo_cite::bibtex::to_bibtex(records);
  if (auto written = replace_file(target.path, exported.text); !written)
    return failure("Could not write " + target.path + ": " + written.error());

  ExportReport report;
  // Counts records, not fields: a work that lost a field in the conversion is still written, and
  // the loss is listed in `dropped`.
  report.written = records.size();
  for (const auto& loss : exported.losses)
    report.dropped.push_back(loss.key + ": " + loss.field + " (" + std::string(loss.why) + ")");
  return ok_record(report);
}

}  // namespace handlers

}  // namespace scrivela
