#pragma once
// A library folder in a temporary folder, this computer's device and one
// other, and the in-memory cloud it syncs with.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "test_support/file_bytes.hpp"
#include "test_support/temp_folder.hpp"
#include "sync_remote.hpp"
#include "vexo_cite/entry.hpp"
#include "vexo_cite/library.hpp"
#include "vexo_cite/log.hpp"
#include "vexo_cite/sync.hpp"

using test_support::read_bytes;
using test_support::TempFolder;
using test_support::write_bytes;

namespace sync_fixture {

using namespace vexo_cite;
using sync_remote::ScriptedRemote;

inline const std::string HERE = "0123456789ab";
inline const std::string OTHER = "fedcba987654";
inline const std::string THIRD = "aaaaaaaaaaaa";
inline const std::string WORK = "01HWA00000000000000000000A";
inline const std::string WORK2 = "01HWB00000000000000000000B";
inline constexpr std::uint64_t MIB = 1048576;

// `count` lines of exactly `length` bytes each, "\n" included.
inline std::string lines(std::size_t count, std::size_t length, char fill = 'x') {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    out.append(length - 1, fill);
    out.push_back('\n');
  }
  return out;
}

class SyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(scratch / "library");
    library = Library{scratch / "library", "01HW0000000000000000000000", HERE};
  }

  std::filesystem::path log_path(const std::string& device) const {
    return library.log_folder() / (device + ".jsonl");
  }
  void write_log(const std::string& device, std::string_view bytes) { write_bytes(log_path(device), bytes); }
  std::string local_log(const std::string& device) const { return read_bytes(log_path(device)); }

  // Puts a blob file into this library's store; answers its name.
  std::string put_blob(std::string_view bytes, std::string_view extension = "pdf") {
    std::string name = sync_remote::blob_name(bytes, extension);
    write_bytes(library.path / "blobs" / name, bytes);
    return name;
  }
  std::filesystem::path blob_file(const std::string& name) const { return library.path / "blobs" / name; }

  // Log entries written by the other device, stamped one after another.
  void record(Entity entity, const std::string& id, const std::string& field, Json value) {
    auto writer = log::Writer::open(library.log_folder(), OTHER);
    ASSERT_TRUE(writer) << writer.error().text;
    std::vector<Entry> one = {Entry::make(Hlc{1714557600000, ++stamps, OTHER}, std::move(entity), id, field,
                                          std::move(value))};
    ASSERT_TRUE(writer->append(one));
  }
  // An attachment of WORK naming the blob; deleted when asked.
  void attachment(const std::string& id, const std::string& blob, bool deleted = false) {
    record(Kind::work, WORK, "title", "A work");
    record(Kind::attachment, id, "work", WORK);
    record(Kind::attachment, id, "blob", blob);
    if (deleted) record(Kind::attachment, id, "deleted", true);
  }
  // The other device's log is already on the server, so only blobs move.
  void other_log_on_server() { remote.logs[OTHER] = local_log(OTHER); }

  Result<sync::Report> run(std::uint64_t chunk_size = sync::CHUNK_SIZE) {
    return sync::sync_in_chunks(library, remote, chunk_size);
  }
  sync::Report run_ok(std::uint64_t chunk_size = sync::CHUNK_SIZE) {
    auto report = run(chunk_size);
    EXPECT_TRUE(report) << report.error().text;
    return report ? *report : sync::Report{};
  }

  TempFolder scratch;
  Library library;
  ScriptedRemote remote;
  std::uint16_t stamps = 0;
};

}  // namespace sync_fixture
