// The reference list: views, the type filter, sorting, searching, the list
// and the grid, choosing works and moving with keys, the sidebar's rows, and
// the page's first writes (the status pill and the star) through the write
// cycle. End to end on libraries made by the driver; held answers and odd
// rows on the stand-in host.
#include <cstdio>
#include <filesystem>

#include "kit.hpp"

namespace scrivela::page {
namespace {

// An expression, not a statement, so it can go to `value()` as it is or be joined into a longer
// wait condition. Streamed after a failed wait, it puts the page's own status line into the test's
// message.
constexpr const char* STATUS = "document.getElementById('status').textContent";

// The titles of the rows drawn, in order.
constexpr const char* TITLES = "[...document.querySelectorAll('#works .work .work-title')].map(c => c.textContent)";

// Every row's title in the view's order, drawn or not: the scroller is
// moved through the whole list and each drawn row noted by its index.
constexpr const char* ALL_TITLES = R"(
  const done = arguments[arguments.length - 1];
  const box = document.querySelector('.table-scroll');
  const titles = [];
  const note = () => document.querySelectorAll('#works .work').forEach(row =>
      titles[Number(row.getAttribute('aria-rowindex')) - 2] = row.querySelector('.work-title').textContent);
  box.scrollTop = 0;
  const step = () => requestAnimationFrame(() => {
    note();
    if (box.scrollTop + box.clientHeight >= box.scrollHeight - 1) { box.scrollTop = 0; done(titles); return; }
    box.scrollTop += box.clientHeight;
    step();
  });
  step();
)";

// End-to-end cases that share one running program. What keeps them apart is `library()`: each call
// makes a new library and loads the page on cleared storage, so a sort order, layout or row left
// by one case does not reach the next. A case that skipped it would start from whatever the page
// last showed.
class ReferenceList : public SuiteProgram {
 protected:
  static void SetUpTestSuite() {
    // The program is started here, ahead of first use, because it needs an option: with scripted
    // dialogs the case that presses the open button can answer the file dialog through
    // `answer_dialog()`.
    Options options;
    options.scripted_dialogs = true;
    start(Target::program, options);
  }

  // At the window size the list's cases measure against.
  std::vector<Json> library(const std::vector<Json>& fields, const std::string& storage = "") {
    // The size is set before the page is loaded, and again for each library, since the program and
    // its window outlive a case. How many rows are drawn and how many cards share a line both
    // depend on it.
    program().resize(1280, 820);
    return page_library(program(), fields, storage);
  }
};

// The years are picked so that text order and number order differ: as text "10" and "2020" come
// before "9", which would put Nine last, while as numbers 9, 10, 2020 give Nine, Ten, Later. A
// second click on the same heading turns the direction round.
TEST_F(ReferenceList, SortByYearAndTitleAndStatus) {
  library({work_fields("Ten", "book", "10"), work_fields("Nine", "book", "9"), work_fields("Later", "book", "2020")});
  Program& page = program();
  ASSERT_TRUE(page.click("[data-sort='year']"));
  EXPECT_EQ(page.value(TITLES), Json::array({"Nine", "Ten", "Later"}));
  EXPECT_EQ(page.text("#sort-label"), "Year ↑");
  EXPECT_EQ(page.attribute("[data-sort='year']", "aria-sort"), "ascending");
  ASSERT_TRUE(page.click("[data-sort='year']"));
  EXPECT_EQ(page.value(TITLES), Json::array({"Later", "Ten", "Nine"}));
  EXPECT_EQ(page.text("#sort-label"), "Year ↓");
  // The stored choice is compared as text, so the order of its two keys counts as well as their
  // values.
  EXPECT_EQ(page.value("localStorage.getItem('cite.sort')"), R"({"field":"year","direction":"desc"})");

  // Titles equal but for case keep the order received.
  library({work_fields("ab"), work_fields("AB"), work_fields("b"), work_fields("Ab")});
  // The received order is read from the page rather than assumed. The library just made came with
  // cleared storage, so the year sort of the first half no longer applies and these are the rows
  // in library order.
  const Json received = page.value(TITLES);
  ASSERT_TRUE(page.click("[data-sort='title']"));
  // Built by taking "b" out and putting it last. If the page received ab, AB, b, Ab, the sorted
  // list must be ab, AB, Ab, b: the three titles that differ only in case tie, and a tie must not
  // reorder them.
  Json expected = Json::array();
  for (const Json& title : received)
    if (title != "b") expected.push_back(title);
  expected.push_back("b");
  EXPECT_EQ(page.value(TITLES), expected);
}

TEST_F(ReferenceList, StatusSortsUnreadFirstAndThePillMarksRead) {
  std::vector<Json> rows = library({work_fields("One"), work_fields("Two"), work_fields("Three")});
  // The `data-focus` value is the work's id with the control's name after it. It finds the same
  // control again after the rows were redrawn, which is how the case checks that the focus came
  // back to it.
  Program& page = program();
  // The page's first write: the pill, then the lists read again.
  const std::string pill = "[data-focus='" + rows[0]["id"].get<std::string>() + ":read']";
  ASSERT_TRUE(page.click(pill));
  // The selector is set inside a double-quoted script string, which works because the selector
  // itself uses only single quotes. Other cases join selectors into scripts the same way.
  ASSERT_TRUE(page.wait_for("document.querySelector(\"" + pill + "\").textContent === 'Read'")) << page.value(STATUS);
  EXPECT_EQ(page.attribute(pill, "aria-pressed"), "true");
  EXPECT_EQ(page.value("document.activeElement.getAttribute('data-focus')"), rows[0]["id"].get<std::string>() + ":read");
  ASSERT_TRUE(page.click("[data-sort='read']"));
  // Only the last place is checked. One is the single read work, so it must come after both unread
  // ones; Two and Three tie, and their order is not at issue here.
  EXPECT_EQ(page.value(TITLES).back(), "One");
  EXPECT_EQ(page.text("#sort-label"), "Status ↑");
}

TEST_F(ReferenceList, StoredChoicesThatAreNotValidGiveTheDefaults) {
  // The entries break different rules: a sort field the list does not have along with a view name
  // in the wrong case, a sort that is not JSON beside a valid view, and a known field with an
  // unknown direction. In the last one the good field must not be kept on its own.
  const std::vector<std::string> storages = {
      "localStorage.setItem('cite.sort', '{\"field\":\"rating\",\"direction\":\"asc\"}'); localStorage.setItem('cite.view', 'GRID')",
      "localStorage.setItem('cite.sort', 'not json'); localStorage.setItem('cite.view', 'list')",
      "localStorage.setItem('cite.sort', '{\"field\":\"title\",\"direction\":\"up\"}')",
  };
  for (const std::string& storage : storages) {
    // The storage script runs after the page's storage was cleared, so each round meets only its
    // own stored values and nothing from the round before.
    library({work_fields("A")}, storage);
    EXPECT_EQ(program().text("#sort-label"), "Library order") << storage;
    EXPECT_EQ(program().value("document.querySelector('.records').classList.contains('is-grid')"), false) << storage;
    EXPECT_EQ(program().attribute("#layout-list", "aria-pressed"), "true");
  }
  // The counterpart of the loop: valid values under the same two keys do take effect. Without it
  // the loop would also pass on a page that reads no stored choice at all.
  library({work_fields("A")}, "localStorage.setItem('cite.view', 'grid'); "
                              "localStorage.setItem('cite.sort', '{\"field\":\"title\",\"direction\":\"desc\"}')");
  EXPECT_EQ(program().value("document.querySelector('.records').classList.contains('is-grid')"), true);
  EXPECT_EQ(program().text("#sort-label"), "Title ↓");
}

TEST_F(ReferenceList, CtrlKFocusesTheSearchUnlessADialogIsOpen) {
  library({work_fields("A")});
  Program& page = program();
  // The text is put in by script without an input event, so the list is not filtered by it. The
  // focus is then moved to another control, so that the shortcut has to bring it back.
  page.run("const f = document.getElementById('filter'); f.value = 'typed'; f.blur(); "
           "document.getElementById('all-items').focus(); return true;");
  page.press({key::CONTROL, u'k'});
  EXPECT_EQ(page.value("document.activeElement.id"), "filter");
  // From 0 to 5 is the whole of "typed": the shortcut selects what is there, so the next typing
  // replaces the old search instead of adding to it.
  EXPECT_EQ(page.value("[document.activeElement.selectionStart, document.activeElement.selectionEnd]"),
            Json::array({0, 5}));
  // The focus is first taken out of the search field; otherwise the check below could not tell a
  // shortcut that was ignored from one that worked.
  page.run("document.getElementById('all-items').focus(); document.getElementById('sort-button').click(); return true;");
  ASSERT_TRUE(page.wait_for("document.getElementById('sort-dialog').open"));
  page.press({key::CONTROL, u'k'});
  EXPECT_NE(page.value("document.activeElement.id"), "filter");
  page.press({key::ESCAPE});
}

TEST_F(ReferenceList, EmptyViewsSayWhy) {
  library({work_fields("Alpha"), work_fields("Beta")});
  Program& page = program();
  page.run("document.getElementById('filter').focus(); return true;");
  page.type("zzz");
  ASSERT_TRUE(page.wait_for("document.getElementById('item-count').textContent === '0 items'"));
  EXPECT_EQ(page.text("#empty"), "No references match your search in this view.");
  EXPECT_TRUE(page.shown("#empty"));
  // Setting a field's value from a script sends no input event, so one is dispatched by hand. The
  // count is read straight after without a wait: filtering happens within the event's handler,
  // whereas the view changes below read the library again and have to be waited for.
  page.run("const f = document.getElementById('filter'); f.value = ''; f.dispatchEvent(new Event('input')); return true;");
  EXPECT_EQ(page.text("#item-count"), "2 items");
  EXPECT_FALSE(page.shown("#empty"));
  ASSERT_TRUE(page.click("#nav-trash"));
  ASSERT_TRUE(page.wait_for("document.getElementById('empty').textContent === 'Trash is empty.'"));
  EXPECT_EQ(page.text("#view-name"), "Trash");
  EXPECT_EQ(page.attribute("#nav-trash", "aria-current"), "page");
  ASSERT_TRUE(page.click("#nav-favourites"));
  ASSERT_TRUE(page.wait_for("document.getElementById('empty').textContent === 'No favourite references yet.'"));
  ASSERT_TRUE(page.click("#all-items"));
  ASSERT_TRUE(page.wait_for("document.getElementById('item-count').textContent === '2 items'"));
}

TEST_F(ReferenceList, KeysStopAtTheEndsInTheListAndTheGrid) {
  std::vector<Json> fields;
  // Numbers from 100 to 159 all have three digits, so text order and number order agree, and sixty
  // rows are more than the page draws at once. The End key therefore has to reach a row that is
  // not in the document yet.
  for (int i = 0; i < 60; ++i) fields.push_back(work_fields("Work " + std::to_string(100 + i)));
  library(fields);
  Program& page = program();
  const std::string selected = "document.querySelector('#works .work.is-active .work-title')?.textContent";
  ASSERT_TRUE(page.click("#works .work .work-title"));
  const std::string first = page.value(selected).get<std::string>();
  page.press({key::END});
  ASSERT_TRUE(page.wait_for(selected + " === 'Work 159'"));
  // True only when the chosen row lies wholly inside the scroller and is itself the focused
  // element. The extra pixel at the bottom allows for fractional row positions. The focus counts
  // because the row was drawn only after the jump, and the next key goes to whatever has the
  // focus.
  const std::string in_view = R"(
    (() => { const row = document.querySelector('#works .work.is-active');
             const box = document.querySelector('.table-scroll').getBoundingClientRect();
             const r = row.getBoundingClientRect(); return r.top >= box.top && r.bottom <= box.bottom + 1 &&
                                                           document.activeElement === row; })())";
  EXPECT_EQ(page.value(in_view), true);
  // Down on the last row must leave the choice where it is. The Up after it moves to Work 158,
  // which shows that the keys still reach the list and that the extra Down was not counted.
  page.press({key::DOWN});
  EXPECT_EQ(page.value(selected), "Work 159");
  page.press({key::UP});
  EXPECT_EQ(page.value(selected), "Work 158");
  // Only rows near the view are in the document.
  EXPECT_LT(page.value("document.querySelectorAll('#works .work').length").get<int>(), 60);
  // Sixty works and the heading row. The heading is row 1, so the first work has `aria-rowindex`
  // 2, which is why `ALL_TITLES` takes 2 off to get a place in the list.
  EXPECT_EQ(page.attribute(".work-table", "aria-rowcount"), "61");

  // The chosen row keeps its distance below the header across the switch.
  const std::string distance = R"((() => { const row = document.querySelector('#works .work.is-active');
      const box = document.querySelector('.table-scroll').getBoundingClientRect();
      const head = document.querySelector('.work-table thead').getBoundingClientRect().height;
      return Math.round(row.getBoundingClientRect().top - box.top - head); })())";
  const int before = page.value(distance).get<int>();
  ASSERT_TRUE(page.click("#layout-grid"));
  ASSERT_TRUE(page.wait_for("document.querySelector('.records').classList.contains('is-grid')"));
  EXPECT_NEAR(page.value(distance).get<int>(), before, 1);
  EXPECT_EQ(page.attribute(".work-table", "role"), "grid");
  // The click on the layout button took the focus with it. Keys go to the focused element, so the
  // chosen card has to be focused again before Home is pressed.
  page.run("document.querySelector('#works .work.is-active').focus(); return true;");
  page.press({key::HOME});
  // `dump()` turns the title into a quoted and escaped script string, so it can be compared inside
  // the expression whatever characters it holds.
  ASSERT_TRUE(page.wait_for(selected + " === " + Json(first).dump()));
  // Left on the first card stays there, as Down did on the last row. Right then goes one card
  // along, to Work 101, which is where the Down below starts from.
  page.press({key::LEFT});
  EXPECT_EQ(page.value(selected), first);
  page.press({key::RIGHT});
  EXPECT_EQ(page.value(selected), "Work 101");
  // Down moves by one line of cards: as many as share the first card's top.
  const int line = page.value(R"((() => { const cards = [...document.querySelectorAll('#works .work')];
      const top = cards[0].getBoundingClientRect().top;
      return cards.filter(c => Math.abs(c.getBoundingClientRect().top - top) <= 1).length; })())").get<int>();
  // The step is measured because the number of cards in a line follows from the width of the
  // window. With four cards in a line, Down from Work 101 lands on Work 105, the card right below
  // it.
  page.press({key::DOWN});
  EXPECT_EQ(page.value(selected), "Work " + std::to_string(101 + line));
  ASSERT_TRUE(page.click("#layout-list"));
  EXPECT_EQ(page.value("localStorage.getItem('cite.view')"), "list");
  // The grid role has to be taken off again, not set to another value: `attribute()` answers null
  // only when the attribute is absent, and the plain table then has its own meaning back.
  EXPECT_TRUE(page.attribute(".work-table", "role").is_null());
}

TEST_F(ReferenceList, TheListIsOneTabStopAndDeleteLeavesTheNextRowFocused) {
  library({work_fields("One"), work_fields("Two"), work_fields("Three")});
  Program& page = program();
  // With the focus outside the list, `closest` gives null and the whole chain ends as undefined. A
  // wait on it then keeps polling instead of stopping at a script error.
  const std::string focused = "document.activeElement.closest('#works .work')?.querySelector('.work-title').textContent";
  const std::string in_list = "document.activeElement.closest('.table-scroll') !== null";
  const Json titles = page.value(TITLES);
  ASSERT_EQ(titles.size(), 3u);
  // Starts on a heading just before the rows. One Tab must land on the first row, and the next
  // must leave the scroller altogether, so a row's checkbox, star and pill are not tab stops of
  // their own.
  page.run("document.querySelector(\"[data-sort='read']\").focus(); return true;");
  page.press({key::TAB});
  EXPECT_EQ(page.value(focused), titles[0]);
  page.press({key::TAB});
  EXPECT_EQ(page.value(in_list), false);
  // Leaving the list is not enough: the focus has to be on some other control, not dropped back to
  // the document's body.
  EXPECT_EQ(page.value("document.activeElement === document.body"), false);

  ASSERT_TRUE(page.click("#works .work:nth-child(2) .work-title"));
  ASSERT_TRUE(page.wait_for(focused + " === " + titles[1].dump()));
  // With rows 0, 1 and 2, deleting row 1 must focus row 2, the one that moves into its place. Up
  // from there reaches row 0, because row 1 is gone. The status is awaited first, as the focus
  // moves only once the write is done and the rows are redrawn.
  page.press({key::DELETE});
  ASSERT_TRUE(page.wait_for("document.getElementById('status').textContent === 'Moved to Trash'")) << page.value(STATUS);
  ASSERT_TRUE(page.wait_for(focused + " === " + titles[2].dump())) << page.value(focused);
  EXPECT_EQ(page.value("document.querySelector('#works .work.is-active .work-title').textContent"), titles[2]);
  page.press({key::UP});
  ASSERT_TRUE(page.wait_for(focused + " === " + titles[0].dump())) << page.value(focused);
  // Moving with the arrow keys replaces the choice rather than adding to it, so the count stays at
  // one after the delete and the move.
  EXPECT_EQ(page.text("#selection-count"), "1 item selected");
}

TEST_F(ReferenceList, LibraryValuesAreTextNotMarkup) {
  // Put into the page as markup, this would make an image whose failed load runs the script and
  // changes the window's title. The case therefore looks for both traces, an `img` element and a
  // changed title, in the list and again in the detail pane.
  const std::string title = "<img src=x onerror=\"document.title='x'\">";
  library({work_fields(title)});
  Program& page = program();
  page.frames();
  EXPECT_EQ(page.value(TITLES), Json::array({title}));
  EXPECT_EQ(page.value("document.querySelectorAll('#works img').length"), 0);
  EXPECT_EQ(page.value("document.title"), "Rovo");
  ASSERT_TRUE(page.click("#works .work .work-title"));
  ASSERT_TRUE(page.wait_for("document.querySelector('#detail .detail-title')"));
  EXPECT_EQ(page.text("#detail .detail-title"), title);
  EXPECT_EQ(page.value("document.querySelectorAll('#reference-detail img').length"), 0);
  EXPECT_EQ(page.value("document.title"), "Rovo");
}

TEST_F(ReferenceList, AWriteRefusedForAWorkPurgedMeanwhile) {
  std::vector<Json> rows = library({work_fields("Kept"), work_fields("Gone")});
  Program& page = program();
  const std::string gone = rows[1]["id"].get<std::string>();
  // The work is removed behind the page's back, so the page still shows its row and offers its
  // pill. The answers come in the order of the calls: the first holds the library's info with its
  // path, the third tells whether the purge went through.
  std::vector<Json> purged = Commands(page.env()).run(
      {Json{{"cmd", "open_default_library"}}, Json{{"cmd", "set_trashed"}, {"args", {{"id", gone}, {"trashed", true}}}},
       Json{{"cmd", "purge_works"}, {"args", {{"ids", Json::array({gone})}}}}});
  ASSERT_EQ(purged.size(), 3u);
  ASSERT_TRUE(purged[2].contains("ok")) << purged[2];
  ASSERT_TRUE(page.click("[data-focus='" + gone + ":read']"));
  ASSERT_TRUE(page.wait_for(std::string(STATUS) + " !== ''"));
  // The failure names the library's folder.
  const std::string folder = purged[0]["ok"]["path"].get<std::string>();
  // The expected message below is put together from this path, so the path is checked on its own
  // first. An empty or unrelated one would otherwise only show up as a confusing difference in the
  // message.
  EXPECT_NE(folder.find("Default.scvl"), std::string::npos) << folder;
  EXPECT_EQ(page.value(STATUS), "Could not save to " + folder + ": No record " + gone);
  // Nothing was read again: the purged row still shows.
  EXPECT_EQ(page.text("#all-count"), "2");
  // A refused write has to end the busy state just as a saved one does; if it did not, the
  // controls would stay disabled after the first error.
  EXPECT_EQ(page.value("document.getElementById('btn-open').disabled"), false);
}

TEST_F(ReferenceList, TheStarSavedAndTrashedRowsStayDisabled) {
  std::vector<Json> rows = library({work_fields("Starred"), work_fields("Trashed"), work_fields("Plain")});
  Program& page = program();
  const std::string trashed = rows[1]["id"].get<std::string>();
  // Done after the page was loaded, so the page still lists this work as an ordinary one. It can
  // learn of the move only from the reads that follow its own next write, which is the star below.
  Commands(page.env()).call("set_trashed", {{"id", trashed}, {"trashed", true}});
  const std::string star = "[data-focus='" + rows[0]["id"].get<std::string>() + ":favourite']";
  ASSERT_TRUE(page.click(star));
  ASSERT_TRUE(page.wait_for("document.querySelector(\"" + star + "\").classList.contains('starred')"))
      << page.value(STATUS);
  EXPECT_EQ(page.value("document.activeElement.getAttribute('data-focus')"), rows[0]["id"].get<std::string>() + ":favourite");
  // The label names what the next click would do, so it must change together with the star.
  EXPECT_EQ(page.attribute(star, "aria-label"), "Remove favourite: Starred");
  // The lists were read: the work moved to the Trash by the driver left the list.
  EXPECT_EQ(page.text("#all-count"), "2");
  ASSERT_TRUE(page.click("#nav-trash"));
  ASSERT_TRUE(page.wait_for("document.getElementById('item-count').textContent === '1 item'"));
  // A busy spell comes and goes (a folder that holds no library, refused);
  // the trashed row's controls stay disabled.
  ASSERT_TRUE(page.click("#btn-open"));
  // Dialogs are counted from the start of the program, not of the case. This is the first one the
  // suite shows; a case that opened a dialog earlier in the same program would shift the number
  // here.
  ASSERT_FALSE(page.dialog_shown(1).is_null());
  page.answer_dialog((page.desktop().home().path() / "no-library-here").string());
  // Both halves are needed: the button tells that the busy spell is over, and the status text that
  // the refusal was reported. Ending a spell enables controls again, and that is the moment when a
  // trashed row's controls could be enabled by mistake.
  ASSERT_TRUE(page.wait_for("!document.getElementById('btn-open').disabled && " + std::string(STATUS) + " !== ''"));
  const std::string pill = "[data-focus='" + trashed + ":read']";
  EXPECT_EQ(page.value("document.querySelector(\"" + pill + "\").disabled"), true);
  EXPECT_EQ(page.attribute(pill, "title"), "Restore this reference before changing its reading status.");
  EXPECT_EQ(page.value("document.querySelector(\"[data-focus='" + trashed + ":favourite']\").disabled"), true);
  // Choosing a row changes nothing in the library, so this box is usable in the Trash while the
  // pill and the star of the same row are not.
  EXPECT_EQ(page.value("document.querySelector(\"[data-focus='" + trashed + ":select']\").disabled"), false);
}

TEST_F(ReferenceList, SidebarRowsOfCollectionsAndTags) {
  std::vector<Json> rows = library({work_fields("Filed"), work_fields("Loose")});
  Program& page = program();
  Commands commands(page.env());
  // The answer is kept for its id, which the later call needs to file the work. All three changes
  // are made by the driver while the page is open, so the page is loaded again to see them.
  Json made = commands.call("create_collection", {{"name", "Reading"}, {"kind", "collection"}, {"color", "blue"}});
  commands.call("create_collection", {{"name", "urgent"}, {"kind", "tag"}, {"color", nullptr}});
  commands.call("add_to_collection", {{"collection", made["id"]}, {"work", rows[0]["id"]}});
  page.reload();
  // Exactly one entry: the tag comes from the same command but belongs to the other list, so a
  // second entry here would mean that the kinds were mixed up.
  ASSERT_TRUE(page.wait_for("document.querySelectorAll('#collections .collection-entry').length === 1"));
  EXPECT_EQ(page.text("#collections .collection-name"), "Reading");
  EXPECT_EQ(page.text("#collections .count"), "1");
  EXPECT_EQ(page.text("#tag-list .collection-name"), "urgent");
  EXPECT_FALSE(page.shown("#no-collections"));
  EXPECT_FALSE(page.shown("#no-tags"));
  EXPECT_EQ(page.attribute("#collections [data-edit-collection]", "aria-label"), "Edit collection: Reading");
  ASSERT_TRUE(page.click("#collections .nav-row"));
  ASSERT_TRUE(page.wait_for("document.getElementById('item-count').textContent === '1 item'"));
  EXPECT_EQ(page.text("#view-name"), "Reading");
  EXPECT_EQ(page.attribute("#collections .nav-row", "aria-current"), "page");
  // Of the two works only the filed one may be left, so the row in the sidebar works as a filter
  // and not just as a heading.
  EXPECT_EQ(page.value(TITLES), Json::array({"Filed"}));
}

// A library longer than the first rows the page asks for comes in two: the
// rows the page holds after opening are the command's, every one in order,
// and a read again builds on them.
TEST_F(ReferenceList, ALongLibraryOpensWithEveryRowInOrder) {
  std::vector<Json> fields;
  for (int i = 0; i < 230; ++i) {
    // Room for the title with its three padded digits and the closing zero; `snprintf` is given
    // the size and cuts off anything longer.
    char title[32];
    std::snprintf(title, sizeof title, "Work %03d", i);
    fields.push_back(work_fields(title, "article-journal", "2001", {"Author"}));
  }
  library(fields);
  Program& page = program();
  // Asks the driver for the rows in a run of its own, which has to open the library before it can
  // list. The answer wanted is therefore the second one, and `at(1)` throws if the run gave fewer.
  // Called again after the star, it gives the rows as they are by then.
  auto listed = [&page] {
    return Commands(page.env()).run({Json{{"cmd", "open_default_library"}}, Json{{"cmd", "list_works"}}}).at(1)["ok"];
  };
  const Json answered = listed();
  ASSERT_EQ(answered.size(), 230u);
  EXPECT_EQ(page.value("PageCore.state.works.length"), 230);
  // As text, so that the keys' order counts too.
  const auto held = [&page] { return Json::parse(page.run("return JSON.stringify(PageCore.state.works);").get<std::string>()); };
  EXPECT_EQ(held(), answered);
  // The same command asked through the page's own shell has to give the full list too, so that the
  // page's rows, the shell's answer and the driver's answer all agree. With no arguments passed,
  // the callback of the asynchronous script is `arguments[0]`.
  EXPECT_EQ(Json::parse(page.run_async("const done = arguments[0]; "
                                       "ScrivelaShell.invoke('list_works', {}).then(rows => done(JSON.stringify(rows)));")
                            .get<std::string>()),
            answered);
  // The page's reads after a change, built on the rows it holds.
  ASSERT_TRUE(page.click("#works .work:nth-child(3) .star-button"));
  ASSERT_TRUE(page.wait_for("PageCore.state.works.some(w => w.favourite)"));
  // Compared with a new answer of the driver, not the earlier one: the starred row must have
  // changed and the other 229 must still be there, unchanged and in order.
  EXPECT_EQ(held(), listed());
}

// Logic cases on the stand-in host.
class ListStandin : public SuiteProgram {
 protected:
  // The host serves every case of this suite. Each one sets its own answers and loads the page
  // afresh, which also starts the record of calls from nothing.
  static void SetUpTestSuite() { start(Target::host); }
  // Returns once the first reads are answered, so a case can count from there: the load makes one
  // `list_works` call, and the first view opened afterwards makes the second. A failed ASSERT
  // returns from this helper only, and it can be used here because the function returns void.
  void load(const Json& rules, const std::string& storage = "") {
    standin_page(program(), rules, "", storage);
    ASSERT_TRUE(standin_lists_read(program()));
  }
  Json calls(const std::string& name) { return standin_calls(program(), name); }
};

TEST_F(ListStandin, RecentViewIsNewestFirstUnderLibraryOrder) {
  // The dates are given out of order, so the newest-first order cannot come from the order
  // received. The last two rows set no added date and are expected after the dated ones. Their
  // read dates differ so that the other view has something to sort by.
  Json works = Json::array({work_row("a", "Old", {{"added", "2024-01-01T10:00:00Z"}}),
                            work_row("b", "New", {{"added", "2025-03-01T10:00:00Z"}}),
                            work_row("c", "Middle", {{"added", "2024-06-01T10:00:00Z"}}),
                            work_row("d", "Read later", {{"read", true}, {"read_at", "2025-01-01T00:00:00Z"}}),
                            work_row("e", "Read first", {{"read", true}, {"read_at", "2024-01-01T00:00:00Z"}})});
  // Library order is stored outright, since it is under this choice that the two recent views put
  // their own date order in its place and say so in the label.
  load(standin_library(standin_info(), works), "localStorage.setItem('cite.sort', '{\"field\":\"library\",\"direction\":\"asc\"}')");
  Program& host = program();
  ASSERT_TRUE(host.click("#nav-recent"));
  // Opening a view reads the lists again. The call is counted first and two frames are waited for
  // after it, so that the titles below are those drawn for this view.
  ASSERT_TRUE(host.wait_for("__standin.calls('list_works').length === 2"));
  host.frames();
  EXPECT_EQ(host.value(TITLES), Json::array({"New", "Middle", "Old", "Read later", "Read first"}));
  EXPECT_EQ(host.text("#sort-label"), "Newest added");
  ASSERT_TRUE(host.click("#nav-recent-read"));
  ASSERT_TRUE(host.wait_for("__standin.calls('list_works').length === 3"));
  host.frames();
  EXPECT_EQ(host.value(TITLES), Json::array({"Read later", "Read first"}));
  EXPECT_EQ(host.text("#sort-label"), "Newest read");
  // Title descending from the sort dialog holds there too.
  ASSERT_TRUE(host.click("#sort-button"));
  host.run("document.getElementById('sort-field').value = 'title'; "
           "document.getElementById('sort-field').dispatchEvent(new Event('change')); "
           "document.getElementById('sort-direction').value = 'desc'; return true;");
  ASSERT_TRUE(host.click("#sort-apply"));
  // Title descending gives these two the same order as newest read, since "later" sorts after
  // "first". It is the label that tells the two sorts apart.
  EXPECT_EQ(host.value(TITLES), Json::array({"Read later", "Read first"}));
  EXPECT_EQ(host.value("document.getElementById('sort-dialog').open"), false);
  EXPECT_EQ(host.text("#sort-label"), "Title ↓");
}

TEST_F(ListStandin, AViewsKeptOrderFollowsRowsThatChanged) {
  // Each view's order is kept across reads: a row read again with another
  // title or another filter result must still move.
  auto works = [](const char* b_title, bool a_favourite) {
    // Two things can change between reads: the title of b, which moves it within the order, and
    // the star of a, which decides whether it belongs to the favourites. The ids stay the same, so
    // the page meets rows it already knows with other contents.
    return Json::array({work_row("a", "Alpha", {{"favourite", a_favourite}}),
                        work_row("b", b_title, {{"favourite", true}}),
                        work_row("c", "Gamma", {{"favourite", true}})});
  };
  load(standin_library(standin_info(), works("Beta", false)),
       "localStorage.setItem('cite.sort', '{\"field\":\"title\",\"direction\":\"asc\"}')");
  Program& host = program();
  // Clicks a view and gives its titles once the call count has reached `reads`. The count includes
  // the read made by `load()`, so the first use passes 2. It uses EXPECT because a function that
  // returns a value cannot hold an ASSERT.
  auto show = [&](const char* button, int reads) {
    EXPECT_TRUE(host.click(button));
    EXPECT_TRUE(host.wait_for("__standin.calls('list_works').length === " + std::to_string(reads)));
    host.frames();
    return host.value(TITLES);
  };
  EXPECT_EQ(show("#nav-favourites", 2), Json::array({"Beta", "Gamma"}));
  EXPECT_EQ(show("#all-items", 3), Json::array({"Alpha", "Beta", "Gamma"}));
  // The rows are wrapped in one more array so that they arrive whole as `arguments[0]`. With b now
  // Zeta it must go from the middle to the end, and with a starred the favourites grow from two
  // rows to three. The view already shown is clicked first, which reads again all the same.
  host.run("__standin.rules({list_works: {ok: arguments[0]}}); return true;", Json::array({works("Zeta", true)}));
  EXPECT_EQ(show("#all-items", 4), Json::array({"Alpha", "Gamma", "Zeta"}));
  EXPECT_EQ(show("#nav-favourites", 5), Json::array({"Alpha", "Gamma", "Zeta"}));
}

TEST_F(ListStandin, TitlesSortAsTheCollatorOrdersThem) {
  // A mix of the hard cases: letters that differ only in case or accent, numbers inside text such
  // as a9 and a10, leading zeros, spaces, hyphens, a Greek letter, joined letters and an empty
  // title. Many are equal to the collator, so the order received matters as well.
  const std::vector<std::string> titles = {
      "b", "B", "a10", "a9", "a 9", "A9", "\u00e9t\u00e9", "ete", "f", "ab-c", "abc", "ab c", "Z\u00fcrich", "zurich",
      "x2y", "x10y", "007", "7", "", "\u03a9mega", "Stra\u00dfe", "strasse", "\u00c6sop", "aesop", "1 000", "1000",
      "r\u00e9sum\u00e9 2", "resume 10", "  lead", "lead", "UPPER lower", "upper LOWER", "9 lives", "10 lives"};
  Json works = Json::array();
  for (std::size_t i = 0; i < titles.size(); ++i) works.push_back(work_row("w" + std::to_string(i), titles[i]));
  load(standin_library(standin_info(), works));
  Program& host = program();
  for (const char* direction : {"asc", "desc"}) {
    // The choice is stored and the page loaded again, so the sort is applied to rows as they are
    // first read. The new page counts its calls from one again, which is why both rounds wait for
    // the same number.
    host.run("localStorage.setItem('cite.sort', JSON.stringify({field: 'title', direction: arguments[0]})); return true;",
             {direction});
    host.reload();
    ASSERT_TRUE(host.wait_for("__standin.calls('list_works').length === 1 && "
                              "__standin.calls('list_works')[0].state === 'answered'"));
    host.frames();
    // The expected order is worked out by the same browser's collator, so the case does not depend
    // on one locale's rules. The sign turns only the comparison round, not the tie break: "b" at 0
    // and "B" at 1 stay in that order in both directions. The empty title is sorted as empty and
    // gets its label only afterwards.
    const Json expected = host.run(R"(
      const [titles, direction] = arguments;
      const options = {numeric: true, sensitivity: 'base'};
      let collator = new Intl.Collator(undefined, options);
      if (collator.compare('a', 'A') !== 0) collator = new Intl.Collator('en', options);
      const sign = direction === 'desc' ? -1 : 1;
      return titles.map((t, i) => [t, i]).sort((a, b) => sign * collator.compare(a[0], b[0]) || a[1] - b[1])
                   .map(e => e[0] || '(untitled)');
    )", {titles, direction});
    // Read by scrolling through the list, because `TITLES` gives only the rows drawn at the moment
    // and could miss some of these.
    EXPECT_EQ(host.run_async(ALL_TITLES), expected) << direction;
  }
}

// A library being opened shows its first works as soon as they come, where
// they are the view's first rows whatever the others are; the whole list
// then takes their place, and a failed read leaves none of them.
TEST_F(ListStandin, TheFirstWorksShowWhileTheOthersAreRead) {
  Json works = Json::array();
  for (int i = 0; i < 5; ++i) works.push_back(work_row(std::string(1, static_cast<char>('a' + i)), "Work " + std::to_string(i)));
  const Json in_order = Json::array({"Work 0", "Work 1", "Work 2", "Work 3", "Work 4"});
  const Json by_title_down = Json::array({"Work 4", "Work 3", "Work 2", "Work 1", "Work 0"});
  // One held read from start to end: the stored sort, what is drawn while the read waits, the
  // answer it is then given, and what is drawn after that.
  struct Case {
    const char* what;
    std::string storage;
    Json first_shown;  // titles drawn before the whole list
    Json answer;       // what the held read is given
    Json last_shown;
  };
  const std::string by_title = "localStorage.setItem('cite.sort', '{\"field\":\"title\",\"direction\":\"desc\"}')";
  // In library order the two early works are the top of the view and can be shown at once. By
  // title descending they belong at the bottom, below three works not yet received, so nothing may
  // be drawn. In the failed read they are shown and then have to be taken away.
  const std::vector<Case> cases = {
      {"library order", "", Json::array({"Work 0", "Work 1"}), {{"ok", works}}, in_order},
      {"sorted by title", by_title, Json::array(), {{"ok", works}}, by_title_down},
      {"a failed read", "", Json::array({"Work 0", "Work 1"}), {{"err", "the disk is gone"}}, Json::array()},
  };
  Program& host = program();
  for (const Case& c : cases) {
    Json rules = standin_library(standin_info(), works);
    // Answers used in turn: the first call is held but hands over two works early, and a later
    // call would get the whole list at once.
    rules["list_works"] = Json::array({{{"hold", true}, {"first", Json::array({works[0], works[1]})}}, {{"ok", works}}});
    // Not through `load()`, which waits until the first reads are answered; the held one is
    // answered only further down.
    standin_page(host, rules, "", c.storage);
    ASSERT_TRUE(host.wait_for("__standin.calls('list_works').length === 1 && "
                              "__standin.calls('list_trash').length === 1"))
        << c.what;
    EXPECT_EQ(standin_calls(host, "list_works")[0]["first"], true) << c.what;
    // Where no early rows are expected there is nothing to wait for, so that case relies on the
    // two frames and then checks that the list is still empty.
    if (!c.first_shown.empty()) {
      ASSERT_TRUE(host.wait_for("document.querySelectorAll('#works .work').length > 0")) << c.what;
    }
    host.frames();
    EXPECT_EQ(host.value(TITLES), c.first_shown) << c.what;
    // Even with rows on the page the count gives no number and the list stays marked as busy, so
    // two early works are not mistaken for the whole library.
    EXPECT_EQ(host.text("#item-count"), "Opening\u2026") << c.what;
    EXPECT_EQ(host.attribute(".records", "aria-busy"), "true") << c.what;
    const Json n = standin_calls(host, "list_works")[0]["n"];
    EXPECT_EQ(host.run("return __standin.release(arguments[0], arguments[1]);", Json::array({n, c.answer})), true)
        << c.what;
    ASSERT_TRUE(host.wait_for("__standin.calls('list_works')[0].state === 'answered'")) << c.what;
    host.frames();
    EXPECT_EQ(host.value(TITLES), c.last_shown) << c.what;
    if (c.answer.contains("ok")) {
      EXPECT_EQ(host.text("#item-count"), "5 items") << c.what;
    } else {
      EXPECT_EQ(host.text("#empty"), "Could not read the library: the disk is gone") << c.what;
      EXPECT_EQ(host.text("#all-count"), "0") << c.what;
    }
  }
}

TEST_F(ListStandin, TheEmptyKindAndTheTypeTabs) {
  // One row with an empty kind, one whose kind has no tab, and two of the ordinary kinds. The
  // dialog must offer the first two only, with the empty kind given a name so that it can be
  // chosen at all.
  Json works = Json::array({work_row("a", "No kind", {{"kind", ""}}), work_row("b", "Dataset", {{"kind", "dataset"}}),
                            work_row("c", "Paper", {{"kind", "article-journal"}}),
                            work_row("d", "Book", {{"kind", "book"}})});
  load(standin_library(standin_info(), works));
  Program& host = program();
  ASSERT_TRUE(host.click("#type-more"));
  ASSERT_TRUE(host.wait_for("document.getElementById('type-dialog').open"));
  EXPECT_EQ(host.value("[...document.querySelectorAll('#type-options button')].map(b => b.textContent)"),
            Json::array({"Unspecified", "dataset"}));
  ASSERT_TRUE(host.click("#type-options button"));
  EXPECT_EQ(host.value(TITLES), Json::array({"No kind"}));
  EXPECT_EQ(host.attribute("#type-more", "aria-label"), "Reference type: Unspecified");
  EXPECT_EQ(host.value("document.getElementById('type-dialog').open"), false);
  // A tab takes the place of the dialog's choice rather than narrowing it: Book shows although its
  // kind is not the empty one, and the button's label goes back to its general wording.
  ASSERT_TRUE(host.click("[data-type='books']"));
  EXPECT_EQ(host.value(TITLES), Json::array({"Book"}));
  EXPECT_EQ(host.attribute("[data-type='books']", "aria-pressed"), "true");
  EXPECT_EQ(host.attribute("#type-more", "aria-label"), "More reference types");
  ASSERT_TRUE(host.click("[data-type='web']"));
  EXPECT_EQ(host.text("#empty"), "No references of this type in this view.");
}

TEST_F(ListStandin, SearchKeepsOnlyChosenWorksThatStillShow) {
  // "Apple" is in the title of one work and in the author of another, so the search has to look
  // beyond titles. The year of Banana serves the last search of the case.
  Json works = Json::array({work_row("a", "Apple pie", {{"author", "Baker"}}), work_row("b", "Banana", {{"year", "2001"}}),
                            work_row("c", "Cherry", {{"author", "Apple grower"}})});
  Json rules = standin_library(standin_info(), works);
  // One answer for every call, whichever work is asked for. That is enough because only work a is
  // chosen on its own here.
  rules["work_detail"] = {{"ok", {{"id", "a"}, {"fields", {{"title", "Apple pie"}}}, {"structured", Json::array()},
                                  {"trashed", false}, {"note", nullptr}}}};
  load(rules);
  Program& host = program();
  ASSERT_TRUE(host.click("#works .work[data-id='a'] .work-title"));
  ASSERT_TRUE(host.wait_for("__standin.calls('work_detail').length === 1"));
  // A search that keeps the one chosen work reads its detail again.
  host.run("document.getElementById('filter').focus(); return true;");
  host.type("app");
  EXPECT_EQ(host.value(TITLES), Json::array({"Apple pie", "Cherry"}));
  // One read from the click and one for each of the three letters of "app", as Apple pie still
  // shows after each of them: 1 + 3 = 4.
  EXPECT_EQ(calls("work_detail").size(), 4u);  // once per keystroke that kept it
  EXPECT_EQ(host.text("#selection-count"), "1 item selected");
  // One that hides it leaves nothing chosen.
  host.type("le z");
  EXPECT_EQ(host.value(TITLES), Json::array());
  EXPECT_EQ(host.text("#selection-count"), "No item selected");
  EXPECT_EQ(host.text("#detail .empty"), "Choose a reference to see what it holds.");
  host.run("const f = document.getElementById('filter'); f.value = '2001'; f.dispatchEvent(new Event('input')); return true;");
  EXPECT_EQ(host.value(TITLES), Json::array({"Banana"}));
  EXPECT_EQ(host.text("#selection-count"), "No item selected");
}

TEST_F(ListStandin, ALateDetailDoesNotReplaceANewerOne) {
  Json works = Json::array({work_row("a", "First"), work_row("b", "Second")});
  Json rules = standin_library(standin_info(), works);
  // Every detail is held, so that two can be waiting at once and the case decides which is
  // answered first.
  rules["work_detail"] = {{"hold", true}};
  load(rules);
  Program& host = program();
  ASSERT_TRUE(host.click("#works .work[data-id='a'] .work-title"));
  ASSERT_TRUE(host.click("#works .work[data-id='b'] .work-title"));
  ASSERT_TRUE(host.wait_for("__standin.calls('work_detail').length === 2"));
  EXPECT_EQ(host.text("#detail .empty"), "Loading reference…");
  const Json held = calls("work_detail");
  auto detail = [](const std::string& id, const std::string& title) {
    return Json{{"ok", {{"id", id}, {"fields", {{"title", title}}}, {"structured", Json::array()}, {"trashed", false},
                        {"note", nullptr}}}};
  };
  // The answers are given in reverse: the second call, for the work now chosen, comes first and is
  // shown. The first call is answered only after that.
  host.run("__standin.release(arguments[0], arguments[1]); return true;", {held[1]["n"], detail("b", "Second")});
  ASSERT_TRUE(host.wait_for("document.querySelector('#detail .detail-title')?.textContent === 'Second'"));
  host.run("__standin.release(arguments[0], arguments[1]); return true;", {held[0]["n"], detail("a", "First")});
  ASSERT_TRUE(host.wait_for("__standin.calls('work_detail')[0].state === 'answered'"));
  EXPECT_EQ(host.text("#detail .detail-title"), "Second");
}

TEST_F(ListStandin, CollectionColoursByName) {
  // Only the first colour is one the page has. Teal, "Blue!" and null must all end as the same
  // neutral dot, so a name has to match exactly and is not tidied up into blue. The empty name is
  // there to get its label.
  Json collections = Json::array({
      {{"id", "c1"}, {"name", "Blue one"}, {"count", 0}, {"kind", "collection"}, {"color", "blue"}},
      {{"id", "c2"}, {"name", "Teal one"}, {"count", 0}, {"kind", "collection"}, {"color", "teal"}},
      {{"id", "c3"}, {"name", "Loud one"}, {"count", 0}, {"kind", "tag"}, {"color", "Blue!"}},
      {{"id", "c4"}, {"name", ""}, {"count", 2}, {"kind", "tag"}, {"color", nullptr}},
  });
  load(standin_library(standin_info(), Json::array(), collections));
  Program& host = program();
  const Json colours = host.run(R"(
    return [...document.querySelectorAll('.collection-dot')].map(d => getComputedStyle(d).backgroundColor);
  )");
  EXPECT_EQ(colours, Json::array({"rgb(34, 154, 231)", "rgb(141, 152, 180)", "rgb(141, 152, 180)", "rgb(141, 152, 180)"}));
  EXPECT_EQ(host.value("[...document.querySelectorAll('#tag-list .collection-name')].map(n => n.textContent)"),
            Json::array({"Loud one", "(unnamed)"}));
}

TEST_F(ListStandin, TwentyThousandWorksEndAndScroll) {
  Program& host = program();
  // Cleared first, as the script below puts its answers into session storage, which outlasts the
  // reload but not this call.
  host.clear_storage();
  // The rows are made inside the page, so twenty thousand of them do not have to travel through
  // WebDriver. Details are held because the case does not look at them.
  host.run(R"(
    const works = [];
    for (let i = 0; i < 20000; i++)
      works.push({id: 'w' + i, title: 'Work ' + String(i).padStart(5, '0'), author: 'Author ' + (i % 97), year: String(1900 + i % 120),
                  inline: '', kind: 'article-journal', read: i % 3 === 0, favourite: false, rating: null, has_note: false,
                  read_at: '', has_pdf: i % 5 === 0, attachments: 0, added: '', collections: []});
    sessionStorage.setItem('standin.rules', JSON.stringify({
      open_default_library: {ok: {id: 'L', name: 'Big.scvl', works: 20000, collections: 0}},
      list_works: {ok: works}, list_collections: {ok: []}, list_trash: {ok: []}, list_duplicates: {ok: []},
      work_detail: {hold: true}}));
    return true;
  )");
  host.reload();
  ASSERT_TRUE(host.wait_for("document.getElementById('all-count').textContent === '20000'", seconds(60)));
  // Few rows are drawn, yet the scroller must be taller than 20000 × 40 = 800000 pixels: the rows
  // not in the document still take up their room, so the scroll bar fits the whole list.
  EXPECT_LT(host.value("document.querySelectorAll('#works .work').length").get<int>(), 80);
  EXPECT_EQ(host.value("document.querySelector('.table-scroll').scrollHeight > 20000 * 40"), true);
  ASSERT_TRUE(host.click("#works .work .work-title"));
  host.press({key::END});
  ASSERT_TRUE(host.wait_for("document.querySelector('#works .work.is-active')?.dataset.id === 'w19999'"));
  EXPECT_EQ(host.value(R"((() => { const row = document.querySelector('#works .work.is-active');
      const box = document.querySelector('.table-scroll').getBoundingClientRect();
      const r = row.getBoundingClientRect();
      return r.top >= box.top && r.bottom <= box.bottom + 1 && document.activeElement === row; })())"), true);
  // Work w19999 is the 20000th row, and the heading before it makes 20001.
  EXPECT_EQ(host.attribute("#works .work.is-active", "aria-rowindex"), "20001");
  // Select all spans the whole view, drawn or not.
  ASSERT_TRUE(host.click("#select-all"));
  EXPECT_EQ(host.text("#selection-count"), "20000 items selected");
  ASSERT_TRUE(host.click("#select-all"));
  EXPECT_EQ(host.text("#selection-count"), "No item selected");
  // Scrolled to the middle: the rows there are drawn.
  host.run("const s = document.querySelector('.table-scroll'); s.scrollTop = s.scrollHeight / 2; return true;");
  host.frames();
  // Rows are also drawn a little outside the view, so only those wholly inside it are counted.
  // Half the scroll height should land near row 10000, within 40, and the rows must follow one
  // another by exactly one, without a gap or a repeat.
  const Json middle = host.value(R"((() => { const box = document.querySelector('.table-scroll').getBoundingClientRect();
      return [...document.querySelectorAll('#works .work')].filter(r => { const b = r.getBoundingClientRect();
        return b.top >= box.top && b.bottom <= box.bottom; }).map(r => Number(r.getAttribute('aria-rowindex'))); })())");
  ASSERT_GT(middle.size(), 5u);
  EXPECT_NEAR(middle[0].get<int>(), 10000, 40);
  for (std::size_t i = 1; i < middle.size(); ++i) EXPECT_EQ(middle[i].get<int>(), middle[i - 1].get<int>() + 1);
}

TEST_F(ListStandin, TheWriteCycleHoldsEveryWriteControl) {
  Json works = Json::array({work_row("a", "First"), work_row("b", "Second")});
  Json trash = Json::array({work_row("t", "Binned")});
  Json rules = standin_library(standin_info(), works, Json::array(), trash);
  // Holding the write keeps the page in the middle of its cycle for as long as the checks below
  // need.
  rules["set_favourite"] = {{"hold", true}};
  load(rules);
  Program& host = program();
  // Counted before the write, so that the check afterwards is about this write alone and not about
  // how many reads the load made.
  const std::size_t reads = calls("list_works").size();
  ASSERT_TRUE(host.click("[data-focus='a:favourite']"));
  ASSERT_TRUE(host.wait_for("__standin.calls('set_favourite').length === 1"));
  // Covers the marked write controls, the open and import buttons and the rows' checkboxes. One
  // control left enabled makes it false.
  const std::string all_disabled = R"(
    [...document.querySelectorAll('[data-write], #btn-open, #btn-import, .row-check')].every(c => c.disabled))";
  EXPECT_EQ(host.value(all_disabled), true);
  // The pill meanwhile: nothing is sent.
  host.run("document.querySelector(\"[data-focus='b:read']\").click(); return true;");
  host.frames();
  EXPECT_EQ(calls("set_read").size(), 0u);
  // Saved: the lists are read once; the star has the focus back.
  const int n = calls("set_favourite")[0]["n"].get<int>();
  // The new rows are set before the write is released. The other way round, the read that follows
  // the write could still get the old rows and show the star as unset.
  host.run("__standin.rules({list_works: {ok: arguments[0]}}); __standin.release(arguments[1], {ok: null}); return true;",
           {Json::array({work_row("a", "First", {{"favourite", true}}), work_row("b", "Second")}), n});
  ASSERT_TRUE(host.wait_for("!document.getElementById('btn-open').disabled"));
  EXPECT_EQ(calls("list_works").size(), reads + 1);
  EXPECT_EQ(host.value("document.activeElement.getAttribute('data-focus')"), "a:favourite");
  EXPECT_EQ(host.value("document.querySelector(\"[data-focus='a:favourite']\").classList.contains('starred')"), true);
  EXPECT_EQ(host.text("#status"), "");
  // A sync is asked for four seconds after the write.
  const std::size_t syncs = calls("sync_now").size();
  // The clock is moved by the test, so the limit can be checked to the millisecond: nothing at
  // 3999, one sync at 4000.
  host.run("__clock.advance(3999); return true;");
  EXPECT_EQ(calls("sync_now").size(), syncs);
  host.run("__clock.advance(1); return true;");
  EXPECT_EQ(calls("sync_now").size(), syncs + 1);

  // The lists cannot be read after a saved write.
  host.run("__standin.rules({set_favourite: {ok: null}, list_trash: {err: 'The disk went away'}}); return true;");
  ASSERT_TRUE(host.click("[data-focus='b:favourite']"));
  ASSERT_TRUE(host.wait_for("!document.getElementById('btn-open').disabled && document.getElementById('status').textContent"));
  EXPECT_EQ(host.text("#status"), "Saved, but the library could not be refreshed. Select the current view to try again.");
  // A view's read that fails keeps the lists it had.
  ASSERT_TRUE(host.click("#all-items"));
  ASSERT_TRUE(host.wait_for("document.getElementById('status').textContent === 'Could not read the library: The disk went away'"));
  EXPECT_EQ(host.text("#all-count"), "2");
}

}  // namespace
}  // namespace scrivela::page
