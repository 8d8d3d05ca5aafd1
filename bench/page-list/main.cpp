// bench_page_list: the reference list of the real program (a Release build
// with the test hooks), driven through WebKitWebDriver on the
// benches' synthetic library, at 20,000 works and, from the same generator,
// at 1,000. Each step is timed in the page with performance.now(), from its
// event (for "open", the navigation) to the second animation frame after it
// is done, commands included; each is the median of its samples. Prints the
// lines of each size, then as its last line:
//   page_20k_ms open=<n> star=<n> view=<n> search_key=<n> sort=<n> scroll=<n> grid=<n> select=<n>
//               refresh_page=<n> ratio_to_1k=<the largest 20k/1k ratio of a step>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "kit.hpp"
#include "synthetic_library.hpp"
#include "vexo_cite/library.hpp"

namespace scrivela::page {
namespace {

using Times = std::map<std::string, double>;

// Each step is taken this many times; the median counts.
constexpr int SAMPLES = 5;

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0.0 : values[values.size() / 2];
}
std::map<std::size_t, Times> results;

// The steps of the last line, in its order.
const std::vector<std::string> STEPS = {"open", "star", "view", "search_key", "sort",
                                        "scroll", "grid", "select", "refresh_page"};

// Arms a timer for the next event of `type` (caught on the document before
// the page's own handlers): from the event to the second frame after it, or
// after the frame where `until` first holds: {detail: title} (the detail
// shows that title), {draws: n} (the list was drawn n times) or {busy: true}
// (a write made the page busy and it is no longer: the rows' boxes were
// disabled and are enabled again).
constexpr const char* ARM = R"(
  const [type, until] = arguments;
  window.__took = null;
  let busySeen = false;
  const busy = () => !!document.querySelector('#works .row-check:disabled');
  if (until && until.busy) {
    const watch = new MutationObserver(() => {
      if (busy()) { busySeen = true; watch.disconnect(); }
    });
    watch.observe(document.getElementById('works'), {subtree: true, childList: true, attributes: true,
                                                     attributeFilter: ['disabled']});
  }
  const check = !until ? () => true
      : until.detail !== undefined
          ? () => document.querySelector('#detail .detail-title')?.textContent === until.detail
          : until.busy ? () => busySeen && !busy()
          : () => window.__draws >= until.draws;
  window.__sync = null;
  const handler = event => {
    document.removeEventListener(type, handler, true);
    const start = performance.now();
    const after = () => { window.removeEventListener(type, after); window.__sync = performance.now() - start; };
    window.addEventListener(type, after);
    const wait = () => check() ? requestAnimationFrame(() => requestAnimationFrame(() => {
      window.__took = performance.now() - start; })) : requestAnimationFrame(wait);
    wait();
  };
  document.addEventListener(type, handler, true);
  return true;
)";

// After a navigation: the page's time (from the navigation's start) at the
// second frame after its first rows were drawn. When the rows were there
// before this ran, the time it ran is taken, an upper bound ("late"). Run in
// the document from before the navigation (marked as leaving), it answers
// "again".
constexpr const char* OPEN_PROBE = R"(
  const done = arguments[arguments.length - 1];
  if (window.__leaving) { done({again: true}); return; }
  const rows = () => document.querySelector('#works .work');
  const late = !!rows();
  const finish = () => requestAnimationFrame(() => requestAnimationFrame(() =>
      done({took: performance.now(), late: late})));
  if (late) { finish(); return; }
  const watch = new MutationObserver(() => { if (rows()) { watch.disconnect(); finish(); } });
  watch.observe(document.documentElement, {subtree: true, childList: true});
)";

// The page's own handling of each step's event, before any frame (for the
// report: the rest of a step is the engine's layout and painting).
std::map<std::string, std::vector<double>> handling;
std::string step_name;
// Opens whose rows beat the probe, by size.
std::map<std::size_t, int> late_opens;

// Loads the page again and answers the open's time. The page reloads
// itself, so the probe can reach the new document before it has loaded (a
// navigation through the driver answers only after the load).
double open_once(Program& page, std::size_t works) {
  page.run("window.__leaving = true; setTimeout(() => location.reload(), 0); return true;");
  for (int tries = 0; tries < 3000; ++tries) {
    const harness::Answer answer = page.session().execute_async(OPEN_PROBE);
    // A script cut off by the navigation, or the old document: ask again.
    if (answer.status != 200 || answer.value().value("again", false)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    if (answer.value().value("late", false)) ++late_opens[works];
    return answer.value().value("took", 0.0);
  }
  ADD_FAILURE() << "the page did not open again";
  return 0.0;
}

// Every command the start-up sent has been answered (they run one at a
// time): the steps after it do not wait behind them.
void settle(Program& page) {
  EXPECT_TRUE(page.wait_for("Number(document.getElementById('all-count').textContent) > 0", seconds(300)));
  page.run_async("const done = arguments[0]; ScrivelaShell.invoke('list_trash', {}).then(() => done(true), () => done(false));");
  page.frames();
}

double took(Program& page) {
  EXPECT_TRUE(page.wait_for("window.__took !== null", seconds(120)));
  const Json sync = page.value("window.__sync");
  if (sync.is_number()) handling[step_name].push_back(sync.get<double>());
  return page.value("window.__took").get<double>();
}

Times measure(std::size_t works) {
  Times times;
  Program page(Target::program);
  // The library in place of the one the page made as it started.
  const auto data = page.desktop().home().path() / "data";
  const auto folder = data / "Default.scvl";
  std::filesystem::remove_all(folder);
  ::setenv("SCRIVELA_STORE", (page.desktop().home().path() / "store").c_str(), 1);
  auto library = vexo_cite::Library::create(folder);
  EXPECT_TRUE(library) << library.error().text;
  synthetic::Shape shape;
  shape.works = works;
  shape.collections = std::max<std::size_t>(10, works / 100);
  shape.memberships = works * 3;
  synthetic::write_library(folder, shape);
  // The first open folds the library in the program; the later ones find
  // it kept.
  times["open_first"] = open_once(page, works);
  settle(page);
  std::vector<double> opens;
  for (int i = 0; i < SAMPLES; ++i) {
    opens.push_back(open_once(page, works));
    settle(page);
  }
  times["open"] = median(opens);
  const int live = std::stoi(page.text("#all-count"));
  // Two frames with nothing to do, for comparison.
  std::vector<double> idle;
  for (int i = 0; i < SAMPLES; ++i) {
    page.run(ARM, {"bench-nothing", nullptr});
    page.run("document.dispatchEvent(new Event('bench-nothing')); return true;");
    idle.push_back(took(page));
  }
  times["frames"] = median(idle);

  // Search: a common letter into the empty field, then the last letter of
  // a rare word.
  const std::string rare = page.run_async(R"(
    const done = arguments[0];
    ScrivelaShell.invoke('list_works', {}).then(rows => {
      const words = rows[Math.floor(rows.length / 2)].title.split(' ').sort((a, b) => b.length - a.length);
      done(words[0]);
    });
  )").get<std::string>();
  auto search = [&](const std::string& before, const std::string& key) {
    page.run("const f = document.getElementById('filter'); f.focus(); f.value = arguments[0]; "
             "f.dispatchEvent(new Event('input')); return true;", {before});
    page.frames();
    page.run(ARM, {"keydown", nullptr});
    page.type(key);
    return took(page);
  };
  step_name = "search_key";
  std::vector<double> common, scarce;
  for (int i = 0; i < SAMPLES; ++i) common.push_back(search("", "a"));
  for (int i = 0; i < SAMPLES; ++i) scarce.push_back(search(rare.substr(0, rare.size() - 1), rare.substr(rare.size() - 1)));
  times["search_key"] = std::max(median(common), median(scarce));
  page.run("const f = document.getElementById('filter'); f.value = ''; f.dispatchEvent(new Event('input')); "
           "f.blur(); return true;");
  page.frames();

  step_name = "sort";
  std::vector<double> sorts;
  for (int i = 0; i < SAMPLES; ++i) {
    page.run(ARM, {"click", nullptr});
    page.click("[data-sort='title']");
    sorts.push_back(took(page));
  }
  times["sort"] = median(sorts);

  step_name = "scroll";
  std::vector<double> scrolls;
  for (int i = 0; i < SAMPLES; ++i) {
    page.run(ARM, {"scroll", nullptr});
    page.run("const s = document.querySelector('.table-scroll'); s.scrollTop += s.clientHeight; return true;");
    scrolls.push_back(took(page));
  }
  times["scroll"] = median(scrolls);

  step_name = "grid";
  std::vector<double> grids;
  for (int i = 0; i < SAMPLES; ++i) {
    page.run(ARM, {"click", nullptr});
    page.click("#layout-grid");
    grids.push_back(took(page));
    page.click("#layout-list");
    page.frames();
  }
  times["grid"] = median(grids);

  page.run("document.querySelector('.table-scroll').scrollTop = 0; return true;");
  page.frames();
  step_name = "select";
  std::vector<double> selects;
  for (int i = 0; i < SAMPLES; ++i) {
    const std::string row = "#works .work:nth-child(" + std::to_string(2 + i) + ") .work-title";
    page.run(ARM, {"click", Json{{"detail", page.text(row)}}});
    page.click(row);
    selects.push_back(took(page));
  }
  times["select"] = median(selects);

  // Star: a row's star clicked, until the page is no longer busy: the
  // favourite written and the lists read again and drawn.
  step_name = "star";
  std::vector<double> stars;
  for (int i = 0; i < SAMPLES; ++i) {
    page.run(ARM, {"click", Json{{"busy", true}}});
    page.click("#works .work:nth-child(" + std::to_string(2 + i % 2) + ") .star-button");
    stars.push_back(took(page));
    page.frames();
  }
  times["star"] = median(stars);

  page.run(R"(
    window.__draws = 0;
    new MutationObserver(() => window.__draws++).observe(document.getElementById('works'), {childList: true});
    return true;
  )");
  // View: Recently Added and All Items in turn, each until the lists read
  // for it are drawn (the page draws the view at once, then again once read).
  step_name = "view";
  std::vector<double> views;
  for (int i = 0; i < 2 * SAMPLES; ++i) {
    page.run("window.__draws = 0; return true;");
    page.run(ARM, {"click", Json{{"draws", 2}}});
    page.click(i % 2 == 0 ? "#nav-recent" : "#all-items");
    views.push_back(took(page));
    page.frames();
  }
  times["view"] = median(views);

  // Refresh: All Items clicked in All Items, until the lists read are
  // drawn, commands and all; beside it, the three list commands alone.
  step_name = "refresh";
  std::vector<double> refreshes, commands;
  for (int i = 0; i < SAMPLES; ++i) {
    page.run("window.__draws = 0; return true;");
    page.run(ARM, {"click", Json{{"draws", 2}}});
    page.click("#all-items");
    refreshes.push_back(took(page));
    page.frames();
    commands.push_back(page.run_async(R"(
      const done = arguments[0];
      const start = performance.now();
      Promise.all(['list_works', 'list_collections', 'list_trash'].map(n => ScrivelaShell.invoke(n, {})))
        .then(() => done(performance.now() - start));
    )").get<double>());
  }
  times["refresh_page"] = median(refreshes);
  times["commands"] = median(commands);
  // Each list command alone, and the size of its answer, to tell the
  // commands' share from the page's.
  for (const char* name : {"list_works", "list_collections", "list_trash"}) {
    std::vector<double> alone;
    double size = 0;
    for (int i = 0; i < SAMPLES; ++i) {
      const Json took = page.run_async(R"(
        const [name, done] = arguments;
        const start = performance.now();
        ScrivelaShell.invoke(name, {}).then(value =>
            done({ms: performance.now() - start, size: JSON.stringify(value).length}));
      )", {name});
      alone.push_back(took.value("ms", 0.0));
      size = took.value("size", 0.0);
    }
    times[std::string(name) + "_ms"] = median(alone);
    times[std::string(name) + "_kb"] = size / 1000;
  }
  times["live"] = live;
  return times;
}

TEST(PageList, Bench) {
  for (std::size_t works : {std::size_t(1000), std::size_t(20000)}) {
    results[works] = measure(works);
    const Times& t = results[works];
    std::printf("page_%zu two_idle_frames=%.1f handling:", works, t.at("frames"));
    for (auto& [step, values] : handling) std::printf(" %s=%.1f", step.c_str(), median(values));
    std::printf("\n");
    handling.clear();
    std::printf("page_%zu works=%d open_first=%.1f late_opens=%d", works, static_cast<int>(t.at("live")),
                t.at("open_first"), late_opens[works]);
    for (const std::string& step : STEPS) std::printf(" %s=%.1f", step.c_str(), t.at(step));
    std::printf(" list_commands=%.1f", t.at("commands"));
    for (const char* name : {"list_works", "list_collections", "list_trash"})
      std::printf(" %s=%.1fms/%.0fkB", name, t.at(std::string(name) + "_ms"), t.at(std::string(name) + "_kb"));
    std::printf("\n");
  }
}

}  // namespace
}  // namespace scrivela::page

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Xvfb has no GPU: accelerated compositing would run through software GL
  // and its cost, not the page's, would be measured.
  ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
  const int failed = RUN_ALL_TESTS();
  using scrivela::page::results;
  using scrivela::page::STEPS;
  if (!results.contains(20000) || !results.contains(1000)) return 1;
  const auto& big = results[20000];
  const auto& small = results[1000];
  double worst = 0.0;
  std::string worst_step;
  std::string line = "page_20k_ms";
  for (const std::string& step : STEPS) {
    char value[64];
    std::snprintf(value, sizeof value, " %s=%.0f", step.c_str(), big.at(step));
    line += value;
    const double ratio = small.at(step) > 0 ? big.at(step) / small.at(step) : 0.0;
    if (ratio > worst) worst = ratio, worst_step = step;
  }
  std::printf("worst ratio to 1k: %s\n", worst_step.c_str());
  std::printf("%s ratio_to_1k=%.2f\n", line.c_str(), worst);
  return failed;
}
