#include "commands/opening.hpp"

#include "commands/reading.hpp"
#include "vexo_cite/unicode.hpp"
#include "vexo_recent/recent.hpp"

namespace scrivela {

std::string opening_failure(const std::filesystem::path& folder, std::string reason) {
  const std::string named = vexo_cite::unicode::lossy_utf8(folder.native());
  if (named.empty() || reason.find(named) != std::string::npos) return reason;
  return named + ": " + reason;
}

}  // namespace scrivela

namespace scrivela::handlers {

using vexo_cite::Library;

namespace {

const Dialog OPEN_LIBRARY{DialogKind::folder, "Open Library", std::nullopt, std::nullopt};

// Records an opened library in the suite's recent-documents log. A failure
// is nobody's business: the opening goes on.
void record_recent(const std::filesystem::path& folder, std::string_view title) {
  (void)vexo_recent::record("cite", folder, title);
}

// Puts a library into `Open`, dropping the one it held, and answers its summary.
Reply swap_in(Shell& shell, Library library, const LibraryInfo& info) {
  auto open = shell.states.open.lock();
  if (!open) return failure(std::move(open.error()));
  **open = std::move(library);
  return ok_record(info);
}

}  // namespace

Reply open_default_library(Context& context, const Args&) {
  auto library = Library::open_default();
  if (!library) {
    // Without a home to hold it there is no folder to name.
    auto folder = Library::default_path();
    std::string reason = err(std::move(library.error()));
    return failure(folder ? opening_failure(*folder, std::move(reason)) : std::move(reason));
  }
  auto info = info_from(*library);
  if (!info) return failure(opening_failure(library->path, std::move(info.error())));
  record_recent(library->path, info->name);
  return swap_in(context.shell, std::move(*library), *info);
}

// `Open` is not held while the dialog is open.
Reply open_library_dialog(Context& context, const Args&) {
  auto chosen = ask_for_path(context.shell.dialogs, OPEN_LIBRARY);
  if (!chosen) return failure(std::move(chosen.error()));
  if (!*chosen) return ok_null();
  auto library = Library::open(**chosen);
  if (!library) return failure(opening_failure(**chosen, err(std::move(library.error()))));
  auto info = info_from(*library);
  if (!info) return failure(opening_failure(library->path, std::move(info.error())));
  record_recent(library->path, info->name);
  return swap_in(context.shell, std::move(*library), *info);
}

Reply use_library(Context& context, const Args& args) {
  const std::string& id = args.text(0);
  std::filesystem::path folder;
  {
    auto open = context.shell.states.open.lock();
    if (!open) return failure(std::move(open.error()));
    if (!**open) return failure(std::string(NO_LIBRARY));
    folder = (**open)->path;
  }
  auto library = Library::open(folder);
  if (!library) return failure(opening_failure(folder, err(std::move(library.error()))));
  if (auto adopted = library->adopt(id); !adopted) return failure(err(std::move(adopted.error())));
  auto info = info_from(*library);
  if (!info) return failure(opening_failure(library->path, std::move(info.error())));
  return swap_in(context.shell, std::move(*library), *info);
}

}  // namespace scrivela::handlers
