// The sync engine's exchange of attachment files: the blobs that live
// attachments name go down or up, and the ones neither side has are listed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "sync_fixture.hpp"

using namespace sync_fixture;
using sync::Piece;
using sync::Report;
using sync::Uploaded;

namespace {

namespace fs = std::filesystem;

// Compared whole as part of a Report in StorageFullStopsUploadsButNotTheWalk, so its two numbers
// must agree with the answer scripted there: Uploaded::full(90, 100) gives "90 of 100 bytes".
const std::string QUOTA_FULL =
    "Your cloud storage is full (90 of 100 bytes), so some attachments stay on this computer only. Everything "
    "else synced.";

// Rebuilds the line ScriptedRemote notes for one upload, so that whole call lists can be compared.
// `size` is the length of the whole blob, `length` that of this chunk: the last piece of a 10-byte
// blob in chunks of 4 is at offset 8, size 10, final, length 2.
std::string upload_call(const std::string& name, std::uint64_t offset, std::uint64_t size, bool final,
                        std::uint64_t length) {
  return "upload_blob " + name + " " + std::to_string(offset) + " " + std::to_string(size) + " " +
         (final ? "final" : "more") + " " + std::to_string(length);
}

// Attachment ids in byte order.
std::string attachment_id(int n) { return "01HWT0000000000000000000" + std::string(1, static_cast<char>('A' + n)) + "T"; }

// The same for more attachments than letters, up to 9999.
std::string many_attachment_id(int n) {
  // Padding to four digits makes byte order the same as number order: 7 ends in "0007" and 40 in
  // "0040". With five digits the unsigned subtraction below would wrap round to a huge count and
  // the string could not be built.
  const std::string digits = std::to_string(n);
  return "01HWT00000000000000000" + std::string(4 - digits.size(), '0') + digits;
}

// Adds two views of the blobs folder to SyncTest: the names now in it, to show that nothing is
// left over, and the name a download has while it is under way.
class Blobs : public SyncTest {
 protected:
  // Every file in the blobs folder, temporary ones included.
  std::vector<std::string> blob_folder() const {
    std::vector<std::string> names;
    // A folder not made yet counts as empty; directory_iterator would throw on it.
    if (!fs::exists(library.path / "blobs")) return names;
    for (const auto& item : fs::directory_iterator(library.path / "blobs")) names.push_back(item.path().filename());
    // The iterator gives names in no set order, so they are sorted before a test compares them
    // with a list.
    std::sort(names.begin(), names.end());
    return names;
  }
  // The name holds the process id. The engine runs inside the test's own process, so a test can
  // work out the name before the run and put something there.
  std::string temporary_for(const std::string& name) const {
    return "." + name + "." + std::to_string(::getpid()) + ".sync.part";
  }
};

}  // namespace

// Each case has one blob only here, one only on the server and one on neither side, all named by
// deleted attachments. Those alone must move and list nothing; a live attachment for the same
// blobs brings back one upload, one download and one missing name.
TEST_F(Blobs, OnlyBlobsOfLiveAttachmentsAreWanted) {
  struct Case {
    const char* what;
    bool live_too;  // a second, live attachment names the same blob
    bool trashed;   // the work is in the Trash
  };
  const std::vector<Case> cases = {
      {"a deleted attachment's blob", false, false},
      {"named by a live attachment as well", true, false},
      {"of a work in the Trash", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one fixture, so the folder and the server start empty again; otherwise blobs
    // and log entries of the case before would count in this one.
    fs::remove_all(library.path);
    fs::create_directories(library.path);
    remote = ScriptedRemote{};
    const std::string up = put_blob("here only");
    const std::string down = sync_remote::blob_name("there only");
    remote.blobs[down] = "there only";
    const std::string lost = sync_remote::blob_name("nowhere");
    attachment(attachment_id(0), up, true);
    attachment(attachment_id(1), down, true);
    attachment(attachment_id(2), lost, true);
    // One live attachment is enough to make a blob wanted, however many deleted ones name it too.
    if (c.live_too) {
      attachment(attachment_id(3), up);
      attachment(attachment_id(4), down);
      attachment(attachment_id(5), lost);
    }
    // Only the work is deleted here, its second set of attachments stays live, so the same three
    // results are expected as without the Trash.
    if (c.trashed) record(Kind::work, WORK, "deleted", true);
    // Copies the log as it is at this moment, so it has to come after the last entry is recorded.
    // With equal copies on both sides no log lines are received and the report shows blobs only.
    other_log_on_server();

    auto report = run_ok();
    if (c.live_too) {
      EXPECT_EQ(report.files_sent, 1u);
      EXPECT_EQ(report.files_received, 1u);
      EXPECT_EQ(report.files_missing, std::vector<std::string>{lost});
      EXPECT_EQ(remote.blobs[up], "here only");
      EXPECT_EQ(read_bytes(blob_file(down)), "there only");
    } else {
      // An empty report also means that the blob on neither side is not listed as missing.
      EXPECT_EQ(report, Report{});
      EXPECT_EQ(remote.calls_of("upload_blob").size() + remote.calls_of("read_blob").size(), 0u);
      EXPECT_FALSE(fs::exists(blob_file(down)));
    }
  }
}

// The calls are counted as well as the report's files: each blob fits in one call, so a second
// call would mean the same blob was handled once per attachment.
TEST_F(Blobs, OneBlobOfTwoAttachmentsIsHandledOnce) {
  const std::string up = put_blob("shared up");
  const std::string down = sync_remote::blob_name("shared down");
  remote.blobs[down] = "shared down";
  for (int i = 0; i < 2; ++i) {
    attachment(attachment_id(i), up);
    attachment(attachment_id(2 + i), down);
  }
  other_log_on_server();
  auto report = run_ok();
  EXPECT_EQ(report.files_sent, 1u);
  EXPECT_EQ(report.files_received, 1u);
  EXPECT_EQ(remote.calls_of("upload_blob").size(), 1u);
  EXPECT_EQ(remote.calls_of("read_blob").size(), 1u);
}

TEST_F(Blobs, ABlobOnBothSidesIsLeftAlone) {
  const std::string both = put_blob("on both sides");
  remote.blobs[both] = "on both sides";
  // The blob has 13 bytes and the summary says 999. Being listed is what counts; a different
  // length must not start a transfer either way.
  remote.on_summary = [&](sync::Summary& s) { s.blobs[both] = 999; };  // whatever size it lists
  attachment(attachment_id(0), both);
  other_log_on_server();
  EXPECT_EQ(run_ok(), Report{});
  EXPECT_EQ(remote.calls, std::vector<std::string>{"summary"});
}

TEST_F(Blobs, DownloadsGoAnswerByAnswerAndLeaveNoTemporaryFile) {
  const std::string contents = "a file that comes in several answers";
  const std::string name = sync_remote::blob_name(contents, "");
  remote.blobs[name] = contents;
  // The contents are 36 bytes, so answers of at most 10 bytes take four reads, at 0, 10, 20 and
  // 30, the last bringing 6. Each offset is the number of bytes already received.
  remote.read_cap = 10;
  attachment(attachment_id(0), name);
  other_log_on_server();
  auto report = run_ok();
  EXPECT_EQ(report.files_received, 1u);
  EXPECT_EQ(remote.calls_of("read_blob"),
            (std::vector<std::string>{"read_blob " + name + " 0", "read_blob " + name + " 10",
                                      "read_blob " + name + " 20", "read_blob " + name + " 30"}));
  EXPECT_EQ(read_bytes(blob_file(name)), contents);
  EXPECT_EQ(blob_folder(), std::vector<std::string>{name});
}

TEST_F(Blobs, ABadDownloadIsListedAndTheRunGoesOn) {
  const std::string good = sync_remote::blob_name("good");
  const std::string bad = sync_remote::blob_name("promised");
  remote.blobs[good] = "good";
  // These bytes do not give the name they are stored under. Such a download is dropped and its
  // name listed as missing, while the other blob still arrives; a read that fails ends the whole
  // run instead, as the next test shows.
  remote.blobs[bad] = "delivered instead";
  attachment(attachment_id(0), bad);
  attachment(attachment_id(1), good);
  other_log_on_server();
  auto report = run_ok();
  EXPECT_EQ(report.files_received, 1u);
  EXPECT_EQ(report.files_missing, std::vector<std::string>{bad});
  // Neither the wrong bytes nor their temporary file may stay behind.
  EXPECT_EQ(blob_folder(), std::vector<std::string>{good});
}

TEST_F(Blobs, AFailedReadRemovesTheTemporaryFileAndEndsTheRun) {
  const std::string name = sync_remote::blob_name("never arrives");
  remote.blobs[name] = "never arrives";
  const std::string refused = "Kestrovane answered 500 Internal Server Error to a sync request.";
  remote.on_read_blob = [&](std::string_view, std::uint64_t offset) -> std::optional<sync::Answer<Piece>> {
    // The first answer brings 5 of 13 bytes, so the download is under way when the next read, at
    // offset 5, is refused. That is the moment at which a temporary file could be left over.
    if (offset == 0) return Piece{"never", 13};
    return std::unexpected(refused);
  };
  attachment(attachment_id(0), name);
  other_log_on_server();
  auto report = run();
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error(), Error::message(refused));
  EXPECT_EQ(blob_folder(), std::vector<std::string>{});
}

TEST_F(Blobs, APlantedLinkUnderTheTemporaryNameIsNeverWrittenThrough) {
  const std::string name = sync_remote::blob_name("the real blob");
  remote.blobs[name] = "the real blob";
  attachment(attachment_id(0), name);
  other_log_on_server();
  write_bytes(scratch / "victim", "untouched");
  fs::create_directories(library.path / "blobs");
  // The link stands where the download would put its temporary file and leads out of the blobs
  // folder. Opening that name and writing to it would change the victim file.
  fs::create_symlink(scratch / "victim", library.path / "blobs" / temporary_for(name));

  auto report = run_ok();
  EXPECT_EQ(report.files_received, 1u);
  EXPECT_EQ(read_bytes(scratch / "victim"), "untouched");
  EXPECT_EQ(read_bytes(blob_file(name)), "the real blob");
  // The link itself is gone as well, and the blob is in place under its own name.
  EXPECT_EQ(blob_folder(), std::vector<std::string>{name});
}

TEST_F(Blobs, UploadsInChunks) {
  struct Case {
    const char* what;
    std::string contents;
    std::optional<std::string> partial;  // what an earlier run left on the server
    std::vector<std::tuple<std::uint64_t, bool, std::uint64_t>> chunks;  // offset, final, length
  };
  // All cases run with chunks of 4 bytes. The chunk that reaches the blob's end is the final one,
  // so 4 bytes take one call with no empty one after it, while 0 bytes still need a call to create
  // the blob. In the last case the server has 8 bytes: the chunk at 0 is refused and the next
  // starts at 8 with the 2 bytes left.
  const std::vector<Case> cases = {
      {"a blob of 0 bytes: one final empty chunk", "", {}, {{0, true, 0}}},
      {"one chunk exactly", "abcd", {}, {{0, true, 4}}},
      {"several chunks", "abcdefghij", {}, {{0, false, 4}, {4, false, 4}, {8, true, 2}}},
      {"resumed where a mismatch puts it", "abcdefghij", "abcdefgh", {{0, false, 4}, {8, true, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(library.path);
    fs::create_directories(library.path);
    remote = ScriptedRemote{};
    const std::string name = put_blob(c.contents);
    if (c.partial) remote.partial[name] = *c.partial;
    attachment(attachment_id(0), name);
    other_log_on_server();
    auto report = run_ok(4);
    EXPECT_EQ(report.files_sent, 1u);
    std::vector<std::string> expected;
    for (const auto& [offset, final, length] : c.chunks)
      expected.push_back(upload_call(name, offset, c.contents.size(), final, length));
    EXPECT_EQ(remote.calls_of("upload_blob"), expected);
    EXPECT_EQ(remote.blobs[name], c.contents);
  }
}

TEST_F(Blobs, ExistsOnTheFirstChunkCountsAsSent) {
  const std::string name = put_blob("already there, unlisted");
  // The summary does not list the blob, so the upload starts. Its 23 bytes would take six chunks
  // of 4, but this answer to the first one settles it, and it counts as sent.
  remote.on_upload = [](std::string_view, std::uint64_t, std::uint64_t, bool,
                        std::string_view) -> std::optional<sync::Answer<Uploaded>> { return Uploaded::exists(); };
  attachment(attachment_id(0), name);
  other_log_on_server();
  auto report = run_ok(4);
  EXPECT_EQ(report.files_sent, 1u);
  EXPECT_EQ(remote.calls_of("upload_blob").size(), 1u);
}

TEST_F(Blobs, StorageFullStopsUploadsButNotTheWalk) {
  // Six blobs; in byte order of their names the first five are here, the last on the server.
  std::vector<std::pair<std::string, std::string>> blobs;
  for (int i = 0; i < 6; ++i) {
    std::string contents = "blob number " + std::to_string(i);
    blobs.emplace_back(sync_remote::blob_name(contents), contents);
  }
  // Names follow from the contents, so the numbers in the contents say nothing about name order.
  // Sorting the pairs tells the test which blob the walk reaches first.
  std::sort(blobs.begin(), blobs.end());
  for (int i = 0; i < 5; ++i) put_blob(blobs[i].second);
  remote.blobs[blobs[5].first] = blobs[5].second;
  for (int i = 0; i < 6; ++i) attachment(attachment_id(i), blobs[i].first);
  other_log_on_server();
  const std::string third = blobs[2].first;
  remote.limit = 1000;
  remote.on_upload = [&](std::string_view name, std::uint64_t, std::uint64_t, bool,
                         std::string_view) -> std::optional<sync::Answer<Uploaded>> {
    // Only the third blob is refused. An empty optional leaves the answer to ScriptedRemote
    // itself, which stores the first two.
    if (name == third) return Uploaded::full(90, 100);
    return std::nullopt;
  };

  auto report = run_ok();
  Report expected;
  // Two blobs are stored, yet three uploads are called, since the refused one was asked too. The
  // fourth and fifth are not tried, and the sixth is still downloaded. The blobs held back are not
  // listed as missing, because they are here.
  expected.files_sent = 2;
  expected.files_received = 1;
  expected.limit = 1000;
  expected.message = QUOTA_FULL;
  EXPECT_EQ(report, expected);
  EXPECT_EQ(remote.calls_of("upload_blob").size(), 3u);
  EXPECT_EQ(read_bytes(blob_file(blobs[5].first)), blobs[5].second);
  EXPECT_FALSE(remote.blobs.contains(blobs[3].first));
  EXPECT_FALSE(remote.blobs.contains(blobs[4].first));
}

TEST_F(Blobs, ABlobOnNeitherSideIsListedInWalkOrder) {
  const std::string a = sync_remote::blob_name("lost one");
  const std::string b = sync_remote::blob_name("lost two");
  attachment(attachment_id(0), a);
  attachment(attachment_id(1), b);
  // Text that is no blob name is passed over: it is neither listed as missing nor a reason to
  // stop.
  attachment(attachment_id(2), "not a blob name");
  other_log_on_server();
  auto report = run_ok();
  // The walk goes by blob name, not by attachment, so the smaller name comes first whichever
  // attachment holds it.
  EXPECT_EQ(report.files_missing, (std::vector<std::string>{std::min(a, b), std::max(a, b)}));
}

// A few blobs are looked at one by one, many by listing their folder: both
// ways must find the same ones here, links followed.
TEST_F(Blobs, WhatIsUnderABlobsNameDecidesWhetherItIsHere) {
  enum class Under { File, LinkToFile, DanglingLink, Folder, Nothing, NothingButOnServer };
  const std::vector<Under> kinds = {Under::File,    Under::LinkToFile, Under::DanglingLink,
                                    Under::Folder,  Under::Nothing,    Under::NothingButOnServer};
  // Six blobs are one of each kind. With 45 the kinds repeat: the first three come eight times and
  // the rest seven, which makes 16 sent, 22 missing and 7 received.
  for (const int count : {6, 45}) {
    SCOPED_TRACE(count);
    fs::remove_all(library.path);
    fs::create_directories(library.path / "blobs");
    remote = ScriptedRemote{};
    std::vector<std::string> sent, received, missing;
    for (int i = 0; i < count; ++i) {
      const std::string contents = "blob " + std::to_string(i);
      const std::string name = sync_remote::blob_name(contents);
      const fs::path at = blob_file(name);
      switch (kinds[static_cast<std::size_t>(i) % kinds.size()]) {
        case Under::File:
          put_blob(contents);
          sent.push_back(name);
          break;
        case Under::LinkToFile:
          // The target lies outside the library folder and so outlives the first round; the second
          // round writes the same contents there again.
          write_bytes(scratch / ("target " + std::to_string(i)), contents);
          fs::create_symlink(scratch / ("target " + std::to_string(i)), at);
          sent.push_back(name);
          break;
        case Under::DanglingLink:
          fs::create_symlink(scratch / "gone", at);
          missing.push_back(name);
          break;
        // Something is under the name, but it is not a file, so the blob counts as missing just as
        // with a link that leads nowhere.
        case Under::Folder:
          fs::create_directories(at);
          missing.push_back(name);
          break;
        case Under::Nothing:
          missing.push_back(name);
          break;
        case Under::NothingButOnServer:
          remote.blobs[name] = contents;
          received.push_back(name);
          break;
      }
      attachment(many_attachment_id(i), name);
    }
    // A file that no attachment names must not change any count, even when the folder is listed.
    write_bytes(library.path / "blobs" / "not a wanted blob", "ignored");
    other_log_on_server();

    auto report = run_ok();
    std::sort(missing.begin(), missing.end());
    EXPECT_EQ(report.files_sent, sent.size());
    EXPECT_EQ(report.files_received, received.size());
    EXPECT_EQ(report.files_missing, missing);
    for (const std::string& name : sent) EXPECT_TRUE(remote.blobs.contains(name)) << name;
    for (const std::string& name : received) EXPECT_TRUE(fs::is_regular_file(blob_file(name))) << name;
  }
}

// What is here is looked at afresh on every run, even when the library did
// not change in between; what is wanted follows the library's changes.
TEST_F(Blobs, ARunSeesBlobsThatCameSinceTheLastOne) {
  std::vector<std::string> names;
  for (int i = 0; i < 40; ++i) {
    const std::string name = sync_remote::blob_name("later " + std::to_string(i));
    names.push_back(name);
    attachment(many_attachment_id(i), name);
  }
  other_log_on_server();
  EXPECT_EQ(run_ok().files_missing.size(), 40u);

  // These bytes give the name that attachment 7 already holds. No log entry is written between the
  // two runs, so an answer remembered from the first run would miss this file.
  put_blob("later 7");
  auto second = run_ok();
  EXPECT_EQ(second.files_sent, 1u);
  EXPECT_EQ(second.files_missing.size(), 39u);

  const std::string added = put_blob("one more");
  attachment("01HWT000000000000000000999", added);
  // The new attachment made the log longer, so the server's copy is brought level again.
  other_log_on_server();
  auto third = run_ok();
  EXPECT_EQ(third.files_sent, 1u);
  EXPECT_TRUE(remote.blobs.contains(added));
  // Still 39: "later 7" is now on both sides, and the added blob was here from the start.
  EXPECT_EQ(third.files_missing.size(), 39u);
}

TEST(SendBlob, AFileThatCannotBeReadIsAnIoError) {
  sync_remote::ScriptedRemote remote;
  auto sent = sync::send_blob(remote, sync_remote::blob_name("x"), "/nonexistent/blob", 4);
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error(), Error::io("No such file or directory (os error 2)"));
  // The file is opened before the server is asked anything, so a blob that cannot be read leaves
  // no half upload.
  EXPECT_TRUE(remote.calls.empty());
}

TEST(LogLen, TheFilesLengthOrZero) {
  TempFolder scratch;
  write_bytes(scratch / "log" / "0123456789ab.jsonl", "12345");
  std::filesystem::create_symlink(scratch / "log" / "0123456789ab.jsonl", scratch / "log" / "aaaaaaaaaaaa.jsonl");
  EXPECT_EQ(sync::log_len(scratch.path(), "0123456789ab"), 5u);
  EXPECT_EQ(sync::log_len(scratch.path(), "aaaaaaaaaaaa"), 5u);  // links are followed
  EXPECT_EQ(sync::log_len(scratch.path(), "bbbbbbbbbbbb"), 0u);
  // A folder that does not exist gives 0 like a missing log, not an error.
  EXPECT_EQ(sync::log_len(scratch / "missing", "0123456789ab"), 0u);
}
