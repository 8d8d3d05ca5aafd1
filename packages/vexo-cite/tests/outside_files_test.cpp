// What the library model does with the files it finds in a library folder and
// the files it is asked to attach, when they are not what they should be: a
// listing that fails, a pipe or device where a file belongs, a link, and the
// order in which new names reach the disk.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "import_fixture.hpp"
#include "syscall_watch.hpp"
#include "vexo_cite/attach.hpp"
#include "vexo_cite/filing.hpp"
#include "vexo_cite/import.hpp"
#include "vexo_cite/log.hpp"

using namespace vexo_cite;
namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t NOW = 1700000000123;  // as the import fixture's

class OutsideFiles : public ImportTest {
 protected:
  void SetUp() override {
    ImportTest::SetUp();
    ASSERT_TRUE(import::record(library, Fields{{"title", "Here"}}, NOW));
  }
  fs::path own_log() const { return library.log_folder() / (library.device + ".jsonl"); }
  Entry entry(Json value) const {
    return Entry::make(Hlc{NOW + 1000, 0, library.device}, Kind::work, "W", "title", std::move(value));
  }
  Status append(Json value) const {
    const std::vector<Entry> batch{entry(std::move(value))};
    return library.writer().value().append(batch);
  }
};

// Every reader of the log folder, as the callers meet them.
std::vector<std::pair<std::string, std::function<Status(const Library&)>>> readers() {
  const auto status = [](auto result) -> Status {
    if (result) return {};
    return std::unexpected(result.error());
  };
  return {{"read_all", [=](const Library& l) { return status(log::read_all(l.log_folder())); }},
          {"state", [=](const Library& l) { return status(l.state()); }},
          {"clock_for", [=](const Library& l) { return status(filing::clock_for(l, NOW)); }}};
}

}  // namespace

TEST_F(OutsideFiles, AListingThatFailsPartWayFailsTheRead) {
  for (const char* name : {"aaaaaaaaaaaa.jsonl", "bbbbbbbbbbbb.jsonl", "cccccccccccc.jsonl"})
    write_bytes(library.log_folder() / name, "");
  for (auto& [reader, read] : readers()) {
    Status failed;
    {
      // ".", ".." and a log file are listed (the first entry before the
      // listing is under way), then the disk fails.
      syscall_watch::ListingFailure failure(3);
      failed = read(library);
    }
    ASSERT_FALSE(failed) << reader;
    EXPECT_EQ(failed.error(), Error::io_at("list", library.log_folder(), EIO)) << reader;
    EXPECT_TRUE(read(library)) << reader;
  }
}

TEST_F(OutsideFiles, APipeOrDeviceWhereALogFileBelongsIsPassedOverWithoutWaiting) {
  const fs::path pipe = library.log_folder() / "aaaaaaaaaaaa.jsonl";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0666), 0);
  // A device that never ends, reached through a link.
  fs::create_symlink("/dev/zero", library.log_folder() / "bbbbbbbbbbbb.jsonl");
  for (auto& [reader, read] : readers()) {
    auto passed = read(library);
    EXPECT_TRUE(passed) << reader << ": " << passed.error().text;
  }
  EXPECT_EQ(log::strays(library.log_folder()),
            (std::vector<log::Stray>{{pipe, "a pipe, not a file"},
                                     {library.log_folder() / "bbbbbbbbbbbb.jsonl", "a symbolic link, not a file"}}));
}

TEST_F(OutsideFiles, AppendsRefuseAPipeAndALink) {
  const std::string before = log_bytes();
  const fs::path elsewhere = scratch / "elsewhere.jsonl";
  write_bytes(elsewhere, "");
  fs::remove(own_log());
  fs::create_symlink(elsewhere, own_log());
  auto linked = append("through a link");
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error(), Error::io_at("write", own_log(), ELOOP));
  EXPECT_EQ(read_bytes(elsewhere), "");

  fs::remove(own_log());
  ASSERT_EQ(::mkfifo(own_log().c_str(), 0666), 0);
  auto piped = append("into a pipe");
  ASSERT_FALSE(piped);
  EXPECT_EQ(piped.error(), Error::io_at("write", own_log(), EINVAL));

  fs::remove(own_log());
  write_bytes(own_log(), before);
  ASSERT_TRUE(append("a plain file"));
}

TEST_F(OutsideFiles, APipeForTheMarkerOrTheDeviceFileIsRefusedWithoutWaiting) {
  const fs::path folder = scratch / "piped";
  fs::create_directories(folder);
  ASSERT_EQ(::mkfifo((folder / "library.json").c_str(), 0666), 0);
  auto opened = Library::open(folder);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().text, folder.string() + " has no library.json, so it is a folder and not a library");

  const fs::path device_file = scratch / "store" / "devices" / library.id;
  fs::remove(device_file);
  ASSERT_EQ(::mkfifo(device_file.c_str(), 0666), 0);
  auto reopened = Library::open(library.path);
  ASSERT_FALSE(reopened);
  EXPECT_EQ(reopened.error(), Error::io_at("read", device_file, EINVAL));
  EXPECT_TRUE(fs::is_fifo(device_file));  // left for a person to look at
}

TEST_F(OutsideFiles, AttachingAPipeOrADeviceIsRefusedWithoutWaiting) {
  const fs::path pipe = scratch / "named.pdf";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0666), 0);
  for (const fs::path& file : {pipe, fs::path("/dev/zero")}) {
    const std::string before = log_bytes();
    auto attached = attach::attach(library, "W", file, NOW);
    ASSERT_FALSE(attached) << file;
    EXPECT_EQ(attached.error(), Error::io_at("read", file, EINVAL)) << file;
    EXPECT_EQ(log_bytes(), before);
  }
}

TEST_F(OutsideFiles, ValuesNestedDeeperThanTheReadersTakeAreNeverWritten) {
  const auto nested = [](std::size_t levels) {
    return Json::parse(std::string(levels, '[') + std::string(levels, ']'));
  };
  const std::string before = log_bytes();
  auto refused = append(nested(513));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, Error::Kind::Json);
  EXPECT_EQ(log_bytes(), before);
  ASSERT_TRUE(append(nested(512)));
  EXPECT_EQ(library.state().value().work("W")->get("title")->dump(), nested(512).dump());
}

TEST_F(OutsideFiles, NewNamesReachTheDiskBeforeAnEntryNamesThem) {
  const fs::path pdf = scratch / "paper.pdf";
  write_bytes(pdf, "%PDF paper");
  std::vector<std::string> synced;
  {
    syscall_watch::SyncRecorder recorder;
    ASSERT_TRUE(attach::attach(library, "W", pdf, NOW));
    synced = recorder.synced();
  }
  const auto at = [&](const fs::path& path) {
    return std::find(synced.begin(), synced.end(), fs::canonical(path).string()) - synced.begin();
  };
  const auto never = static_cast<std::ptrdiff_t>(synced.size());
  // The new "blobs" folder in the library folder, the blob in "blobs", then the entry.
  EXPECT_LT(at(library.path), at(library.path / "blobs"));
  EXPECT_LT(at(library.path / "blobs"), at(own_log()));
  EXPECT_LT(at(own_log()), never);

  // A new log folder and a new log file are synced into their folders.
  const fs::path fresh = scratch / "fresh" / "log";
  {
    syscall_watch::SyncRecorder recorder;
    auto writer = log::Writer::open(fresh, library.device);
    ASSERT_TRUE(writer);
    const std::vector<Entry> batch{entry("first")};
    ASSERT_TRUE(writer->append(batch));
    synced = recorder.synced();
  }
  const fs::path file = fresh / (library.device + ".jsonl");
  EXPECT_LT(at(fresh.parent_path()), at(file));
  EXPECT_LT(at(file), at(fresh));
  EXPECT_LT(at(fresh), never);
}
