/*
 * Tests the way of an attached file: it is hashed, copied into the blobs folder under its digest
 * and extension, recorded as entries in the library's log, listed from the fold of that log, and
 * removed by the sweep after a purge. The hashing, naming and copying tests call those steps
 * directly on plain folders or made-up paths. The later ones work on a real library made afresh
 * for each test, and write odd log states by hand where attaching would not produce them. Many
 * tests compare the complete folder listing, so a leftover temporary file fails them too.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "blob_store.hpp"
#include "test_support/file_bytes.hpp"
#include "test_support/temp_folder.hpp"
#include "vexo_cite/attach.hpp"
#include "vexo_cite/filing.hpp"
#include "vexo_cite/id.hpp"
#include "vexo_cite/library.hpp"

using test_support::read_bytes;
using test_support::TempFolder;
using test_support::write_bytes;

using namespace vexo_cite;
namespace fs = std::filesystem;

namespace {

const std::string EMPTY_SHA = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
// The digest of the three bytes "abc", which most tests here use as file content, so blob names
// can be written down in advance. EMPTY_SHA also serves as a digest that does not match them.
const std::string ABC_SHA = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// The names in a folder, sorted.
std::vector<std::string> listing(const fs::path& folder) {
  // A directory is iterated in no particular order, so the names are sorted before tests compare
  // them. Names with a leading dot are included, which is how a leftover temporary file shows up.
  std::vector<std::string> names;
  for (const auto& item : fs::directory_iterator(folder)) names.push_back(item.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A fresh folder per test.
class TempDir : public ::testing::Test {
 protected:
  // Members are initialised in the order they are declared, so `scratch` has to stay above `root`,
  // which reads its path.
  TempFolder scratch;
  const fs::path root = scratch.path();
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
    // The assertion ends the test here, because reading the value of a failed result on the next
    // line would be undefined.
    ASSERT_TRUE(hashed) << hashed.error().text;
    EXPECT_EQ(*hashed, (attach::Hashed{c.sha256, c.bytes.size()}));
  }
}

TEST_F(HashFile, ErrorsArePassedOn) {
  auto missing = attach::hash_file(root / "missing");
  ASSERT_FALSE(missing);
  // This message is spelled out in full, which pins the wording users see; the folder case below
  // builds its expected error with `io_at` and pins the error code instead.
  EXPECT_EQ(missing.error(), Error::io("Could not read " + (root / "missing").string() +
                                       ": No such file or directory (os error 2)"));
  auto folder = attach::hash_file(root);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), Error::io_at("read", root, EISDIR));
}

// ---- blob names -------------------------------------------------------------

TEST(BlobPath, AcceptsOnlyBlobNamesInsideBlobs) {
  // Nothing exists at /lib: the name is judged by its text alone, before there is any file to look
  // at.
  const Library library{"/lib", "L", "d"};
  const std::string hash(64, 'a');
  struct Case {
    std::string name;
    bool valid;
  };
  // A name is 64 lower-case digest characters, a dot, and at most ten lower-case letters or
  // digits, possibly none. Two of the refused names are built to pass simpler checks. "../" with
  // 61 characters is 64 long, so its length is right. 62 characters with "/.." and ".p" have a dot
  // at index 64, just where the separator belongs, so only a look at the characters before it
  // refuses the name.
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
  // The last dot of the file name counts, and the result is lower-cased. A dot that opens the name
  // starts no extension, so ".hidden" has none while "..x" has "x". Whatever could not stand in a
  // blob name, such as eleven characters, a hyphen or non-ASCII bytes, falls back to "bin", and so
  // does an empty extension.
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
  // The blobs folder is made here because these tests call the store directly, without a library.
  // The source holds "abc", so `blob` is the name its content calls for.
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
  // The arguments are the folder, the final name, the source, and the digest the copied bytes must
  // have.
  ASSERT_TRUE(attach::store::copy_in(blobs, blob, source, ABC_SHA));
  EXPECT_EQ(listing(blobs), std::vector<std::string>{blob});
  EXPECT_EQ(read_bytes(blobs / blob), "abc");
}

TEST_F(BlobStore, NeverWritesOverWhatIsInPlace) {
  // "kept" does not have the digest in the name, so the test also shows that a file already in
  // place is accepted without its content being compared.
  write_bytes(blobs / blob, "kept");
  ASSERT_TRUE(attach::store::copy_in(blobs, blob, source, ABC_SHA));
  EXPECT_EQ(read_bytes(blobs / blob), "kept");
  EXPECT_EQ(listing(blobs), std::vector<std::string>{blob});
}

TEST_F(BlobStore, ADigestMismatchIsRefusedAndCleanedUp) {
  // The source holds "abc", so handing over another digest looks the same as a file that changed
  // after it was hashed. Neither the blob nor a partial copy may remain.
  auto stored = attach::store::copy_in(blobs, blob, source, EMPTY_SHA);
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error(), Error::message("The file changed while it was being attached. Try again once it has "
                                           "finished saving."));
  EXPECT_TRUE(listing(blobs).empty());
}

TEST_F(BlobStore, AnUnreadableSourceLeavesNothing) {
  auto stored = attach::store::copy_in(blobs, blob, root / "gone.pdf", ABC_SHA);
  ASSERT_FALSE(stored);
  // The error names the source, not the blob that was to be written.
  EXPECT_EQ(stored.error(), Error::io_at("read", root / "gone.pdf", ENOENT));
  EXPECT_TRUE(listing(blobs).empty());
}

TEST_F(BlobStore, AStaleTemporaryLinkIsNotFollowed) {
  // What an older build would have named its temporary file, planted as a
  // link to a file outside the store.
  const fs::path outside = root / "outside.txt";
  write_bytes(outside, "precious");
  const std::string stale = "." + blob + "." + std::to_string(::getpid()) + ".part";
  fs::create_symlink(outside, blobs / stale);
  // Writing through the planted link would have replaced the text of the outside file. The link is
  // still there afterwards, so the copy went by way of another name.
  ASSERT_TRUE(attach::store::copy_in(blobs, blob, source, ABC_SHA));
  EXPECT_EQ(read_bytes(outside), "precious");
  EXPECT_EQ(read_bytes(blobs / blob), "abc");
  EXPECT_TRUE(fs::is_symlink(blobs / stale));
}

TEST_F(BlobStore, ThreadsCopyingTheSameBytesAtOnce) {
  std::vector<std::thread> threads;
  // Chars rather than bools: a vector of bools packs its elements into shared bytes, and threads
  // writing neighbouring ones would race.
  std::vector<char> ok(8, 0);
  for (std::size_t i = 0; i < ok.size(); ++i) {
    // `i` is captured by value because the loop goes on changing it while the thread runs; `ok` is
    // shared by reference, and each thread writes just its own element.
    threads.emplace_back([&, i] { ok[i] = attach::store::copy_in(blobs, blob, source, ABC_SHA).has_value(); });
  }
  for (auto& thread : threads) thread.join();
  for (char each : ok) EXPECT_TRUE(each);
  // All eight report success, yet a single blob remains: losing the race to put the file in place
  // is not an error, and the loser clears away its own copy.
  EXPECT_EQ(listing(blobs), std::vector<std::string>{blob});
  EXPECT_EQ(read_bytes(blobs / blob), "abc");
}

TEST_F(BlobStore, RemovesOnlyRegularBlobFiles) {
  // Four names of valid form, told apart by what lies behind them: a regular file, a link, a
  // folder and nothing. The two names starting with "../" lead to files that do exist in the
  // parent folder, so they survive because they are refused and not because they are absent.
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
  // The answer holds what was really removed, so the missing name is not in it either.
  EXPECT_EQ(removed, std::vector<std::string>{plain});
  EXPECT_TRUE(fs::is_symlink(blobs / link));
  EXPECT_EQ(read_bytes(outside), "precious");
  EXPECT_TRUE(fs::is_directory(blobs / folder));
  EXPECT_TRUE(fs::exists(root / "not-a-blob"));
  // A store that was never made removes nothing.
  EXPECT_TRUE(attach::store::remove_regular_files(root / "none", {plain}).empty());
}
// ---- attaching through the log ---------------------------------------------

namespace {

constexpr std::uint64_t NOW = 1714557600000;  // 2024-05-01T10:00:00Z

// One log entry before it is stamped; `append` adds the time and the device.
struct Raw {
  Kind kind;
  std::string id;
  std::string field;
  Json value;
};

// A new library under the test's own folder, with helpers that attach files, read the log back and
// write raw entries. The files to attach lie beside the library, not in it.
class AttachTest : public TempDir {
 protected:
  // The two variables are set before the library is created, so that whatever is looked up through
  // them stays under `root`. The environment belongs to the whole process, which is why each test
  // sets them again. A failed assertion in here keeps the test body from running.
  void SetUp() override {
    ::setenv("SCRIVELA_STORE", (root / "store").c_str(), 1);
    ::setenv("SCRIVELA_DATA", (root / "data").c_str(), 1);
    auto made = Library::create(root / "lib");
    ASSERT_TRUE(made) << made.error().text;
    library = *made;
    files = root / "files";
    fs::create_directories(files);
  }

  fs::path file(const std::string& name, std::string_view bytes) {
    write_bytes(files / name, bytes);
    return files / name;
  }
  std::string sha(const fs::path& path) { return attach::hash_file(path).value().sha256; }
  // Returns an empty id on failure, since gtest's fatal assertions cannot be used in a function
  // that returns a value; the failure is still reported by the EXPECT.
  std::string attached(std::string_view work, const fs::path& path) {
    auto id = attach::attach(library, work, path, NOW);
    EXPECT_TRUE(id) << id.error().text;
    return id.value_or("");
  }
  std::vector<Entry> entries() { return library.read().value().entries; }
  // Reads the log anew on each call, so a listing taken after a write already includes it.
  Fold fold() { return library.state().value(); }
  std::vector<attach::Attachment> listed(std::string_view work) { return attach::attachments_of(library, fold(), work); }
  // Only the path: the folder does not exist until an attach or the test itself makes it.
  fs::path blobs() { return library.path / "blobs"; }
  // Entries written the ordinary way, for states attach itself never makes.
  void append(const std::vector<Raw>& raw) {
    // Every entry gets the same NOW, so it is the clock that puts them in the order of the list. A
    // failed assertion at the end returns from this helper only, and the calling test goes on.
    auto clock = filing::clock_for(library, NOW).value();
    std::vector<Entry> batch;
    for (const Raw& r : raw) batch.push_back(Entry::make(clock.stamp(NOW), r.kind, r.id, r.field, r.value));
    ASSERT_TRUE(filing::write(library, std::move(batch)));
  }

  Library library;
  fs::path files;
};

}  // namespace

TEST_F(AttachTest, OpeningTheLibraryRemovesTheCopiesKilledAttachesLeft) {
  const std::string blob = ABC_SHA + ".pdf";
  const fs::path store = blobs();
  fs::create_directories(store);
  // What a copy or a download killed half way leaves: regular files under
  // their temporary names, the older per-process ones too.
  const std::vector<std::string> stale = {"." + blob + ".0123456789ab.part", "." + blob + ".4242.part",
                                          "." + blob + ".4242.sync.part"};
  for (const std::string& name : stale) write_bytes(store / name, std::string(4096, 'x'));
  // A copy that is still being written holds its file locked.
  const std::string live = "." + blob + ".aaaaaaaaaaaa.part";
  write_bytes(store / live, "half");
  // An flock lock belongs to the open file description, so this one also shuts out another open of
  // the same file within this process. It lasts until `held` is closed.
  const int held = ::open((store / live).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  // Anything else, however close its name.
  const fs::path outside = root / "outside.pdf";
  write_bytes(outside, "precious");
  // Each name but the first misses the temporary form in one place: no leading dot, no digest, no
  // part between the name and ".part", or one that is neither a number nor twelve characters long.
  // ".ab12.sync.part" fails because the older form has a number there. The first is an ordinary
  // blob.
  const std::vector<std::string> kept_files = {
      blob, "notes.part", ".notes.pdf.0123456789ab.part", blob + ".0123456789ab.part",
      "." + blob + ".part", "." + blob + ".xyz.part", "." + blob + ".ab12.sync.part", "." + blob + "..part"};
  for (const std::string& name : kept_files) write_bytes(store / name, "mine");
  const std::string link = "." + blob + ".bbbbbbbbbbbb.part";
  const std::string folder = "." + blob + ".cccccccccccc.part";
  const std::string pipe = "." + blob + ".dddddddddddd.part";
  // These three have a correct temporary name but are not regular files, so the type has to
  // decide. A plain open of the pipe for reading would wait for a writer, so a cleanup that went
  // by the name alone could hang here.
  fs::create_symlink(outside, store / link);
  fs::create_directory(store / folder);
  ASSERT_EQ(::mkfifo((store / pipe).c_str(), 0600), 0);

  auto opened = Library::open(library.path);
  ASSERT_TRUE(opened) << opened.error().text;
  // Everything but the three stale copies must still be there, with the locked one among the
  // survivors.
  std::vector<std::string> expected = kept_files;
  for (const std::string& name : {live, link, folder, pipe}) expected.push_back(name);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(listing(store), expected);
  EXPECT_EQ(read_bytes(outside), "precious");
  EXPECT_EQ(read_bytes(store / live), "half");

  // Once its writer is gone, the half copy goes with the next opening.
  ::close(held);
  ASSERT_TRUE(Library::open(library.path));
  // `live` was added to the list above, so the search finds it; erasing one element leaves the
  // rest sorted.
  expected.erase(std::find(expected.begin(), expected.end(), live));
  EXPECT_EQ(listing(store), expected);
}

TEST_F(AttachTest, AnAttachWhileTheLibraryIsOpenedKeepsItsCopy) {
  // Openings racing a copy never take the file being written.
  const fs::path big = file("big.pdf", std::string(8 << 20, 'b'));
  std::atomic<bool> done = false;
  // Opens the library over and over, since each opening runs the cleanup. An assertion that fails
  // in here ends this thread's loop and not the test.
  std::thread opener([&] {
    while (!done) ASSERT_TRUE(Library::open(library.path));
  });
  for (int i = 0; i < 5; ++i) {
    // New content each round gives a new digest, so each attach has to copy. The same bytes again
    // would find their blob in place and leave nothing to race with. Eight megabytes make the copy
    // last long enough to overlap with openings.
    write_bytes(big, std::string(8 << 20, static_cast<char>('a' + i)));
    EXPECT_FALSE(attached("W" + std::to_string(i), big).empty()) << i;
  }
  // Must come before the join, since the thread loops until it sees this.
  done = true;
  opener.join();
}

TEST_F(AttachTest, ExtensionMediaTypeAndName) {
  struct Case {
    std::string file;
    std::string extension;
    std::string media_type;
    std::string name;  // shown; "" for the file name itself
  };
  // The extension is lower-cased for the blob and decides the media type, while the shown name
  // keeps its case. The last two names are not valid UTF-8: a lone E9 becomes one replacement
  // character, and so do the three bytes F0 9F 98 of an unfinished sequence together.
  const std::vector<Case> cases = {
      {"Paper.PDF", "pdf", "application/pdf", ""},
      {"notes.md", "md", "text/markdown", ""},
      {"page.htm", "htm", "text/html", ""},
      {"page.HTML", "html", "text/html", ""},
      {"read.txt", "txt", "text/plain", ""},
      {"essay.odt", "odt", "application/vnd.oasis.opendocument.text", ""},
      {"essay.docx", "docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document", ""},
      {"fig.png", "png", "image/png", ""},
      {"fig.jpg", "jpg", "image/jpeg", ""},
      {"fig.JPEG", "jpeg", "image/jpeg", ""},
      {"book.epub", "epub", "application/epub+zip", ""},
      {"data.tar.gz", "gz", "application/octet-stream", ""},
      {"README", "bin", "application/octet-stream", ""},
      {"note.\xC3\xA9t\xC3\xA9", "bin", "application/octet-stream", ""},
      {"long.abcdefghijk", "bin", "application/octet-stream", ""},
      {"caf\xE9.pdf", "pdf", "application/pdf", "caf\xEF\xBF\xBD.pdf"},
      {"cut\xF0\x9F\x98.txt", "txt", "text/plain", "cut\xEF\xBF\xBD.txt"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.file);
    // A work and a content of its own for each case, so that one row is listed and no blob is
    // shared.
    const std::string work = "W" + std::to_string(i);
    const std::string bytes = "content " + std::to_string(i);
    const fs::path path = file(c.file, bytes);
    const std::string blob = sha(path) + "." + c.extension;
    const std::string id = attached(work, path);
    EXPECT_TRUE(id::is_ulid(id));
    EXPECT_EQ(read_bytes(blobs() / blob), bytes);
    const auto rows = listed(work);
    ASSERT_EQ(rows.size(), 1u);
    const attach::Attachment want{id, work, blob, c.name.empty() ? c.file : c.name, c.media_type, bytes.size(), true};
    EXPECT_EQ(rows[0], want);
  }
}

TEST_F(AttachTest, WritesFiveEntriesStampedAfterTheLog) {
  // One entry beforehand, so that the first stamp of the attach has something to come after.
  append({{Kind::work, "W", "title", "T"}});
  const fs::path path = file("a.pdf", "abc");
  const std::string id = attached("W", path);
  const auto all = entries();
  ASSERT_EQ(all.size(), 6u);
  const std::vector<std::pair<std::string, Json>> want = {{"work", "W"},
                                                          {"blob", ABC_SHA + ".pdf"},
                                                          {"name", "a.pdf"},
                                                          {"media-type", "application/pdf"},
                                                          {"size", 3}};
  for (std::size_t i = 0; i < want.size(); ++i) {
    // Entry 0 is the title, so the attachment's fields start at 1. The comparison with `all[i]`
    // below therefore sets "work" against the title first, and then each field against the one
    // before it.
    const Entry& e = all[i + 1];
    EXPECT_EQ(e.entity, Entity(Kind::attachment));
    EXPECT_EQ(e.id, id);
    EXPECT_EQ(e.field, want[i].first);
    EXPECT_EQ(e.value, want[i].second);
    EXPECT_LT(all[i].hlc, e.hlc);
    EXPECT_EQ(e.hlc.device, library.device);
  }
  // JSON numbers compare equal across signed and unsigned, so the check against 3 above does not
  // show which was stored.
  EXPECT_TRUE(all[5].value.is_number_unsigned());
  EXPECT_EQ(listing(blobs()), std::vector<std::string>{ABC_SHA + ".pdf"});
}

TEST_F(AttachTest, TheSameContentIsStoredOnce) {
  const fs::path path = file("a.pdf", "abc");
  const std::string first = attached("W", path);
  const std::size_t written = entries().size();

  // Again to the same work, also under another name: nothing is written.
  EXPECT_EQ(attached("W", path), first);
  EXPECT_EQ(attached("W", file("copy.pdf", "abc")), first);
  EXPECT_EQ(entries().size(), written);

  // To another work: a new attachment sharing the blob file.
  const std::string other = attached("X", path);
  EXPECT_NE(other, first);
  // Five more entries but no further file: the attachment is recorded per work, and the blob is
  // shared by its name.
  EXPECT_EQ(entries().size(), written + 5);
  EXPECT_EQ(listing(blobs()), std::vector<std::string>{ABC_SHA + ".pdf"});

  // Under another extension: a second blob file.
  attached("W", file("a.txt", "abc"));
  EXPECT_EQ(listing(blobs()), (std::vector<std::string>{ABC_SHA + ".pdf", ABC_SHA + ".txt"}));
}

TEST_F(AttachTest, ABlobInPlaceIsNeitherCopiedNorChecked) {
  fs::create_directories(blobs());
  // These bytes do not match the digest in the name, yet the attach succeeds and leaves them
  // alone.
  write_bytes(blobs() / (ABC_SHA + ".pdf"), "whatever came first");
  attached("W", file("a.pdf", "abc"));
  EXPECT_EQ(read_bytes(blobs() / (ABC_SHA + ".pdf")), "whatever came first");
}

TEST_F(AttachTest, AnotherIdOfAMergedWorkGetsItsOwnAttachment) {
  // The pair entry declares A and B to be the same work, so a listing merges them. Attaching still
  // looks for existing content under the exact id it was given, which is why B gets a second
  // attachment.
  append({{Kind::work, "A", "title", "T"}, {Kind::work, "B", "title", "T"}, {Kind::pair, "A:B", "relation", "same"}});
  const fs::path path = file("a.pdf", "abc");
  const std::string on_a = attached("A", path);
  const std::string on_b = attached("B", path);
  EXPECT_NE(on_a, on_b);
  // Listed with either id, the merge shows both, each row under the id asked with.
  for (const std::string work : {"A", "B"}) {
    const auto rows = listed(work);
    ASSERT_EQ(rows.size(), 2u);
    for (const auto& row : rows) EXPECT_EQ(row.work, work);
  }
}

TEST_F(AttachTest, AFileThatChangesWhileCopiedIsRefused) {
  // Every read of this file gives a new random text.
  const fs::path changing = "/proc/sys/kernel/random/uuid";
  if (::access(changing.c_str(), R_OK) != 0) GTEST_SKIP() << "no " << changing;
  const std::size_t before = entries().size();
  // Attaching reads the source twice, once for the digest and once for the copy, and the two reads
  // give different text here.
  auto id = attach::attach(library, "W", changing, NOW);
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error(), Error::message("The file changed while it was being attached. Try again once it has "
                                       "finished saving."));
  // Listing a folder that does not exist would throw, so the refused attach did make the blobs
  // folder but left it empty.
  EXPECT_TRUE(listing(blobs()).empty());
  EXPECT_EQ(entries().size(), before);
}

TEST_F(AttachTest, FailuresBeforeTheCopyLeaveNothing) {
  auto missing = attach::attach(library, "W", files / "missing.pdf", NOW);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), Error::io_at("read", files / "missing.pdf", ENOENT));
  // The source is hashed before the blobs folder is made, so a missing file does not even leave an
  // empty folder.
  EXPECT_FALSE(fs::exists(blobs()));

  // A regular file at this path keeps the folder from being created. The log must stay empty
  // because entries are written only after the blob is in place.
  write_bytes(blobs(), "a file where the folder goes");
  auto blocked = attach::attach(library, "W", file("a.pdf", "abc"), NOW);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().kind, Error::Kind::Io);
  EXPECT_TRUE(entries().empty());
}

TEST_F(AttachTest, DetachHidesTheAttachmentAndKeepsTheBlob) {
  const fs::path path = file("a.pdf", "abc");
  const std::string id = attached("W", path);
  ASSERT_TRUE(attach::detach(library, id, NOW));
  const auto all = entries();
  const Entry& last = all.back();
  EXPECT_EQ(last.entity, Entity(Kind::attachment));
  EXPECT_EQ(last.id, id);
  EXPECT_EQ(last.field, "deleted");
  EXPECT_EQ(last.value, true);
  // Detaching adds one later entry and takes nothing out of the log. The blob stays on disk as
  // well, since another attachment may share it.
  EXPECT_LT(all[all.size() - 2].hlc, last.hlc);
  EXPECT_TRUE(listed("W").empty());
  EXPECT_TRUE(fs::is_regular_file(blobs() / (ABC_SHA + ".pdf")));

  // The detached one no longer answers for the same bytes.
  const std::string again = attached("W", path);
  EXPECT_NE(again, id);
  EXPECT_EQ(listed("W").size(), 1u);

  // Nothing is checked: an unknown id is detached all the same.
  ASSERT_TRUE(attach::detach(library, "NOT-THERE", NOW));
  EXPECT_EQ(entries().back().id, "NOT-THERE");
}

// ---- listing ----------------------------------------------------------------

TEST_F(AttachTest, ListedByLowerCasedNameThenId) {
  const std::string valid = std::string(64, 'a') + ".pdf";
  // Lower-cased, 0 and 2 are both "a.pdf" and 1 and 3 both "b.pdf", so the ids settle those pairs.
  // Ä becomes ä, whose first byte C3 is above that of z, which puts 4 last. 6 belongs to another
  // work and 7 is deleted, so neither is listed.
  append({
      {Kind::attachment, "3", "work", "W"}, {Kind::attachment, "3", "name", "b.pdf"},
      {Kind::attachment, "1", "work", "W"}, {Kind::attachment, "1", "name", "B.pdf"},
      {Kind::attachment, "2", "work", "W"}, {Kind::attachment, "2", "name", "A.pdf"},
      {Kind::attachment, "4", "work", "W"}, {Kind::attachment, "4", "name", "\xC3\x84.pdf"},  // Ä after z
      {Kind::attachment, "5", "work", "W"}, {Kind::attachment, "5", "name", "z.pdf"},
      {Kind::attachment, "0", "work", "W"}, {Kind::attachment, "0", "name", "a.pdf"},
      {Kind::attachment, "6", "work", "V"}, {Kind::attachment, "6", "name", "other work"},
      {Kind::attachment, "7", "work", "W"}, {Kind::attachment, "7", "name", "gone"},
      {Kind::attachment, "7", "deleted", true},
  });
  std::vector<std::string> order;
  for (const auto& row : listed("W")) order.push_back(row.id);
  EXPECT_EQ(order, (std::vector<std::string>{"0", "2", "1", "3", "5", "4"}));
}

TEST_F(AttachTest, AvailabilityAndOddValues) {
  fs::create_directories(blobs());
  const std::string present = std::string(64, '1') + ".pdf";
  const std::string absent = std::string(64, '2') + ".pdf";
  const std::string folder = std::string(64, '3') + ".pdf";
  write_bytes(blobs() / present, "x");
  fs::create_directory(blobs() / folder);
  // "../outside.pdf" leads from the blobs folder to this real file, so row c has to be unavailable
  // because of its name and not for want of a file.
  write_bytes(library.path / "outside.pdf", "y");
  // Values of the wrong type do not drop a row: sizes of -1, 2.5 and "3" read as 0, and a blob of
  // 5 and a null media type as empty text. The work is the exception, since f names its work in an
  // array and so belongs to none, which leaves five rows.
  append({
      {Kind::attachment, "a", "work", "W"}, {Kind::attachment, "a", "blob", present},
      {Kind::attachment, "a", "size", 7},
      {Kind::attachment, "b", "work", "W"}, {Kind::attachment, "b", "blob", absent},
      {Kind::attachment, "b", "size", -1},
      {Kind::attachment, "c", "work", "W"}, {Kind::attachment, "c", "blob", "../outside.pdf"},
      {Kind::attachment, "c", "size", 2.5},
      {Kind::attachment, "d", "work", "W"}, {Kind::attachment, "d", "blob", folder},
      {Kind::attachment, "d", "size", "3"},
      {Kind::attachment, "e", "work", "W"}, {Kind::attachment, "e", "blob", 5},
      {Kind::attachment, "e", "media-type", nullptr},
      {Kind::attachment, "f", "work", Json::array({"W"})},
  });
  const auto rows = listed("W");
  ASSERT_EQ(rows.size(), 5u);
  // Row c keeps its odd blob name as written and just reports it as unavailable. Row d is
  // unavailable too, because a folder bears the blob's name.
  const std::vector<attach::Attachment> want = {
      {"a", "W", present, "", "", 7, true},          {"b", "W", absent, "", "", 0, false},
      {"c", "W", "../outside.pdf", "", "", 0, false}, {"d", "W", folder, "", "", 0, false},
      {"e", "W", "", "", "", 0, false},
  };
  EXPECT_EQ(rows, want);
}

TEST(AttachmentJson, KeysInTheirOwnOrder) {
  const attach::Attachment row{"I", "W", "b.pdf", "n", "application/pdf", 12, true};
  // Compared as text because the order of the keys is part of the format. The key is "media_type"
  // here, while the log's field is "media-type".
  EXPECT_EQ(attach::to_json(row).dump(),
            R"({"id":"I","work":"W","blob":"b.pdf","name":"n","media_type":"application/pdf","size":12,)"
            R"("available":true})");
  const nlohmann::ordered_json rows = std::vector<attach::Attachment>{row};
  EXPECT_EQ(rows[0], attach::to_json(row));
}

// ---- the sweep after a purge -------------------------------------------------

TEST_F(AttachTest, SweepRemovesOnlyBlobsNoLiveAttachmentNeeds) {
  fs::create_directories(blobs());
  const auto blob = [](char digit) { return std::string(64, digit) + ".pdf"; };
  // Blob 8 gets no file although an attachment below names it, and blob 5 gets a file that no
  // attachment names.
  for (char digit : {'1', '2', '3', '4', '5'}) write_bytes(blobs() / blob(digit), "x");
  const fs::path outside = library.path / "outside.pdf";
  write_bytes(outside, "precious");
  fs::create_symlink(outside, blobs() / blob('6'));
  fs::create_directory(blobs() / blob('7'));
  // Blobs 1 and 2 are named by the purged work alone and go, even though p2 was already detached.
  // 3 stays for k1, and 4 for k2, because a detached attachment of a work that is not purged still
  // counts. 6 and 7 are not regular files.
  append({
      // The purged work's attachments, a detached one among them.
      {Kind::attachment, "p1", "work", "P"}, {Kind::attachment, "p1", "blob", blob('2')},
      {Kind::attachment, "p2", "work", "P"}, {Kind::attachment, "p2", "blob", blob('1')},
      {Kind::attachment, "p2", "deleted", true},
      {Kind::attachment, "p3", "work", "P"}, {Kind::attachment, "p3", "blob", blob('3')},
      {Kind::attachment, "p4", "work", "P"}, {Kind::attachment, "p4", "blob", blob('4')},
      {Kind::attachment, "p5", "work", "P"}, {Kind::attachment, "p5", "blob", "../outside.pdf"},
      {Kind::attachment, "p6", "work", "P"}, {Kind::attachment, "p6", "blob", blob('6')},
      {Kind::attachment, "p7", "work", "P"}, {Kind::attachment, "p7", "blob", blob('7')},
      {Kind::attachment, "p8", "work", "P"}, {Kind::attachment, "p8", "blob", blob('8')},  // no file
      // A live work still names blob 3, and a detached attachment of it blob 4.
      {Kind::attachment, "k1", "work", "K"}, {Kind::attachment, "k1", "blob", blob('3')},
      {Kind::attachment, "k2", "work", "K"}, {Kind::attachment, "k2", "blob", blob('4')},
      {Kind::attachment, "k2", "deleted", true},
      {Kind::work, "P", "purged", true},
  });
  // The answer is ordered by blob name: p1 names blob 2 and p2 blob 1, yet 1 comes first. Blob 8
  // had no file to remove, so it is not reported.
  EXPECT_EQ(attach::sweep_purged(library, fold()), (std::vector<std::string>{blob('1'), blob('2')}));
  // Blob 5 survives because the sweep considers what the purged work's attachments name, not every
  // file it finds without an owner.
  EXPECT_EQ(listing(blobs()), (std::vector<std::string>{blob('3'), blob('4'), blob('5'), blob('6'), blob('7')}));
  EXPECT_EQ(read_bytes(outside), "precious");
  EXPECT_TRUE(fs::is_symlink(blobs() / blob('6')));
  // Nothing left to remove the second time.
  EXPECT_TRUE(attach::sweep_purged(library, fold()).empty());
}
