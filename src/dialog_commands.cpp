// The commands that ask for a path in a file dialog: opening a library folder
// and attaching a file. Neither holds `Open` while its dialog is open.
#include "bodies.hpp"
#include "scrivela/clock.hpp"
#include "scrivela/editing.hpp"
#include "scrivela/rows.hpp"
#include "services.hpp"
#include "vexo_cite/attach.hpp"

namespace scrivela::bodies {

using vexo_cite::Library;

namespace {

const Dialog OPEN_LIBRARY{DialogKind::folder, "Open Library", std::nullopt, std::nullopt};
const Dialog ATTACH_FILE{DialogKind::file, "Attach File", std::nullopt, std::nullopt};

}  // namespace

Reply open_library_dialog(Context& context, const Args&) {
  auto chosen = ask_for_path(context.shell.dialogs, OPEN_LIBRARY);
  if (!chosen) return failure(std::move(chosen.error()));
  if (!*chosen) return ok_null();

  // Opened and summed up before `Open` is touched, so a failure leaves the
  // library that was open in place.
  auto library = Library::open(**chosen);
  if (!library) return failure(err(std::move(library.error())));
  auto info = info_from(*library);
  if (!info) return failure(std::move(info.error()));
  record_recent(library->path, info->name);

  auto open = context.shell.states.open.lock();
  if (!open) return failure(std::move(open.error()));
  **open = std::move(*library);
  return ok_record(*info);
}

Reply attach_file_dialog(Context& context, const Args& args) {
  const std::string& id = args.text(0);
  Reply checked = with_library(context.shell, [&](const Library& library) -> Reply {
    if (auto work = check_work(library, id, false); !work) return failure(std::move(work.error()));
    return ok_null();
  });
  if (!checked) return checked;

  auto chosen = ask_for_path(context.shell.dialogs, ATTACH_FILE);
  if (!chosen) return failure(std::move(chosen.error()));
  if (!*chosen) return ok_null();

  return with_library(context.shell, [&](const Library& library) -> Reply {
    // `Open` may hold another library by now, or the work may have gone to
    // the Trash: nothing is stored for a work that is not live here.
    if (auto work = check_work(library, id, false); !work) return failure(std::move(work.error()));
    auto attachment = vexo_cite::attach::attach(library, id, **chosen, now_ms());
    if (!attachment) return failure(err(std::move(attachment.error())));
    auto fold = library.state();
    if (!fold) return failure(err(std::move(fold.error())));
    for (const auto& listed : vexo_cite::attach::attachments_of(library, *fold, id))
      if (listed.id == *attachment) {
        JsonText text;
        json_out::value(text.text, vexo_cite::attach::to_json(listed));
        return text;
      }
    return failure("The file was attached but did not come back");
  });
}

}  // namespace scrivela::bodies
