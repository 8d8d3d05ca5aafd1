/*
 * Checks how device logs are read back and appended to, using real files in a fresh temporary
 * folder for each case. The reading tests write raw bytes and compare the entries and malformed
 * lines that come out; the writing tests append batches and compare the file's bytes or read them
 * back. Tests of concurrent or interrupted writes fork children, so that a size limit or a fatal
 * signal strikes the child alone, and the parent then inspects the file left behind. A note kept
 * in a cache folder beside the log folder ties these together: it lets a later call recognise a
 * batch that was only partly written.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "log_lines.hpp"
#include "test_support/file_bytes.hpp"
#include "test_support/temp_folder.hpp"
#include "vexo_cite/log.hpp"

using test_support::read_bytes;
using test_support::TempFolder;
using test_support::write_bytes;

using namespace vexo_cite;
namespace fs = std::filesystem;

namespace {

// Twelve lower-case hex digits, the form the writer accepts; a capital letter or an eleventh digit
// as the last is refused further down.
const std::string DEVICE = "0123456789ab";
const std::string OTHER = "ba9876543210";

// Work and field are the same for every entry, so tests can tell entries apart by value and order
// them by stamp.
Entry stamped(std::uint64_t millis, std::uint16_t counter, Json value, const std::string& device = DEVICE) {
  return Entry::make(Hlc{millis, counter, device}, Kind::work, "01HZY0000000000000000000W1", "title",
                     std::move(value));
}

// The exact bytes an append is expected to add for one entry.
std::string line(const Entry& e) { return e.line().value() + "\n"; }

std::vector<Json> values(const std::vector<Entry>& entries) {
  std::vector<Json> out;
  for (const Entry& e : entries) out.push_back(e.value);
  return out;
}

// Reads a single file without the sorting by stamp that read_all does, so the entries keep the
// order of their lines. Tests of what was physically written need this.
log::Read read_file_in_order(const fs::path& file) {
  log::Read read;
  EXPECT_TRUE(log::read_one(file, read));
  return read;
}

}  // namespace

// An absent folder counts as an empty log, not as a failure.
TEST(LogRead, MissingOrEmptyFolderGivesNothing) {
  TempFolder dir;
  for (const fs::path& folder : {dir / "absent", dir.path()}) {
    auto read = log::read_all(folder);
    ASSERT_TRUE(read) << read.error().text;
    EXPECT_TRUE(read->entries.empty());
    EXPECT_TRUE(read->malformed.empty());
  }
}

TEST(LogRead, OnlyFilesEndingInJsonlAreRead) {
  TempFolder dir;
  // The suffix must match in case, stand last and have something before it: ".jsonl" alone is
  // refused, while "..jsonl" passes.
  const char* ignored[] = {"x.JSONL", "x.jsonl.bak", "notes.txt", ".jsonl", "jsonl"};
  // Each ignored file holds a valid line, so reading one by mistake would add an entry and fail
  // the comparison.
  for (const char* name : ignored) write_bytes(dir / name, line(stamped(5, 0, name)));
  write_bytes(dir / "a.jsonl", line(stamped(1, 0, "kept")));
  auto read = log::read_all(dir.path()).value();
  EXPECT_EQ(values(read.entries), std::vector<Json>{"kept"});
  EXPECT_TRUE(read.malformed.empty());

  EXPECT_TRUE(log_lines::is_log_file_name("..jsonl"));
  EXPECT_TRUE(log_lines::is_log_file_name("x.jsonl"));
}

TEST(LogRead, StampOrderIsStableAcrossAndWithinFiles) {
  TempFolder dir;
  // b sorts after a by name; equal stamps keep file order, then line order.
  write_bytes(dir / "b.jsonl", line(stamped(2, 0, "b-2")) + line(stamped(1, 0, "b-1")) + line(stamped(2, 0, "b-2bis")));
  // Written second yet read first, so the order comes from the names and not from creation. All
  // stamps carry the same device, which makes those of equal millis true ties: 1 gives a-1, b-1; 2
  // gives a-2, b-2, b-2bis; 3 gives a-3.
  write_bytes(dir / "a.jsonl", line(stamped(2, 0, "a-2")) + line(stamped(3, 0, "a-3")) + line(stamped(1, 0, "a-1")));
  auto read = log::read_all(dir.path()).value();
  EXPECT_EQ(values(read.entries), (std::vector<Json>{"a-1", "b-1", "a-2", "b-2", "b-2bis", "a-3"}));
}

TEST(LogRead, MalformedLinesAreNumberedAndTornOnlyAtACutEnd) {
  const std::string good = line(stamped(1, 0, "ok"));
  const std::string cut = good.substr(0, 30);
  struct Case {
    std::string name, bytes;
    std::size_t entries;
    std::vector<std::pair<std::size_t, bool>> malformed;  // line, torn
  };
  const Case cases[] = {
      {"cut last line", good + cut, 1, {{2, true}}},
      {"cut line ended", good + cut + "\n", 1, {{2, false}}},
      {"bad middle line", good + "nope\n" + good, 2, {{2, false}}},
      {"blank lines count", good + "\n" + "nope\n", 1, {{3, false}}},
      {"white space lines are blank", " \t\r\n\xe3\x80\x80\xc2\x85\n" + good + "\xe2\x80\xa8", 1, {}},
      {"a line missing its end parses", good + good.substr(0, good.size() - 1), 2, {}},
      {"cut inside a character", good + "\xe3\x80", 1, {{2, true}}},
      {"not UTF-8 in the middle", good + "{\"x\":\"\xff\"}\n" + good, 2, {{2, false}}},
      {"empty file", "", 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    write_bytes(dir / "0123456789ab.jsonl", c.bytes);
    auto read = log::read_all(dir.path());
    ASSERT_TRUE(read) << read.error().text;
    EXPECT_EQ(read->entries.size(), c.entries);
    // The sizes must agree before the loop indexes both lists, so a mismatch ends the test here.
    ASSERT_EQ(read->malformed.size(), c.malformed.size());
    for (std::size_t i = 0; i < c.malformed.size(); ++i) {
      EXPECT_EQ(read->malformed[i].file, dir / "0123456789ab.jsonl");
      EXPECT_EQ(read->malformed[i].line, c.malformed[i].first);
      EXPECT_EQ(read->malformed[i].torn, c.malformed[i].second);
      EXPECT_FALSE(read->malformed[i].message.empty());
    }
  }
}

// Malformed lines have no stamp to sort by, so they follow file name and then line number: a1, a2,
// b1.
TEST(LogRead, MalformedLinesComeInFileOrder) {
  TempFolder dir;
  write_bytes(dir / "b.jsonl", "b1\n");
  write_bytes(dir / "a.jsonl", "a1\na2\n");
  auto read = log::read_all(dir.path()).value();
  ASSERT_EQ(read.malformed.size(), 3u);
  EXPECT_EQ(read.malformed[0].file.filename(), "a.jsonl");
  EXPECT_EQ(read.malformed[1].line, 2u);
  EXPECT_EQ(read.malformed[2].file.filename(), "b.jsonl");
  // Bytes are counted from 1: after "ab" the unfinished character starts at byte 3.
  EXPECT_EQ(log_lines::not_utf8_message("ab\xc3"), "invalid UTF-8 at byte 3 of the line");
}

// Unlike an absent folder, a path that exists but is no folder is an error, and it names the path.
TEST(LogRead, AFolderThatCannotBeListedStopsTheRead) {
  TempFolder dir;
  write_bytes(dir / "file", "");
  auto not_folder = log::read_all(dir / "file");
  ASSERT_FALSE(not_folder);
  EXPECT_EQ(not_folder.error(), Error::io_at("list", dir / "file", ENOTDIR));
  EXPECT_EQ(not_folder.error().text, "Could not list " + (dir / "file").string() + ": Not a directory (os error 20)");
}

TEST(LogWriter, OpenRefusesWhatIsNoDeviceId) {
  TempFolder dir;
  // The id becomes a file name, so one with slashes could lead out of the log folder. The check
  // comes before any folder is created, as the last expectation in the loop shows.
  for (std::string device : {"0123456789AB", "0123456789a", "../../etc/x"}) {
    auto writer = log::Writer::open(dir / "log", device);
    ASSERT_FALSE(writer);
    EXPECT_EQ(writer.error(), Error::message(device + " is not a device id, and a device id names a file"));
    EXPECT_FALSE(fs::exists(dir / "log"));
  }
  // Missing parent folders are created by open as well.
  auto writer = log::Writer::open(dir / "a" / "log", DEVICE).value();
  EXPECT_TRUE(fs::is_directory(dir / "a" / "log"));
  EXPECT_EQ(writer.path, dir / "a" / "log" / "0123456789ab.jsonl");
  EXPECT_EQ(writer.device, DEVICE);
}

TEST(LogWriter, AppendWritesOneLinePerEntryInBatchOrder) {
  TempFolder dir;
  auto writer = log::Writer::open(dir / "log", DEVICE).value();
  // Neither opening nor appending an empty batch creates the log file; the first real entry does.
  ASSERT_TRUE(writer.append({}));
  EXPECT_FALSE(fs::exists(writer.path));

  // The stamps run 3, 1, 2 on purpose: the file must keep the batch's order, and sorting is left
  // to the reader.
  const std::vector<Entry> batch = {stamped(3, 0, "c"), stamped(1, 0, "a"), stamped(2, 0, "b")};
  ASSERT_TRUE(writer.append(batch));
  EXPECT_EQ(read_bytes(writer.path), line(batch[0]) + line(batch[1]) + line(batch[2]));
  EXPECT_EQ(read_file_in_order(writer.path).entries, batch);
}

TEST(LogWriter, ABatchWithAnotherDevicesStampWritesNothing) {
  TempFolder dir;
  auto writer = log::Writer::open(dir / "log", DEVICE).value();
  // The first entry is the device's own and would be fit to write, but the whole batch is checked
  // before a byte goes out. The error names the first foreign device, not the later one.
  const std::vector<Entry> batch = {stamped(1, 0, "a"), stamped(2, 0, "b", OTHER), stamped(3, 0, "c", "cccccccccccc")};
  auto appended = writer.append(batch);
  ASSERT_FALSE(appended);
  EXPECT_EQ(appended.error(),
            Error::message("entry stamped by ba9876543210 cannot go in 0123456789ab's log: an import mints new "
                           "entries, it does not copy them"));
  EXPECT_FALSE(fs::exists(writer.path));
}

TEST(LogWriter, ABatchAfterACutLineStartsOnALineOfItsOwn) {
  TempFolder dir;
  auto writer = log::Writer::open(dir / "log", DEVICE).value();
  const std::string first = line(stamped(1, 0, "first"));
  // The cut line is put there directly, not by an append, so no note marks it as part of an
  // unfinished batch and it must not be removed.
  write_bytes(writer.path, first + first.substr(0, 25));

  const std::vector<Entry> batch = {stamped(5, 0, "next"), stamped(6, 0, "last")};
  ASSERT_TRUE(writer.append(batch));
  // The writer adds a newline before its batch. Without it the first new entry would be glued to
  // the cut text and both would be lost to the reader.
  EXPECT_EQ(read_bytes(writer.path), first + first.substr(0, 25) + "\n" + line(batch[0]) + line(batch[1]));
  auto read = log::read_all(dir / "log").value();
  EXPECT_EQ(values(read.entries), (std::vector<Json>{"first", "next", "last"}));
  ASSERT_EQ(read.malformed.size(), 1u);
  EXPECT_EQ(read.malformed[0].line, 2u);
  // The added newline ended the cut line, so it is still reported but no longer as torn.
  EXPECT_FALSE(read.malformed[0].torn);
}

TEST(LogWriter, AppendFailsWithTheSystemsText) {
  TempFolder dir;
  auto writer = log::Writer::open(dir / "log", DEVICE).value();
  fs::create_directory(writer.path);
  auto appended = writer.append(std::vector<Entry>{stamped(1, 0, "a")});
  ASSERT_FALSE(appended);
  EXPECT_EQ(appended.error(), Error::io_at("write", writer.path, EISDIR));
  EXPECT_EQ(appended.error().text, "Could not write " + writer.path.string() + ": Is a directory (os error 21)");
}

namespace {

// Runs `body` in a child process and answers its exit status.
template <class Body>
pid_t spawn(Body body) {
  // _exit ends the child without running exit handlers or the destructors of the test's locals,
  // which are the parent's to run.
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  return pid;
}

// Gives -1 for a child that did not exit by itself, for example one killed by a signal, so that it
// can't be mistaken for a status from 0 to 255.
int exit_status(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace

TEST(LogWriter, TwoProcessesAppendingAtOnceNeverInterleave) {
  TempFolder dir;
  auto writer = log::Writer::open(dir / "log", DEVICE).value();
  // Each batch is at least 25 * 3000 = 75000 bytes, long enough for mixed writes to show, and the
  // file ends up with 2 * 40 * 25 = 2000 entries.
  constexpr int BATCHES = 40, PER_BATCH = 25;
  const std::string padding(3000, 'p');

  // A starting gate: both children block on reading it until the parent closes the write end, so
  // they begin appending at about the same time.
  int gate[2];
  ASSERT_EQ(::pipe(gate), 0);
  std::vector<pid_t> children;
  for (int process = 0; process < 2; ++process) {
    // The child must close its inherited write end first; while it held that open, its own read
    // would never see the end of the pipe. Status 2 means the gate failed and 1 that an append
    // did.
    children.push_back(spawn([&] {
      ::close(gate[1]);
      char go;
      if (::read(gate[0], &go, 1) < 0) return 2;  // returns 0 once the parent closes its end
      for (int b = 0; b < BATCHES; ++b) {
        std::vector<Entry> batch;
        for (int i = 0; i < PER_BATCH; ++i)
          batch.push_back(stamped(1000, static_cast<std::uint16_t>(b * PER_BATCH + i),
                                Json{{"process", process}, {"batch", b}, {"i", i}, {"pad", padding}}));
        if (!writer.append(batch)) return 1;
      }
      return 0;
    }));
  }
  ::close(gate[0]);
  ::close(gate[1]);
  for (pid_t child : children) ASSERT_EQ(exit_status(child), 0);

  // Read in file order because both processes use the same stamps, 1000 with counters 0 to 999.
  // Sorting would pair their entries up and hide how the batches lay in the file.
  auto read = read_file_in_order(writer.path);
  EXPECT_TRUE(read.malformed.empty());
  ASSERT_EQ(read.entries.size(), static_cast<std::size_t>(2 * BATCHES * PER_BATCH));
  // Each batch lies whole and in order; each process's batches follow one another.
  int next_batch[2] = {0, 0};
  // If batches are whole, each starts at a multiple of 25. Its first entry tells whose it is, and
  // the other 24 must agree. The two processes may alternate in any way, so each has its own count
  // of the batch due next.
  for (std::size_t at = 0; at < read.entries.size(); at += PER_BATCH) {
    const int process = read.entries[at].value["process"].get<int>();
    for (int i = 0; i < PER_BATCH; ++i) {
      const Json& v = read.entries[at + static_cast<std::size_t>(i)].value;
      ASSERT_EQ(v["process"], process);
      ASSERT_EQ(v["batch"], next_batch[process]);
      ASSERT_EQ(v["i"], i);
      ASSERT_EQ(v["pad"], padding);
    }
    ++next_batch[process];
  }
  // Both counts reaching 40 shows that no batch of either process is missing.
  EXPECT_EQ(next_batch[0], BATCHES);
  EXPECT_EQ(next_batch[1], BATCHES);
}

// A write the file-size limit stops inside the second "é" of the batch's
// second line, after its first line was written whole, as a full disk would.
struct CutBatch {
  std::vector<Entry> batch = {stamped(2, 0, "whole"), stamped(3, 0, "\xc3\xa9\xc3\xa9"), stamped(4, 0, "lost")};
  rlim_t limit;
  // Must be built after the earlier entries are appended, since the limit is an offset from the
  // log's length at this moment.
  explicit CutBatch(const fs::path& log) {
    const std::string second = line(batch[1]);
    // Each "é" takes two bytes, so 3 past the start of the pair is the whole first one and half of
    // the second. The cut thus falls inside a character, in a line that follows a complete one.
    limit = static_cast<rlim_t>(fs::file_size(log) + line(batch[0]).size() + second.find("\xc3\xa9\xc3\xa9") + 3);
  }
};

TEST(LogWriter, AWriteStoppedPartWayIsCutBackWhole) {
  TempFolder dir;
  auto writer = log::Writer::open(dir / "log", DEVICE).value();
  ASSERT_TRUE(writer.append(std::vector<Entry>{stamped(1, 0, "before")}));
  const auto before = fs::file_size(writer.path);
  const CutBatch cut(writer.path);
  // A lowered size limit stays with its process, so it is set in a child and the parent can go on
  // appending. With the signal ignored, the write past the limit fails with EFBIG and the writer
  // lives to undo its part.
  const pid_t child = spawn([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit small{cut.limit, cut.limit};
    if (::setrlimit(RLIMIT_FSIZE, &small) != 0) return 2;
    auto appended = writer.append(cut.batch);
    if (appended) return 1;
    const std::string want = writer.path.string() + " could not take the whole batch: " +
                             Error::io_errno(EFBIG).text +
                             ". The log was cut back to its length before the batch, so none of it was kept.";
    // The child can only report by its status: 0 for the expected error, 3 for another, 1 if the
    // append succeeded and 2 if the limit could not be set.
    return appended.error() == Error::message(want) ? 0 : 3;
  });
  ASSERT_EQ(exit_status(child), 0);
  // The first line of the batch had been written whole, yet it is gone too: a batch is kept
  // entirely or not at all.
  EXPECT_EQ(fs::file_size(writer.path), before);
  auto read = log::read_all(dir / "log").value();
  EXPECT_EQ(values(read.entries), (std::vector<Json>{"before"}));
  EXPECT_TRUE(read.malformed.empty());

  // The next append follows directly on the old end, with no scrap or blank line in between.
  ASSERT_TRUE(writer.append(std::vector<Entry>{stamped(5, 0, "after"), stamped(6, 0, "\xc3\xa9")}));
  read = log::read_all(dir / "log").value();
  EXPECT_EQ(values(read.entries), (std::vector<Json>{"before", "after", "\xc3\xa9"}));
  EXPECT_TRUE(read.malformed.empty());
}

// The writer is killed inside its write (the size limit's signal, at a
// known byte), so nothing of its own can undo the part written. Whoever
// next settles the log, or appends to it, cuts that part off.
TEST(LogWriter, ABatchWhoseWriterWasKilledPartWayIsCutOffByTheNext) {
  // Each way of coming upon the partial batch gets its own folder and its own killed writer.
  const std::vector<std::string> nexts = {"settle", "append", "length"};
  for (const std::string& next : nexts) {
    SCOPED_TRACE(next);
    TempFolder dir;
    auto writer = log::Writer::open(dir / "log", DEVICE).value();
    ASSERT_TRUE(writer.append(std::vector<Entry>{stamped(1, 0, "before")}));
    const auto before = fs::file_size(writer.path);
    const CutBatch cut(writer.path);
    const pid_t child = spawn([&] {
      ::signal(SIGXFSZ, SIG_DFL);
      // The core limit of 0 keeps the deliberate crash from leaving a core file. The signal has
      // its default action here, so the child dies in the write; reaching the return means it
      // survived, which the parent rejects.
      const rlimit none{0, 0}, small{cut.limit, cut.limit};
      if (::setrlimit(RLIMIT_CORE, &none) != 0 || ::setrlimit(RLIMIT_FSIZE, &small) != 0) return 2;
      (void)writer.append(cut.batch);
      return 1;
    });
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
    // Confirms the setup: the log really ends in the middle of the batch before any recovery is
    // tried.
    ASSERT_EQ(fs::file_size(writer.path), cut.limit);  // part of the batch is there

    std::vector<Json> want = {"before"};
    if (next == "settle") {
      log::settle(dir / "log", DEVICE);
    } else if (next == "append") {
      ASSERT_TRUE(writer.append(std::vector<Entry>{stamped(7, 0, "next")}));
      want.push_back("next");
    } else {
      // The length answered ends at the last whole batch, even though the file was longer when the
      // call was made.
      EXPECT_EQ(log::whole_batches_length(writer.path).value(), before);
    }
    auto read = log::read_all(dir / "log").value();
    EXPECT_EQ(values(read.entries), want);
    EXPECT_TRUE(read.malformed.empty());
    // Whichever way was taken, the note is emptied, so it can't lead to a second cut later on.
    EXPECT_EQ(read_bytes(dir / "cache" / (DEVICE + ".batch")), "");
  }
}

TEST(LogWriter, ANoteThatOutlivedItsBatchCutsNothing) {
  TempFolder dir;
  auto writer = log::Writer::open(dir / "log", DEVICE).value();
  ASSERT_TRUE(writer.append(std::vector<Entry>{stamped(1, 0, "a"), stamped(2, 0, "b")}));
  const std::string whole = read_bytes(writer.path);
  struct stat info {};
  ASSERT_EQ(::stat(writer.path.c_str(), &info), 0);
  // A note starts with the device and inode numbers of the log it speaks of, followed by the log's
  // length before the batch and the length it should have after it.
  const std::string file = std::to_string(info.st_dev) + " " + std::to_string(info.st_ino) + " ";
  // All three well-formed notes give 0 as the length before the batch, so a wrong cut would empty
  // the log and be plain to see. The first two end at or before the log's real end, so nothing is
  // missing. The third ends 10 bytes beyond it, as a partial batch would, but names another file.
  const std::string notes[] = {
      file + "0 " + std::to_string(whole.size()) + "\n",      // the batch is whole
      file + "0 " + std::to_string(whole.size() - 3) + "\n",  // the log grew past it
      "1 2 0 " + std::to_string(whole.size() + 10) + "\n",     // another file's note
      "not a note",
  };
  for (const std::string& note : notes) {
    SCOPED_TRACE(note);
    write_bytes(dir / "cache" / (DEVICE + ".batch"), note);
    log::settle(dir / "log", DEVICE);
    // The log stays as it was in each case, yet the note is cleared, the unreadable one included.
    EXPECT_EQ(read_bytes(writer.path), whole);
    EXPECT_EQ(read_bytes(dir / "cache" / (DEVICE + ".batch")), "");
  }
}

// A tmpfs of its own, mounted for the test, that a batch fills.
TEST(LogWriter, AFullDiskTakesNothingOfTheBatchAndIsLeftAsItWas) {
  TempFolder dir;
  const fs::path disk = dir / "disk";
  fs::create_directories(disk);
  // Mounting needs a privilege that many test runs lack, so the test is skipped there instead of
  // failing.
  if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=256k") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  // Declared after the temporary folder and so destroyed before it, even when an assertion leaves
  // early. The detaching unmount works although files may still be open.
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{disk};
  const auto free_bytes = [&] {
    struct statvfs info {};
    ::statvfs(disk.c_str(), &info);
    // Blocks free to ordinary users, turned into bytes by the fragment size, the unit statvfs
    // counts them in.
    return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
  };
  auto writer = log::Writer::open(disk / "log", DEVICE).value();
  ASSERT_TRUE(writer.append(std::vector<Entry>{stamped(1, 0, "before"), stamped(1, 1, "too")}));
  const std::string kept = read_bytes(writer.path);
  // Measured after a first append, so what the log and its note already take up is not charged to
  // the failing batch.
  const auto free_before = free_bytes();

  std::vector<Entry> batch;
  // 200 values of 2000 bytes make over 400000 bytes, more than the 262144 the disk holds, so the
  // write has to run out of room.
  for (std::uint16_t i = 0; i < 200; ++i) batch.push_back(stamped(2, i, std::string(2000, 'x')));
  auto appended = writer.append(batch);
  ASSERT_FALSE(appended);
  EXPECT_EQ(appended.error().text, writer.path.string() + " could not take the whole batch: " +
                                       Error::io_errno(ENOSPC).text +
                                       ". The log was cut back to its length before the batch, so none of it was kept.");
  EXPECT_EQ(read_bytes(writer.path), kept);
  EXPECT_EQ(free_bytes(), free_before);  // the disk is no fuller than before
  // Twenty entries take some 40000 bytes and fit, which shows that the space was given back and
  // the writer still works: 2 + 20 = 22 entries.
  batch.resize(20);
  ASSERT_TRUE(writer.append(batch));
  EXPECT_EQ(log::read_all(disk / "log").value().entries.size(), 22u);
}
