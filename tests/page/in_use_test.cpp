// The page as a person uses it from the keyboard and the screen: the list as
// one Tab stop with its rows' controls reached by keys, the focus after rows
// leave the list, the undo toast lying over no control, and what the list
// says while a library opens or when it could not be opened. On the
// stand-in host, with the real page laid out at a usual window size.
#include "kit.hpp"

namespace scrivela::page {
namespace {

constexpr const char* STATUS = "document.getElementById('status').textContent";
constexpr const char* INVITE = "This library has no references yet. Import a BibTeX file to start it.";

// What has the focus: "row:<id>", "<control key>" for a row's control, or
// the element's id (its tag name when it has none).
constexpr const char* FOCUS = R"((() => {
  const e = document.activeElement;
  if (!e || e === document.body) return 'BODY';
  if (e.classList.contains('work')) return 'row:' + e.dataset.id;
  return e.getAttribute('data-focus') || e.id || e.tagName; })())";

constexpr const char* CHOSEN = "[...document.querySelectorAll('#works .work.is-active')].map(r => r.dataset.id)";

// Every control a person could reach that lies under the toast, by name:
// the part of each that its scrolling boxes leave in view.
constexpr const char* UNDER_TOAST = R"((() => {
  const toast = document.querySelector('.cite-toast');
  if (!toast) return null;
  const t = toast.getBoundingClientRect();
  const seen = e => {
    let r = e.getBoundingClientRect();
    let box = {left: r.left, right: r.right, top: r.top, bottom: r.bottom};
    for (let p = e.parentElement; p; p = p.parentElement) {
      if (getComputedStyle(p).overflow === 'visible') continue;
      const c = p.getBoundingClientRect();
      box = {left: Math.max(box.left, c.left), right: Math.min(box.right, c.right),
             top: Math.max(box.top, c.top), bottom: Math.min(box.bottom, c.bottom)};
    }
    return box;
  };
  return [...document.querySelectorAll('button, input, select, textarea, a[href], [tabindex]')]
    .filter(e => !toast.contains(e) && !e.closest('dialog:not([open])'))
    .filter(e => { const r = seen(e);
                   return r.right > r.left && r.bottom > r.top && r.left < t.right && r.right > t.left &&
                          r.top < t.bottom && r.bottom > t.top; })
    .map(e => e.id || e.getAttribute('aria-label') || e.className); })())";

Json detail(const std::string& id, const std::string& title) {
  return Json{{"id", id}, {"fields", {{"title", title}}}, {"structured", Json::array()}, {"trashed", false},
              {"note", nullptr}};
}

class InUseStandin : public SuiteProgram {
 protected:
  static void SetUpTestSuite() { start(Target::host); }

  void load(const Json& rules) {
    program().resize(1280, 820);
    standin_page(program(), rules);
    ASSERT_TRUE(standin_lists_read(program()));
  }

  // The lists the stand-in answers from now on.
  void lists(const Json& works, const Json& trash = Json::array()) {
    program().run("__standin.rules({list_works: {ok: arguments[0]}, list_trash: {ok: arguments[1]}}); return true;",
                  {works, trash});
  }

  bool idle() { return program().wait_for("!document.getElementById('btn-open').disabled"); }
};

TEST_F(InUseStandin, TheListIsOneTabStopAndItsRowsControlsAreReachedByKeys) {
  Json works = Json::array();
  for (const char* id : {"a", "b", "c", "d", "e"}) works.push_back(work_row(id, std::string("Work ") + id));
  Json rules = standin_library(standin_info(5), works);
  rules["work_detail"] = {{"ok", detail("c", "Work c")}};
  load(rules);
  Program& host = program();

  // From the last control before the list, one Tab reaches the first row and
  // the next one leaves the list; Shift+Tab comes back to the same row.
  host.run("document.querySelector(\"[data-sort='read']\").focus(); return true;");
  host.press({key::TAB});
  EXPECT_EQ(host.value(FOCUS), "row:a");
  host.press({key::TAB});
  EXPECT_EQ(host.value("document.activeElement.closest('#works, .table-scroll') === null"), true) << host.value(FOCUS);
  EXPECT_NE(host.value(FOCUS), "BODY");
  host.press({key::SHIFT, key::TAB});
  EXPECT_EQ(host.value(FOCUS), "row:a");
  EXPECT_EQ(host.value("[...document.querySelectorAll('#works [tabindex=\"0\"], #works button:not([tabindex]), "
                       "#works input:not([tabindex])')].length"),
            1);

  // A chosen row is the list's stop.
  ASSERT_TRUE(host.click("#works .work[data-id='c'] .work-title"));
  host.run("document.querySelector(\"[data-sort='read']\").focus(); return true;");
  host.press({key::TAB});
  EXPECT_EQ(host.value(FOCUS), "row:c");

  // Right goes into the row's controls and along them; Left back to the row.
  const std::vector<std::string> along = {"c:select", "c:read", "c:favourite", "c:more", "c:more"};
  for (const std::string& expected : along) {
    host.press({key::RIGHT});
    EXPECT_EQ(host.value(FOCUS), expected);
  }
  for (const char* expected : {"c:favourite", "c:read", "c:select", "row:c"}) {
    host.press({key::LEFT});
    EXPECT_EQ(host.value(FOCUS), expected);
  }
  // Down on a control reaches the same control of the next row; Escape
  // goes back to its row; Space on the box ticks it.
  host.press({key::RIGHT});
  host.press({key::DOWN});
  EXPECT_EQ(host.value(FOCUS), "d:select");
  host.press({key::SPACE});
  ASSERT_TRUE(host.wait_for("document.getElementById('selection-count').textContent === '2 items selected'"))
      << host.text("#selection-count");
  EXPECT_EQ(host.value(FOCUS), "d:select");
  host.press({key::ESCAPE});
  EXPECT_EQ(host.value(FOCUS), "row:d");
  // Tab from a row's control leaves the list too.
  host.press({key::RIGHT});
  host.press({key::RIGHT});
  EXPECT_EQ(host.value(FOCUS), "d:read");
  host.press({key::TAB});
  EXPECT_EQ(host.value("document.activeElement.closest('#works, .table-scroll') === null"), true) << host.value(FOCUS);

  // In the grid, where Left and Right move between cards, F2 goes in.
  ASSERT_TRUE(host.click("#layout-grid"));
  ASSERT_TRUE(host.click("#works .work[data-id='b'] .work-title"));
  ASSERT_TRUE(host.wait_for("document.activeElement.dataset.id === 'b'"));
  host.press({key::RIGHT});
  EXPECT_EQ(host.value(CHOSEN), Json::array({"c"}));
  EXPECT_EQ(host.value(FOCUS), "row:c");
  host.press({key::F2});
  EXPECT_EQ(host.value(FOCUS), "c:select");
  host.press({key::LEFT});
  EXPECT_EQ(host.value(FOCUS), "row:c");
  ASSERT_TRUE(host.click("#layout-list"));
}

TEST_F(InUseStandin, AfterDeleteTheNextRowIsChosenAndHasTheFocus) {
  Json all = Json::array({work_row("a", "Work a"), work_row("b", "Work b"), work_row("c", "Work c")});
  Json rules = standin_library(standin_info(3), all);
  rules["set_trashed_many"] = {{"ok", nullptr}};
  rules["work_detail"] = {{"ok", detail("b", "Work b")}};
  load(rules);
  Program& host = program();
  ASSERT_TRUE(host.click("#works .work[data-id='b'] .work-title"));
  ASSERT_TRUE(host.wait_for("document.activeElement.dataset.id === 'b'"));

  // The next row.
  lists(Json::array({all[0], all[2]}), Json::array({all[1]}));
  host.press({key::DELETE});
  ASSERT_TRUE(host.wait_for(std::string(STATUS) + " === 'Moved to Trash'")) << host.value(STATUS);
  EXPECT_EQ(host.value(CHOSEN), Json::array({"c"}));
  EXPECT_EQ(host.value(FOCUS), "row:c");
  EXPECT_EQ(host.text("#selection-count"), "1 item selected");
  // The keys go on from there.
  host.press({key::UP});
  EXPECT_EQ(host.value(CHOSEN), Json::array({"a"}));
  host.press({key::DOWN});
  EXPECT_EQ(host.value(CHOSEN), Json::array({"c"}));

  // At the end, the previous one.
  lists(Json::array({all[0]}), Json::array({all[1], all[2]}));
  host.press({key::DELETE});
  ASSERT_TRUE(host.wait_for("__standin.calls('set_trashed_many').length === 2")) << host.value(STATUS);
  ASSERT_TRUE(idle());
  ASSERT_TRUE(host.wait_for(std::string(CHOSEN) + ".join() === 'a'")) << host.value(CHOSEN);
  EXPECT_EQ(host.value(FOCUS), "row:a");
  EXPECT_EQ(host.value("__standin.calls('set_trashed_many')[1].args.ids"), Json::array({"c"}));

  // The last row: nothing is left to choose, and the status says what happened.
  lists(Json::array(), Json::array({all[0], all[1], all[2]}));
  host.press({key::DELETE});
  ASSERT_TRUE(host.wait_for("__standin.calls('set_trashed_many').length === 3")) << host.value(STATUS);
  ASSERT_TRUE(idle());
  ASSERT_TRUE(host.wait_for(std::string(STATUS) + " === 'Moved to Trash'")) << host.value(STATUS);
  EXPECT_EQ(host.value(CHOSEN), Json::array());

  // Undo chooses it again, with the focus.
  lists(Json::array({all[0]}), Json::array({all[1], all[2]}));
  ASSERT_TRUE(host.click(".cite-toast .toast-action"));
  ASSERT_TRUE(host.wait_for(std::string(STATUS) + " === 'Put back from the Trash.'")) << host.value(STATUS);
  EXPECT_EQ(host.value(CHOSEN), Json::array({"a"}));
  EXPECT_EQ(host.value(FOCUS), "row:a");
}

TEST_F(InUseStandin, TheToastCoversNoControlAndGoesWhenItsWorkIsRestored) {
  Json all = Json::array({work_row("a", "Work a"), work_row("b", "Work b"), work_row("c", "Work c")});
  Json rules = standin_library(standin_info(3), all);
  rules["set_trashed_many"] = {{"ok", nullptr}};
  rules["work_detail"] = {{"ok", detail("c", "Work c")}};
  load(rules);
  Program& host = program();
  for (const auto& [width, height] : std::vector<std::pair<int, int>>{{1280, 820}, {900, 600}}) {
    host.resize(width, height);
    lists(all);
    ASSERT_TRUE(host.click("#all-items"));
    ASSERT_TRUE(idle());
    ASSERT_TRUE(host.click("#works .work[data-id='b'] .work-title"));
    ASSERT_TRUE(host.wait_for("document.activeElement.dataset.id === 'b'"));
    lists(Json::array({all[0], all[2]}), Json::array({all[1]}));
    host.press({key::DELETE});
    ASSERT_TRUE(host.wait_for("document.querySelector('.cite-toast') !== null"));
    ASSERT_TRUE(host.click("#works .work[data-id='c'] .work-title"));
    ASSERT_TRUE(host.wait_for("!document.getElementById('copy-citation').disabled"));
    host.frames();
    EXPECT_EQ(host.value(UNDER_TOAST), Json::array()) << width << "x" << height;
    // The citation bar of the row chosen next takes clicks.
    for (const char* css : {"#copy-citation", "#citation-more"})
      EXPECT_EQ(host.run("const r = document.querySelector(arguments[0]).getBoundingClientRect();"
                         "const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);"
                         "return !!hit && !!hit.closest(arguments[0]);",
                         {css}),
                true)
          << css;
  }

  // Restored from the Trash view, not by the toast: the toast goes with it.
  ASSERT_TRUE(host.click("#nav-trash"));
  ASSERT_TRUE(idle());
  ASSERT_TRUE(host.click("#works .work[data-id='b'] .row-check"));
  lists(all);
  ASSERT_TRUE(host.click("#bulk-restore"));
  ASSERT_TRUE(host.wait_for(std::string(STATUS) + " === 'Restored.'")) << host.value(STATUS);
  EXPECT_EQ(host.value("document.querySelector('.cite-toast')"), nullptr);

  // A toast whose works are still in the Trash stays across a read.
  ASSERT_TRUE(host.click("#all-items"));
  ASSERT_TRUE(idle());
  ASSERT_TRUE(host.click("#works .work[data-id='a'] .row-check"));
  lists(Json::array({all[1], all[2]}), Json::array({all[0]}));
  host.press({key::DELETE});
  ASSERT_TRUE(host.wait_for("document.querySelector('.cite-toast') !== null"));
  ASSERT_TRUE(idle());
  ASSERT_TRUE(host.click("#all-items"));
  ASSERT_TRUE(host.wait_for("__standin.calls('list_works').every(c => c.state === 'answered')"));
  host.frames();
  EXPECT_NE(host.value("document.querySelector('.cite-toast')"), nullptr);
}

TEST_F(InUseStandin, WhileOpeningAndAfterAFailureTheListSaysSoNotThatItIsEmpty) {
  Program& host = program();
  const std::string empty_text = "document.getElementById('empty').textContent";

  // The open held, then the lists held: the library is opening throughout.
  Json rules = standin_library(standin_info(), Json::array());
  rules["open_default_library"] = {{"hold", true}};
  rules["list_works"] = {{"hold", true}};
  standin_page(host, rules);
  ASSERT_TRUE(host.wait_for("__standin.calls('open_default_library').length === 1"));
  host.frames();
  for (int stage = 0; stage < 2; ++stage) {
    EXPECT_EQ(host.value(empty_text), "Opening the library…") << stage;
    EXPECT_TRUE(host.shown("#empty"));
    EXPECT_EQ(host.text("#item-count"), "Opening…") << stage;
    EXPECT_FALSE(host.shown("#all-count"));
    EXPECT_EQ(host.attribute(".records", "aria-busy"), "true");
    if (stage == 0) {
      host.run("__standin.release(__standin.calls('open_default_library')[0].n, {ok: arguments[0]}); return true;",
               Json::array({standin_info()}));
      ASSERT_TRUE(host.wait_for("__standin.calls('list_works').length === 1"));
      host.frames();
    }
  }
  host.run("__standin.release(__standin.calls('list_works')[0].n, {ok: []}); return true;");
  ASSERT_TRUE(host.wait_for(empty_text + " === " + Json(INVITE).dump())) << host.value(empty_text);
  EXPECT_EQ(host.text("#item-count"), "0 items");
  EXPECT_TRUE(host.shown("#all-count"));
  EXPECT_EQ(host.attribute(".records", "aria-busy"), "false");

  // Failures: the open refused, or the first read of the lists; the list
  // says which, and invites no import.
  struct Case {
    std::string command, refusal, said;
  };
  const std::vector<Case> cases = {
      {"open_default_library", "Read-only file system (os error 30)",
       "Could not open the library: Read-only file system (os error 30)"},
      {"list_works", "The disk went away", "Could not read the library: The disk went away"},
  };
  for (const Case& c : cases) {
    Json failing = standin_library(standin_info(), Json::array());
    failing[c.command] = {{"err", c.refusal}};
    standin_page(host, failing);
    ASSERT_TRUE(host.wait_for(std::string(STATUS) + " === " + Json(c.said).dump())) << host.value(STATUS);
    host.frames();
    EXPECT_EQ(host.value(empty_text), c.said) << c.command;
    EXPECT_TRUE(host.shown("#empty"));
    EXPECT_EQ(host.text("#item-count"), "No items read") << c.command;
    EXPECT_FALSE(host.shown("#tab-count"));
  }

  // A library read once keeps its rows when a later read fails.
  Json works = Json::array({work_row("a", "Work a")});
  load(standin_library(standin_info(1), works));
  host.run("__standin.rules({list_trash: {err: 'The disk went away'}}); return true;");
  ASSERT_TRUE(host.click("#all-items"));
  ASSERT_TRUE(host.wait_for(std::string(STATUS) + " === 'Could not read the library: The disk went away'"));
  EXPECT_EQ(host.text("#item-count"), "1 item");
  EXPECT_FALSE(host.shown("#empty"));
}

}  // namespace
}  // namespace scrivela::page
