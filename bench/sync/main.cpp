// Times the sync over HTTP against the stand-in cloud on 127.0.0.1: a first
// sync that sends a whole synthetic library, a first sync of an empty folder
// that fetches it, and idle syncs, which are compared with one fold. Then the
// "sync_now" command itself, as the window runs it, on the first library once
// nothing has changed: what it costs over one whole fold.
//
//   bench_sync [--works N] [--runs R]
//
// The last line is: upload_mb_per_s=<n> download_mb_per_s=<n> idle_sync_ratio_to_fold=<r>
//                   idle_command_ratio=<r>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "commands/sync.hpp"
#include "standin_process.hpp"
#include "synthetic_library.hpp"
#include "vexo_cite/kept.hpp"
#include "vexo_cite/library.hpp"
#include "vexo_cite/sync.hpp"
#include "vexo_cloud/cloud.hpp"
#include "vexo_signin/secret_store.hpp"
#include "vexo_signin/settings.hpp"

using namespace vexo_cite;
namespace fs = std::filesystem;

namespace {

template <class T>
T must(std::expected<T, Error> result, const char* what) {
  if (!result) {
    std::fprintf(stderr, "%s: %s\n", what, result.error().text.c_str());
    std::exit(1);
  }
  return std::move(*result);
}

template <class F>
double seconds_of(F&& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

std::uint64_t bytes_under(const fs::path& folder) {
  std::uint64_t total = 0;
  if (!fs::exists(folder)) return 0;
  for (const auto& item : fs::recursive_directory_iterator(folder))
    if (item.is_regular_file()) total += item.file_size();
  return total;
}

sync::Report synced(const Library& library, const standin::Process& cloud, const std::string& token) {
  auto http = vexo_cloud::Http::make(cloud.site(), library.id, token);
  if (!http) {
    std::fprintf(stderr, "%s\n", http.error().c_str());
    std::exit(1);
  }
  return must(sync::sync(library, *http), "syncing");
}

// "sync_now" on the shell's open library; exits when it does not run through.
void sync_command(scrivela::Shell& shell, vexo_signin::SecretStore& store) {
  auto result = scrivela::sync_now(shell, store);
  if (!result || !result->ok) {
    std::fprintf(stderr, "sync_now: %s\n", result ? result->message.c_str() : result.error().c_str());
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  synthetic::Shape shape;
  shape.works = 20000;
  int runs = 7;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--works") == 0) shape.works = std::stoul(argv[i + 1]);
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::stoi(argv[i + 1]);
  }

  std::string pattern = (fs::temp_directory_path() / "bench-sync-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path root = pattern;
  setenv("SCRIVELA_STORE", (root / "store").c_str(), 1);
  setenv("SCRIVELA_DATA", (root / "data").c_str(), 1);

  standin::Process cloud;
  if (auto started = cloud.start(); !started) {
    std::fprintf(stderr, "%s\n", started.error().c_str());
    return 1;
  }
  const std::string token = cloud.token();

  const Library first = must(Library::create(root / "first"), "creating the library");
  // The whole library is this computer's log: the first sync sends it all.
  shape.devices = 1;
  shape.first_device = first.device;
  synthetic::write_library(first.path, shape);
  const Library second{root / "second", first.id, "0000000000b2"};
  fs::create_directories(second.path);

  // Each run starts from an empty cloud and an empty second folder.
  const double log_mb = static_cast<double>(bytes_under(first.log_folder())) / 1e6;
  std::vector<double> uploads, downloads, folds, idle_first, idle_second;
  for (int run = 0; run < runs; ++run) {
    std::error_code ignored;
    fs::remove_all(cloud.root() / "reader", ignored);
    fs::remove_all(second.path, ignored);
    fs::create_directories(second.path);
    sync::Report up, down;
    uploads.push_back(seconds_of([&] { up = synced(first, cloud, token); }));
    downloads.push_back(seconds_of([&] { down = synced(second, cloud, token); }));
    if (run == 0)
      std::printf("works=%zu log_mb=%.2f lines_sent=%llu lines_received=%llu\n", shape.works, log_mb,
                  static_cast<unsigned long long>(up.sent), static_cast<unsigned long long>(down.received));
    folds.push_back(seconds_of([&] { must(first.state(), "folding"); }));
    idle_first.push_back(seconds_of([&] { synced(first, cloud, token); }));
    idle_second.push_back(seconds_of([&] { synced(second, cloud, token); }));
  }
  const double upload = median(uploads);
  const double download = median(downloads);
  const double fold = median(folds);
  const double idle = std::max(median(idle_first), median(idle_second));
  std::printf("medians of %d runs: first sync up %.3f s, first sync down %.3f s, fold %.3f s, idle syncs %.3f s "
              "and %.3f s\n",
              runs, upload, download, fold, median(idle_first), median(idle_second));

  // The command on the first library, opened as the window opens it. The
  // first run folds the library and settles its keys and duplicates; the
  // runs after it find nothing changed.
  setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  if (auto set = vexo_signin::settings::set("accountSite", cloud.site()); !set) {
    std::fprintf(stderr, "settings: %s\n", set.error().c_str());
    return 1;
  }
  vexo_signin::MemorySecretStore store;
  store.secret = token;
  scrivela::Shell shell;
  **shell.states.open.lock() = first;
  const double settling = seconds_of([&] { sync_command(shell, store); });
  const vexo_cite::kept::Counts before = vexo_cite::kept::counts();
  std::vector<double> idle_commands, whole_folds;
  for (int run = 0; run < runs; ++run) {
    idle_commands.push_back(seconds_of([&] { sync_command(shell, store); }));
    whole_folds.push_back(seconds_of([&] { must(first.state(), "folding"); }));
  }
  const vexo_cite::kept::Counts after = vexo_cite::kept::counts();
  const double idle_command = median(idle_commands);
  const double whole_fold = median(whole_folds);
  std::printf("sync_now: first %.3f s, idle median of %d %.3f s (whole folds %llu, catch-ups %llu), fold %.3f s\n",
              settling, runs, idle_command, static_cast<unsigned long long>(after.whole - before.whole),
              static_cast<unsigned long long>(after.appended - before.appended), whole_fold);

  cloud.stop();
  std::error_code ignored;
  fs::remove_all(root, ignored);
  std::printf("upload_mb_per_s=%.1f download_mb_per_s=%.1f idle_sync_ratio_to_fold=%.2f idle_command_ratio=%.3f\n",
              log_mb / upload, log_mb / download, idle / fold, idle_command / whole_fold);
  return 0;
}
