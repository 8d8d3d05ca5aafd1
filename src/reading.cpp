// Opening a library and the commands that read it.
#include <algorithm>

#include "bodies.hpp"
#include "scrivela/rows.hpp"
#include "services.hpp"
#include "vexo_cite/collections.hpp"
#include "vexo_cite/read.hpp"

namespace scrivela::bodies {

using vexo_cite::Json;
using vexo_cite::Library;

namespace {

// Puts a library into `Open`, dropping the one it held, and answers its summary.
Reply swap_in(Shell& shell, Library library, const LibraryInfo& info) {
  // Callers make the summary before they move the library in here, so a library that cannot be
  // summarised never replaces the one already open.
  auto open = shell.states.open.lock();
  if (!open) return failure(std::move(open.error()));
  **open = std::move(library);
  return ok_record(info);
}

Reply rows(Context& context, bool trash) {
  return with_library(context.shell, [&](const Library& library) -> Reply {
    auto rows = works_in(library, trash);
    if (!rows) return failure(std::move(rows.error()));
    JsonText text;
    // A guess of 512 bytes a row, to spare regrowth on long lists; longer rows still fit.
    text.text.reserve(rows->size() * 512);
    write_json(text.text, *rows);
    return text;
  });
}

void remove_name(std::vector<std::string>& names, std::string_view name) {
  std::erase(names, name);
}

// Sorts each field into one of two places: plain values become text in `fields` (true gives
// "true", 3 gives "3"), while arrays and objects leave only their name in `structured`. Nulls
// appear in neither.
Detail detail_of(const vexo_cite::Fold& fold, const vexo_cite::MergedWork& view) {
  Detail detail;
  detail.id = view.id;
  for (const auto& [name, value] : view.fields) {
    switch (value.type()) {
      case Json::value_t::null: break;
      case Json::value_t::boolean: detail.fields[name] = value.get<bool>() ? "true" : "false"; break;
      case Json::value_t::string: detail.fields[name] = value.get<std::string>(); break;
      case Json::value_t::array:
      case Json::value_t::object: detail.structured.push_back(name); break;
      default:
        if (value.is_number()) detail.fields[name] = value.dump();
        break;
    }
  }
  // Name lists were put in `structured` by the loop above. Those that yield names move to `fields`
  // as one text, such as "Doe, Jane; Roe, Sam"; a list without a usable name stays in
  // `structured`.
  for (const char* role : {"author", "editor"}) {
    const Json* names = view.get(role);
    if (!names || !names->is_array()) continue;
    std::string joined;
    for (const std::string& name : full_names(*names)) {
      if (!joined.empty()) joined += "; ";
      joined += name;
    }
    if (joined.empty()) continue;
    detail.fields[role] = std::move(joined);
    remove_name(detail.structured, role);
  }
  // A year that can be read replaces whatever the loop stored for "issued", and its name leaves
  // `structured` so the field is not told twice.
  if (std::string year = vexo_cite::read::year(view.fields); !year.empty()) {
    detail.fields["issued"] = std::move(year);
    remove_name(detail.structured, "issued");
  }
  detail.trashed = view.deleted;
  detail.note = vexo_cite::filing::note_of(fold, view.id);
  return detail;
}

}  // namespace

Reply open_default_library(Context& context, const Args&) {
  auto library = Library::open_default();
  if (!library) return failure(err(std::move(library.error())));
  auto info = info_from(*library);
  if (!info) return failure(std::move(info.error()));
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
    // Only the path is taken under the lock. The folder is then opened as a second handle, so the
    // id is adopted and the library folded while other commands can still lock the open one.
    folder = (**open)->path;
  }
  auto library = Library::open(folder);
  if (!library) return failure(err(std::move(library.error())));
  // Each failure from here until the swap returns early, leaving the handle in `Open` as it was.
  if (auto adopted = library->adopt(id); !adopted) return failure(err(std::move(adopted.error())));
  auto info = info_from(*library);
  if (!info) return failure(std::move(info.error()));
  return swap_in(context.shell, std::move(*library), *info);
}

Reply list_works(Context& context, const Args&) { return rows(context, false); }
Reply list_trash(Context& context, const Args&) { return rows(context, true); }

Reply work_detail(Context& context, const Args& args) {
  const std::string& id = args.text(0);
  return with_library(context.shell, [&](const Library& library) -> Reply {
    auto fold = library.state();
    if (!fold) return failure(err(std::move(fold.error())));
    // Trashed works pass this test too; the answer tells them apart by its `trashed` flag.
    if (!fold->works.contains(id)) return failure("No record " + id);
    auto view = fold->work(id);
    if (!view) return failure("No record " + id);
    return ok_record(detail_of(*fold, *view));
  });
}

}  // namespace scrivela::bodies
