// Times the page's reading commands through the real dispatcher (the JSON
// text included) against one fold (Library::state) of the same library.
//
//   bench_commands [--runs R] [--keep DIR]
//
// The last line reads:
//   write_cycle_ratio=<r> list_works_ratio=<r> detail_ratio=<r> duplicates_ratio=<r>
//   duplicates_first_over_warm=<r> title_heavy_duplicates_s=<s>
// (one line; ratios to one fold). "list_duplicates" warm is a call right
// after a one-work change ("set_read", or a new work one title word from
// another), so its kept proposals and keys are brought up to date; "first" is
// its first call after the library was opened again and listed (the page
// lists the works first, so the fold is not in it), the process having kept
// what it worked out; title_heavy_duplicates_s is the first call of a new
// process (proposals and keys worked out afresh) on a library opened and
// listed, where many titles are one word apart (its first call after the
// library was opened again is printed on a line before the last).
// "list_duplicates" answers from a thread of its own, so none of these holds
// the command thread.
// The merge commands ("keep_separate", "merge_duplicates", "split_merge")
// answer on the command thread; each is timed once after a list, and once
// with nothing kept, as in a new process.
// The write cycle is what the page sends after every change: "set_read", then
// "list_works", "list_trash" and "list_collections".
// Each figure is the best of R runs: the machine is shared, and the best run
// is the one least disturbed.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <string>

#include "commands/table.hpp"
#include "core/clock.hpp"
#include "commands/reading.hpp"
#include "vexo_cite/dedup.hpp"
#include "vexo_cite/rekey.hpp"
#include "synthetic_library.hpp"
#include "vexo_cite/kept.hpp"
#include "vexo_cite/library.hpp"

namespace fs = std::filesystem;

namespace {

double best_of(int runs, const std::function<void()>& work) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    work();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  std::string keep;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--runs")) runs = std::max(1, std::atoi(argv[i + 1]));
    if (!std::strcmp(argv[i], "--keep")) keep = argv[i + 1];
  }
  fs::path folder;
  if (!keep.empty()) {
    folder = keep;
    fs::remove_all(folder);
  } else {
    std::string pattern = (fs::temp_directory_path() / "bench-commands-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return 1;
    folder = pattern;
  }
  const synthetic::Shape shape;
  const auto made = synthetic::write_library(folder, shape);
  std::printf("library: %zu works, %zu entries, %.1f MB\n", shape.works, made.entries, made.bytes / 1e6);

  const vexo_cite::Library library{folder, "01HBENCH00000000000000LIB0", made.device};
  scrivela::HeadlessMainLoop main_loop;
  scrivela::Shell shell;
  shell.main_loop = &main_loop;
  **shell.states.open.lock() = library;
  scrivela::Dispatcher dispatcher(shell, scrivela::command_table());

  std::size_t answer_bytes = 0;
  auto command = [&](const char* name, vexo_cite::Json args = vexo_cite::Json::object()) {
    std::promise<scrivela::Reply> answered;
    auto answer = answered.get_future();
    dispatcher.dispatch({name, std::move(args), {}, [&](scrivela::Reply r) { answered.set_value(std::move(r)); }});
    auto reply = answer.get();
    if (!reply) {
      std::fprintf(stderr, "%s: %s\n", name, reply.error().c_str());
      std::exit(1);
    }
    answer_bytes = reply->text.size();
  };

  // The fold alone runs on a thread of its own too, as the commands do, so
  // that both sides use a thread's own heap.
  scrivela::SerialQueue fold_thread;
  auto on_fold_thread = [&](const std::function<void()>& work) {
    std::promise<void> done;
    fold_thread.post([&] {
      work();
      done.set_value();
    });
    done.get_future().get();
  };
  const double fold_s = best_of(runs, [&] {
    on_fold_thread([&] {
      if (!library.state()) std::exit(1);
    });
  });
  const double list_works_s = best_of(runs, [&] { command("list_works"); });
  // Where the time of one list goes, apart from its fold.
  auto fold = library.state();
  if (!fold) return 1;
  std::vector<scrivela::Work> rows;
  const double rows_s = best_of(runs, [&] { rows = scrivela::works_in(*fold, false); });
  std::string text;
  const double json_s = best_of(runs, [&] {
    text.clear();
    scrivela::write_json(text, rows);
  });
  std::printf("fold: %.4f s; rows over a fold: %.4f s; their JSON: %.4f s\n", fold_s, rows_s, json_s);
  std::printf("list_works: %.4f s, %zu bytes of JSON\n", list_works_s, answer_bytes);
  const double list_collections_s = best_of(runs, [&] { command("list_collections"); });
  std::printf("list_collections: %.4f s (%.3f of a fold)\n", list_collections_s, list_collections_s / fold_s);
  // A live work to mark read, as the page would.
  const std::string some_work = rows.at(rows.size() / 2).id;
  bool read = false;
  const double write_cycle_s = best_of(runs, [&] {
    read = !read;
    command("set_read", {{"id", some_work}, {"read", read}});
    command("list_works");
    command("list_trash");
    command("list_collections");
  });
  std::printf("write cycle: %.4f s (%.3f of a fold)\n", write_cycle_s, write_cycle_s / fold_s);

  command("list_duplicates");
  // Where its time goes: the re-key (a fold and every work's keys), the
  // proposals over a fold, and the rest.
  const double rekey_s = best_of(runs, [&] { on_fold_thread([&] { (void)vexo_cite::filing::rekey(library, scrivela::now_ms()); }); });
  std::size_t proposals = 0;
  const double propose_s = best_of(runs, [&] { proposals = vexo_cite::dedup::propose(*fold).size(); });
  std::printf("re-key: %.4f s; proposals over the same fold again: %.4f s (%zu pairs)\n", rekey_s, propose_s, proposals);
  // Warm: each run changes one work first, untimed.
  int change = 0;
  auto change_one_work = [&] {
    if (++change % 2) {
      read = !read;
      command("set_read", {{"id", some_work}, {"read", read}});
    } else {
      command("create_work", {{"fields", {{"title", "Near titles of the warm bench " + std::to_string(change)},
                                          {"author", vexo_cite::Json::array({{{"family", "Warm"}}})}}}});
    }
  };
  double list_duplicates_s = 1e300;
  for (int i = 0; i < runs; ++i) {
    change_one_work();
    list_duplicates_s = std::min(list_duplicates_s, best_of(1, [&] { command("list_duplicates"); }));
  }
  std::printf("list_duplicates after a one-work change: %.4f s (%.3f of a fold), %zu bytes of JSON\n",
              list_duplicates_s, list_duplicates_s / fold_s, answer_bytes);
  // The first call after the library is opened again and listed.
  double duplicates_first_s = 1e300;
  for (int i = 0; i < runs; ++i) {
    vexo_cite::kept::forget_all();
    command("list_works");
    duplicates_first_s = std::min(duplicates_first_s, best_of(1, [&] { command("list_duplicates"); }));
  }
  // Where the first call's time goes: the re-key, the proposals, the rest.
  double first_rekey_s = 1e300, first_propose_s = 1e300, first_rest_s = 1e300;
  for (int i = 0; i < runs; ++i) {
    vexo_cite::kept::forget_all();
    command("list_works");
    first_rekey_s = std::min(first_rekey_s, best_of(1, [&] { (void)vexo_cite::filing::rekey(library, scrivela::now_ms()); }));
    first_propose_s = std::min(first_propose_s, best_of(1, [&] { (void)vexo_cite::dedup::propose(vexo_cite::kept::state(library)); }));
    first_rest_s = std::min(first_rest_s, best_of(1, [&] { command("list_duplicates"); }));
  }
  std::printf("first after opening again: re-key %.4f s, proposals %.4f s, the rest %.4f s\n", first_rekey_s,
              first_propose_s, first_rest_s);
  // A new process's first call, for the record.
  double duplicates_cold_s = 1e300;
  for (int i = 0; i < runs; ++i) {
    vexo_cite::kept::forget_all();
    vexo_cite::dedup::forget_kept();
    command("list_works");
    duplicates_cold_s = std::min(duplicates_cold_s, best_of(1, [&] { command("list_duplicates"); }));
  }
  std::printf("list_duplicates first after opening again: %.4f s; in a new process: %.4f s\n", duplicates_first_s,
              duplicates_cold_s);
  // The merge commands answer on the command thread: each once, right after
  // a list, then each once more with nothing kept (a new process's index).
  {
    command("list_duplicates");
    // Not held while the commands run: a fold held elsewhere is copied, not
    // brought up to date in place.
    const auto proposed = [&] {
      const auto now = vexo_cite::kept::state(library);
      return now ? vexo_cite::dedup::propose(now) : std::vector<vexo_cite::dedup::Proposal>{};
    }();
    if (proposed.size() < 6) return 1;
    auto pair_args = [&](std::size_t i) { return vexo_cite::Json{{"a", proposed[i].a}, {"b", proposed[i].b}}; };
    auto merge_args = [&](std::size_t i) {
      return vexo_cite::Json{{"pairs", vexo_cite::Json::array({vexo_cite::Json::array({proposed[i].a, proposed[i].b})})}};
    };
    auto timed = [&](const char* name, vexo_cite::Json args) {
      const auto start = std::chrono::steady_clock::now();
      command(name, std::move(args));
      return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    const double keep_s = timed("keep_separate", pair_args(0));
    const double merge_s = timed("merge_duplicates", merge_args(1));
    const double split_s = timed("split_merge", pair_args(1));
    vexo_cite::dedup::forget_kept();
    const double keep_cold_s = timed("keep_separate", pair_args(2));
    vexo_cite::dedup::forget_kept();
    const double merge_cold_s = timed("merge_duplicates", merge_args(3));
    vexo_cite::dedup::forget_kept();
    const double split_cold_s = timed("split_merge", pair_args(3));
    std::printf(
        "on the command thread: keep_separate %.4f s, merge_duplicates %.4f s, split_merge %.4f s; "
        "with nothing kept: %.4f s, %.4f s, %.4f s\n",
        keep_s, merge_s, split_s, keep_cold_s, merge_cold_s, split_cold_s);
  }
  const double detail_s = best_of(runs, [&] { command("work_detail", {{"id", some_work}}); });
  std::printf("work_detail: %.5f s\n", detail_s);
  if (keep.empty()) fs::remove_all(folder);

  // The title-heavy library, on its own.
  double title_heavy_s = 0;
  {
    std::string pattern = (fs::temp_directory_path() / "bench-titles-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return 1;
    const fs::path titles = pattern;
    synthetic::Shape heavy;
    heavy.near_titles_per_mille = 300;
    const auto written = synthetic::write_library(titles, heavy);
    **shell.states.open.lock() = vexo_cite::Library{titles, "01HBENCH00000000000000LIB1", written.device};
    command("list_works");
    vexo_cite::dedup::forget_kept();
    auto start = std::chrono::steady_clock::now();
    command("list_duplicates");
    title_heavy_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("title-heavy list_duplicates, first call: %.4f s, %zu bytes of JSON\n", title_heavy_s, answer_bytes);
    double heavy_warm_s = 1e300;
    for (int i = 0; i < runs; ++i) {
      command("create_work", {{"fields", {{"title", "Near titles of the heavy bench " + std::to_string(i)},
                                          {"author", vexo_cite::Json::array({{{"family", "Warm"}}})}}}});
      start = std::chrono::steady_clock::now();
      command("list_duplicates");
      heavy_warm_s = std::min(heavy_warm_s, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::printf("title-heavy list_duplicates after a one-work change: %.4f s\n", heavy_warm_s);
    double heavy_first_s = 1e300;
    for (int i = 0; i < runs; ++i) {
      vexo_cite::kept::forget_all();
      command("list_works");
      start = std::chrono::steady_clock::now();
      command("list_duplicates");
      heavy_first_s = std::min(heavy_first_s, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::printf("title-heavy list_duplicates first after opening again: %.4f s (%.2f of its call after a change)\n",
                heavy_first_s, heavy_first_s / std::max(heavy_warm_s, 1e-9));
    fs::remove_all(titles);
  }

  std::printf(
      "write_cycle_ratio=%.3f list_works_ratio=%.3f detail_ratio=%.4f duplicates_ratio=%.3f "
      "duplicates_first_over_warm=%.2f title_heavy_duplicates_s=%.3f\n",
      write_cycle_s / fold_s, list_works_s / fold_s, detail_s / fold_s, list_duplicates_s / fold_s,
      duplicates_first_s / std::max(list_duplicates_s, 1e-9), title_heavy_s);
  return 0;
}
