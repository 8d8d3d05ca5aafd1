// Entries of a log folder that cannot be a device's log: every reader passes
// them over and names them, and none of them is opened in a way that blocks.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "test_support/file_bytes.hpp"
#include "test_support/temp_folder.hpp"
#include "vexo_cite/library.hpp"
#include "vexo_cite/log.hpp"

using test_support::TempFolder;
using test_support::write_bytes;
using namespace vexo_cite;
namespace fs = std::filesystem;

namespace {

// Serves both as the stamp's device and as the stem of the log file's name, so the one real log
// below is named after the device that stamped it.
const std::string DEVICE = "0123456789ab";

// One whole log line, newline included. The millis stay fixed, so only the counter sets two lines'
// stamps apart.
std::string line(std::uint16_t counter, const std::string& title) {
  return Entry::make(Hlc{1714557600000, counter, DEVICE}, Kind::work, "01HZY0000000000000000000W1", "title", title)
             .line()
             .value() +
         "\n";
}

// Runs `work` in a child process bound by file permissions even as root (its
// power to pass them by is dropped there), and answers what it printed.
std::string in_child_bound_by_permissions(const std::function<std::string()>& work) {
  // The child's answer comes back over this pipe, since nothing it changes in its own memory
  // reaches the parent.
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return "no pipe";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fds[0]);
    // Version 3 of the capability call carries 64 bits in two 32-bit halves, hence the array of
    // two; pid 0 means the calling thread.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct caps[2]{};
    // The present sets are fetched first so that only the two file-permission powers are cleared
    // from them. Both have numbers below 32, so they lie in the first half.
    if (::syscall(SYS_capget, &header, caps) == 0) {
      caps[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
      (void)::syscall(SYS_capset, &header, caps);
    }
    const std::string out = work();
    const char* at = out.data();
    std::size_t left = out.size();
    // A pipe may take fewer bytes than offered, so the rest is sent again from where the last
    // write stopped.
    while (left > 0) {
      const ssize_t put = ::write(pipe_fds[1], at, left);
      if (put <= 0) break;
      at += put;
      left -= static_cast<std::size_t>(put);
    }
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  // The read ends only when no write end is left open, which is why the parent closed its own copy
  // first. Draining comes before waitpid: a child whose output overfills the pipe would otherwise
  // block while the parent waits for it.
  std::string out;
  char buffer[4096];
  for (ssize_t got; (got = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(got));
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return out;
}

// A stray to plant in the log folder: `name` is its file name, `make` creates it at the path it is
// given, and `why` is the reason expected in brackets.
struct StrayCase {
  const char* name;
  std::function<void(const fs::path&)> make;
  std::string why;
};

}  // namespace

// Before, each of these made the library unopenable with the system's words
// alone ("Is a directory (os error 21)"), and a huge sparse file hung the read.
TEST(LogStrays, AreNamedAndPassedOverByEveryReader) {
  const std::vector<StrayCase> cases = {
      {"dangling.jsonl", [](const fs::path& p) { fs::create_symlink("nowhere.jsonl", p); },
       "a symbolic link, not a file"},
      {"folder.jsonl", [](const fs::path& p) { fs::create_directory(p); }, "a folder, not a file"},
      {"pipe.jsonl", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "a pipe, not a file"},
      {"loop.jsonl", [](const fs::path& p) { fs::create_symlink(p.filename(), p); }, "a symbolic link, not a file"},
      {"sparse.jsonl",
       [](const fs::path& p) {
         // The file opens with a valid line, so a reader that did open it would show a second
         // entry. Truncating upwards to 20 * 2^30 = 21474836480 bytes adds a hole, not written
         // data.
         write_bytes(p, line(9, "never read"));
         ASSERT_EQ(::truncate(p.c_str(), off_t{20} << 30), 0);
       },
       "a file of 21474836480 bytes that are mostly holes, which no log has"},
      {"locked.jsonl",
       [](const fs::path& p) {
         // Mode 0 alone would not stop root, so this case depends on the child having dropped its
         // powers.
         write_bytes(p, line(9, "not readable"));
         fs::permissions(p, fs::perms::none);
       },
       "cannot be read: Permission denied (os error 13)"},
  };
  for (const StrayCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    // The child cannot override mode bits, so the folders themselves must let it enter, list and
    // write.
    fs::permissions(dir.path(), fs::perms::all);
    const fs::path log = dir / "library" / "log";
    fs::create_directories(log);
    fs::permissions(dir / "library", fs::perms::all);
    fs::permissions(log, fs::perms::all);
    // The only genuine log, and the source of the single entry and single work expected below.
    write_bytes(log / (DEVICE + ".jsonl"), line(1, "kept"));
    c.make(log / c.name);
    const std::string named = "Passed over in the log folder, as it cannot be a device's log: " +
                              (log / c.name).string() + " (" + c.why + ").";

    // Results travel as text because a failed expectation inside a forked child would not be
    // counted in the parent. The write comes last, so the emptiness answer rests on the planted
    // log alone.
    const std::string seen = in_child_bound_by_permissions([&] {
      std::string out;
      auto read = log::read_all(log);
      if (!read) return "read: " + read.error().text;
      out += "entries " + std::to_string(read->entries.size()) + "\n";
      out += log::strays_sentence(read->strays) + "\n";
      const Library library{dir / "library", "01HW0000000000000000000LIB", DEVICE};
      auto state = library.state();
      out += state ? "works " + std::to_string(state->works.size()) : "state: " + state.error().text;
      out += "\n";
      auto empty = library.is_empty();
      out += empty ? (*empty ? "empty\n" : "not empty\n") : "is_empty: " + empty.error().text + "\n";
      auto written = library.set_author("A", 1714557600001);
      out += written ? "written" : "write: " + written.error().text;
      return out;
    });
    EXPECT_EQ(seen, "entries 1\n" + named + "\nworks 1\nnot empty\nwritten");
  }
}

TEST(LogStrays, AFolderOfStraysAloneIsAnEmptyLibrary) {
  TempFolder dir;
  const fs::path log = dir / "log";
  fs::create_directories(log / "a.jsonl");
  // Written empty and then extended, this file is one hole from end to end.
  write_bytes(log / "sparse.jsonl", "");
  ASSERT_EQ(::truncate((log / "sparse.jsonl").c_str(), off_t{20} << 30), 0);
  const Library library{dir.path(), "01HW0000000000000000000LIB", DEVICE};
  EXPECT_EQ(library.is_empty(), true);
  auto strays = log::strays(log);
  ASSERT_TRUE(strays);
  // The strays come in name order, whatever their kind.
  EXPECT_EQ(*strays, (std::vector<log::Stray>{
                         {log / "a.jsonl", "a folder, not a file"},
                         {log / "sparse.jsonl", "a file of 21474836480 bytes that are mostly holes, which no log has"},
                     }));
  // Two strays turn "it" into "they" and are joined by a semicolon; with none there is no sentence
  // at all.
  EXPECT_EQ(log::strays_sentence(*strays),
            "Passed over in the log folder, as they cannot be a device's log: " + (log / "a.jsonl").string() +
                " (a folder, not a file); " + (log / "sparse.jsonl").string() +
                " (a file of 21474836480 bytes that are mostly holes, which no log has).");
  EXPECT_EQ(log::strays_sentence({}), "");
}

// An I/O failure names the file it concerns, not only the system's words.
TEST(LogStrays, WhatCannotBeWrittenIsNamed) {
  TempFolder dir;
  const Library library{dir.path(), "01HW0000000000000000000LIB", DEVICE};
  // A folder where the device's own log belongs makes the write fail, though the log folder itself
  // is fine.
  fs::create_directories(library.log_folder() / (DEVICE + ".jsonl"));
  auto written = library.set_author("A", 1714557600001);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().text,
            "Could not write " + (library.log_folder() / (DEVICE + ".jsonl")).string() + ": Is a directory (os error 21)");
  // Here the library's root is a plain file, so the failure comes earlier, when the log folder is
  // to be created beneath it.
  write_bytes(dir / "plain", "a file");
  auto under_file = Library{dir / "plain", "01HW0000000000000000000LIB", DEVICE}.writer();
  ASSERT_FALSE(under_file);
  EXPECT_EQ(under_file.error().text,
            "Could not create " + (dir / "plain" / "log").string() + ": Not a directory (os error 20)");
}
