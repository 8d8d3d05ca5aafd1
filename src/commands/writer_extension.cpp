/*
 * Finds LibreOffice's "unopkg", runs it as a child process, and uses it to add the carried
 * extension or to ask whether it is registered. A Setup, read from the environment on each call
 * that brings none, says where to look and how long to wait. An install stages the package in a
 * folder of its own, runs "add", and then believes the result only if the "list" query confirms
 * it. The handlers at the end pass this work to run_blocking and turn its outcome into replies.
 */
#include "commands/writer_extension.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/text_files.hpp"
#include "scrivela/writer_package.hpp"
#include "vexo_cite/error.hpp"
#include "vexo_cite/unicode.hpp"

extern char** environ;

namespace scrivela::writer_extension {

namespace fs = std::filesystem;
using vexo_cite::unicode::lossy_utf8;

namespace {

std::string os_text(int err) { return vexo_cite::Error::io_errno(err).text; }

// A variable set to nothing comes back as an empty string, not as none. find_unopkg depends on the
// difference: a set SCRIVELA_UNOPKG, even an empty one, rules out every other place.
std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

// Links are followed, so a link to the tool counts. A missing path or a folder that may not be
// searched gives false instead of throwing.
bool is_file(const fs::path& path) {
  std::error_code ignored;
  return fs::is_regular_file(path, ignored);
}

bool begins_with_libreoffice(const std::string& name) {
  constexpr std::string_view prefix = "libreoffice";
  if (name.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

std::string_view trim(std::string_view text) {
  constexpr std::string_view blank = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(blank);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(blank) - first + 1);
}

// Closes the descriptors it holds when it goes, whichever way a run ends.
struct Fds {
  int fd[4] = {-1, -1, -1, -1};
  ~Fds() {
    for (int f : fd)
      if (f >= 0) ::close(f);
  }
  // The slot becomes -1 so that the destructor does not close the same number again, which the
  // system may have given to another file by then. The reading loop also takes -1 to mean that the
  // stream has ended.
  void close(int i) {
    if (fd[i] >= 0) ::close(fd[i]);
    fd[i] = -1;
  }
};

// The staging folder of one install, removed with everything in it when it goes.
struct Staging {
  fs::path folder;
  ~Staging() { remove(); }
  // Clearing the path makes a second call do nothing, so install may remove the folder early and
  // still leave the destructor in place for its other exits.
  void remove() {
    std::error_code ignored;
    if (!folder.empty()) fs::remove_all(folder, ignored);
    folder.clear();
  }
};

// Whole seconds, rounded down: 120000 ms reads "120 seconds" and 1999 ms reads "1 second".
std::string limit_text(std::chrono::milliseconds limit) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
  return "unopkg did not finish within " + std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}

}  // namespace

Setup Setup::from_environment() {
  Setup setup;
  setup.unopkg_variable = variable("SCRIVELA_UNOPKG");
  setup.path_variable = variable("PATH");
  const auto tmpdir = variable("TMPDIR");
  // An empty TMPDIR counts as unset; taken literally it would make the staging path relative to
  // the current folder.
  setup.staging_parent = tmpdir && !tmpdir->empty() ? fs::path(*tmpdir) : fs::path("/tmp");
  setup.as_root = ::geteuid() == 0;
  return setup;
}

std::optional<fs::path> find_unopkg(const Setup& setup) {
  if (setup.unopkg_variable) {
    fs::path named(*setup.unopkg_variable);
    return is_file(named) ? std::optional(named) : std::nullopt;
  }
  std::vector<fs::path> candidates;
  if (setup.path_variable) {
    std::string_view rest = *setup.path_variable;
    while (true) {
      const auto colon = rest.find(':');
      // With no colon left, `colon` is npos and substr takes all that remains, so the last entry
      // needs no code of its own: "/a:/b" gives "/a/unopkg", then "/b/unopkg".
      candidates.push_back(fs::path(std::string(rest.substr(0, colon))) / "unopkg");
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  candidates.push_back(setup.usual);
  std::error_code listing;
  // The error-code forms keep a missing or unreadable folder from throwing; it only ends the
  // listing. Entries come in no promised order, so among several matching folders the first one
  // listed that has the tool wins.
  for (fs::directory_iterator entry(setup.opt, listing), end; !listing && entry != end; entry.increment(listing))
    if (begins_with_libreoffice(lossy_utf8(entry->path().filename().native())))
      candidates.push_back(entry->path() / "program" / "unopkg");
  for (const auto& candidate : candidates)
    if (is_file(candidate)) return candidate;
  return std::nullopt;
}

std::optional<fs::path> find_unopkg() { return find_unopkg(Setup::from_environment()); }

std::expected<Output, std::string> unopkg(const fs::path& tool, const std::optional<std::string>& profile,
                                          const std::vector<std::string>& args, std::chrono::milliseconds limit) {
  // `argv` will point into these strings, so `words` must be complete before the first pointer is
  // taken and must outlive the spawn.
  std::vector<std::string> words{tool.string()};
  words.insert(words.end(), args.begin(), args.end());
  if (profile) words.push_back("-env:UserInstallation=" + *profile);
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  Fds fds;  // out read, out write, err read, err write
  // Close-on-exec keeps the four pipe ends out of the tool. The copies that dup2 makes as its
  // descriptors 1 and 2 do not carry the flag, so those stay open there.
  if (::pipe2(fds.fd, O_CLOEXEC) != 0 || ::pipe2(fds.fd + 2, O_CLOEXEC) != 0)
    return std::unexpected("Could not run LibreOffice's extension tool: " + os_text(errno));

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // A tool that asks a question reads end of file at once instead of waiting for an answer nobody
  // can type.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds.fd[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds.fd[3], 2);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // A group of its own, so that a hung tool is ended with what it started.
  posix_spawnattr_setpgroup(&attributes, 0);
  // The child would otherwise inherit the calling thread's signal mask and start with whatever
  // signals that thread has blocked.
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
  pid_t child = 0;
  const int spawned = ::posix_spawn(&child, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // posix_spawn returns the error number itself, so the text is made from `spawned` and not from
  // errno.
  if (spawned != 0) return std::unexpected("Could not run LibreOffice's extension tool: " + os_text(spawned));
  // Our copies of the write ends must go: while one is open, the reads below never see end of file
  // and the loop would last until the deadline.
  fds.close(1);
  fds.close(3);

  // Both pipes are read at once: a tool that fills one while we wait on the
  // other would stall for ever.
  Output output;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (fds.fd[0] >= 0 || fds.fd[2] >= 0) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    // poll passes over an entry whose descriptor is negative, so a stream that has ended can keep
    // its place and the index still tells which one is which.
    pollfd watched[2] = {{fds.fd[0], POLLIN, 0}, {fds.fd[2], POLLIN, 0}};
    // Waiting at most a second at a time also keeps the cast within an int, whatever the limit;
    // the time left is worked out afresh on each turn.
    const int ready = ::poll(watched, 2, static_cast<int>(std::min<long long>(left, 1000)));
    if (ready < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      // After an interrupted poll `revents` is still 0 and both streams are skipped. A hang-up is
      // read like data, because output may remain in the pipe before the read that returns 0.
      if (watched[i].fd < 0 || !(watched[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[65536];
      // Stream i has its read end in slot i * 2: 0 for standard output, 2 for standard error.
      const ssize_t got = ::read(watched[i].fd, buffer, sizeof buffer);
      if (got > 0)
        (i == 0 ? output.out : output.err).append(buffer, static_cast<std::size_t>(got));
      else if (got == 0 || errno != EINTR)
        fds.close(i * 2);
    }
  }
  int status = 0;
  if (fds.fd[0] >= 0 || fds.fd[2] >= 0) {
    // Out of time. A tool that has ended while something it started still
    // holds its output answers as it ended; one still running is ended.
    if (::waitpid(child, &status, WNOHANG) == child) {
      output.status = status;
      return output;
    }
    ::kill(-child, SIGKILL);
    output.timed_out = true;
  }
  // Collects the child's status, which also keeps it from staying behind as a zombie; a signal
  // that interrupts the wait only repeats it.
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  output.status = status;
  return output;
}

std::string reason_of(const Output& output) {
  // The added line break keeps an unfinished last line of standard error from running into the
  // first line of standard output.
  const std::string text = lossy_utf8(output.err) + "\n" + lossy_utf8(output.out);
  std::string_view rest = text;
  while (true) {
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // Example: "ERROR: unopkg failed." is stripped to "unopkg failed." and passed over, while
    // "ERROR: Cannot write." gives "Cannot write".
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trim(line);
    while (line.starts_with("ERROR:")) line.remove_prefix(6);
    line = trim(line);
    if (!line.empty() && line != "unopkg failed.") {
      // The tool ends its sentences with a full stop, and ours goes on after it.
      if (line.ends_with('.')) line.remove_suffix(1);
      if (!line.empty()) return std::string(line);
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return "unopkg gave no reason";
}

std::optional<bool> installed(const Setup& setup, const std::optional<std::string>& profile) {
  const auto tool = find_unopkg(setup);
  if (!tool) return std::nullopt;
  auto listed = unopkg(*tool, profile, {"list", std::string(IDENTIFIER)}, setup.limit);
  if (!listed || listed->timed_out) return std::nullopt;
  // A wait status other than 0 covers both a failing exit code and an end by signal; either one
  // answers false, not none.
  if (listed->status != 0) return false;
  return lossy_utf8(listed->out).find(IDENTIFIER) != std::string::npos;
}

std::optional<bool> installed(const std::optional<std::string>& profile) {
  return installed(Setup::from_environment(), profile);
}

std::expected<std::string, std::string> install(const Setup& setup, const std::optional<std::string>& profile) {
  const auto tool = find_unopkg(setup);
  if (!tool) return std::unexpected(std::string(NOT_FOUND));

  // A folder of our own making, never one that someone else named in a
  // shared temporary folder beforehand.
  Staging staging;
  {
    // A failure here is not reported by itself: mkdtemp then fails too, and its errno supplies the
    // text.
    std::error_code ignored;
    fs::create_directories(setup.staging_parent, ignored);
    // mkdtemp writes the chosen name over the six X's, so it needs a string it may change, and the
    // folder's path is read back from it.
    std::string pattern = (setup.staging_parent / "scrivela-writer-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return std::unexpected(os_text(errno));
    staging.folder = pattern;
  }
  const fs::path oxt = staging.folder / "scrivela-writer.oxt";
  // A file planted under this name, or a link to someone's file, is refused
  // rather than written through.
  if (auto written = write_file(oxt, package(), O_CREAT | O_EXCL | O_NOFOLLOW, 0600); !written)
    return std::unexpected(written.error());

  // "--force" lets the add replace a copy already installed, and "--suppress-license" keeps the
  // tool from stopping to show a licence.
  auto added = unopkg(*tool, profile, {"add", "--force", "--suppress-license", lossy_utf8(oxt.native())},
                      setup.limit);
  staging.remove();
  if (!added) return std::unexpected(added.error());
  // Comparing with true makes none count as a failure as well: a check that could not be answered
  // does not report success.
  if (!added->timed_out && added->status == 0 && installed(setup, profile) == true) return std::string(INSTALLED);
  const std::string reason = added->timed_out ? limit_text(setup.limit) : reason_of(*added);
  return std::unexpected("LibreOffice would not add the extension: " + reason + ". " +
                         std::string(setup.as_root ? RETRY_AS_USER : RETRY_AFTER_CLOSING));
}

std::expected<std::string, std::string> install(const std::optional<std::string>& profile) {
  return install(Setup::from_environment(), profile);
}

}  // namespace scrivela::writer_extension

namespace scrivela::handlers {

Reply writer_extension_installed(Context&, const Args&) {
  // Two layers are opened: the outer one is empty when the run itself failed, the inner one when
  // the tool gave no answer. The page gets null for both.
  auto answer = run_blocking<std::optional<bool>>([] { return writer_extension::installed(); });
  if (!answer || !*answer) return ok_null();
  return ok_flag(**answer);
}

Reply install_writer_extension(Context&, const Args&) {
  auto answer =
      run_blocking<std::expected<std::string, std::string>>([] { return writer_extension::install(); });
  // The outer error comes from running the task, the inner one from install; each reaches the page
  // as its own text.
  if (!answer) return failure(std::move(answer.error()));
  if (!*answer) return failure(std::move(answer->error()));
  return ok_text(**answer);
}

}  // namespace scrivela::handlers
