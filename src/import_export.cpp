// Import and export through file dialogs. `Open` is never held while a dialog
// is open: the imports lock it after the answer (the BibTeX import only once
// the file is read), the export only to build its records, before its dialog.
#include "scrivela/import_export.hpp"

#include <sys/stat.h>

#include "bodies.hpp"
#include "scrivela/bibtex_records.hpp"
#include "scrivela/clock.hpp"
#include "scrivela/text_files.hpp"
#include "vexo_cite/bibtex_write.hpp"
#include "vexo_cite/import.hpp"
#include "vexo_cite/zotero.hpp"

namespace scrivela {

using vexo_cite::Library;

std::expected<std::size_t, std::string> import_into(const Library& library, std::string_view text) {
  auto imported = vexo_cite::import::bibtex(library, text, now_ms());
  if (!imported) return std::unexpected(err(std::move(imported.error())));
  return imported->count;
}

ExportPath export_path(std::string chosen) {
  const std::size_t slash = chosen.rfind('/');
  const std::size_t name_start = slash == std::string::npos ? 0 : slash + 1;
  const std::size_t dot = chosen.rfind('.');
  const bool has_extension = dot != std::string::npos && dot > name_start;
  if (has_extension) return {std::move(chosen), false};
  return {std::move(chosen) + ".bib", true};
}

namespace bodies {

namespace {

const Dialog IMPORT_BIBTEX{DialogKind::file, "Import BibTeX", FileFilter{"BibTeX", {"bib", "bibtex"}}, std::nullopt};
const Dialog IMPORT_ZOTERO{DialogKind::file, "Import Zotero export",
                           FileFilter{"Zotero BibTeX export", {"bib", "bibtex"}}, std::nullopt};
const Dialog EXPORT_BIBTEX{DialogKind::save, "Export BibTeX", FileFilter{"BibTeX", {"bib"}}, "references.bib"};

// Anything at all under that name, a dangling link included.
bool something_at(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

}  // namespace

Reply import_bibtex_dialog(Context& context, const Args&) {
  auto chosen = ask_for_path(context.shell.dialogs, IMPORT_BIBTEX);
  if (!chosen) return failure(std::move(chosen.error()));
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
  if (target.appended && something_at(target.path))
    return failure("There is already a file " + target.path + ". Choose that name to replace it.");

  const vexo_cite::bibtex::Exported exported = vexo_cite::bibtex::to_bibtex(records);
  if (auto written = replace_file(target.path, exported.text); !written)
    return failure("Could not write " + target.path + ": " + written.error());

  ExportReport report;
  report.written = records.size();
  for (const auto& loss : exported.losses)
    report.dropped.push_back(loss.key + ": " + loss.field + " (" + std::string(loss.why) + ")");
  return ok_record(report);
}

}  // namespace bodies

}  // namespace scrivela
