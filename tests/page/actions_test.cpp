// Acting on references: the Trash from the keys, the footer and the
// confirmation dialog, the undo toast, and the context menus, end to end on
// temporary libraries; held writes and the toast's clock on the stand-in host.
#include "kit.hpp"

namespace scrivela::page {
namespace {

// A bare JavaScript expression with no "return", so page.value can evaluate it and status_is can
// extend it into a comparison.
constexpr const char* STATUS = "document.getElementById('status').textContent";

// Json's dump turns the text into a quoted, escaped JavaScript literal, so quotes in a message
// cannot break the expression: "Moved to Trash" gives ….textContent === "Moved to Trash". The
// match is exact, so every full stop counts.
std::string status_is(const std::string& text) { return std::string(STATUS) + " === " + Json(text).dump(); }

// The labels of the open menu (separators as "-").
constexpr const char* MENU = R"(
  [...document.querySelectorAll('.context-menu')].length === 0 ? null :
  [...document.querySelector('.context-menu').children].map(c =>
    c.classList.contains('context-menu-separator') ? '-' : c.querySelector('.context-menu-label').textContent))";

// The open menu's item with that label: its sentence when disabled, else
// false (null when there is no such item).
std::string menu_item(const std::string& label) {
  // The search covers every open menu, submenus included, and takes the first item with the label.
  // The three results keep cases apart: a string is the reason the item is disabled, false means
  // present and enabled, null means absent. A test that expects false therefore also proves that
  // the item exists.
  return "(() => { const b = [...document.querySelectorAll('.context-menu .context-menu-item')]"
         ".find(b => b.querySelector('.context-menu-label').textContent === " + Json(label).dump() + ");"
         " return b ? (b.getAttribute('aria-disabled') === 'true' ? b.title : false) : null; })()";
}

// Clicks the first item with this label in any open menu and returns false if there is none. It
// does not wait, so the menu or submenu holding the item must be open already. It does not look at
// aria-disabled either; use menu_item to check that.
bool choose_item(Program& page, const std::string& label) {
  return page.run("const b = [...document.querySelectorAll('.context-menu .context-menu-item')]"
                  ".find(b => b.querySelector('.context-menu-label').textContent === arguments[0]);"
                  " if (!b) return false; b.click(); return true;",
                  Json::array({label})) == true;
}

class Actions : public SuiteProgram {
 protected:
  // Googletest calls this once before the first test of the suite, not before each test.
  static void SetUpTestSuite() { start(Target::program); }

  // Fills the page's library with one work per entry and hands back the rows. The tests take each
  // row's "id" from here to find it on the page and to name it in commands.
  std::vector<Json> library(const std::vector<Json>& fields) { return page_library(program(), fields); }

  static std::string id_of(const Json& row) { return row["id"].get<std::string>(); }
  // The id is put between single quotes as it stands, so it must not contain a quote itself.
  static std::string row_css(const Json& row) { return "#works .work[data-id='" + id_of(row) + "']"; }

  // This is a real click on a checkbox, so a second call on the same row would unchoose it. A
  // failed ASSERT here leaves just this helper and the test runs on, which is why callers then
  // wait for the selection count.
  void check(const Json& row) { ASSERT_TRUE(program().click(row_css(row) + " .row-check")); }
  // Focuses the box by script instead of clicking it, so the keys that follow start from that row
  // while the selection stays as it was.
  void focus_box(const Json& row) {
    program().run("document.querySelector(arguments[0]).focus(); return true;", Json::array({row_css(row) + " .row-check"}));
  }
  // Empties the status line so that a later check for "" shows that nothing was reported since.
  // Without it an older message would still be standing there.
  void quiet() { program().run("document.getElementById('status').textContent = ''; return true;"); }

  // Asks the library itself, not the page, through a separate command run in the program's
  // environment. The library is opened first, so the wanted answer has index 1. An answer without
  // "ok" counts as an empty list and gives 0. Callers first wait for the page to report its write,
  // or the count could be taken too early.
  std::size_t listed(const std::string& command) {
    std::vector<Json> answers = Commands(program().env()).run({Json{{"cmd", "open_default_library"}}, Json{{"cmd", command}}});
    return answers.at(1).value("ok", Json::array()).size();
  }
};

TEST_F(Actions, TheTrashFromTheKeysTheToastAndTheConfirmation) {
  std::vector<Json> rows = library({work_fields("One"), work_fields("Two"), work_fields("Three"), work_fields("Four")});
  Program& page = program();
  check(rows[0]);
  check(rows[1]);
  check(rows[2]);
  ASSERT_TRUE(page.wait_for("document.getElementById('selection-count').textContent === '3 items selected'"));
  EXPECT_EQ(page.text("#bulk-trash-label"), "Move 3 to Trash");

  // Delete with the focus on a row's box; then the toast's Undo.
  page.press({key::DELETE});
  // The status is the sign that the write has finished; the count below reads the library and has
  // to come after it.
  ASSERT_TRUE(page.wait_for(status_is("Moved 3 to Trash"))) << page.value(STATUS);
  EXPECT_EQ(listed("list_trash"), 3u);
  EXPECT_EQ(page.text(".cite-toast .toast-action"), "Undo");
  ASSERT_TRUE(page.click(".cite-toast .toast-action"));
  ASSERT_TRUE(page.wait_for(status_is("Put 3 back from the Trash."))) << page.value(STATUS);
  EXPECT_EQ(page.value("document.querySelector('.cite-toast')"), nullptr);
  EXPECT_EQ(listed("list_trash"), 0u);
  // Three put back and the untouched "Four" make 4.
  EXPECT_EQ(listed("list_works"), 4u);
  // The Undo chose the three again, as before the Delete.
  ASSERT_TRUE(page.wait_for("document.getElementById('selection-count').textContent === '3 items selected'"))
      << page.text("#selection-count");
  // The count above would also be 3 for another choice of rows; this checks that it is the same
  // three.
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(page.run("return document.querySelector(arguments[0]).checked;", Json::array({row_css(rows[i]) + " .row-check"})),
              true);

  // Delete in the search field, and in a dialog: nothing.
  quiet();
  // The click moves the focus into the field while the three rows stay chosen, so a Delete handled
  // in the wrong place would have something to act on.
  ASSERT_TRUE(page.click("#filter"));
  page.press({key::DELETE});
  ASSERT_TRUE(page.click("#bulk-open"));
  ASSERT_TRUE(page.wait_for("document.getElementById('bulk-dialog').open"));
  page.press({key::DELETE});
  // A key that should do nothing gives no event to wait for. Letting some frames pass gives a
  // wrong reaction time to show before the checks.
  page.frames();
  EXPECT_EQ(page.value(STATUS), "");
  EXPECT_EQ(listed("list_trash"), 0u);
  EXPECT_EQ(page.text("#bulk-count"), "3 items selected");
  ASSERT_TRUE(page.click("#bulk-close"));

  // Shift+Delete outside the Trash only explains.
  focus_box(rows[2]);
  page.press({key::SHIFT, key::DELETE});
  ASSERT_TRUE(page.wait_for(status_is("Shift+Delete deletes permanently from the Trash. Delete moves these to the Trash first.")))
      << page.value(STATUS);
  EXPECT_EQ(listed("list_trash"), 0u);

  // Into the Trash from the footer; there Delete only explains.
  ASSERT_TRUE(page.click("#bulk-trash"));
  // The status last held the Shift+Delete sentence, so this match can only come from the new move
  // and not from the first one, which had the same text.
  ASSERT_TRUE(page.wait_for(status_is("Moved 3 to Trash"))) << page.value(STATUS);
  ASSERT_TRUE(page.click("#nav-trash"));
  ASSERT_TRUE(page.wait_for("document.querySelectorAll('#works .work').length === 3"));
  // The Trash holds three works, and the steps up to the permanent delete act on this one alone.
  ASSERT_TRUE(page.click(row_css(rows[0]) + " .row-check"));
  // One work chosen reads its detail, which clears the status line when it comes.
  ASSERT_TRUE(page.wait_for("document.querySelector('#detail .detail-title')?.textContent === 'One'"));
  page.press({key::DELETE});
  ASSERT_TRUE(page.wait_for(status_is("In the Trash, Shift+Delete deletes permanently."))) << page.value(STATUS);

  // Shift+Delete asks first, with the focus on Cancel: Escape, or Enter at
  // once, deletes nothing.
  for (char16_t answer : {key::ESCAPE, key::ENTER}) {
    // The dialog took the focus, so it is put back on the row before each round. The row itself
    // stays chosen, because both answers refuse the deletion.
    focus_box(rows[0]);
    page.press({key::SHIFT, key::DELETE});
    ASSERT_TRUE(page.wait_for("document.getElementById('confirm-dialog').open"));
    EXPECT_EQ(page.text("#confirm-title"), "Delete this reference permanently?");
    EXPECT_EQ(page.text("#confirm-note"), "It is removed from the library. This cannot be undone.");
    EXPECT_EQ(page.text("#confirm-yes"), "Delete permanently");
    // Enter presses the focused button, so this focus is what makes the Enter round harmless.
    EXPECT_EQ(page.value("document.activeElement.id"), "confirm-no");
    page.press({answer});
    ASSERT_TRUE(page.wait_for("!document.getElementById('confirm-dialog').open"));
    EXPECT_EQ(listed("list_trash"), 3u);
  }

  // Confirmed: that one goes; then the Trash is emptied of the other two.
  focus_box(rows[0]);
  page.press({key::SHIFT, key::DELETE});
  ASSERT_TRUE(page.wait_for("document.getElementById('confirm-dialog').open"));
  ASSERT_TRUE(page.click("#confirm-yes"));
  ASSERT_TRUE(page.wait_for(status_is("Deleted permanently."))) << page.value(STATUS);
  // Three were in the Trash and one is gone. The remaining 2 is also the number the next dialog
  // has to name.
  EXPECT_EQ(listed("list_trash"), 2u);
  // The button can still be disabled when the status text appears, and a click on it would then
  // open no dialog.
  ASSERT_TRUE(page.wait_for("!document.getElementById('empty-trash').disabled"));
  ASSERT_TRUE(page.click("#empty-trash"));
  ASSERT_TRUE(page.wait_for("document.getElementById('confirm-dialog').open"));
  EXPECT_EQ(page.text("#confirm-title"), "Empty the Trash?");
  EXPECT_EQ(page.text("#confirm-note"), "The 2 references in the Trash are deleted permanently. This cannot be undone.");
  ASSERT_TRUE(page.click("#confirm-yes"));
  ASSERT_TRUE(page.wait_for(status_is("Deleted 2 references permanently."))) << page.value(STATUS);
  EXPECT_EQ(listed("list_trash"), 0u);
  // Of the four works, three were deleted for good; "Four" never left the library.
  EXPECT_EQ(listed("list_works"), 1u);
  EXPECT_EQ(page.value("document.getElementById('empty-trash').disabled"), true);
}

TEST_F(Actions, WhereMenusOpenAndWhatTheReferenceMenuOffers) {
  std::vector<Json> rows = library({work_fields("Alone"), work_fields("Left"), work_fields("Right")});
  Program& page = program();

  // An empty part of the sidebar: no menu at all.
  const Json box = page.run("const r = document.getElementById('library-sidebar').getBoundingClientRect();"
                            " return [Math.round(r.left + 8), Math.round(r.bottom - 8)];");
  // The point lies 8 pixels inside the left and bottom edges of the sidebar, away from its
  // entries. The script rounds it because context_click takes whole numbers here.
  page.context_click(box[0].get<int>(), box[1].get<int>());
  page.frames();
  // MENU gives null when no menu is open, which differs from the empty array of a menu without
  // items.
  EXPECT_EQ(page.value(MENU), nullptr);

  // The search field: the shared text menu.
  ASSERT_TRUE(page.context_click("#filter"));
  ASSERT_TRUE(page.wait_for("document.querySelector('.context-menu') !== null"));
  EXPECT_EQ(page.value(MENU), Json::array({"Cut", "Copy", "Paste", "-", "Select All"}));
  // Nothing is selected in the field, so the item is there but disabled, and its title says what
  // to do.
  EXPECT_EQ(page.value(menu_item("Cut")), "Select some text to cut it.");
  page.press({key::ESCAPE});
  // The next menu is awaited by asking whether any menu exists, so this one has to be gone first
  // or that wait would end at once.
  ASSERT_TRUE(page.wait_for("document.querySelector('.context-menu') === null"));

  // An unchosen row while two others are chosen: it alone, single-work items.
  check(rows[1]);
  check(rows[2]);
  ASSERT_TRUE(page.wait_for("document.getElementById('selection-count').textContent === '2 items selected'"));
  ASSERT_TRUE(page.context_click(row_css(rows[0]) + " .work-title"));
  ASSERT_TRUE(page.wait_for("document.querySelector('.context-menu') !== null"));
  // The labels are those for a single work, with no number in them, although two rows were chosen
  // at the moment of the right click.
  EXPECT_EQ(page.value(MENU), Json::array({"Open", "-", "Copy citation", "Copy reference list entry", "-", "Mark read",
                                           "Add to Favourites", "Add to collection or tag", "-", "Attach file…",
                                           "Open attachment", "-", "Move to Trash"}));
  EXPECT_EQ(page.value(menu_item("Add to collection or tag")), "Create a collection or tag in the sidebar first.");
  EXPECT_EQ(page.value(menu_item("Open attachment")), "No files are attached to this reference.");
  EXPECT_EQ(page.value(menu_item("Move to Trash")), false);
  // The right click replaced the selection: 2 chosen rows became 1, and the next check shows that
  // it is the clicked one.
  EXPECT_TRUE(page.wait_for("document.getElementById('selection-count').textContent === '1 item selected'"));
  EXPECT_EQ(page.run("return document.querySelector(arguments[0]).checked;", Json::array({row_css(rows[0]) + " .row-check"})), true);

  // Its "Move to Trash" acts on that one.
  ASSERT_TRUE(choose_item(page, "Move to Trash"));
  ASSERT_TRUE(page.wait_for(status_is("Moved to Trash"))) << page.value(STATUS);
  // One work, where acting on the earlier selection would have given 2.
  EXPECT_EQ(listed("list_trash"), 1u);
}

TEST_F(Actions, BulkAndMenuFilingWithFailuresPartWay) {
  std::vector<Json> rows = library({work_fields("Kept"), work_fields("Gone")});
  Program& page = program();
  // Changes the same library from outside the page. The page does not take part in these writes,
  // so it can be shown older data until a view is opened again; the failures below depend on that.
  Commands driver(page.env());
  // Each run opens the library before anything else, so answer 0 belongs to the opening and the
  // command's own answer is at 1.
  const Json made = driver.run({Json{{"cmd", "open_default_library"}},
                                Json{{"cmd", "create_collection"}, {"args", {{"name", "Reading"}, {"kind", "collection"}, {"color", nullptr}}}}})
                        .at(1);
  ASSERT_TRUE(made.contains("ok")) << made;
  const std::string group = made["ok"]["id"].get<std::string>();
  for (const Json& row : rows)
    EXPECT_TRUE(driver.run({Json{{"cmd", "open_default_library"}},
                            Json{{"cmd", "add_to_collection"}, {"args", {{"collection", group}, {"work", id_of(row)}}}}})
                    .at(1)
                    .contains("ok"));
  // Opening the view again makes the page read the lists, which brings in the collection made
  // behind its back.
  ASSERT_TRUE(page.click("#all-items"));
  ASSERT_TRUE(page.wait_for("document.querySelectorAll('#collections .collection').length === 1"));

  // A bulk "add" on works already in the group: one command each, all done.
  ASSERT_TRUE(page.click("#select-all"));
  ASSERT_TRUE(page.click("#bulk-open"));
  ASSERT_TRUE(page.wait_for("document.getElementById('bulk-dialog').open"));
  EXPECT_EQ(page.value("[...document.getElementById('bulk-group').options].map(o => o.textContent)"),
            Json::array({"Collection: Reading"}));
  ASSERT_TRUE(page.click("[data-bulk='add']"));
  // Works that were already members count as updated, not as failures or as skipped, hence 2 of 2.
  ASSERT_TRUE(page.wait_for("document.getElementById('bulk-status').textContent === '2 of 2 references updated.'"))
      << page.text("#bulk-status");
  EXPECT_EQ(page.value(STATUS), "2 of 2 references updated.");

  // The group deleted meanwhile: both fail and stay chosen.
  const std::vector<Json> deleted = driver.run({Json{{"cmd", "open_default_library"}},
                                                Json{{"cmd", "delete_collection"}, {"args", {{"collection", group}}}},
                                                Json{{"cmd", "add_to_collection"}, {"args", {{"collection", group}, {"work", id_of(rows[0])}}}}});
  // The third command repeats what the page is about to try, after the deletion. Its error text is
  // then expected on the page, so the test holds no copy of the wording.
  ASSERT_TRUE(deleted.at(2).contains("err")) << deleted.at(2);
  const std::string why = deleted[2]["err"].get<std::string>();
  ASSERT_TRUE(page.click("[data-bulk='add']"));
  // Only the start is awaited, to tell the new result from the "2 of 2" still shown from before;
  // the whole text is compared below.
  ASSERT_TRUE(page.wait_for("document.getElementById('bulk-status').textContent.startsWith('0 of 2')"));
  // The message names the failures in the order of the rows, so the titles are read from the page
  // instead of assuming an order. With "Kept" on top the list reads "Kept: why; Gone: why".
  const Json titles = page.value("[...document.querySelectorAll('#works .work')].map(r => r.querySelector('.work-title').textContent)");
  const std::string failed = titles[0].get<std::string>() + ": " + why + "; " + titles[1].get<std::string>() + ": " + why;
  EXPECT_EQ(page.text("#bulk-status"), "0 of 2 references updated. Failed items remain selected: " + failed);
  EXPECT_EQ(page.text("#selection-count"), "2 items selected");
  ASSERT_TRUE(page.click("#bulk-close"));

  // The menu's filing stops at a work purged meanwhile; the one done before
  // it shows its new membership.
  const Json other = driver.run({Json{{"cmd", "open_default_library"}},
                                 Json{{"cmd", "create_collection"}, {"args", {{"name", "Later"}, {"kind", "collection"}, {"color", nullptr}}}}})
                         .at(1);
  ASSERT_TRUE(other.contains("ok")) << other;
  ASSERT_TRUE(page.click("#all-items"));
  ASSERT_TRUE(page.wait_for("document.querySelectorAll('#collections .collection').length === 1"));
  ASSERT_TRUE(page.click("#select-all"));
  // Filing goes through the rows in the order shown. The purged work must be the second one, so
  // that one success comes before the failure.
  const std::string first = page.value("document.querySelector('#works .work').getAttribute('data-id')");
  const std::string second = page.value("document.querySelectorAll('#works .work')[1].getAttribute('data-id')");
  // Answer 0 supplies the folder for the expected message and answer 3 the error for filing a
  // purged work. The page still lists that work, as it has not read the library since.
  const std::vector<Json> purged = driver.run({Json{{"cmd", "open_default_library"}},
                                               Json{{"cmd", "set_trashed_many"}, {"args", {{"ids", {second}}, {"trashed", true}}}},
                                               Json{{"cmd", "purge_works"}, {"args", {{"ids", {second}}}}},
                                               Json{{"cmd", "add_to_collection"}, {"args", {{"collection", other["ok"]["id"]}, {"work", second}}}}});
  ASSERT_TRUE(purged.at(3).contains("err")) << purged.at(3);
  // This row is part of the selection, so the menu acts on both chosen works, unlike a right click
  // on an unchosen row.
  ASSERT_TRUE(page.context_click("#works .work[data-id='" + first + "'] .work-title"));
  ASSERT_TRUE(page.wait_for("document.querySelector('.context-menu') !== null"));
  ASSERT_TRUE(choose_item(page, "Add to collection or tag"));
  // The submenu is a second .context-menu element. "Later" can be found only once it is there.
  ASSERT_TRUE(page.wait_for("document.querySelectorAll('.context-menu').length === 2"));
  ASSERT_TRUE(choose_item(page, "Later"));
  const std::string folder = purged[0]["ok"]["path"].get<std::string>();
  ASSERT_TRUE(page.wait_for(status_is("Could not save to " + folder + ": " + purged[3]["err"].get<std::string>())))
      << page.value(STATUS);
  // The lists are read again even though the filing failed: the purged row disappears.
  ASSERT_TRUE(page.wait_for("document.querySelectorAll('#works .work').length === 1"));
  // The first work was filed before the second failed, and that membership is kept and shown.
  EXPECT_EQ(page.text("#collections .collection .count"), "1");
}

TEST_F(Actions, CollectionAndTrashMenus) {
  Json a = work_fields("Alpha");
  a["DOI"] = "10.1/same";
  Json b = work_fields("Omega");
  b["DOI"] = "10.1/same";
  std::vector<Json> rows = library({a, b});
  Program& page = program();
  Commands driver(page.env());
  const Json made = driver.run({Json{{"cmd", "open_default_library"}},
                                Json{{"cmd", "create_collection"}, {"args", {{"name", "Reading"}, {"kind", "collection"}, {"color", nullptr}}}}})
                        .at(1);
  ASSERT_TRUE(made.contains("ok")) << made;
  // The pair is built with explicit Json::array calls. A plain {{x, y}} of two strings would
  // become an object with one key, as the braces after "args" do.
  const std::vector<Json> merged = driver.run({Json{{"cmd", "open_default_library"}},
                                               Json{{"cmd", "merge_duplicates"}, {"args", {{"pairs", Json::array({Json::array({id_of(rows[0]), id_of(rows[1])})})}}}}});
  ASSERT_TRUE(merged.at(1).contains("ok")) << merged.at(1).dump();
  ASSERT_TRUE(page.click("#all-items"));
  // Two works now show as one row. The end of this test relies on that difference.
  ASSERT_TRUE(page.wait_for("document.querySelectorAll('#works .work').length === 1 && "
                            "document.querySelectorAll('#collections .collection').length === 1"));

  // Colours: ticked as set, Neutral sends null.
  for (const auto& [label, sent] : std::vector<std::pair<std::string, Json>>{{"Blue", "blue"}, {"Neutral", nullptr}}) {
    ASSERT_TRUE(page.context_click("#collections .collection"));
    ASSERT_TRUE(page.wait_for("document.querySelector('.context-menu') !== null"));
    EXPECT_EQ(page.value(MENU), Json::array({"Rename…", "Colour", "-", "Delete collection…"}));
    ASSERT_TRUE(choose_item(page, "Colour"));
    ASSERT_TRUE(page.wait_for("document.querySelectorAll('.context-menu').length === 2"));
    // Index 1 is the submenu; index 0 is the menu it was opened from.
    EXPECT_EQ(page.value("[...document.querySelectorAll('.context-menu')[1].querySelectorAll('.context-menu-label')].map(l => l.textContent)"),
              Json::array({"Neutral", "Blue", "Pink", "Green", "Purple", "Orange"}));
    ASSERT_TRUE(choose_item(page, label));
    // btn-open is disabled while a write runs, so its return means the colour is saved and the
    // driver may read it.
    ASSERT_TRUE(page.wait_for("!document.getElementById('btn-open').disabled && !document.querySelector('.context-menu')"));
    const Json listed = driver.run({Json{{"cmd", "open_default_library"}}, Json{{"cmd", "list_collections"}}}).at(1);
    // For Neutral the stored colour must be null, not the label's name.
    EXPECT_EQ(listed["ok"][0]["color"], sent) << listed;
    // Opened afresh, so that the tick reflects the colour just saved.
    ASSERT_TRUE(page.context_click("#collections .collection"));
    ASSERT_TRUE(choose_item(page, "Colour"));
    ASSERT_TRUE(page.wait_for("document.querySelectorAll('.context-menu').length === 2"));
    // The tick mark is part of an item's text and is removed before comparing. The expected array
    // has one entry, so a second ticked colour would fail as well.
    EXPECT_EQ(page.value("[...document.querySelectorAll('.context-menu')[1].querySelectorAll('.context-menu-item')]"
                         ".filter(b => b.getAttribute('aria-checked') === 'true').map(b => b.textContent.replace('✓', ''))"),
              Json::array({label}));
    // Two menus are open, so Escape is pressed twice; the wait that follows ends when neither is
    // left.
    page.press({key::ESCAPE});
    page.press({key::ESCAPE});
    ASSERT_TRUE(page.wait_for("!document.querySelector('.context-menu')"));
  }

  // Rename opens the collection's own dialog on its name.
  ASSERT_TRUE(page.context_click("#collections .collection"));
  ASSERT_TRUE(choose_item(page, "Rename…"));
  ASSERT_TRUE(page.wait_for("document.getElementById('collection-dialog').open"));
  EXPECT_EQ(page.text("#collection-dialog-title"), "Edit collection");
  EXPECT_EQ(page.value("document.getElementById('collection-name').value"), "Reading");
  page.press({key::ESCAPE});
  ASSERT_TRUE(page.wait_for("!document.getElementById('collection-dialog').open"));

  // Deleting the collection whose view shows: asked, then back to All Items.
  ASSERT_TRUE(page.click("#collections .collection"));
  // The click before this opened the collection's view. Deleting it from there tests that the page
  // leaves a view that no longer exists.
  ASSERT_TRUE(page.context_click("#collections .collection"));
  ASSERT_TRUE(choose_item(page, "Delete collection…"));
  ASSERT_TRUE(page.wait_for("document.getElementById('confirm-dialog').open"));
  EXPECT_EQ(page.text("#confirm-title"), "Delete \u201cReading\u201d?");
  EXPECT_EQ(page.text("#confirm-note"), "The references in it stay in the library. Only the collection is deleted.");
  ASSERT_TRUE(page.click("#confirm-yes"));
  ASSERT_TRUE(page.wait_for("document.querySelectorAll('#collections .collection').length === 0"));
  EXPECT_EQ(page.attribute("#all-items", "aria-current"), "page");

  // The merged row trashed and the Trash emptied: the whole group goes.
  ASSERT_TRUE(page.context_click("#works .work .work-title"));
  ASSERT_TRUE(choose_item(page, "Move to Trash"));
  ASSERT_TRUE(page.wait_for(status_is("Moved to Trash")));
  ASSERT_TRUE(page.click("#nav-trash"));
  ASSERT_TRUE(page.wait_for("document.querySelectorAll('#works .work').length === 1"));
  ASSERT_TRUE(page.click("#empty-trash"));
  ASSERT_TRUE(page.wait_for("document.getElementById('confirm-dialog').open"));
  // The note counts rows, and the merged pair is one row, hence "The reference". The status
  // further down counts the works removed, hence 2.
  EXPECT_EQ(page.text("#confirm-note"), "The reference in the Trash is deleted permanently. This cannot be undone.");
  ASSERT_TRUE(page.click("#confirm-yes"));
  ASSERT_TRUE(page.wait_for("document.getElementById('status').textContent.startsWith('Deleted ')"));
  EXPECT_EQ(page.value(STATUS), "Deleted 2 references permanently.");
  EXPECT_EQ(listed("list_works"), 0u);
  EXPECT_EQ(listed("list_trash"), 0u);

  // The Trash view's menu on an empty Trash.
  ASSERT_TRUE(page.context_click("#nav-trash"));
  ASSERT_TRUE(page.wait_for("document.querySelector('.context-menu') !== null"));
  EXPECT_EQ(page.value(MENU), Json::array({"Empty Trash…"}));
  // The item stays in the menu when there is nothing to empty, disabled and with its reason.
  EXPECT_EQ(page.value(menu_item("Empty Trash…")), "The Trash is empty.");
  page.press({key::ESCAPE});
}

// Logic cases on the stand-in host.
class ActionsStandin : public SuiteProgram {
 protected:
  static void SetUpTestSuite() { start(Target::host); }
  // Rules needed while the page loads must be in place before this call, as it returns after the
  // lists have been read. A failed ASSERT ends just this helper, not the test.
  void load(const Json& rules) {
    standin_page(program(), rules);
    ASSERT_TRUE(standin_lists_read(program()));
  }
  // The recorded calls of one command, in order. Each entry carries the "args" sent and the number
  // "n" by which a held call is released.
  Json calls(const std::string& name) { return standin_calls(program(), name); }
};

TEST_F(ActionsStandin, UndoWhileAWriteRunsAndTheToastsClock) {
  Json works = Json::array({work_row("a", "First"), work_row("b", "Second"), work_row("c", "Third")});
  Json rules = standin_library(standin_info(), works);
  rules["set_trashed_many"] = {{"ok", nullptr}};
  // A held call gets no answer until the test releases it, which keeps the page in the middle of a
  // write for as long as needed.
  rules["set_favourite"] = {{"hold", true}};
  load(rules);
  Program& host = program();
  ASSERT_TRUE(host.click("#works .work[data-id='a'] .row-check"));
  ASSERT_TRUE(host.click("#works .work[data-id='c'] .row-check"));
  host.press({key::DELETE});
  ASSERT_TRUE(host.wait_for(status_is("Moved 2 to Trash"))) << host.value(STATUS);

  // Undo while another write is held: the toast stays and says why.
  ASSERT_TRUE(host.click("[data-focus='b:favourite']"));
  // Undo must be pressed while the write is under way, so the test waits until the call has
  // reached the host.
  ASSERT_TRUE(host.wait_for("__standin.calls('set_favourite').length === 1"));
  host.run("document.querySelector('.cite-toast .toast-action').click(); return true;");
  ASSERT_TRUE(host.wait_for(status_is("Wait for the change in progress to finish."))) << host.value(STATUS);
  EXPECT_EQ(host.value("document.querySelectorAll('.cite-toast').length"), 1);
  // This is still the Delete's own call: the refused Undo sent nothing.
  EXPECT_EQ(calls("set_trashed_many").size(), 1u);
  // Answers the held call with success. The page enables btn-open again once no write is running,
  // and the next Delete needs that.
  host.run("__standin.release(arguments[0], {ok: null}); return true;", Json::array({calls("set_favourite")[0]["n"]}));
  ASSERT_TRUE(host.wait_for("!document.getElementById('btn-open').disabled"));

  // A second toast replaces the first; the first's timer removes nothing.
  host.run("__clock.advance(5000); return true;");
  host.run("document.querySelector(\"#works .work[data-id='c'] .row-check\").focus(); return true;");
  host.press({key::DELETE});
  // The first condition is the one that proves the second Delete was sent; one toast and an
  // enabled button were already true before the key.
  ASSERT_TRUE(host.wait_for("__standin.calls('set_trashed_many').length === 2 && "
                            "document.querySelectorAll('.cite-toast').length === 1 && "
                            "!document.getElementById('btn-open').disabled"));
  // The clock is now at 8000, counted from the first toast, so that toast's timer is due. The
  // second appeared at 5000 and is just 3000 old, so it has to stay.
  host.run("__clock.advance(3000); return true;");
  EXPECT_EQ(host.value("document.querySelectorAll('.cite-toast').length"), 1);
  // The second toast is now 3000 + 4999 = 7999 old, one millisecond short of its time.
  host.run("__clock.advance(4999); return true;");
  EXPECT_EQ(host.value("document.querySelectorAll('.cite-toast').length"), 1);
  // At exactly 8000 it goes.
  host.run("__clock.advance(1); return true;");
  EXPECT_EQ(host.value("document.querySelectorAll('.cite-toast').length"), 0);
}

TEST_F(ActionsStandin, MarkingFromTheMenuSendsOnlyTheChanges) {
  // Only "a" is read already, so marking both as read changes nothing but "b".
  Json works = Json::array({work_row("a", "First", {{"read", true}}), work_row("b", "Second")});
  Json rules = standin_library(standin_info(), works);
  rules["set_read"] = {{"ok", nullptr}};
  load(rules);
  Program& host = program();
  ASSERT_TRUE(host.click("#works .work[data-id='a'] .row-check"));
  ASSERT_TRUE(host.click("#works .work[data-id='b'] .row-check"));
  ASSERT_TRUE(host.context_click("#works .work[data-id='a'] .work-title"));
  ASSERT_TRUE(host.wait_for("document.querySelector('.context-menu') !== null"));
  // The label counts the chosen works, 2, and not the one that will change.
  ASSERT_TRUE(choose_item(host, "Mark 2 read"));
  ASSERT_TRUE(host.wait_for("__standin.calls('set_read').length === 1 && !document.getElementById('btn-open').disabled"));
  // Gives a superfluous second call time to arrive before the calls are counted.
  host.frames();
  const Json sent = calls("set_read");
  // An ASSERT, because the next line takes the first entry.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["args"], Json({{"id", "b"}, {"read", true}}));
}

TEST_F(ActionsStandin, OpeningTheFirstFileAndABulkActionThatCannotRefresh) {
  Json works = Json::array({work_row("a", "First", {{"attachments", 1}}), work_row("b", "Second")});
  Json rules = standin_library(standin_info(), works);
  // The detail is never delivered. Its arrival clears the status line, which could wipe out the
  // messages awaited below.
  rules["work_detail"] = {{"hold", true}};
  // A list of answers is used up in turn: the first read fails, the second finds a file that is
  // not available here. The loop below expects its sentences in the same order.
  rules["list_attachments"] = Json::array({Json{{"err", "The disk went away"}},
                                           Json{{"ok", Json::array({Json{{"id", "f"}, {"available", false}, {"media_type", "application/pdf"}}})}}});
  rules["set_read"] = {{"ok", nullptr}};
  load(rules);
  Program& host = program();
  for (const char* said : {"Could not read the attached files: The disk went away", "The attached files are not on this device yet."}) {
    ASSERT_TRUE(host.context_click("#works .work[data-id='a'] .work-title"));
    ASSERT_TRUE(host.wait_for("document.querySelector('.context-menu') !== null"));
    // The item is enabled by the row's attachment count of 1; whether the file can be opened shows
    // only after the choice.
    EXPECT_EQ(host.value(menu_item("Open attachment")), false);
    ASSERT_TRUE(choose_item(host, "Open attachment"));
    ASSERT_TRUE(host.wait_for(status_is(said))) << host.value(STATUS);
  }
  // Neither round found a file that could be opened, so the command was not sent at all.
  EXPECT_EQ(calls("open_attachment").size(), 0u);

  // Every command saved, the lists not read after them.
  host.run("__standin.rules({list_trash: {err: 'The disk went away'}}); return true;");
  ASSERT_TRUE(host.click("#select-all"));
  ASSERT_TRUE(host.click("#bulk-open"));
  ASSERT_TRUE(host.wait_for("document.getElementById('bulk-dialog').open"));
  ASSERT_TRUE(host.click("[data-bulk='read']"));
  const std::string message =
      "2 of 2 references updated. The library could not be refreshed. Select the current view to try again.";
  ASSERT_TRUE(host.wait_for("document.getElementById('bulk-status').textContent === " + Json(message).dump()))
      << host.text("#bulk-status");
  EXPECT_EQ(host.value(STATUS), message);
  // Both works were unread, so each needed its own command. The failed refresh does not lower the
  // "2 of 2", because the writes themselves succeeded.
  EXPECT_EQ(calls("set_read").size(), 2u);
  EXPECT_EQ(host.value("document.getElementById('bulk-dialog').open"), true);
}

}  // namespace
}  // namespace scrivela::page
