// The sync engine's exchange of logs: this computer's log up in chunks of whole
// lines, the other devices' logs down.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <atomic>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "sync_fixture.hpp"

using namespace sync_fixture;
using sync::Appended;
using sync::Piece;
using sync::Report;
using sync::Uploaded;

namespace {

// The number in the sentence is MIB, the most one chunk of a log may hold. The cases below sit
// exactly at that length and one byte over it.
const std::string LONG_LINE = "A line in this computer's log is longer than 1048576 bytes, so it cannot be sent.";
const std::string STALLED = "The server kept answering without moving on, so the sync stopped.";

// Rebuilds the line ScriptedRemote notes for an append. Only this computer's log is ever sent, so
// the device is fixed: offset 0 and length 7 give "append_log 0123456789ab 0 7".
std::string append_call(std::uint64_t offset, std::uint64_t length) {
  return "append_log " + HERE + " " + std::to_string(offset) + " " + std::to_string(length);
}

// The sentence for a summary that already lists more than is here. When a mismatch reveals it
// during sending, the engine uses a shorter one, spelled out in TheServerHoldingMoreStopsTheRun.
std::string holds_more(std::uint64_t server, std::uint64_t here) {
  return "The server holds more of this computer's log (" + std::to_string(server) +
         " bytes) than this computer does (" + std::to_string(here) +
         "). Only this computer writes that log, so nothing was sent or changed. Tell whoever looks after "
         "Kestrovane before syncing again.";
}

// `server` is the length of the server's copy, which is the place in the log here where a line end
// was expected.
std::string not_at_line_end(std::uint64_t server) {
  return "The server's copy of this computer's log does not end where a line ends here (" + std::to_string(server) +
         " bytes), so nothing was sent or changed. Tell whoever looks after Kestrovane before syncing again.";
}

using Sending = SyncTest;
using Fetching = SyncTest;
using MendedFaults = SyncTest;

}  // namespace

// ---- this computer's log up ------------------------------------------------------------

TEST_F(Sending, ChunksOfWholeLines) {
  struct Case {
    const char* what;
    std::string log;
    std::vector<std::string> appends;  // the append_log calls, in order
    // Counted in lines, not bytes.
    std::uint64_t sent;
    std::optional<std::string> error;
  };
  // A chunk is cut after the last line end that fits in 1048576 bytes. With lines of 1000 bytes
  // that is 1048 lines, 1048000 bytes, since one more would go over; the 2621 lines split into
  // 1048, 1048 and 525. The line end counts towards the length. An unfinished line simply waits
  // while it fits in a chunk, but one byte more is an error at once, as finishing it can only make
  // it longer.
  const std::vector<Case> cases = {
      {"a last line without its line end waits", "aaa\nbb\ncc", {append_call(0, 7)}, 2, {}},
      {"a line of exactly one chunk", lines(1, MIB), {append_call(0, MIB)}, 1, {}},
      {"a complete line one byte longer than a chunk", lines(1, MIB + 1), {}, 0, LONG_LINE},
      {"an unfinished line of one chunk", std::string(MIB, 'x'), {}, 0, {}},
      {"an unfinished line one byte longer than a chunk", std::string(MIB + 1, 'x'), {}, 0, LONG_LINE},
      {"a line, then an unfinished one of one chunk", lines(1, 10) + std::string(MIB, 'y'), {append_call(0, 10)}, 1,
       {}},
      {"2.5 MiB of 1 KiB lines",
       lines(2560, 1024),
       {append_call(0, MIB), append_call(MIB, MIB), append_call(2 * MIB, MIB / 2)},
       2560,
       {}},
      {"lines that do not divide a chunk",
       lines(2621, 1000),
       {append_call(0, 1048000), append_call(1048000, 1048000), append_call(2096000, 525000)},
       2621,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The log is written over in each case, so only the server has to start afresh.
    remote = ScriptedRemote{};
    write_log(HERE, c.log);
    auto report = run();
    if (c.error) {
      ASSERT_FALSE(report);
      EXPECT_EQ(report.error(), Error::message(*c.error));
    } else {
      ASSERT_TRUE(report) << report.error().text;
      EXPECT_EQ(report->sent, c.sent);
      EXPECT_EQ(report->message, std::nullopt);
    }
    // Checked for failing cases too: a line too long to send is found before anything is appended.
    EXPECT_EQ(remote.calls_of("append_log"), c.appends);
    // What the server holds is always this log up to one of its line ends.
    const std::string& held = remote.logs[HERE];
    EXPECT_TRUE(c.log.starts_with(held));
    EXPECT_TRUE(held.empty() || held.back() == '\n');
  }
}

TEST_F(Sending, TheUnfinishedTailGoesWithTheNextRun) {
  write_log(HERE, "aaa\nbb\ncc");
  EXPECT_EQ(run_ok().sent, 2u);
  // This finishes the line "cc" and starts "dd". The second run sends just the three bytes "cc\n"
  // from offset 7, and "dd" waits in its turn.
  write_log(HERE, "aaa\nbb\ncc\ndd");
  EXPECT_EQ(run_ok().sent, 1u);
  EXPECT_EQ(remote.logs[HERE], "aaa\nbb\ncc\n");
  EXPECT_EQ(remote.calls_of("append_log"), (std::vector<std::string>{append_call(0, 7), append_call(7, 3)}));
  // Nothing new: no call at all.
  EXPECT_EQ(run_ok().sent, 0u);
  EXPECT_EQ(remote.calls_of("append_log").size(), 2u);
}

TEST_F(Sending, AMismatchResumesWhereTheServerStands) {
  const std::string log = lines(10, 100);
  write_log(HERE, log);
  // Another run got the first three lines up after this one asked for the summary.
  remote.logs[HERE] = log.substr(0, 300);
  // The summary says 0 while the server really holds 300 bytes, which is how things look when
  // another run sends between this run's summary and its first append.
  remote.on_summary = [](sync::Summary& s) { s.logs[HERE] = 0; };
  auto report = run_ok();
  // All 1000 bytes are tried at offset 0 and refused; the answer gives 300, a line end here, and
  // the remaining 700 go from there.
  EXPECT_EQ(remote.calls_of("append_log"), (std::vector<std::string>{append_call(0, 1000), append_call(300, 700)}));
  // Lines of the refused append do not count, only the seven accepted after it.
  EXPECT_EQ(report.sent, 7u);
  EXPECT_EQ(remote.logs[HERE], log);
}

TEST_F(Sending, TheServerHoldingMoreStopsTheRun) {
  write_log(HERE, lines(4, 100));
  // The other device's log is empty here and has 30 bytes on the server, so a run that went on to
  // fetch would show in this file.
  write_log(OTHER, "");
  remote.logs[OTHER] = lines(3, 10);
  remote.used = 7;

  // Listed in the summary: nothing else is asked.
  remote.logs[HERE] = lines(5, 100);
  auto report = run_ok();
  Report expected;
  // The storage figure comes with the summary and is reported even though the run stops there.
  expected.used = 7;
  expected.message = holds_more(500, 400);
  EXPECT_EQ(report, expected);
  EXPECT_EQ(remote.calls, std::vector<std::string>{"summary"});
  EXPECT_EQ(local_log(OTHER), "");

  // Answered by a mismatch: what was accepted before stays counted, the rest of the run is skipped.
  remote.calls.clear();
  remote.logs[HERE] = lines(12, 100);
  // Now the summary hides the server's 1200 bytes, so the run gets as far as one append of its 400
  // bytes and learns the length from the refusal.
  remote.on_summary = [](sync::Summary& s) { s.logs[HERE] = 0; };
  report = run_ok();
  expected.message = "The server holds more of this computer's log (1200 bytes) than this computer does. "
                     "Nothing more was sent.";
  EXPECT_EQ(report, expected);
  EXPECT_EQ(remote.calls, (std::vector<std::string>{"summary", append_call(0, 400)}));
  EXPECT_EQ(local_log(OTHER), "");
}

// ---- other devices' logs down ------------------------------------------------------------

TEST_F(Fetching, WithoutALogOfItsOwnThisComputerStillFetches) {
  remote.logs[OTHER] = lines(3, 20);
  remote.logs[THIRD] = lines(2, 5);
  auto report = run_ok();
  EXPECT_EQ(report.sent, 0u);
  // Lines of all devices are added up: three from one log and two from the other.
  EXPECT_EQ(report.received, 5u);
  EXPECT_TRUE(remote.calls_of("append_log").empty());
  EXPECT_EQ(local_log(OTHER), remote.logs[OTHER]);
  EXPECT_EQ(local_log(THIRD), remote.logs[THIRD]);
  // Fetching must not create a log for this computer as a side effect.
  EXPECT_FALSE(std::filesystem::exists(log_path(HERE)));
}

TEST_F(Fetching, OnlyOtherDeviceIdsAreFetched) {
  write_log(HERE, "mine\n");
  remote.logs[HERE] = "mine\n";
  // A name the server lists would become a file name in the log folder, so only names in the form
  // of a device id are accepted. Upper case letters and a wrong length both rule a name out.
  remote.logs["ABCDEF012345"] = "upper\n";
  remote.logs["x"] = "x\n";
  remote.logs[OTHER] = "other\n";
  run_ok();
  EXPECT_EQ(remote.calls_of("read_log"), std::vector<std::string>{"read_log " + OTHER + " 0"});
  EXPECT_EQ(local_log(HERE), "mine\n");
  EXPECT_FALSE(std::filesystem::exists(library.log_folder() / "ABCDEF012345.jsonl"));
  EXPECT_FALSE(std::filesystem::exists(library.log_folder() / "x.jsonl"));
}

// Logs only grow at their end, so a longer copy here, 14 bytes against 4, means the server is
// behind. The copy is neither cut back nor fetched again.
TEST_F(Fetching, ALongerCopyHereIsLeftAlone) {
  write_log(OTHER, "one\ntwo\nthree\n");
  remote.logs[OTHER] = "one\n";
  auto report = run_ok();
  EXPECT_EQ(report.received, 0u);
  EXPECT_TRUE(remote.calls_of("read_log").empty());
  EXPECT_EQ(local_log(OTHER), "one\ntwo\nthree\n");
}

TEST_F(Fetching, AskingAgainWhileLessIsHeldThanBothLengths) {
  struct Case {
    const char* what;
    std::uint64_t listed;            // the summary's length of OTHER
    std::uint64_t total;             // what every answer says the server holds
    std::vector<std::uint64_t> asks;  // the offsets asked, in order
  };
  // The server holds five lines of 4 bytes and answers one line at a time.
  const std::vector<Case> cases = {
      {"up to the summary's length", 12, 20, {0, 4, 8}},
      {"up to the answer's total when it is smaller", 20, 8, {0, 4}},
      {"all of it", 20, 20, {0, 4, 8, 12, 16}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case has to start with nothing held, because the first offset asked is the length of
    // the copy here.
    std::filesystem::remove_all(library.log_folder());
    remote = ScriptedRemote{};
    remote.logs[OTHER] = lines(5, 4);
    remote.on_summary = [&](sync::Summary& s) { s.logs[OTHER] = c.listed; };
    // Every answer brings one line of 4 bytes and states the case's total. Asking stops once the
    // copy here reaches the smaller of the two lengths: listed 12 and total 20 end after offset 8,
    // listed 20 and total 8 after offset 4.
    remote.on_read_log = [&](std::string_view, std::uint64_t offset) -> std::optional<sync::Answer<Piece>> {
      return Piece{remote.logs[OTHER].substr(offset, 4), c.total};
    };
    auto report = run_ok();
    std::vector<std::string> expected;
    for (std::uint64_t offset : c.asks) expected.push_back("read_log " + OTHER + " " + std::to_string(offset));
    EXPECT_EQ(remote.calls_of("read_log"), expected);
    EXPECT_EQ(report.received, c.asks.size());
    EXPECT_EQ(local_log(OTHER), lines(c.asks.size(), 4));
  }
}

TEST_F(Fetching, AnEmptyAnswerEndsThatDeviceOnly) {
  remote.logs[OTHER] = "a\nb\n";
  remote.logs[THIRD] = "c\n";
  remote.on_read_log = [](std::string_view name, std::uint64_t) -> std::optional<sync::Answer<Piece>> {
    // Nothing arrives although the total says 4 bytes are there. Asking again at the same offset
    // could go on without end, so this device is left for this run and the next one still gets its
    // turn.
    if (name == OTHER) return Piece{"", 4};
    return std::nullopt;
  };
  auto report = run_ok();
  EXPECT_EQ(report.received, 1u);
  EXPECT_EQ(local_log(OTHER), "");
  EXPECT_EQ(local_log(THIRD), "c\n");
  EXPECT_EQ(remote.calls_of("read_log").size(), 2u);
}

TEST_F(Fetching, PartOfALineIsNeverWritten) {
  write_log(OTHER, "old\n");
  remote.logs[OTHER] = "old\nnew\nhalf";
  remote.on_read_log = [](std::string_view, std::uint64_t) -> std::optional<sync::Answer<Piece>> {
    // The answer ends inside the line "half". The whole answer is refused, so not even its
    // complete first line "new" is written, and the copy here still ends at a line end.
    return Piece{"new\nhal", 12};
  };
  auto report = run();
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error(), Error::message("The server sent part of a line of fedcba987654's log."));
  EXPECT_EQ(local_log(OTHER), "old\n");
}

TEST_F(Fetching, TheRemotesSentenceEndsTheRunUnchanged) {
  remote.logs[OTHER] = "a\n";
  const std::string offline =
      "Could not reach kestrovane.example. Your library is safe on this computer; sync tries again shortly.";
  remote.on_read_log = [&](std::string_view, std::uint64_t) -> std::optional<sync::Answer<Piece>> {
    // The remote's text becomes the error as it stands, with nothing put before or after it.
    return std::unexpected(offline);
  };
  auto report = run();
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error(), Error::message(offline));
}

// ---- faults the engine guards against ----------------------------------------------------

TEST_F(MendedFaults, AServerCopyThatEndsInsideALineHereStopsTheRun) {
  struct Case {
    const char* what;
    std::string here;
    std::string held;
  };
  const std::vector<Case> cases = {
      {"inside a line, with more written since", "aaaa\nbbbb\ncccc\n", "aaaa\nbb"},
      {"inside the unfinished last line", "aaaa\nbbb", "aaaa\nbb"},
      {"at the same length, inside a line", "aaaa\nbbb", "aaaa\nbbb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    remote = ScriptedRemote{};
    write_log(HERE, c.here);
    remote.logs[HERE] = c.held;
    remote.logs[OTHER] = "other\n";
    auto report = run_ok();
    Report expected;
    // The lengths named are 7, 7 and 8 bytes. In the last case both copies are equally long, so
    // comparing lengths alone would find nothing to do.
    expected.message = not_at_line_end(c.held.size());
    EXPECT_EQ(report, expected);
    EXPECT_EQ(remote.calls, std::vector<std::string>{"summary"});
    // Holds for every case because no run gets as far as fetching; the file is never created.
    EXPECT_FALSE(std::filesystem::exists(log_path(OTHER)));
  }
  // At a line end, the rest goes up.
  remote = ScriptedRemote{};
  write_log(HERE, "aaaa\nbbbb\n");
  remote.logs[HERE] = "aaaa\n";
  EXPECT_EQ(run_ok().sent, 1u);
  EXPECT_EQ(remote.logs[HERE], "aaaa\nbbbb\n");
}

TEST_F(MendedFaults, AnAnswerThatNeverMovesOnStopsAfterThree) {
  struct Case {
    const char* what;
    bool blob;
    std::function<std::optional<sync::Answer<Appended>>(std::string_view, std::uint64_t, std::string_view)> append;
    std::function<std::optional<sync::Answer<Uploaded>>(std::string_view, std::uint64_t, std::uint64_t, bool,
                                                        std::string_view)>
        upload;
  };
  // Logs and blobs each get two answers that keep the offset where it was: a refusal that names
  // the offset just sent, and an acceptance that claims no growth. Following either would repeat
  // the same call without end.
  const std::vector<Case> cases = {
      {"appends refused at the offset sent", false,
       [](std::string_view, std::uint64_t offset, std::string_view) -> std::optional<sync::Answer<Appended>> {
         return Appended::mismatch(offset);
       },
       {}},
      {"appends accepted without growing", false,
       [](std::string_view, std::uint64_t offset, std::string_view) -> std::optional<sync::Answer<Appended>> {
         return Appended::accepted(offset);
       },
       {}},
      {"uploads refused at the offset sent", true, {},
       [](std::string_view, std::uint64_t offset, std::uint64_t, bool,
          std::string_view) -> std::optional<sync::Answer<Uploaded>> { return Uploaded::mismatch(offset); }},
      {"uploads accepted without growing", true, {},
       [](std::string_view, std::uint64_t offset, std::uint64_t, bool,
          std::string_view) -> std::optional<sync::Answer<Uploaded>> { return Uploaded::accepted(offset); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(library.path);
    std::filesystem::create_directories(library.path);
    remote = ScriptedRemote{};
    write_log(HERE, lines(3, 4));
    if (c.blob) {
      // With its own log already on the server the run has nothing to append and goes straight on
      // to the blob.
      remote.logs[HERE] = local_log(HERE);
      attachment("01HWT00000000000000000000T", put_blob("twelve bytes"));
      other_log_on_server();
    }
    // The hook a case does not use is an empty function, which leaves that call unscripted.
    remote.on_append = c.append;
    remote.on_upload = c.upload;
    auto report = run(4);  // blobs in chunks of 4 bytes: the first chunk is not final
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error(), Error::message(STALLED));
    // The third answer in a row without progress ends the run. AnAnswerThatMovesOnIsFollowed
    // checks the other side of that limit, with two.
    EXPECT_EQ(remote.calls_of(c.blob ? "upload_blob" : "append_log").size(), 3u);
  }
}

TEST_F(MendedFaults, AnAnswerThatMovesOnIsFollowed) {
  // Two answers in place, then a move: the run goes on.
  write_log(HERE, lines(3, 10));
  int answers = 0;
  remote.on_append = [&](std::string_view, std::uint64_t offset,
                         std::string_view) -> std::optional<sync::Answer<Appended>> {
    // Two refusals in place stay just under the limit; the third call is left to ScriptedRemote,
    // which takes all three lines.
    if (++answers <= 2) return Appended::mismatch(offset);
    return std::nullopt;
  };
  EXPECT_EQ(run_ok().sent, 3u);
  EXPECT_EQ(remote.logs[HERE], lines(3, 10));
}

namespace {

// True once some process or thread waits for a flock on the file's inode.
bool someone_waits_for_lock_on(const std::filesystem::path& file) {
  // The file's inode number is needed because the lock table names files by inode, not by path. A
  // file that cannot be looked up counts as having no waiter.
  struct stat info;
  if (::stat(file.c_str(), &info) != 0) return false;
  std::ifstream locks("/proc/locks");
  // The table writes a file as major:minor:inode and then a space. The colon and the space keep
  // inode 12 from matching 112 or 120.
  const std::string inode = ":" + std::to_string(info.st_ino) + " ";
  // Linux marks an entry that is still waiting with "->"; a line without it is a lock already
  // held, such as the test's own.
  for (std::string line; std::getline(locks, line);)
    if (line.find("->") != std::string::npos && line.find(inode) != std::string::npos) return true;
  return false;
}

}  // namespace

TEST_F(MendedFaults, TwoSyncsOfOneFolderNeverAppendTheSameLinesTwice) {
  const std::string theirs = lines(4, 30);
  remote.logs[OTHER] = theirs;
  // The file has to exist already, since the open below does not create it.
  write_log(OTHER, "");

  // Another process holds the device's log while it appends what it fetched.
  const int other_process = ::open(log_path(OTHER).c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(other_process, 0);
  // A flock belongs to the open file, not to the process, so this one also holds up the engine's
  // own open of the log from another thread, just as another process would.
  ASSERT_EQ(::flock(other_process, LOCK_EX), 0);

  std::optional<Result<Report>> report;
  std::atomic<bool> done = false;
  std::thread syncing([&] {
    // Written by the thread and read only after the join, so it needs no lock of its own.
    report = run();
    done = true;
  });
  // A sync that takes no lock finishes without waiting, and appends the lines a second time.
  while (!done && !someone_waits_for_lock_on(log_path(OTHER))) std::this_thread::yield();
  // The lines go in while the lock is still held; the close after it gives the lock up and lets
  // the waiting sync go on.
  ASSERT_EQ(::write(other_process, theirs.data(), theirs.size()), static_cast<ssize_t>(theirs.size()));
  ::close(other_process);
  syncing.join();

  ASSERT_TRUE(*report) << (*report).error().text;
  // The copy grew from 0 to 120 bytes while the sync waited. It must take the length after it has
  // the lock: then it finds as much as the server holds and asks for nothing. A length taken
  // before would fetch the same four lines again.
  EXPECT_EQ((*report)->received, 0u);
  EXPECT_EQ(local_log(OTHER), theirs);
  EXPECT_TRUE(remote.calls_of("read_log").empty());
}

TEST_F(MendedFaults, AppendsDuringARunNeverSendATornLine) {
  // A writer that holds the log's lock and writes each line in two pieces, as a
  // write cut short by the system and finished by a second one would.
  std::atomic<bool> done = false;
  std::thread writing([&] {
    // Sets the flag however the thread's function ends. A failed ASSERT returns early, and without
    // this the loop that runs syncs until the flag is set would never stop.
    struct Done {
      std::atomic<bool>& flag;
      ~Done() { flag = true; }
    } finished{done};
    std::filesystem::create_directories(library.log_folder());
    const int fd = ::open(log_path(HERE).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    ASSERT_GE(fd, 0);
    // The counter goes into the stamp, so each entry has its own, and varies the text from 200 to
    // 206 bytes, so line ends do not fall at regular distances.
    for (std::uint16_t counter = 0; counter < 400; ++counter) {
      const Entry entry = Entry::make(Hlc{1714557600000, counter, HERE}, Kind::work, WORK, "abstract",
                                      std::string(200 + counter % 7, 'a'));
      const std::string line = entry.line().value() + "\n";
      const std::size_t half = line.size() / 2;
      // The lock is held across both writes. Between them the file ends inside a line, and the
      // yield gives a sync the chance to look just then; one that waits for the lock sees whole
      // lines only.
      ASSERT_EQ(::flock(fd, LOCK_EX), 0);
      ASSERT_EQ(::write(fd, line.data(), half), static_cast<ssize_t>(half));
      std::this_thread::yield();
      ASSERT_EQ(::write(fd, line.data() + half, line.size() - half), static_cast<ssize_t>(line.size() - half));
      ASSERT_EQ(::flock(fd, LOCK_UN), 0);
    }
    ::close(fd);
  });
  std::size_t failed = 0;
  // Syncs run one after another for as long as the writer works, and each of them has to succeed.
  while (!done)
    if (!run(4096)) ++failed;
  writing.join();
  EXPECT_EQ(failed, 0u);
  // Lines may have been added after the loop's last sync looked. This run comes after the writer
  // has ended and sends the rest, which the comparison of both logs at the end relies on.
  ASSERT_TRUE(run(4096));

  std::size_t start = 0;
  const std::string& held = remote.logs[HERE];
  // Goes through the server's copy line by line. A torn line shows either as a tail without a line
  // end or as text that does not parse as an entry.
  while (start < held.size()) {
    const std::size_t end = held.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    ASSERT_TRUE(Entry::parse_line(std::string_view(held).substr(start, end - start))) << "line at " << start;
    start = end + 1;
  }
  EXPECT_EQ(remote.logs[HERE], local_log(HERE));
}
