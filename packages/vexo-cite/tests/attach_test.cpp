#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "blob_store.hpp"
#include "scratch_folder.hpp"
#include "vexo_cite/attach.hpp"
#include "vexo_cite/filing.hpp"
#include "vexo_cite/id.hpp"
#include "vexo_cite/library.hpp"

using namespace vexo_cite;
namespace fs = std::filesystem;

namespace {

const std::string EMPTY_SHA = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
const std::string ABC_SHA = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// The names in a folder, sorted.
std::vector<std::string> listing(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& item : fs::directory_iterator(folder)) names.push_back(item.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A fresh folder per test.
class TempDir : public ::testing::Test {
 protected:
  ScratchFolder scratch;
  const fs::path root = scratch.path;
};

}  // namespace

// ---- hashing ----------------------------------------------------------------

using HashFile = TempDir;

TEST_F(HashFile, DigestAndLengthAcrossChunks) {
  struct Case {
    std::string bytes;
    std::string sha256;
  };
  const std::vector<Case> cases = {
      {"", EMPTY_SHA},
      {"abc", ABC_SHA},
      // Many chunks and a partial last one.
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    write_bytes(root / "f", c.bytes);
    auto hashed = attach::hash_file(root / "f");
    ASSERT_TRUE(hashed) << hashed.error().text;
    EXPECT_EQ(*hashed, (attach::Hashed{c.sha256, c.bytes.size()}));
  }
}

TEST_F(HashFile, ErrorsArePassedOn) {
  auto missing = attach::hash_file(root / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), Error::io("No such file or directory (os error 2)"));
  auto folder = attach::hash_file(root);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), Error::io("Is a directory (os error 21)"));
}

// ---- blob names -------------------------------------------------------------

TEST(BlobPath, AcceptsOnlyBlobNamesInsideBlobs) {
  const Library library{"/lib", "L", "d"};
  const std::string hash(64, 'a');
  struct Case {
    std::string name;
    bool valid;
  };
  const std::vector<Case> cases = {
      {hash + ".pdf", true},
      {ABC_SHA + ".bin", true},
      {hash + ".", true},
      {hash + ".abcdefghij", true},
      {hash + ".0123456789", true},
      {hash + ".abcdefghijk", false},  // extension of 11
      {hash.substr(1) + ".pdf", false},
      {hash + "a.pdf", false},
      {std::string(64, 'A') + ".pdf", false},
      {hash + ".PDF", false},
      {hash, false},
      {hash + ".p-f", false},
      {hash + ".pdf/", false},
      {hash + "/x.pdf", false},
      {"../" + hash.substr(3) + ".pdf", false},
      {hash.substr(2) + "/.." + ".p", false},
      {"", false},
      {".." , false},
  };
  for (const Case& c : cases) {
    auto path = attach::blob_path(library, c.name);
    EXPECT_EQ(path.has_value(), c.valid) << c.name;
    if (path) {
      EXPECT_EQ(*path, fs::path("/lib/blobs") / c.name);
    }
  }
}

TEST(BlobExtension, OfTheAttachedFile) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/x/Paper.PDF", "pdf"},
      {"notes.md", "md"},
      {"archive.tar.GZ", "gz"},
      {"/x/README", "bin"},
      {"/x/.hidden", "bin"},
      {"/x/..x", "x"},
      {"/x/trailing.", "bin"},
      {"/x/a.abcdefghij", "abcdefghij"},
      {"/x/a.abcdefghijk", "bin"},
      {"/x/a.p-f", "bin"},
      {"/x/a.\xC3\xA9t\xC3\xA9", "bin"},  // non-ASCII
      {"/x/a.p\xFF", "bin"},              // not UTF-8
      {"/x.d/file", "bin"},               // the folder's dot does not count
      {"/x/doc.pdf/", "pdf"},
      {"/x/..", "bin"},
  };
  for (const auto& [path, extension] : cases) {
    EXPECT_EQ(attach::store::extension_for(path), extension) << path;
  }
}

// ---- copying in -------------------------------------------------------------

class BlobStore : public TempDir {
 protected:
  void SetUp() override {
    blobs = root / "blobs";
    fs::create_directories(blobs);
    source = root / "source.pdf";
    write_bytes(source, "abc");
  }
  fs::path blobs;
  fs::path source;
  const std::string blob = ABC_SHA + ".pdf";
};

TEST_F(BlobStore, CopiesUnderTheBlobNameAndLeavesNoPart) {
  ASSERT_TRUE(attach::store::copy_in(blobs, blob, source, ABC_SHA));
  EXPECT_EQ(listing(blobs), std::vector<std::string>{blob});
  EXPECT_EQ(read_bytes(blobs / blob), "abc");
}

TEST_F(BlobStore, NeverWritesOverWhatIsInPlace) {
  write_bytes(blobs / blob, "kept");
  ASSERT_TRUE(attach::store::copy_in(blobs, blob, source, ABC_SHA));
  EXPECT_EQ(read_bytes(blobs / blob), "kept");
  EXPECT_EQ(listing(blobs), std::vector<std::string>{blob});
}

TEST_F(BlobStore, ADigestMismatchIsRefusedAndCleanedUp) {
  auto stored = attach::store::copy_in(blobs, blob, source, EMPTY_SHA);
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error(), Error::message("The file changed while it was being attached. Try again once it has "
                                           "finished saving."));
  EXPECT_TRUE(listing(blobs).empty());
}

TEST_F(BlobStore, AnUnreadableSourceLeavesNothing) {
  auto stored = attach::store::copy_in(blobs, blob, root / "gone.pdf", ABC_SHA);
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error(), Error::io("No such file or directory (os error 2)"));
  EXPECT_TRUE(listing(blobs).empty());
}

TEST_F(BlobStore, AStaleTemporaryLinkIsNotFollowed) {
  // What an older build would have named its temporary file, planted as a
  // link to a file outside the store.
  const fs::path outside = root / "outside.txt";
  write_bytes(outside, "precious");
  const std::string stale = "." + blob + "." + std::to_string(::getpid()) + ".part";
  fs::create_symlink(outside, blobs / stale);
  ASSERT_TRUE(attach::store::copy_in(blobs, blob, source, ABC_SHA));
  EXPECT_EQ(read_bytes(outside), "precious");
  EXPECT_EQ(read_bytes(blobs / blob), "abc");
  EXPECT_TRUE(fs::is_symlink(blobs / stale));
}

TEST_F(BlobStore, ThreadsCopyingTheSameBytesAtOnce) {
  std::vector<std::thread> threads;
  std::vector<char> ok(8, 0);
  for (std::size_t i = 0; i < ok.size(); ++i) {
    threads.emplace_back([&, i] { ok[i] = attach::store::copy_in(blobs, blob, source, ABC_SHA).has_value(); });
  }
  for (auto& thread : threads) thread.join();
  for (char each : ok) EXPECT_TRUE(each);
  EXPECT_EQ(listing(blobs), std::vector<std::string>{blob});
  EXPECT_EQ(read_bytes(blobs / blob), "abc");
}

TEST_F(BlobStore, RemovesOnlyRegularBlobFiles) {
  const std::string plain = std::string(64, '1') + ".pdf";
  const std::string link = std::string(64, '2') + ".pdf";
  const std::string folder = std::string(64, '3') + ".pdf";
  const std::string missing = std::string(64, '4') + ".pdf";
  write_bytes(blobs / plain, "x");
  const fs::path outside = root / "outside.pdf";
  write_bytes(outside, "precious");
  fs::create_symlink(outside, blobs / link);
  fs::create_directory(blobs / folder);
  write_bytes(root / "not-a-blob", "y");
  auto removed =
      attach::store::remove_regular_files(blobs, {plain, link, folder, missing, "../not-a-blob", "../outside.pdf"});
  EXPECT_EQ(removed, std::vector<std::string>{plain});
  EXPECT_TRUE(fs::is_symlink(blobs / link));
  EXPECT_EQ(read_bytes(outside), "precious");
  EXPECT_TRUE(fs::is_directory(blobs / folder));
  EXPECT_TRUE(fs::exists(root / "not-a-blob"));
  // A store that was never made removes nothing.
  EXPECT_TRUE(attach::store::remove_regular_files(root / "none", {plain}).empty());
}
