// Three computers of one library syncing through the stand-in cloud, over HTTP,
// while the cloud drops connections, cuts read answers short and refuses
// offsets: once each has synced cleanly, all hold the same library.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "fold_same.hpp"
#include "test_support/file_bytes.hpp"
#include "test_support/temp_folder.hpp"
#include "standin_fixture.hpp"
#include "vexo_cite/attach.hpp"
#include "vexo_cite/dedup.hpp"
#include "vexo_cite/filing.hpp"
#include "vexo_cite/id.hpp"
#include "vexo_cite/library.hpp"
#include "vexo_cite/sync.hpp"
#include "vexo_cloud/cloud.hpp"

using test_support::read_bytes;
using test_support::TempFolder;
using test_support::write_bytes;

using namespace vexo_cite;
using vexo_cite::Json;
namespace fs = std::filesystem;

namespace {

const std::string LIBRARY = "01HW0000000000000000000000";
const std::array<std::string, 3> DEVICES = {"a00000000001", "b00000000002", "c00000000003"};
constexpr std::uint64_t START = 1714557600000;  // 2024-05-01T10:00:00Z

// Every blob a live attachment names, with the folder it should be in.
std::set<std::string> live_blobs(const Fold& fold) {
  std::set<std::string> names;
  for (const vexo_cite::Thing& attachment : fold.attachments) {
    const auto blob = attachment.get("blob").string();
    if (!attachment.deleted && blob) names.insert(*blob);
  }
  return names;
}

class ThreeDevices : public ::testing::Test {
 protected:
  void SetUp() override {
    for (std::size_t i = 0; i < DEVICES.size(); ++i) {
      fs::create_directories(scratch / DEVICES[i]);
      devices[i] = Library{scratch / DEVICES[i], LIBRARY, DEVICES[i]};
    }
  }

  Result<sync::Report> sync_device(std::size_t i) {
    auto http = vexo_cloud::Http::make(cloud.site(), LIBRARY, token);
    if (!http) return std::unexpected(Error::message(http.error()));
    return sync::sync(devices[i], *http);
  }

  fs::path cloud_copy() const { return cloud.library_folder("reader", LIBRARY); }

  // Everything the three computers and the cloud must agree on afterwards.
  void expect_converged() {
    const auto logs = standin::files_under(cloud_copy() / "log");
    EXPECT_FALSE(logs.empty());
    std::vector<Fold> folds;
    for (const Library& device : devices) {
      SCOPED_TRACE(device.device);
      EXPECT_TRUE(standin::files_under(device.log_folder()) == logs);
      auto fold = device.state();
      ASSERT_TRUE(fold) << fold.error().text;
      folds.push_back(std::move(*fold));
    }
    for (std::size_t i = 1; i < folds.size(); ++i) EXPECT_EQ(checks::folds_differ(folds[0], folds[i]), "");
    for (const std::string& blob : live_blobs(folds[0])) {
      SCOPED_TRACE(blob);
      const std::string held = read_bytes(cloud_copy() / "blobs" / blob);
      EXPECT_TRUE(blob.starts_with(standin_sha(held) + "."));
      for (const Library& device : devices) EXPECT_EQ(read_bytes(device.path / "blobs" / blob), held);
    }
    // Nothing is left to move.
    for (std::size_t i = 0; i < devices.size(); ++i) {
      auto report = sync_device(i);
      ASSERT_TRUE(report) << report.error().text;
      EXPECT_EQ(report->sent + report->received + report->files_sent + report->files_received, 0u);
      EXPECT_TRUE(report->files_missing.empty());
    }
  }

  // The SHA-256 of bytes, through the library's own hashing of a file.
  std::string standin_sha(const std::string& bytes) {
    const fs::path file = scratch / "hash-me";
    write_bytes(file, bytes);
    return attach::hash_file(file).value().sha256;
  }

  TempFolder scratch;
  standin::Cloud cloud;
  std::string token = cloud.token("reader");
  std::array<Library, 3> devices;
};

// One fault of the kinds a flaky network and a busy server produce, for the next matching request.
Json random_fault(std::mt19937_64& random) {
  std::uniform_int_distribution<int> kind(0, 5);
  switch (kind(random)) {
    case 0: return {{"path", "/api/sync/"}, {"kind", "drop"}, {"apply", true}, {"skip", random() % 6}};
    case 1: return {{"path", "/api/sync/"}, {"kind", "drop"}, {"apply", false}, {"skip", random() % 6}};
    case 2: return {{"path", "/log/"}, {"method", "GET"}, {"kind", "cap"}, {"bytes", 1 + random() % 400}};
    case 3: return {{"path", "/blob/"}, {"method", "GET"}, {"kind", "cap"}, {"bytes", 1 + random() % 400}};
    case 4: return {{"path", "/(log|blob)/"}, {"method", "POST"}, {"kind", "conflict"}};
    default: return {{"path", "/blob/"}, {"method", "GET"}, {"kind", "corrupt"}};
  }
}

}  // namespace

TEST_F(ThreeDevices, ConvergeThroughAFlakyCloud) {
  for (const std::uint64_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937_64 random(seed);
    std::vector<std::string> works;
    std::uint64_t now = START;
    int syncs_failed = 0;

    for (int step = 0; step < 70; ++step) {
      now += 1000;
      const std::size_t who = random() % devices.size();
      const Library& device = devices[who];
      const int action = static_cast<int>(random() % 100);
      if (action < 35) {
        if (random() % 5 != 0) cloud.fault(random_fault(random));
        if (!sync_device(who)) ++syncs_failed;
      } else if (action < 55 || works.empty()) {
        const std::string work = id::mint(now).value();
        ASSERT_TRUE(filing::set_work_field(device, work, "title", "Work " + std::to_string(works.size()), now));
        works.push_back(work);
      } else if (action < 75) {
        const std::string& work = works[random() % works.size()];
        const char* field = random() % 2 == 0 ? "title" : "note";
        ASSERT_TRUE(filing::set_work_field(device, work, field, "Edit " + std::to_string(step), now));
      } else if (action < 85) {
        // Small files; some share their contents, and so their blob.
        const fs::path file = scratch / ("attach-" + std::to_string(step) + ".txt");
        write_bytes(file, std::string(random() % 3000, static_cast<char>('a' + random() % 4)));
        ASSERT_TRUE(attach::attach(device, works[random() % works.size()], file, now));
      } else if (action < 93) {
        ASSERT_TRUE(filing::set_trashed(device, works[random() % works.size()], random() % 2 == 0, now));
      } else if (works.size() >= 2) {
        // Merging works this computer has not heard of yet is refused; that is fine here.
        (void)filing::merge_duplicates(device, {{works[random() % works.size()], works[random() % works.size()]}},
                                       now);
      }
    }

    // A clean round: every computer syncs twice.
    cloud.clear_faults();
    for (int round = 0; round < 2; ++round)
      for (std::size_t i = 0; i < devices.size(); ++i) {
        auto report = sync_device(i);
        ASSERT_TRUE(report) << report.error().text;
      }
    expect_converged();
    RecordProperty("failed_syncs_seed_" + std::to_string(seed), syncs_failed);
  }
}

TEST_F(ThreeDevices, ASyncCutAtAnyRequestIsFinishedByTheNext) {
  // Device a has lines and an attachment to send; device b's are on the cloud already.
  const auto prepare = [&] {
    for (std::size_t i = 0; i < 2; ++i) {
      const std::string work = id::mint(START + i).value();
      ASSERT_TRUE(filing::set_work_field(devices[i], work, "title", "Work of " + DEVICES[i], START + 10));
      const fs::path file = scratch / ("file-" + DEVICES[i]);
      write_bytes(file, "contents of " + DEVICES[i]);
      ASSERT_TRUE(attach::attach(devices[i], work, file, START + 20));
    }
    ASSERT_TRUE(sync_device(1));
  };

  // How many requests one sync of device a makes.
  prepare();
  const std::size_t before = cloud.requests().size();
  ASSERT_TRUE(sync_device(0));
  const std::size_t requests = cloud.requests().size() - before;
  ASSERT_GE(requests, 5u);  // summary, append, read b's log, upload a's blob, read b's blob

  for (std::size_t cut = 0; cut < requests; ++cut) {
    for (const bool applied : {true, false}) {
      SCOPED_TRACE("request " + std::to_string(cut) + (applied ? ", applied" : ", not applied"));
      fs::remove_all(cloud.root());
      for (const Library& device : devices) {
        fs::remove_all(device.path);
        fs::create_directories(device.path);
      }
      prepare();
      cloud.fault({{"path", "/api/sync/"}, {"kind", "drop"}, {"apply", applied}, {"skip", cut}});
      // libcurl sends a request once more when a reused connection dies before
      // any answer; every write names its offset, so that is harmless.
      auto cut_short = sync_device(0);
      if (!cut_short) {
        EXPECT_EQ(cut_short.error().text, "Could not reach " + std::string(vexo_cloud::SERVICE_HOST) +
                                              ". Your library is safe on this computer; sync tries again shortly.");
      }
      auto next = sync_device(0);
      ASSERT_TRUE(next) << next.error().text;
      ASSERT_TRUE(sync_device(1));

      // No line twice anywhere, and every copy of a log is the same.
      for (const auto& [name, bytes] : standin::files_under(cloud_copy() / "log")) {
        std::set<std::string> seen;
        std::size_t start = 0;
        while (start < bytes.size()) {
          const std::size_t end = bytes.find('\n', start);
          ASSERT_NE(end, std::string::npos);
          EXPECT_TRUE(seen.insert(bytes.substr(start, end - start)).second) << name;
          start = end + 1;
        }
      }
      cloud.clear_faults();
      devices[2] = Library{scratch / DEVICES[2], LIBRARY, DEVICES[2]};
      ASSERT_TRUE(sync_device(2));
      expect_converged();
    }
  }
}

TEST_F(ThreeDevices, AnUploadWhoseConnectionDiesInItsBodyIsSentAgainWhole) {
  const struct {
    const char* path;
    int bytes;  // of the body that reach the cloud before the connection dies
  } cuts[] = {{"/log/", 1}, {"/log/", 37}, {"/blob/", 1}, {"/blob/", 37}};
  for (const auto& cut : cuts) {
    SCOPED_TRACE(std::string(cut.path) + " cut after " + std::to_string(cut.bytes) + " bytes");
    fs::remove_all(cloud.root());
    for (std::size_t i = 0; i < devices.size(); ++i) {
      fs::remove_all(devices[i].path);
      fs::create_directories(devices[i].path);
      const std::string work = id::mint(START + i).value();
      ASSERT_TRUE(filing::set_work_field(devices[i], work, "title", "A title long enough to be cut " + DEVICES[i],
                                         START + 10));
      const fs::path file = scratch / ("file-" + DEVICES[i]);
      write_bytes(file, std::string(200, static_cast<char>('a' + i)));
      ASSERT_TRUE(attach::attach(devices[i], work, file, START + 20));
    }
    cloud.fault({{"path", cut.path}, {"method", "POST"}, {"kind", "cut_body"}, {"bytes", cut.bytes}});
    (void)sync_device(0);  // may fail, or succeed when libcurl sends the request again
    cloud.clear_faults();
    for (int round = 0; round < 2; ++round)
      for (std::size_t i = 0; i < devices.size(); ++i) {
        auto report = sync_device(i);
        ASSERT_TRUE(report) << report.error().text;
      }
    expect_converged();
  }
}
