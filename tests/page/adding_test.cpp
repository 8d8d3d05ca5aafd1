// Adding references through the form, filing one work from its dialog, and
// the collection and tag dialog, end to end on temporary libraries with each
// record read back from the log or the command driver; the record sent,
// refused and held saves on the stand-in host.
#include <fstream>
#include <map>
#include <sstream>

#include "kit.hpp"

namespace scrivela::page {
namespace {

// The tests drive the page through clicks, keys and scripts, then compare what it shows with what
// the command driver or the log files hold, so a change shown but not stored, or stored but not
// shown, is caught. The form tests open the dialog, fill it, press save and wait for a status or
// error text before reading anything else. One fixture runs the program over a library on disk;
// the other runs the page over prepared answers, where a command can be made to fail or be left
// unanswered until the test releases it.
constexpr const char* STATUS = "document.getElementById('status').textContent";
// Taken as the sign that the page has finished its current work: the open button is enabled again.
// Wait for it after a click that sends a command and before the next click, or the step may meet
// disabled controls.
constexpr const char* IDLE = "!document.getElementById('btn-open').disabled";

// Dumping the text as JSON gives a quoted and escaped JavaScript string, so a message that itself
// holds quotes, such as one beginning "rating", cannot end the literal early. The comparison is
// exact, down to the full stop.
std::string status_is(const std::string& text) { return std::string(STATUS) + " === " + Json(text).dump(); }
// Gives a bare property read, so callers can put "!" in front to wait for closing: the member
// access binds tighter than the negation. The id goes between single quotes unescaped and must
// contain none.
std::string is_open(const std::string& dialog) { return "document.getElementById('" + dialog + "').open"; }

// The add-reference form as a user fills it, by keys: "title", "type" (a
// value of the choice), "other", "year", "authors" (rows of "kind", "given",
// "family", "literal") and "fields" (publication fields and the abstract by
// their record names).
using Form = Json;

// Writes into a form that is already open and leaves saving to the caller. A key absent from the
// form falls back to its default here, so title, type, other type and year are overwritten by each
// call, while publication fields not named keep what they held. Keys not listed here, such as
// "typed_year", never reach the page.
void fill(Program& page, const Form& form) {
  // Setting a value from script fires no events, so input and change are sent by hand, bubbling so
  // that listeners on a parent hear them too. The rows are queried again after each added one
  // because querySelectorAll gives a fixed list. With one row present and two authors, index 0
  // uses that row and index 1 finds 1 >= 1, clicks add once and fills the new row.
  page.run(R"(
    const f = arguments[0];
    const set = (element, value) => {
      element.value = value;
      element.dispatchEvent(new Event('input', {bubbles: true}));
      element.dispatchEvent(new Event('change', {bubbles: true}));
    };
    const $ = id => document.getElementById(id);
    set($('create-title'), f.title);
    set($('create-type'), f.type);
    set($('create-other-type'), f.other);
    set($('create-year'), f.year);
    const rows = () => document.querySelectorAll('#create-authors .author-row');
    f.authors.forEach((author, i) => {
      if (i >= rows().length) $('create-add-author').click();
      const row = rows()[i];
      set(row.querySelector('[data-author-part="kind"]'), author.kind || 'person');
      for (const part of ['given', 'family', 'literal'])
        if (author[part] !== undefined) set(row.querySelector(`[data-author-part="${part}"]`), author[part]);
    });
    for (const [name, value] of Object.entries(f.fields))
      set(document.querySelector(`#create-fields [data-work-field="${name}"]`), value);
    return true;)",
           Json::array({Json{{"title", form.value("title", "")},
                             {"type", form.value("type", "article-journal")},
                             {"other", form.value("other", "")},
                             {"year", form.value("year", "")},
                             {"authors", form.value("authors", Json::array())},
                             {"fields", form.value("fields", Json::object())}}}));
}

// Waits for the page to be idle before the click and for the dialog after it, so fill can follow
// directly. It must return void, because a failing ASSERT_TRUE leaves the function by a plain
// return.
void open_form(Program& page) {
  ASSERT_TRUE(page.wait_for(IDLE));
  ASSERT_TRUE(page.click("#add-items"));
  ASSERT_TRUE(page.wait_for(is_open("create-dialog")));
}

// A work's fields as its log entries left them, the later entry winning.
Json logged_work(Program& page, const std::string& id) {
  // Rebuilds the work from the files under the program's home rather than by asking the program,
  // so the result shows what was really written. Entries are applied line by line: a second entry
  // for the same field replaces the first, and a field never logged is simply absent.
  Json fields = Json::object();
  const std::filesystem::path data = page.desktop().home().path() / "data";
  for (const auto& file : std::filesystem::recursive_directory_iterator(data)) {
    // Two conditions pick the files: the extension and a direct parent directory called log. Other
    // files under the data directory are passed over, even with the same extension.
    if (file.path().extension() != ".jsonl" || file.path().parent_path().filename() != "log") continue;
    std::ifstream lines(file.path());
    for (std::string line; std::getline(lines, line);) {
      // The false argument makes a line that does not parse come back as a discarded value instead
      // of an exception. Such a value is no object, so the test below skips it.
      Json entry = Json::parse(line, nullptr, false);
      // The object test has to stand first, since value() throws when called on anything else.
      // Entries of other entities and other works share these files, hence the match on both
      // entity and id.
      if (entry.is_object() && entry.value("entity", "") == "work" && entry.value("id", "") == id)
        fields[entry["field"].get<std::string>()] = entry["value"];
    }
  }
  return fields;
}

// The program is started once for the suite and shared by its tests. Each test therefore begins
// with library(), and the counts expected later are reckoned from the works given there.
class Adding : public SuiteProgram {
 protected:
  static void SetUpTestSuite() { start(Target::program); }

  // The rows come back in a vector, and tests take a work's "id" from them to address its row on
  // the page and to name it to the driver.
  std::vector<Json> library(const std::vector<Json>& fields) { return page_library(program(), fields); }
  // Counts through the command driver on the same environment, not through the page, so it can
  // contradict a count the page shows.
  std::size_t listed(const std::string& command) { return Commands(program().env()).call(command).size(); }

  // Creates the collection or tag behind the page's back and returns its row, whose "id" the tests
  // use. The page does not show it until reread(). A null colour stands for the neutral choice.
  Json collection(const std::string& name, const std::string& kind, const Json& color = nullptr) {
    return Commands(program().env()).call("create_collection", {{"name", name}, {"kind", kind}, {"color", color}});
  }
  Json collections() { return Commands(program().env()).call("list_collections"); }
  // Asks for the list anew on each call, so a change just saved from the dialog is seen. The
  // result is null when no row has the id.
  Json collection_row(const std::string& id) {
    for (const Json& row : collections())
      if (row["id"] == id) return row;
    return nullptr;
  }
  // The lists read again, as a click on the current view does.
  void reread() {
    // Needed after changes made through the command driver, which the page has not read yet. It
    // also leaves All Items as the current view, so a test that wants another view must choose it
    // afterwards.
    ASSERT_TRUE(program().click("#all-items"));
    ASSERT_TRUE(program().wait_for(IDLE));
  }
};

// After each refusal the dialog must still be open, and both the page's count and the driver's
// must still be 1, the one work loaded at the start.
TEST_F(Adding, FormsTheCheckRefusesSendNothing) {
  library({work_fields("Kept")});
  Program& page = program();
  struct Case {
    const char* name;
    Form form;
    const char* error;  // "" when the browser's own check stops the form
  };
  // The years fail for different reasons. The text 1e3 equals 1000 but is not written as a whole
  // number; 9007199254740993 is 2^53 + 1, beyond the largest safe integer 9007199254740991, and
  // would round to 9007199254740992 as a double; 1999.5 has a fraction.
  const std::vector<Case> cases = {
      {"blank title", Json{{"title", "   "}}, "Enter a title."},
      {"exponent year", Json{{"title", "A"}, {"year", "1e3"}}, "Enter a whole-number year."},
      {"year past the safe integers", Json{{"title", "A"}, {"year", "9007199254740993"}}, "Enter a whole-number year."},
      {"fractional year", Json{{"title", "A"}, {"year", "1999.5"}}, "Enter a whole-number year."},
      {"other type blank", Json{{"title", "A"}, {"type", "other"}}, ""},
      {"other type of spaces", Json{{"title", "A"}, {"type", "other"}, {"other", "   "}}, "Enter a reference type."},
      // The number field reads such text as no value at all.
      {"year typed as text", Json{{"title", "A"}, {"typed_year", "12ab"}}, "Enter a whole-number year."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    open_form(page);
    fill(page, c.form);
    // This text has to go in by real keys: a number field given "12ab" from script would just
    // become empty, the same as no year at all, which is allowed. fill has already set the year to
    // empty, so nothing else stands in the field.
    if (c.form.contains("typed_year")) {
      page.run("document.getElementById('create-year').focus(); return true;");
      page.type(c.form["typed_year"].get<std::string>());
    }
    ASSERT_TRUE(page.click("#create-save"));
    page.frames();
    // An empty other type is caught by the browser because the field is required, so the page's
    // own message stays empty. Three spaces count as a value for the browser, pass its check and
    // are refused by the page, which is why the two cases expect different things.
    if (*c.error) {
      EXPECT_TRUE(page.wait_for("document.getElementById('create-error').textContent === " + Json(c.error).dump()))
          << page.text("#create-error");
    } else {
      EXPECT_EQ(page.value("[document.getElementById('create-other-type').required, "
                           "document.getElementById('create-other-type').validity.valueMissing]"),
                Json::array({true, true}));
      EXPECT_EQ(page.text("#create-error"), "");
    }
    EXPECT_EQ(page.value(is_open("create-dialog")), true);
    EXPECT_EQ(page.text("#all-count"), "1");
    EXPECT_EQ(listed("list_works"), 1u);
    // Cancelling and waiting for the dialog to close lets the next case open the form from a
    // closed state.
    ASSERT_TRUE(page.click("#create-cancel"));
    ASSERT_TRUE(page.wait_for("!" + is_open("create-dialog")));
  }
}

// Each case is saved through the form and then looked up by three routes: the list on the page,
// the log entries and the work_detail command. Only the fields named in expected or missing are
// compared, so a case can list just what it is about.
TEST_F(Adding, AddedReferencesAsTheLogKeepsThem) {
  library({work_fields("Older")});
  Program& page = program();
  struct Case {
    const char* name;
    Form form;
    Json expected;                     // fields as logged
    std::vector<std::string> missing;  // fields not logged
  };
  // The year -44 is logged as a number inside nested date-parts, [[-44]], not as text. A family
  // name alone gets an empty given name, whereas a person with no name at all is dropped. An
  // organisation keeps just its trimmed literal; the given name "Hidden" in an organisation row is
  // ignored, and with no literal no author is logged. Trimming also removes the line break at the
  // end of the abstract.
  const std::vector<Case> cases = {
      {"a year before the era and a family name alone",
       Json{{"title", "Gallic War"}, {"year", "-44"}, {"authors", Json::array({Json{{"family", "Caesar"}}})}},
       {{"title", "Gallic War"},
        {"type", "article-journal"},
        {"issued", {{"date-parts", Json::array({Json::array({-44})})}}},
        {"author", Json::array({Json{{"family", "Caesar"}, {"given", ""}}})}},
       {}},
      {"an organisation and a blank person",
       Json{{"title", "Annual report"},
            {"type", "report"},
            {"authors", Json::array({Json{{"kind", "organisation"}, {"literal", "  ACME  "}}, Json::object()})}},
       {{"type", "report"}, {"author", Json::array({Json{{"literal", "ACME"}}})}},
       {"issued"}},
      {"an organisation without a name",
       Json{{"title", "Nameless"}, {"authors", Json::array({Json{{"kind", "organisation"}, {"given", "Hidden"}}})}},
       {{"title", "Nameless"}},
       {"author"}},
      {"publication fields with blanks around",
       Json{{"title", "  Spaced out  "},
            {"fields", Json{{"container-title", " Journal of Tests "},
                            {"volume", " 7 "},
                            {"issue", " 2 "},
                            {"page", " 10-20 "},
                            {"publisher", " Press "},
                            {"DOI", " 10.1/x "},
                            {"URL", " https://example.org/a "},
                            {"edition", " 3 "},
                            {"number", " 12 "},
                            {"abstract", "  A summary.\n  "}}}},
       {{"title", "Spaced out"},
        {"container-title", "Journal of Tests"},
        {"volume", "7"},
        {"issue", "2"},
        {"page", "10-20"},
        {"publisher", "Press"},
        {"DOI", "10.1/x"},
        {"URL", "https://example.org/a"},
        {"edition", "3"},
        {"number", "12"},
        {"abstract", "A summary."}},
       {"author", "issued"}},
      {"a type of the user's own",
       Json{{"title", "Tool"}, {"type", "other"}, {"other", " software "}},
       {{"type", "software"}},
       {}},
  };
  // Starts at 1 for "Older". The library is not reloaded between cases, so the count is 2 after
  // the first save and 6 after the fifth.
  std::size_t count = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    open_form(page);
    fill(page, c.form);
    ASSERT_TRUE(page.click("#create-save"));
    ASSERT_TRUE(page.wait_for(status_is("Reference added.")))
        << page.value(STATUS) << " " << page.text("#create-error");
    ++count;
    EXPECT_EQ(page.value(is_open("create-dialog")), false);
    EXPECT_EQ(page.text("#all-count"), std::to_string(count));
    // The first row is read because a new reference is put at the top of the list. The checks
    // after this one confirm that it is also selected, alone.
    const std::string id = page.value("document.querySelector('#works .work').getAttribute('data-id')");
    EXPECT_EQ(page.attribute("#works .work", "aria-selected"), "true");
    EXPECT_EQ(page.text("#selection-count"), "1 item selected");
    const Json logged = logged_work(page, id);
    // A field missing from the log reads as null here, so the comparison fails with the field's
    // name instead of throwing.
    for (const auto& [name, value] : c.expected.items()) EXPECT_EQ(logged.value(name, Json()), value) << name;
    for (const std::string& name : c.missing) EXPECT_FALSE(logged.contains(name)) << name << ": " << logged[name];
    const Json detail = Commands(page.env()).call("work_detail", {{"id", id}});
    EXPECT_EQ(detail["fields"]["title"], logged["title"]);
  }
  // The first case's row shows its year as the list reads it.
  page.click("#all-items");
  ASSERT_TRUE(page.wait_for(IDLE));
  // Picks the row by title, because the list has been read again and its order is not what this
  // checks. The one-element result also shows that the work is listed once.
  EXPECT_EQ(page.value("[...document.querySelectorAll('#works .work')].filter(r => "
                       "r.querySelector('.work-title').textContent === 'Gallic War').map(r => "
                       "r.querySelector('.work-year').textContent)"),
            Json::array({"-44"}));
}

// Three things that would hide the new reference are set first: the favourites view, the books tab
// and the filter "old". "Fresh thesis" is no favourite, no book and lacks that text, so it can
// show only if saving resets all three.
TEST_F(Adding, AnAddedReferenceShowsInAllItemsWithItsDetail) {
  library({work_fields("Old paper"), work_fields("Old book", "book")});
  Program& page = program();
  ASSERT_TRUE(page.click("#nav-favourites"));
  ASSERT_TRUE(page.wait_for(IDLE));
  ASSERT_TRUE(page.click(".type-tab[data-type='books']"));
  ASSERT_TRUE(page.click("#filter"));
  page.type("old");
  ASSERT_TRUE(page.wait_for("document.getElementById('filter').value === 'old'"));

  open_form(page);
  EXPECT_EQ(page.value("document.activeElement.id"), "create-title");
  EXPECT_EQ(page.value("document.querySelectorAll('#create-authors .author-row').length"), 1);
  EXPECT_FALSE(page.shown("#create-other-label"));
  fill(page, Json{{"title", "Fresh thesis"}, {"type", "thesis"}, {"year", "2020"}});
  ASSERT_TRUE(page.click("#create-save"));
  ASSERT_TRUE(page.wait_for(status_is("Reference added."))) << page.value(STATUS);
  EXPECT_EQ(page.attribute("#all-items", "aria-current"), "page");
  EXPECT_EQ(page.attribute(".type-tab[data-type='all']", "aria-pressed"), "true");
  EXPECT_EQ(page.value("document.getElementById('filter').value"), "");
  // Two works loaded at the start and the new one: the earlier works are back too, which would
  // fail if the tab or the filter were still applied.
  EXPECT_EQ(page.value("document.querySelectorAll('#works .work').length"), 3);
  EXPECT_EQ(page.text("#works .work .work-title"), "Fresh thesis");
  EXPECT_TRUE(
      page.wait_for("document.querySelector('#reference-detail .detail-title') && "
                    "document.querySelector('#reference-detail .detail-title').textContent === 'Fresh thesis'"));

  // The form opens afresh: one empty author row, "Other" reveals its field,
  // organisation rows show only their name.
  open_form(page);
  EXPECT_EQ(page.value("document.getElementById('create-title').value"), "");
  ASSERT_TRUE(page.click("#create-add-author"));
  EXPECT_EQ(page.value("document.querySelectorAll('#create-authors .author-row').length"), 2);
  // Index 1 is the row just added; its given name must have the focus so the user can type on
  // without reaching for it.
  EXPECT_EQ(
      page.value("document.activeElement === document.querySelectorAll('#create-authors [data-author-part=given]')[1]"),
      true);
  // One author is given, so fill changes the first of the two rows and leaves the second as a
  // person. The blank kind row is enough to switch which name fields show.
  fill(page, Json{{"title", "x"}, {"type", "other"}, {"authors", Json::array({Json{{"kind", "organisation"}}})}});
  EXPECT_TRUE(page.shown("#create-other-label"));
  EXPECT_FALSE(page.shown("#create-authors .author-row [data-author-part=given]"));
  EXPECT_TRUE(page.shown("#create-authors .author-row [data-author-part=literal]"));
  ASSERT_TRUE(page.click("#create-authors .author-row .author-remove"));
  EXPECT_EQ(page.value("document.querySelectorAll('#create-authors .author-row').length"), 1);
  ASSERT_TRUE(page.click("#create-close"));
  ASSERT_TRUE(page.wait_for("!" + is_open("create-dialog")));
  // Still 3: closing with the button discards the half-filled form, so the title "x" was never
  // stored.
  EXPECT_EQ(listed("list_works"), 3u);
}

// The read and favourite marks and the groups are set through the driver before reread(), so the
// dialog opens on a state the page has read and not one it made itself.
TEST_F(Adding, TheFilingDialogFollowsTheWork) {
  std::vector<Json> rows = library({work_fields("Filed")});
  Program& page = program();
  const std::string id = rows[0]["id"];
  Commands driver(page.env());
  driver.call("set_read", {{"id", id}, {"read", true}});
  driver.call("set_favourite", {{"id", id}, {"favourite", true}});
  // Beta is made before Alpha, so the order expected in the dialog below differs from the order of
  // creation.
  collection("Beta", "collection");
  const std::string alpha = collection("Alpha", "collection")["id"];
  const std::string tag = collection("Urgent", "tag")["id"];
  reread();

  const std::string more = "#works .work[data-id='" + id + "'] .more-col button";
  ASSERT_TRUE(page.click(more));
  ASSERT_TRUE(page.wait_for(is_open("filing-dialog")));
  EXPECT_EQ(page.text("#filing-work-title"), "Filed");
  // The buttons name what a click would do, the opposite of the present state: a work that is read
  // offers "Mark unread".
  EXPECT_EQ(page.text("#filing-read"), "Mark unread");
  EXPECT_EQ(page.text("#filing-favourite"), "Remove favourite");
  EXPECT_EQ(page.text("#filing-trash"), "Move to Trash");
  EXPECT_FALSE(page.shown("#filing-trash-note"));
  // Yields one pair for each group, its kind and its labels in display order, so grouping, order
  // and names are checked in a single comparison.
  const char* groups =
      "[...document.querySelectorAll('#filing-memberships [data-kind]')].map(g => "
      "[g.getAttribute('data-kind'), [...g.querySelectorAll('label')].map(l => l.textContent)])";
  EXPECT_EQ(page.value(groups), Json::parse(R"([["collection", ["Alpha", "Beta"]], ["tag", ["Urgent"]]])"));

  // Ticked, then unticked: each box sends its command and keeps the focus.
  const std::string box = "#filing-memberships [data-collection='" + alpha + "']";
  // The second click undoes the first, so the order matters: the work starts outside Alpha, joins
  // it and ends outside again. The driver confirms both states, since a ticked box alone would not
  // prove that the command was carried out.
  for (bool member : {true, false}) {
    SCOPED_TRACE(member ? "ticked" : "unticked");
    ASSERT_TRUE(page.click(box));
    ASSERT_TRUE(page.wait_for(IDLE));
    // The selector already holds single quotes around the attribute value, hence the double quotes
    // around it in the script.
    ASSERT_TRUE(page.wait_for("document.querySelector(\"" + box + "\").checked === " + (member ? "true" : "false")));
    const Json works = driver.call("list_works");
    EXPECT_EQ(works[0]["collections"], member ? Json::array({alpha}) : Json::array());
    EXPECT_EQ(page.value("document.activeElement.getAttribute('data-collection')"), alpha);
  }
  ASSERT_TRUE(page.click("#filing-read"));
  ASSERT_TRUE(page.wait_for("document.getElementById('filing-read').textContent === 'Mark read'"));
  EXPECT_EQ(driver.call("list_works")[0]["read"], false);

  // Trashed behind the page's back: the next list read shows it.
  ASSERT_TRUE(page.click("#filing-memberships [data-collection='" + tag + "']"));
  ASSERT_TRUE(page.wait_for(IDLE));
  // Nothing tells the page of this change. It learns of it after the next click on the tag's box,
  // when the list is read again, and the open dialog must then switch to its trashed form.
  driver.call("set_trashed_many", {{"ids", {id}}, {"trashed", true}});
  ASSERT_TRUE(page.click("#filing-memberships [data-collection='" + tag + "']"));
  ASSERT_TRUE(page.wait_for("document.getElementById('filing-trash').textContent === 'Restore reference'"));
  ASSERT_TRUE(page.wait_for(IDLE));
  // Five controls: the read and favourite buttons and the boxes for Alpha, Beta and Urgent. The
  // trash button is left out because it is the way back, now as "Restore reference".
  EXPECT_EQ(page.value("[...document.querySelectorAll('#filing-read, #filing-favourite, #filing-memberships input')]"
                       ".map(c => c.disabled)"),
            Json::array({true, true, true, true, true}));
  EXPECT_TRUE(page.shown("#filing-trash-note"));
  EXPECT_EQ(page.text("#filing-trash-note"),
            "Restore this reference to change its reading status, favourites or memberships.");
  EXPECT_EQ(page.value(is_open("filing-dialog")), true);
  ASSERT_TRUE(page.click("#filing-trash"));
  ASSERT_TRUE(page.wait_for(status_is("Restored."))) << page.value(STATUS);
  EXPECT_EQ(page.value(is_open("filing-dialog")), false);
  EXPECT_EQ(listed("list_trash"), 0u);
}

// Opens the dialog by both of its routes, which differ in where the focus lands, in a library
// without collections or tags.
TEST_F(Adding, MovingToTheTrashFromTheDialogAndNoGroupsYet) {
  std::vector<Json> rows = library({work_fields("Lonely")});
  Program& page = program();
  const std::string id = rows[0]["id"];
  // From the detail pane's tags: the tag group takes the focus.
  ASSERT_TRUE(page.click("#works .work[data-id='" + id + "'] .work-title"));
  // The button can still be disabled just after the row is chosen, so clicking at once could do
  // nothing.
  ASSERT_TRUE(page.wait_for("!document.getElementById('manage-tags').disabled"));
  ASSERT_TRUE(page.click("#manage-tags"));
  ASSERT_TRUE(page.wait_for(is_open("filing-dialog")));
  // The focused element carries data-kind itself, so it is the group and not a box inside it; with
  // no tags made there is no box to focus.
  EXPECT_EQ(page.value("document.activeElement.getAttribute('data-kind')"), "tag");
  ASSERT_TRUE(page.click("#filing-close"));
  ASSERT_TRUE(page.wait_for("!" + is_open("filing-dialog")));

  ASSERT_TRUE(page.click("#works .work[data-id='" + id + "'] .more-col button"));
  ASSERT_TRUE(page.wait_for(is_open("filing-dialog")));
  EXPECT_EQ(page.value("[...document.querySelectorAll('#filing-memberships [data-kind]')].map(g => "
                       "g.querySelector('p').textContent)"),
            Json::array({"Create a collection using the Collections + button in the sidebar.",
                         "Create a tag using the Tags + button in the sidebar."}));
  EXPECT_EQ(page.text("#filing-read"), "Mark read");
  EXPECT_EQ(page.text("#filing-favourite"), "Add favourite");
  ASSERT_TRUE(page.click("#filing-trash"));
  ASSERT_TRUE(page.wait_for(status_is("Moved to Trash"))) << page.value(STATUS);
  EXPECT_EQ(page.value(is_open("filing-dialog")), false);
  EXPECT_EQ(listed("list_trash"), 1u);
}

// One continuous story in which later steps rest on earlier ones: the tag made in the second part
// is still there at the end and accounts for the final count of 1.
TEST_F(Adding, CollectionsAndTagsFromTheirDialog) {
  library({work_fields("Anything")});
  Program& page = program();

  // A blank name is refused in the dialog.
  ASSERT_TRUE(page.click("#create-collection"));
  ASSERT_TRUE(page.wait_for(is_open("collection-dialog")));
  EXPECT_EQ(page.text("#collection-dialog-title"), "New collection");
  EXPECT_EQ(page.text("#collection-save"), "Create");
  EXPECT_FALSE(page.shown("#collection-colour-save"));
  EXPECT_FALSE(page.shown("#collection-delete-tools"));
  // The keys go to whatever has the focus, so this also relies on the dialog putting it in the
  // name field on opening. The tag's name below is typed the same way.
  page.type("  ");
  ASSERT_TRUE(page.click("#collection-save"));
  ASSERT_TRUE(page.wait_for("document.getElementById('collection-error').textContent === 'Enter a name.'"));
  EXPECT_TRUE(page.shown("#collection-error"));
  EXPECT_EQ(page.value("document.activeElement.id"), "collection-name");
  EXPECT_EQ(collections().size(), 0u);
  ASSERT_TRUE(page.click("#collection-close"));

  // A green tag.
  ASSERT_TRUE(page.click("#create-tag"));
  ASSERT_TRUE(page.wait_for(is_open("collection-dialog")));
  EXPECT_EQ(page.text("#collection-dialog-title"), "New tag");
  EXPECT_FALSE(page.shown("#collection-error"));
  page.type("Read later");
  page.run(
      "const c = document.getElementById('collection-color'); c.value = 'green';"
      " c.dispatchEvent(new Event('change', {bubbles: true})); return true;");
  ASSERT_TRUE(page.click("#collection-save"));
  ASSERT_TRUE(page.wait_for("!" + is_open("collection-dialog")));
  // The dialog closing and the sidebar showing the tag are waited for separately, as the one does
  // not prove the other.
  ASSERT_TRUE(page.wait_for("document.querySelectorAll('#tag-list .collection').length === 1"));
  Json made = collections();
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0]["name"], "Read later");
  EXPECT_EQ(made[0]["kind"], "tag");
  EXPECT_EQ(made[0]["color"], "green");
  EXPECT_EQ(page.text("#tag-list .collection .collection-name"), "Read later");
  // Looks for the name of the style variable in the element's own style, so the check does not
  // depend on the shade a theme gives to green.
  EXPECT_EQ(
      page.value(
          "document.querySelector('#tag-list .collection-dot').style.background.includes('--kv-collection-green')"),
      true);

  // A collection of a colour the dialog does not offer, its view showing.
  const std::string id = collection("Teal things", "collection", "teal")["id"];
  reread();
  // Chosen so that the collection's own view is current. The later deletion needs this, to show
  // that the page leaves a view whose collection is gone.
  ASSERT_TRUE(page.click("#collections .collection"));
  ASSERT_TRUE(page.wait_for(IDLE));
  ASSERT_TRUE(page.click("#collections [data-edit-collection='" + id + "']"));
  ASSERT_TRUE(page.wait_for(is_open("collection-dialog")));
  EXPECT_EQ(page.text("#collection-dialog-title"), "Edit collection");
  EXPECT_EQ(page.value("document.getElementById('collection-name').value"), "Teal things");
  // A colour outside the offered choices gets an extra option, with the stored name as both value
  // and text. Without it the select could not show "teal", and saving could lose the colour.
  EXPECT_EQ(
      page.value(
          "[...document.querySelectorAll('#collection-color option[data-custom]')].map(o => [o.value, o.textContent])"),
      Json::parse(R"([["teal", "teal"]])"));
  EXPECT_EQ(page.value("document.getElementById('collection-color').value"), "teal");
  EXPECT_EQ(page.text("#collection-save"), "Save name");
  EXPECT_EQ(page.text("#collection-delete"), "Delete collection");
  EXPECT_EQ(page.text("#collection-delete-note"),
            "Delete \u201cTeal things\u201d? References will stay in the library.");
  EXPECT_FALSE(page.shown("#collection-delete-confirm"));

  // Neutral applied: null stored, the dialog stays.
  page.run(
      "const c = document.getElementById('collection-color'); c.value = '';"
      " c.dispatchEvent(new Event('change', {bubbles: true})); return true;");
  // The colour has its own save button, which keeps the dialog open, while saving the name closes
  // it. Nothing on the page marks the end of this save except becoming idle.
  ASSERT_TRUE(page.click("#collection-colour-save"));
  ASSERT_TRUE(page.wait_for(IDLE));
  EXPECT_EQ(page.value(is_open("collection-dialog")), true);
  EXPECT_EQ(collection_row(id)["color"], nullptr) << collections();

  // Renamed.
  page.run("document.getElementById('collection-name').value = 'Reading'; return true;");
  ASSERT_TRUE(page.click("#collection-save"));
  ASSERT_TRUE(page.wait_for("!" + is_open("collection-dialog")));
  ASSERT_TRUE(page.wait_for("document.querySelector('#collections .collection-name').textContent === 'Reading'"));
  EXPECT_EQ(collection_row(id)["name"], "Reading");

  // Deleted while its view shows: back to All Items.
  EXPECT_EQ(page.attribute("#collections .collection", "aria-current"), "page");
  ASSERT_TRUE(page.click("#collections [data-edit-collection='" + id + "']"));
  ASSERT_TRUE(page.wait_for(is_open("collection-dialog")));
  ASSERT_TRUE(page.click("#collection-delete"));
  // Deleting takes two clicks. The first reveals the confirmation and moves the focus to its
  // button; the collection goes with the second.
  ASSERT_TRUE(page.wait_for("!document.getElementById('collection-delete-confirm').hidden"));
  EXPECT_EQ(page.value("document.activeElement.id"), "collection-delete-confirmed");
  ASSERT_TRUE(page.click("#collection-delete-confirmed"));
  ASSERT_TRUE(page.wait_for("!" + is_open("collection-dialog")));
  ASSERT_TRUE(page.wait_for("document.querySelectorAll('#collections .collection').length === 0"));
  EXPECT_EQ(page.attribute("#all-items", "aria-current"), "page");
  EXPECT_EQ(page.text("#view-name"), "All Items");
  EXPECT_EQ(collections().size(), 1u);
}

// The collection is deleted through the driver while the dialog for it is open, so the page sends
// a rename for something that no longer exists.
TEST_F(Adding, ARenameThatFailsKeepsTheDialog) {
  library({work_fields("Anything")});
  Program& page = program();
  const std::string id = collection("Doomed", "collection")["id"];
  reread();
  ASSERT_TRUE(page.click("#collections [data-edit-collection='" + id + "']"));
  ASSERT_TRUE(page.wait_for(is_open("collection-dialog")));
  // The answers come in the order of the commands. The first supplies the library's path and the
  // third makes the same rename the page is about to try, so the expected message is built from
  // the program's own error text and not from a copy kept here.
  const std::vector<Json> answers =
      Commands(page.env())
          .run({Json{{"cmd", "open_default_library"}},
                Json{{"cmd", "delete_collection"}, {"args", {{"collection", id}}}},
                Json{{"cmd", "rename_collection"}, {"args", {{"collection", id}, {"name", "Saved"}}}}});
  // Confirms that the rename was refused before its error is read below; had it succeeded there
  // would be no "err" to build the message from.
  ASSERT_TRUE(answers.at(2).contains("err")) << answers.at(2);
  page.run("document.getElementById('collection-name').value = 'Saved'; return true;");
  ASSERT_TRUE(page.click("#collection-save"));
  const std::string said =
      "Could not save to " + answers[0]["ok"]["path"].get<std::string>() + ": " + answers[2]["err"].get<std::string>();
  ASSERT_TRUE(page.wait_for("document.getElementById('collection-error').textContent === " + Json(said).dump()))
      << page.text("#collection-error");
  EXPECT_TRUE(page.shown("#collection-error"));
  // The failure is told twice in the same words, in the dialog and in the status line.
  EXPECT_EQ(page.value(STATUS), said);
  EXPECT_EQ(page.value(is_open("collection-dialog")), true);
  ASSERT_TRUE(page.click("#collection-close"));
}

// The record sent, refused and held saves, on the stand-in host.
class AddingStandin : public SuiteProgram {
 protected:
  static void SetUpTestSuite() { start(Target::host); }

  // Builds the table of answers by command name: a library with the one work "old", a sync that
  // reports nobody signed in, then the case's own rules. These go in last, so a case can replace
  // any of the defaults.
  void load(const Json& more) {
    Json rules = standin_library(standin_info(1),
                                 Json::array({work_row("old", "Old")}));
    rules["sync_now"] = {{"ok", {{"signed_in", false}}}};
    for (const auto& [name, value] : more.items()) rules[name] = value;
    Program& host = program();
    standin_page(host, rules);
    ASSERT_TRUE(host.wait_for("document.getElementById('all-count').textContent === '1'"));
    // The sync asked for at opening is over before the case begins.
    host.run("__clock.advance(2000); return true;");
  }
  // Gives the calls recorded for one command in the order sent. Their number shows whether
  // something was asked again, and a call's "n" names it when a held answer is released.
  Json calls(const std::string& name) { return standin_calls(program(), name); }
};

// The new row must come from the answer to create_work and not from another reading of the list,
// so calls made before the save are counted and compared at the end.
TEST_F(AddingStandin, TheRecordSentInFormOrderAndNothingReadAfter) {
  Json made = work_row("new", "Complete");
  load({{"create_work", {{"ok", made}}},
        {"work_detail",
         {{"ok",
           {{"id", "new"},
            {"fields", {{"title", "Complete"}}},
            {"structured", Json::array()},
            {"trashed", false},
            {"note", nullptr}}}}}});
  Program& host = program();
  const std::size_t reads = calls("list_works").size();
  const std::size_t syncs = calls("sync_now").size();
  open_form(host);
  // The publication fields are listed here from last to first, so the order expected below can
  // only come from the form and not from the order of filling.
  fill(host, Json{{"title", "Complete"},
                  {"type", "book"},
                  {"year", "1999"},
                  {"authors", Json::array({Json{{"given", "Ann"}, {"family", "Smith"}}})},
                  {"fields", Json{{"abstract", "Last"},
                                  {"number", "9"},
                                  {"edition", "8"},
                                  {"URL", "u"},
                                  {"DOI", "d"},
                                  {"publisher", "p"},
                                  {"page", "1"},
                                  {"issue", "2"},
                                  {"volume", "3"},
                                  {"container-title", "c"}}}});
  ASSERT_TRUE(host.click("#create-save"));
  ASSERT_TRUE(host.wait_for(status_is("Reference added."))) << host.value(STATUS);
  // The names are taken in the page as an array, because an array keeps its order on the way back
  // to the test. JavaScript lists such keys in the order they were added to the record.
  EXPECT_EQ(host.value("Object.keys(__standin.calls('create_work')[0].args.fields)"),
            Json::array({"title", "type", "issued", "author", "container-title", "volume", "issue", "page", "publisher",
                         "DOI", "URL", "edition", "number", "abstract"}));
  EXPECT_EQ(host.value("[...document.querySelectorAll('#works .work')].map(r => r.getAttribute('data-id'))"),
            Json::array({"new", "old"}));
  // Moves the page's clock ten seconds on, so a reading or sync put off by a timer would come due
  // before the counts are compared.
  host.run("__clock.advance(10000); return true;");
  host.frames();
  EXPECT_EQ(calls("list_works").size(), reads);
  EXPECT_EQ(calls("sync_now").size(), syncs);
}

TEST_F(AddingStandin, ARefusedOrHeldSave) {
  // The list is used up in turn: the first save is refused and the second is held without an
  // answer until the test releases it.
  load({{"create_work",
         Json::array({Json{{"err", "\"rating\" is not something a new reference sets"}}, Json{{"hold", true}}})}});
  Program& host = program();
  open_form(host);
  fill(host, Json{{"title", "Refused"}});
  ASSERT_TRUE(host.click("#create-save"));
  const std::string said = "Could not add the reference: \"rating\" is not something a new reference sets";
  ASSERT_TRUE(host.wait_for(status_is(said))) << host.value(STATUS);
  EXPECT_EQ(host.text("#create-error"), said);
  EXPECT_EQ(host.value(is_open("create-dialog")), true);
  EXPECT_EQ(host.text("#all-count"), "1");

  // Held: Escape leaves the dialog, its fields and ways out disabled.
  ASSERT_TRUE(host.click("#create-save"));
  ASSERT_TRUE(host.wait_for("__standin.calls('create_work').length === 2"));
  // The message of the first attempt is cleared as soon as the second is under way. The title was
  // not filled in again, so a refusal also leaves the form's contents in place.
  EXPECT_EQ(host.text("#create-error"), "");
  // Escape normally closes a modal dialog by itself, so the page has to stop it while the save is
  // unanswered; otherwise the outcome would arrive with the form gone.
  host.press({key::ESCAPE});
  host.frames();
  EXPECT_EQ(host.value(is_open("create-dialog")), true);
  EXPECT_EQ(
      host.value("[...document.querySelectorAll('#create-fields input, #create-fields select, #create-fields textarea, "
                 "#create-fields button, #create-cancel, #create-close, #create-save')].every(c => c.disabled)"),
      true);
  // Index 1 is the second save, the held one. Answering it with an error must also give back the
  // ways out, which the Cancel button and the second Escape confirm.
  host.run("__standin.release(arguments[0], {err: 'The disk went away'}); return true;",
           Json::array({calls("create_work")[1]["n"]}));
  ASSERT_TRUE(host.wait_for(status_is("Could not add the reference: The disk went away"))) << host.value(STATUS);
  ASSERT_TRUE(host.wait_for(IDLE));
  EXPECT_EQ(host.value("document.getElementById('create-cancel').disabled"), false);
  host.press({key::ESCAPE});
  EXPECT_TRUE(host.wait_for("!" + is_open("create-dialog")));
}

TEST_F(AddingStandin, ARowChosenWhileTheNewDetailIsReadIsNoFailedRead) {
  const Json old_detail = {{"id", "old"},
                           {"fields", {{"title", "Old"}}},
                           {"structured", Json::array()},
                           {"trashed", false},
                           {"note", nullptr}};
  // Three readings of a detail are planned in order: the first new work's is held, the old row's
  // is answered at once, and the second new work's is held. The waits on the call count below keep
  // the test in step with this order.
  load({{"create_work", Json::array({Json{{"ok", work_row("new", "Fresh")}}, Json{{"ok", work_row("newer", "Fresher")}}})},
        {"work_detail", Json::array({Json{{"hold", true}}, Json{{"ok", old_detail}}, Json{{"hold", true}}})}});
  Program& host = program();

  // The new work's detail is still being read when another row is chosen.
  open_form(host);
  fill(host, Json{{"title", "Fresh"}});
  ASSERT_TRUE(host.click("#create-save"));
  ASSERT_TRUE(host.wait_for("__standin.calls('work_detail').length === 1"));
  ASSERT_TRUE(host.click("#works .work[data-id='old'] .work-title"));
  ASSERT_TRUE(host.wait_for("__standin.calls('work_detail').length === 2"));
  // The first reading ends after the selection has moved to the old row. Its work is then no
  // longer the selected one, and that must not be reported as a failure to read it.
  host.run("__standin.release(arguments[0], {ok: arguments[1]}); return true;",
           Json::array({calls("work_detail")[0]["n"], old_detail}));
  ASSERT_TRUE(host.wait_for(IDLE));
  EXPECT_EQ(host.value(STATUS), "Reference added.");

  // A read that does fail says so.
  open_form(host);
  fill(host, Json{{"title", "Fresher"}});
  ASSERT_TRUE(host.click("#create-save"));
  ASSERT_TRUE(host.wait_for("__standin.calls('work_detail').length === 3"));
  // This time the new work is still selected when its reading fails. The status keeps saying that
  // the reference was added, since the save itself succeeded, and adds that the details are
  // lacking.
  host.run("__standin.release(arguments[0], {err: 'The disk went away'}); return true;",
           Json::array({calls("work_detail")[2]["n"]}));
  ASSERT_TRUE(host.wait_for(status_is("Reference added. Its details could not be read."))) << host.value(STATUS);
}

}  // namespace
}  // namespace scrivela::page
