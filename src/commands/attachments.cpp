/*
 * Lists, adds, opens and removes the files attached to a work. Each command reaches the library
 * through the shared `Open` state and reads the current fold to find its records. Slow or outside
 * steps, such as the file dialog and starting the desktop's handler, happen with `Open` released,
 * so whatever was checked before a dialog is checked again after it. Changes carry the current
 * time in milliseconds.
 */
#include "commands/attachments.hpp"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstring>
#include <thread>

#include "commands/editing.hpp"
#include "core/clock.hpp"
#include "vexo_cite/kept.hpp"
#include "vexo_cite/attach.hpp"

// Declared at global scope so that it names the C library's variable; inside the namespace it
// would be a different symbol.
extern char** environ;

namespace scrivela::handlers {

using vexo_cite::Fold;
using vexo_cite::Json;
using vexo_cite::Library;
using vexo_cite::Thing;

namespace {

const Dialog ATTACH_FILE{DialogKind::file, "Attach File", std::nullopt, std::nullopt};

// The live attachment of that id, or "No attachment {id}".
std::expected<const Thing*, std::string> live_attachment(const Fold& fold, const std::string& id) {
  // The pointer refers into the fold, so callers must keep the fold alive while they use it.
  const Thing* found = fold.attachments.find(id);
  if (!found || found->deleted) return std::unexpected("No attachment " + id);
  return found;
}

// Starts the desktop's handler on one file, from an argument vector and
// never through a shell, so that no byte of the path can change what runs.
// A thread of its own reaps the child, which nobody waits for otherwise.
std::expected<void, std::string> open_with_handler(const std::filesystem::path& file) {
  // Held in local strings because argv needs writable character pointers, which must stay valid
  // through the spawn call.
  std::string program = "xdg-open";
  std::string argument = file.string();
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t child = 0;
  // posix_spawnp returns the error number directly, so errno is not consulted. Success means only
  // that the handler was started: its exit status is never reported.
  if (int failed = ::posix_spawnp(&child, program.c_str(), nullptr, nullptr, argv, environ); failed != 0)
    return std::unexpected("Could not open the file: " + std::string(std::strerror(failed)));
  // The process id is captured by value because this function returns before the thread ends.
  // Without the wait, each finished handler would remain a zombie until the program exits.
  std::thread([child] { ::waitpid(child, nullptr, 0); }).detach();
  return {};
}

}  // namespace

Reply list_attachments(Context& context, const Args& args) {
  const std::string& id = args.text(0);
  return with_library(context.shell, [&](const Library& library) -> Reply {
    if (auto checked = check_work(library, id, true); !checked) return failure(std::move(checked.error()));
    auto fold = vexo_cite::kept::state(library);
    if (!fold) return failure(err(std::move(fold.error())));
    // Starts as an explicit array, so a work without attachments answers [] and not null.
    auto rows = nlohmann::ordered_json::array();
    for (const auto& attachment : vexo_cite::attach::attachments_of(library, *fold, id))
      rows.push_back(vexo_cite::attach::to_json(attachment));
    JsonText text;
    json_out::value(text.text, rows);
    return text;
  });
}

// `Open` is not held while the dialog is open.
Reply attach_file_dialog(Context& context, const Args& args) {
  const std::string& id = args.text(0);
  // A first check, so that nobody is asked to pick a file for a work that cannot take one. Its
  // null reply only means "go on".
  Reply checked = with_library(context.shell, [&](const Library& library) -> Reply {
    if (auto work = check_work(library, id, false); !work) return failure(std::move(work.error()));
    return ok_null();
  });
  if (!checked) return checked;

  auto chosen = ask_for_path(context.shell.dialogs, ATTACH_FILE);
  if (!chosen) return failure(std::move(chosen.error()));
  // Two levels: an error means the dialog failed, while an empty choice means no path was picked,
  // which is answered with null and changes nothing.
  if (!*chosen) return ok_null();

  return with_library(context.shell, [&](const Library& library) -> Reply {
    // `Open` may hold another library by now, or the work may have gone to
    // the Trash: nothing is stored for a work that is not live here.
    if (auto work = check_work(library, id, false); !work) return failure(std::move(work.error()));
    auto attachment = vexo_cite::attach::attach(library, id, **chosen, now_ms());
    if (!attachment) return failure(err(std::move(attachment.error())));
    // The fold is read after the attach, since one taken earlier would not contain the new record.
    auto fold = vexo_cite::kept::state(library);
    if (!fold) return failure(err(std::move(fold.error())));
    // Looks the new id up in the list so the page gets the same row that list_attachments would
    // give.
    for (const auto& listed : vexo_cite::attach::attachments_of(library, *fold, id))
      if (listed.id == *attachment) {
        JsonText text;
        json_out::value(text.text, vexo_cite::attach::to_json(listed));
        return text;
      }
    // The attachment has already been stored at this point; the failure concerns only the reply.
    return failure("The file was attached but did not come back");
  });
}

Reply open_attachment(Context& context, const Args& args) {
  const std::string& id = args.text(0);
  std::filesystem::path file;
  {
    // Locks by hand instead of using with_library, so that the block can end, and the lock with
    // it, before the handler starts.
    auto open = context.shell.states.open.lock();
    if (!open) return failure(std::move(open.error()));
    // The outer level is the lock, the next the guarded slot, and the innermost the library, which
    // is absent until one is opened.
    if (!**open) return failure(std::string(NO_LIBRARY));
    const Library& library = ***open;
    auto fold = vexo_cite::kept::state(library);
    if (!fold) return failure(err(std::move(fold.error())));
    auto attachment = live_attachment(*fold, id);
    if (!attachment) return failure(std::move(attachment.error()));
    auto blob = vexo_cite::attach::blob_path(library, vexo_cite::attach::text(**attachment, "blob"));
    if (!blob) return failure("That attachment does not name a file this library holds");
    struct stat info {};
    // A missing file and one that is not regular, such as a directory, give the same answer. stat
    // follows symbolic links, so a link to a regular file passes.
    if (::stat(blob->c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return failure("That file is not on this device yet");
    // Moved into the outer variable because it is still needed after the block has released the
    // lock.
    file = std::move(*blob);
  }
  // `Open` is released before anything is started.
  if (auto opened = open_with_handler(file); !opened) return failure(std::move(opened.error()));
  return ok_null();
}

Reply detach_attachment(Context& context, const Args& args) {
  const std::string& id = args.text(0);
  return with_library(context.shell, [&](const Library& library) -> Reply {
    auto fold = vexo_cite::kept::state(library);
    if (!fold) return failure(err(std::move(fold.error())));
    auto attachment = live_attachment(*fold, id);
    if (!attachment) return failure(std::move(attachment.error()));
    // The page sends only the attachment's id, so the work is taken from the record and must pass
    // the same check as for attaching before anything is removed.
    const std::string work = vexo_cite::attach::text(**attachment, "work");
    if (auto checked = check_work(library, work, false); !checked) return failure(std::move(checked.error()));
    if (auto detached = vexo_cite::attach::detach(library, id, now_ms()); !detached)
      return failure(err(std::move(detached.error())));
    return ok_null();
  });
}

}  // namespace scrivela::handlers
