// The dialog service that answers from orders instead of a person.
#include "core/scripted_dialogs.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/json_out.hpp"

namespace scrivela {

using vexo_cite::Json;

namespace {

std::string_view kind_name(DialogKind kind) {
  switch (kind) {
    case DialogKind::folder: return "folder";
    case DialogKind::file: return "file";
    case DialogKind::save: return "save";
  }
  return "file";
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Lets an order name a path whose bytes aren't valid UTF-8, which a JSON string can't carry. "2f"
// gives 2 * 16 + 15 = 47, a slash. Odd length or a non-hex digit gives nothing, but empty input
// gives an empty string, which still counts as a path.
std::optional<std::string> from_hex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string bytes;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = hex_digit(hex[i]), low = hex_digit(hex[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<char>(high * 16 + low));
  }
  return bytes;
}

void tell(const std::string& text) {
  std::fprintf(stderr, "Scrivela (scripted dialogs): %s\n", text.c_str());
  std::fflush(stderr);
}

}  // namespace

std::expected<DialogOrder, std::string> dialog_order(const Json& order) {
  constexpr std::string_view FORMS =
      R"(a dialog order is {"answer":"/path"}, {"answer_hex":"2f.."}, {"answer":null} or {"drop":true}, with an optional "n")";
  auto refused = [&] { return std::unexpected(std::string(FORMS)); };
  if (!order.is_object()) return refused();
  DialogOrder out;
  if (auto n = order.find("n"); n != order.end()) {
    // Accepts 1 but refuses -1, 1.0 and "1". Zero passes here, though take() finds no dialog under
    // it because numbering starts at 1.
    if (!n->is_number_unsigned()) return refused();
    out.n = n->get<std::size_t>();
  }
  // Counts keys by presence, so {"answer":null,"drop":true} makes 2 and is refused, and an order
  // with no act makes 0.
  const std::size_t acts = order.contains("answer") + order.contains("answer_hex") + order.contains("drop");
  if (acts != 1) return refused();
  if (auto answer = order.find("answer"); answer != order.end()) {
    if (answer->is_null()) out.act = DialogOrder::Act::cancel;
    else if (answer->is_string()) {
      out.act = DialogOrder::Act::choose;
      out.path = answer->get<std::string>();
    } else return refused();
  } else if (auto hex = order.find("answer_hex"); hex != order.end()) {
    auto bytes = hex->is_string() ? from_hex(hex->get<std::string>()) : std::nullopt;
    if (!bytes) return refused();
    out.act = DialogOrder::Act::choose;
    out.path = std::move(*bytes);
  } else {
    // The key has to exist for [] on a const object, and it does: exactly one act was counted and
    // it was neither of the others.
    if (order["drop"] != true) return refused();
    out.act = DialogOrder::Act::drop;
  }
  return out;
}

// For the first dialog, a file one titled T with no filter or name:
// {"dialog_shown":{"n":1,"kind":"file","title":"T","filter":null,"name":null}}.
std::string shown_line(std::size_t n, const Dialog& dialog) {
  std::string line = R"({"dialog_shown":{"n":)";
  json_out::unsigned_number(line, n);
  json_out::raw(line, R"(,"kind":)");
  json_out::string(line, kind_name(dialog.kind));
  json_out::raw(line, R"(,"title":)");
  json_out::string(line, dialog.title);
  json_out::raw(line, R"(,"filter":)");
  if (dialog.filter) {
    json_out::raw(line, R"({"name":)");
    json_out::string(line, dialog.filter->name);
    json_out::raw(line, R"(,"extensions":)");
    json_out::strings(line, dialog.filter->extensions);
    json_out::raw(line, "}");
  } else {
    json_out::raw(line, "null");
  }
  json_out::raw(line, R"(,"name":)");
  json_out::optional_string(line, dialog.proposed_name);
  json_out::raw(line, "}}");
  return line;
}

ScriptedDialogs::ScriptedDialogs(std::function<void(const std::string&)> announce) : announce_(std::move(announce)) {}

void ScriptedDialogs::show(const Dialog& dialog, DialogCallback callback) {
  std::size_t n = 0;
  {
    std::lock_guard lock(mutex_);
    n = ++shown_;
    // Stored before the announcement, so an order sent in reply to the line finds the dialog
    // waiting. The number is used up even when closed.
    if (!closed_) waiting_.emplace(n, Waiting{n, std::this_thread::get_id(), std::move(callback)});
  }
  // Announced all the same; a closed service drops the callback on return.
  announce_(shown_line(n, dialog));
}

// Moves the dialog out under the lock, so no two orders can answer the same one, and the caller
// runs the callback with the lock free. Without a number it takes the lowest one waiting, the one
// numbered first, since the map is sorted by n.
std::expected<ScriptedDialogs::Waiting, std::string> ScriptedDialogs::take(std::optional<std::size_t> n) {
  std::lock_guard lock(mutex_);
  auto found = n ? waiting_.find(*n) : waiting_.begin();
  if (found == waiting_.end()) {
    if (!n) return std::unexpected(std::string("no dialog is waiting"));
    return std::unexpected("dialog " + std::to_string(*n) + " is not waiting");
  }
  Waiting taken = std::move(found->second);
  waiting_.erase(found);
  return taken;
}

void ScriptedDialogs::carry_out(Waiting waiting, const DialogOrder& order) {
  switch (order.act) {
    case DialogOrder::Act::choose: waiting.callback(order.path); break;
    case DialogOrder::Act::cancel: waiting.callback(std::nullopt); break;
    case DialogOrder::Act::drop: break;  // the callback goes with `waiting`
  }
}

void ScriptedDialogs::close() {
  // Declared before the lock, so it is destroyed after the unlock: the callbacks close their
  // channels with the mutex already free.
  std::map<std::size_t, Waiting> dropped;
  std::lock_guard lock(mutex_);
  closed_ = true;
  dropped.swap(waiting_);
}

void follow_orders(ScriptedDialogs& dialogs, const std::filesystem::path& pipe) {
  // Opened for writing too, so that the open does not wait for a writer and
  // the pipe never reads as ended between one writer and the next.
  const int fd = ::open(pipe.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    tell("cannot open " + pipe.string() + ": " + std::strerror(errno));
    return;
  }
  // Nothing joins this thread, so `dialogs` has to outlive its reading.
  std::thread([&dialogs, fd] {
    std::string pending;
    char buffer[4096];
    for (;;) {
      const ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      pending.append(buffer, static_cast<std::size_t>(got));
      // One read may bring part of a line or several lines; the unfinished tail stays in `pending`
      // for the next read.
      for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
        const std::string line = pending.substr(0, end);
        pending.erase(0, end + 1);
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        // With exceptions off a bad line gives a discarded value; a throw would end the process,
        // as nothing in this thread catches it.
        const Json input = Json::parse(line, nullptr, false);
        if (input.is_discarded() || !input.is_object() || !input.contains("dialog")) {
          tell("each line must be {\"dialog\":{...}}");
          continue;
        }
        auto order = dialog_order(input["dialog"]);
        if (!order) {
          tell(order.error());
          continue;
        }
        // Comes after the order has been checked, so a malformed order leaves the dialog waiting
        // for a better one.
        auto waiting = dialogs.take(order->n);
        if (!waiting) {
          tell(waiting.error());
          continue;
        }
        ScriptedDialogs::carry_out(std::move(*waiting), *order);
      }
    }
    ::close(fd);
  }).detach();
}

}  // namespace scrivela
