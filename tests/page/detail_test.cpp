// The reference detail pane: the face with its links and publication line,
// the record tabs, the note editor's save rules and the attachments with
// attaching, opening and detaching files. End to end on libraries made by
// the driver; held answers, failures and odd rows on the stand-in host.
#include <filesystem>
#include <fstream>

#include "kit.hpp"

namespace scrivela::page {
namespace {

// The constants down to CARDS hold JavaScript source, not results. The page evaluates them anew
// whenever one is passed to value(), so an answer describes that moment alone. Where a text
// arrives later, the tests build a condition such as std::string(STATUS) + " === 'Saved'" and hand
// it to wait_for() instead.
constexpr const char* STATUS = "document.getElementById('status').textContent";
constexpr const char* NOTE_STATUS = "document.getElementById('note-status').textContent";
constexpr const char* LINKS = "[...document.querySelectorAll('#detail .detail-link')].map(a => a.textContent)";
constexpr const char* LINES = "[...document.querySelectorAll('#detail .detail-line')].map(p => p.textContent)";
// The metadata list as [term, value] pairs.
constexpr const char* METADATA =
    "[...document.querySelectorAll('#metadata dt')].map(dt => [dt.textContent, dt.nextElementSibling.textContent])";
// One array for each card: icon text, file name, meta line, and whether an open button exists. A
// stored text file gives ["TXT", "report.final.TXT", "TXT · 11 B", true]. The first three parts
// must exist in the card, since reading textContent of a missing element throws; the button may be
// absent and then reads as false.
constexpr const char* CARDS =
    "[...document.querySelectorAll('#attachment-list .attachment-card')].map(c => "
    "[c.querySelector('.file-icon').textContent, c.querySelector('.attachment-name').textContent, "
    "c.querySelector('.attachment-meta').textContent, !!c.querySelector('.attachment-open')])";

// End-to-end cases against the real program. Actions go through the page, while stored state is
// checked or prepared beside it through Commands, so a test can tell what was saved from what is
// merely displayed.
class ReferenceDetail : public SuiteProgram {
 protected:
  // GoogleTest calls this once, before the first test of the suite, so the tests share what is
  // started here. Each test then makes its own library; anything that accumulates, such as the
  // dialog count or the record of opened addresses, has to be compared with an earlier value.
  static void SetUpTestSuite() {
    Options options;
    options.scripted_dialogs = true;
    start(Target::program, options);
  }

  std::vector<Json> library(const std::vector<Json>& fields) { return page_library(program(), fields); }

  // Clicks a row and waits for its detail.
  void choose(const Json& row) {
    // The ASSERT macros in this void helper end the helper, not the calling test. After a failed
    // choice the test carries on, so the first reported failure is the one to read.
    Program& page = program();
    const std::string id = row["id"].get<std::string>();
    ASSERT_TRUE(page.click("#works .work[data-id='" + id + "'] .work-title"));
    // A drawn title is not enough: the note status must also have left its no-choice text and the
    // open button must be enabled, so that the checks that follow can read the pane without waits
    // of their own.
    ASSERT_TRUE(page.wait_for("document.querySelector('#detail .detail-title') && "
                              "document.getElementById('note-status').textContent !== "
                              "'Choose one reference to read or edit its note.' && "
                              "!document.getElementById('btn-open').disabled"));
  }

  // Asks the program for the stored note instead of reading the editor, so unsaved text cannot
  // pass for a saved note. A work without a note gives null.
  Json note_of(const Json& row) {
    return Commands(program().env()).call("work_detail", {{"id", row["id"]}})["note"];
  }

  // Answers the next file dialog the program shows.
  void answer_next_dialog(const Json& answer) {
    // The count is static and so runs on across the tests of one process: the attach test uses
    // dialogs 1 and 2, and the PDF test after it uses 3. A dialog opened without going through
    // this helper would put the later numbers out of step.
    static int shown = 0;
    ASSERT_FALSE(program().dialog_shown(++shown).is_null());
    program().answer_dialog(answer);
  }

  // Moves the focus out of the note editor as a click elsewhere does.
  void leave_editor() { ASSERT_TRUE(program().click("#detail .detail-title")); }
};

// Starts from the usual fields of a work and lays the given ones over them. A name present in both
// takes the new value whole; nested objects are replaced, not merged.
Json field_set(const std::string& title, const Json& more) {
  Json fields = work_fields(title);
  for (const auto& [name, value] : more.items()) fields[name] = value;
  return fields;
}

TEST_F(ReferenceDetail, LinksPublicationLineAndFields) {
  // Three works with the same DOI written in different ways and with URLs of different standing:
  // ftp, not an address at all, and plain http.
  std::vector<Json> rows = library({
      field_set("Linked", {{"DOI", "10.1000/xyz"}, {"URL", "ftp://example.org/f"}, {"volume", "12"}, {"issue", "3"},
                           {"page", "45-67"}, {"container-title", "Journal of Tests"},
                           {"issued", {{"date-parts", {{2020}}}}}, {"custom", {{"shape", 1}}}}),
      field_set("Resolver upper case", {{"DOI", "HTTPS://DX.DOI.ORG/10.1000/xyz"}, {"URL", "not a url"},
                                        {"issue", "3"}, {"page", "7"}, {"abstract", "What it says."}}),
      field_set("Plain http", {{"DOI", "http://doi.org/10.1000/xyz"}, {"URL", "http://example.org/"}}),
  });
  Program& page = program();
  const Json doi_only = Json::array({"DOI: https://doi.org/10.1000/xyz"});

  choose(rows[0]);
  EXPECT_EQ(page.value(LINKS), doi_only);
  // Year, volume, issue and pages join into one line: 2020, 12, 3 and 45-67 read as "2020, 12(3),
  // 45-67". The ftp address gets no line here.
  EXPECT_EQ(page.value(LINES), Json::array({"Journal of Tests", "2020, 12(3), 45-67", doi_only[0]}));
  EXPECT_EQ(page.text("#abstract-text"), "This reference has no abstract.");
  EXPECT_EQ(page.text("#detail-kind"), "Journal Article");
  const Json metadata = page.value(METADATA);
  // An address that earns no link is not lost: it still appears as plain text in the metadata
  // list.
  EXPECT_NE(std::find(metadata.begin(), metadata.end(), Json::array({"URL", "ftp://example.org/f"})), metadata.end())
      << metadata;
  EXPECT_NE(std::find(metadata.begin(), metadata.end(),
                      Json::array({"custom", "Structured field; this view cannot display its contents yet."})),
            metadata.end())
      << metadata;
  // A click opens the address in the system browser; the page stays.
  const std::string here = page.value("location.href").get<std::string>();
  // opened() returns the addresses opened so far, one to a line. Comparing with the earlier text
  // plus exactly one line also catches a link that opens twice.
  const std::string before = page.opened();
  ASSERT_TRUE(page.click("#detail .detail-link"));
  EXPECT_TRUE(harness::wait_until(
      [&] { return page.opened() == before + "https://doi.org/10.1000/xyz\n"; }, seconds(10)))
      << page.opened();
  EXPECT_EQ(page.value("location.href"), here);

  choose(rows[1]);
  EXPECT_EQ(page.value(LINKS), doi_only);
  // An issue is shown only as part of a volume. With issue 3 but neither volume nor year, the line
  // shrinks to the page, "7".
  EXPECT_EQ(page.value(LINES), Json::array({"7", doi_only[0]}));
  EXPECT_EQ(page.text("#abstract-text"), "What it says.");
  const Json odd = page.value(METADATA);
  EXPECT_NE(std::find(odd.begin(), odd.end(), Json::array({"URL", "not a url"})), odd.end()) << odd;

  choose(rows[2]);
  // Plain http is offered as a link, unlike ftp, but is refused when clicked. The DOI beside it
  // was rewritten to https, so the URL is the one link here that can be refused.
  EXPECT_EQ(page.value(LINKS), Json::array({doi_only[0], "URL: http://example.org/"}));
  // The URL stands on the last line; the plain .detail-link selector used above would hit the DOI
  // first.
  ASSERT_TRUE(page.click("#detail .detail-line:last-child .detail-link"));
  EXPECT_TRUE(page.wait_for(std::string(STATUS) +
                            " === 'Could not open that link: Only a secure web address can be opened'"))
      << page.value(STATUS);
  // Still the single address from the first click: the refused link reached no browser.
  EXPECT_EQ(page.opened(), before + "https://doi.org/10.1000/xyz\n");
}

TEST_F(ReferenceDetail, KindsReadAsWordsAndAMissingFactAsPlainText) {
  // Kinds beyond the common few, as BibTeX imports and the add dialog make them.
  struct Case {
    std::string kind, label;
  };
  // Labels are not always the kind with a capital letter: "chapter" becomes "Book Chapter" and
  // "article-newspaper" turns its words around, while "pamphlet" merely gains its capital.
  const std::vector<Case> cases{{"chapter", "Book Chapter"}, {"document", "Document"}, {"pamphlet", "Pamphlet"},
                                {"article-newspaper", "Newspaper Article"}};
  std::vector<Json> fields;
  for (const Case& c : cases) fields.push_back(work_fields("A " + c.kind, c.kind));
  std::vector<Json> rows = library(fields);
  Program& page = program();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    choose(rows[i]);
    EXPECT_EQ(page.text("#detail-kind"), cases[i].label);
    // The row in the list carries the same label in a title attribute, so both places have to
    // agree on the wording.
    EXPECT_EQ(page.attribute("#works .work[data-id='" + rows[i]["id"].get<std::string>() + "'] .kind-col span",
                             "title"),
              cases[i].label);
  }

  // The unavailable affiliations look like the other secondary texts, not
  // like the links in the accent colour.
  const Json look = page.run(R"(
    const probe = (className) => {
      const element = document.createElement('span');
      element.className = className;
      document.getElementById('detail').appendChild(element);
      const colour = getComputedStyle(element).color;
      element.remove();
      return colour;
    };
    const affiliations = getComputedStyle(document.querySelector('#detail .detail-affiliations'));
    return {colour: affiliations.color, line: affiliations.textDecorationLine,
            muted: probe('muted'), accent: probe('detail-link')};
  )");
  // The expected colours are taken from probe elements in the same pane, not written out, so a
  // changed palette does not break the test. The probe reads its colour before it is removed,
  // because a computed style is live and loses its values once the element leaves the document.
  EXPECT_EQ(look["colour"], look["muted"]) << look;
  EXPECT_NE(look["colour"], look["accent"]) << look;
  EXPECT_EQ(look["line"], "none") << look;
  EXPECT_EQ(page.text("#detail .detail-affiliations"), "Author affiliations unavailable");
}

TEST_F(ReferenceDetail, RecordTabsMoveWithKeys) {
  std::vector<Json> rows = library({work_fields("Tabbed")});
  choose(rows[0]);
  Program& page = program();
  const std::string active = "document.querySelector('.record-tab.is-active').id";
  const std::string focused = "document.activeElement.id";
  // The key steps below start from this tab, and the click also gives it the focus that the arrow
  // keys need.
  ASSERT_TRUE(page.click("#tab-tags"));
  EXPECT_FALSE(page.shown("#abstract-panel"));
  EXPECT_TRUE(page.shown("#tags-panel"));
  EXPECT_EQ(page.text("#tag-panel-list"), "No tags on this reference.");
  struct Step {
    char16_t key;
    std::string tab;
  };
  // Each step starts where the one before ended, so the order of the table matters. Right from
  // tags, the last tab, wraps to abstract, the first; End and Home jump to the two ends; Left from
  // abstract wraps back to tags, and Left once more reaches notes.
  for (const Step& step : std::vector<Step>{{key::RIGHT, "tab-abstract"}, {key::END, "tab-tags"},
                                            {key::HOME, "tab-abstract"}, {key::LEFT, "tab-tags"},
                                            {key::LEFT, "tab-notes"}}) {
    page.press({step.key});
    EXPECT_EQ(page.value(active), step.tab);
    // Selection and focus move together, and the chosen tab has tabindex 0, so the Tab key can
    // come back to it.
    EXPECT_EQ(page.value(focused), step.tab);
    EXPECT_EQ(page.attribute("#" + step.tab, "aria-selected"), "true");
    EXPECT_EQ(page.attribute("#" + step.tab, "tabindex"), "0");
  }
  EXPECT_TRUE(page.shown("#notes-panel"));
  EXPECT_EQ(page.value("document.getElementById('detail-notes').classList.contains('is-active')"), true);
  ASSERT_TRUE(page.click("#detail-details"));
  EXPECT_EQ(page.value(active), "tab-abstract");
  // Unlike the arrow keys, this button puts the focus in the editor itself. The note tests rely on
  // that when they type straight after clicking it.
  ASSERT_TRUE(page.click("#detail-notes"));
  EXPECT_EQ(page.value(active), "tab-notes");
  EXPECT_EQ(page.value(focused), "note-editor");
}

TEST_F(ReferenceDetail, NotesSaveWhenLeftOnCtrlSAndWhenAnotherWorkIsChosen) {
  std::vector<Json> rows = library({work_fields("First"), work_fields("Second"), work_fields("Binned")});
  // Moved to the Trash beside the page, ready for the closed-editor checks at the end of the test.
  Commands(program().env()).call("set_trashed", {{"id", rows[2]["id"]}, {"trashed", true}});
  Program& page = program();
  choose(rows[0]);
  EXPECT_EQ(page.value(NOTE_STATUS), "Saves when you leave the editor, or with Ctrl+S / Command+S.");
  ASSERT_TRUE(page.click("#detail-notes"));
  page.type("  hello  ");
  EXPECT_EQ(page.value(NOTE_STATUS), "Unsaved changes");
  leave_editor();
  ASSERT_TRUE(page.wait_for(std::string(NOTE_STATUS) + " === 'Saved'")) << page.value(NOTE_STATUS);
  ASSERT_TRUE(page.wait_for("document.getElementById('notes-count').textContent === '1'"));
  // Blanks around real text are part of the note and are stored as typed. Text made of blanks
  // alone is treated differently, as the next step shows.
  EXPECT_EQ(note_of(rows[0]), "  hello  ");

  // Only blanks: saved as no note.
  ASSERT_TRUE(page.click("#note-editor"));
  // Selects the old text first, so that the three blanks replace "  hello  " instead of being
  // added to it.
  page.press({key::CONTROL, u'a'});
  page.type("   ");
  leave_editor();
  ASSERT_TRUE(page.wait_for("document.getElementById('notes-count').textContent === '0'")) << page.value(NOTE_STATUS);
  EXPECT_TRUE(note_of(rows[0]).is_null());
  EXPECT_EQ(page.value("document.getElementById('note-editor').value"), "");

  // Ctrl+S saves and keeps the engine's own save from running; the editor
  // keeps the focus through the reads.
  page.run("window.engineSave = null; window.addEventListener('keydown', e => { "
           "if (e.key === 's' && e.ctrlKey) window.engineSave = !e.defaultPrevented; }); return true;");
  ASSERT_TRUE(page.click("#note-editor"));
  page.type("kept");
  page.press({key::CONTROL, u's'});
  ASSERT_TRUE(page.wait_for(std::string(NOTE_STATUS) + " === 'Saved'")) << page.value(NOTE_STATUS);
  EXPECT_EQ(note_of(rows[0]), "kept");
  // The listener sits on window, where a bubbling key event arrives after the page's own handlers.
  // False means the key was seen and its default prevented; null would mean that the event never
  // got there, so a plain falsy check would not do.
  EXPECT_EQ(page.value("window.engineSave"), false);
  EXPECT_EQ(page.value("document.activeElement.id"), "note-editor");

  // Another work chosen while the editor still holds unsaved text (the
  // editor keeps the focus: the row is chosen by script).
  page.type(" more");
  // A scripted click moves no focus, so the editor is never left and the save on leaving cannot
  // help. Choosing the other work has to save the text by itself.
  page.run("document.querySelector(\"#works .work[data-id='" + rows[1]["id"].get<std::string>() +
           "'] .work-title\").click(); return true;");
  ASSERT_TRUE(page.wait_for("document.getElementById('note-editor').value === ''"));
  // The editor already shows the second work's empty note while this save may still be under way,
  // hence the polling. The text must land on the first work: "kept" followed by " more".
  EXPECT_TRUE(harness::wait_until([&] { return note_of(rows[0]) == "kept more"; }, seconds(10))) << note_of(rows[0]);

  // A work in the Trash: the editor is closed to it.
  ASSERT_TRUE(page.click("#nav-trash"));
  // Waits until the list shows the Trash, because choose() clicks its row at once and does not
  // wait for it to appear.
  ASSERT_TRUE(page.wait_for("document.getElementById('item-count').textContent === '1 item'"));
  choose(rows[2]);
  EXPECT_EQ(page.value("document.getElementById('note-editor').disabled"), true);
  EXPECT_EQ(page.value(NOTE_STATUS), "Restore this reference before editing its note.");
  EXPECT_EQ(page.value("document.getElementById('attach-file').disabled"), true);
  EXPECT_EQ(page.attribute("#attach-file", "title"), "Restore this reference before attaching files.");
}

TEST_F(ReferenceDetail, AttachOpenAndDetachFiles) {
  std::vector<Json> rows = library({work_fields("With files")});
  Program& page = program();
  choose(rows[0]);
  EXPECT_EQ(page.text("#attachment-list"), "No files attached.");

  // The picker cancelled: still a saved write, so the lists are read again
  // (a work the driver added meanwhile shows).
  ASSERT_TRUE(page.click("#attach-file"));
  // Added after the click and before the answer, while the picker is open, so the page can learn
  // of it only from a read made after the dialog closes.
  Commands(page.env()).call("create_work", {{"fields", work_fields("Added meanwhile")}});
  answer_next_dialog(nullptr);
  ASSERT_TRUE(page.wait_for(std::string(STATUS) + " === 'No file attached.'")) << page.value(STATUS);
  // Read without a wait: the count must already be fresh when the status text appears. The two are
  // "With files" and the work just added.
  EXPECT_EQ(page.text("#all-count"), "2");

  // Two dots and an upper-case ending: the type comes from the last part alone, so the card says
  // TXT.
  const auto file = page.desktop().home().path() / "report.final.TXT";
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before it is picked. The text is 11 characters with no newline, which gives the "11 B" below.
  std::ofstream(file) << "eleven byte";
  ASSERT_TRUE(page.click("#attach-file"));
  answer_next_dialog(file.string());
  ASSERT_TRUE(page.wait_for(std::string(STATUS) + " === 'Attached report.final.TXT.'")) << page.value(STATUS);
  ASSERT_TRUE(page.wait_for("document.querySelectorAll('#attachment-list .attachment-card').length === 1"));
  EXPECT_EQ(page.value(CARDS), Json::parse(R"([["TXT", "report.final.TXT", "TXT · 11 B", true]])"));
  EXPECT_EQ(page.text("#attachment-count"), "1");

  // Opened from the library's own copy of the file.
  const std::string before = page.opened();
  ASSERT_TRUE(page.click("#attachment-list .attachment-open"));
  ASSERT_TRUE(page.wait_for(std::string(STATUS) + " === 'Opened report.final.TXT.'")) << page.value(STATUS);
  std::string path = page.opened_after(before);
  // An empty string must stop the test here, since pop_back() on one is undefined. What it removes
  // is the newline that ends the opened line.
  ASSERT_FALSE(path.empty());
  path.pop_back();
  EXPECT_NE(path, file.string());
  std::ifstream blob(path);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(blob), {}), "eleven byte");

  // Detached after the question; the file stays in the library.
  ASSERT_TRUE(page.click("#attachment-list .attachment-detach"));
  ASSERT_TRUE(page.wait_for("document.getElementById('detach-dialog').open"));
  // The focus starts on the cancelling button, so pressing Enter straight away does not detach the
  // file.
  EXPECT_EQ(page.value("document.activeElement.id"), "detach-cancel");
  EXPECT_EQ(page.text("#detach-note"),
            "Remove \u201creport.final.TXT\u201d from this reference? The file itself stays in the library.");
  ASSERT_TRUE(page.click("#detach-confirmed"));
  ASSERT_TRUE(page.wait_for(std::string(STATUS) +
                            " === 'Removed report.final.TXT from this reference. The file stays in the library.'"))
      << page.value(STATUS);
  EXPECT_EQ(page.value("document.getElementById('detach-dialog').open"), false);
  EXPECT_EQ(page.text("#attachment-list"), "No files attached.");
  // The path is the library's copy found by opening it above; detaching removes the link to the
  // reference, not this file.
  EXPECT_TRUE(std::filesystem::exists(path));
}

// Attaches and opens a PDF to learn where the library keeps its copy, deletes that copy, then
// checks that the pane still lists the attachment but no longer offers to open it.
TEST_F(ReferenceDetail, APdfWhoseFileIsNotOnThisDevice) {
  std::vector<Json> rows = library({work_fields("Paper")});
  Program& page = program();
  const auto file = page.desktop().home().path() / "paper.pdf";
  std::ofstream(file) << "%PDF-1.4\n%%EOF\n";
  choose(rows[0]);
  ASSERT_TRUE(page.click("#attach-file"));
  answer_next_dialog(file.string());
  ASSERT_TRUE(page.wait_for(std::string(STATUS) + " === 'Attached paper.pdf.'")) << page.value(STATUS);
  ASSERT_TRUE(page.wait_for("!document.getElementById('detail-pdf').disabled"));
  EXPECT_EQ(page.attribute("#detail-pdf", "title"), "Open paper.pdf");
  const std::string before = page.opened();
  ASSERT_TRUE(page.click("#detail-pdf"));
  ASSERT_TRUE(page.wait_for(std::string(STATUS) + " === 'Opened paper.pdf.'")) << page.value(STATUS);
  std::string path = page.opened_after(before);
  ASSERT_FALSE(path.empty());
  path.pop_back();

  std::filesystem::remove(path);
  // The page has already read the file as available. Loading it afresh makes it ask again, now
  // that the copy is gone; the count is then awaited so that there is a row to choose.
  page.reload();
  ASSERT_TRUE(page.wait_for("document.getElementById('all-count').textContent === '1'"));
  choose(rows[0]);
  ASSERT_TRUE(page.wait_for("document.querySelectorAll('#attachment-list .attachment-card').length === 1"));
  // The two lines written above are 9 and 6 bytes, 15 in all. The size is still shown with the
  // file gone, so it cannot be measured from the file at this point.
  EXPECT_EQ(page.value(CARDS), Json::parse(R"([["PDF", "paper.pdf", "PDF · 15 B · Not on this device yet", false]])"));
  EXPECT_EQ(page.value("document.getElementById('detail-pdf').disabled"), true);
  EXPECT_EQ(page.attribute("#detail-pdf", "title"), "The PDF is not on this device yet.");
}

// Logic cases on the stand-in host.
class DetailStandin : public SuiteProgram {
 protected:
  // Here the commands are answered by rules: "ok" gives a result, "err" a failure, and "hold"
  // leaves the call waiting until release(). A list of rules is used up in order, one for each
  // call.
  static void SetUpTestSuite() { start(Target::host); }
  // The smallest work_detail answer the cases need: no structured fields, not in the Trash, and no
  // note unless one is given.
  static Json detail(const std::string& id, const std::string& title, const Json& note = nullptr) {
    return Json{{"id", id}, {"fields", {{"title", title}}}, {"structured", Json::array()}, {"trashed", false},
                {"note", note}};
  }
  // Returns once the opening reads are done. The page has then asked for list_works once, so a
  // read after a write is the second call, index 1.
  void load(const Json& rules) {
    standin_page(program(), rules);
    ASSERT_TRUE(standin_lists_read(program()));
  }
  Json calls(const std::string& name) { return standin_calls(program(), name); }
  // Answers one held call, picked by its number. The call has to come from calls(), which is where
  // that number is found.
  void release(const Json& call, const Json& answer) {
    program().run("__standin.release(arguments[0], arguments[1]); return true;", {call["n"], answer});
  }
  void choose(const std::string& id) {
    ASSERT_TRUE(program().click("#works .work[data-id='" + id + "'] .work-title"));
    ASSERT_TRUE(program().wait_for("document.querySelector('#detail .detail-title')"));
  }
  // Types into the note editor after the text it holds.
  void type_note(const std::string& text) {
    ASSERT_TRUE(program().click("#detail-notes"));
    // The caret is put at the end explicitly, so a second call adds to the text: "one" and then "
    // two" give "one two".
    program().run("const e = document.getElementById('note-editor'); e.setSelectionRange(e.value.length, e.value.length);"
                  " return true;");
    program().type(text);
  }
};

TEST_F(DetailStandin, TypingDuringAHeldSaveIsSavedWhenBusyEnds) {
  Json rules = standin_library(standin_info(), Json::array({work_row("a", "First")}));
  rules["work_detail"] = {{"ok", detail("a", "First")}};
  rules["set_note"] = {{"hold", true}};
  load(rules);
  Program& host = program();
  host.run("__clock.advance(2000); return true;");  // the sync asked for at the library's opening
  // Taken after the clock has let the opening sync run. Otherwise that sync would fall due in the
  // later advance and be blamed on the note save.
  const std::size_t syncs = calls("sync_now").size();
  choose("a");
  type_note("one");
  host.press({key::CONTROL, u's'});
  ASSERT_TRUE(host.wait_for("__standin.calls('set_note').length === 1"));
  EXPECT_EQ(host.value(NOTE_STATUS), "Saving…");
  type_note(" two");
  // The list read is held before the save is answered, which keeps the page busy after the save
  // itself has succeeded. That gap is where the second text has to wait.
  host.run("__standin.rules({list_works: {hold: true}}); return true;");
  release(calls("set_note")[0], {{"ok", nullptr}});
  ASSERT_TRUE(host.wait_for("__standin.calls('list_works').length === 2"));
  EXPECT_EQ(host.value(NOTE_STATUS), "Unsaved changes");
  // The save is finished but its list read is not, so the newer text must not have been sent yet.
  EXPECT_EQ(calls("set_note").size(), 1u);
  // The new rules go in before the held read is released, because the second save starts as soon
  // as the page is free and would otherwise be held like the first. The outer array is the
  // argument list; the inner one is the rows, arguments[0].
  host.run("__standin.rules({list_works: {ok: arguments[0]}, set_note: {ok: null}}); return true;",
           Json::array({Json::array({work_row("a", "First", {{"has_note", true}})})}));
  release(calls("list_works")[1], {{"ok", Json::array({work_row("a", "First", {{"has_note", true}})})}});
  ASSERT_TRUE(host.wait_for("__standin.calls('set_note').length === 2"));
  // The first call keeps the text as it was when Ctrl+S was pressed; what was typed during the
  // wait travels in the second.
  EXPECT_EQ(calls("set_note")[0]["args"]["note"], "one");
  EXPECT_EQ(calls("set_note")[1]["args"]["note"], "one two");
  EXPECT_EQ(calls("set_note")[1]["args"]["id"], "a");
  ASSERT_TRUE(host.wait_for(std::string(NOTE_STATUS) + " === 'Saved'")) << host.value(NOTE_STATUS);
  // A note save asks for no sync.
  host.run("__clock.advance(5000); return true;");
  EXPECT_EQ(calls("sync_now").size(), syncs);
}

TEST_F(DetailStandin, ASaveDuringAWriteWaitsAndAFailureKeepsTheText) {
  Json rules = standin_library(standin_info(), Json::array({work_row("a", "First")}));
  rules["work_detail"] = {{"ok", detail("a", "First")}};
  // A held favourite write is what makes the page busy here, so that the note save has to queue
  // behind a write of another kind.
  rules["set_favourite"] = {{"hold", true}};
  rules["set_note"] = {{"err", "The disk is full"}};
  load(rules);
  Program& host = program();
  choose("a");
  ASSERT_TRUE(host.click("#detail-favourite"));
  ASSERT_TRUE(host.wait_for("__standin.calls('set_favourite').length === 1"));
  type_note("waiting");
  host.press({key::CONTROL, u's'});
  // Gives the page time to act, so that finding no call means the save is waiting, not that the
  // check came too early.
  host.frames();
  EXPECT_EQ(calls("set_note").size(), 0u);
  EXPECT_EQ(host.value(NOTE_STATUS), "Unsaved changes");
  release(calls("set_favourite")[0], {{"ok", nullptr}});
  // No further key is pressed: the end of the favourite write alone sets off the waiting save.
  ASSERT_TRUE(host.wait_for("__standin.calls('set_note').length === 1"));
  EXPECT_EQ(calls("set_note")[0]["args"]["note"], "waiting");
  ASSERT_TRUE(host.wait_for(std::string(NOTE_STATUS) + " === 'Could not save the note: The disk is full'"))
      << host.value(NOTE_STATUS);
  EXPECT_EQ(host.value(STATUS), "Could not save the note: The disk is full");
  // After a failure the text stays in the editor and the button stays usable, so the user can try
  // again without retyping.
  EXPECT_EQ(host.value("document.getElementById('note-save').disabled"), false);
  EXPECT_EQ(host.value("document.getElementById('note-editor').value"), "waiting");
  // Not pending: the failure is not retried by itself.
  host.frames();
  EXPECT_EQ(calls("set_note").size(), 1u);
}

TEST_F(DetailStandin, AttachmentListsSizesAndLateAnswers) {
  // Chosen around the rounding limits. 10200 / 1024 is 9.96, which shows as "10 KB" and not "10.0
  // KB"; 10752 / 1024 is 10.5 and rounds to 11. 1048575 would round to 1024 KB, so it moves up to
  // "1.0 MB". TB is the largest unit, so the last value, 3 × 1024 TB, stays "3072 TB".
  const std::vector<std::pair<double, std::string>> sizes = {
      {0, "0 B"},       {1023, "1023 B"},       {1536, "1.5 KB"},           {10200, "10 KB"},
      {10752, "11 KB"}, {1048575, "1.0 MB"},    {3.0 * 1125899906842624.0, "3072 TB"}};
  Json items = Json::array();
  for (std::size_t i = 0; i < sizes.size(); ++i)
    items.push_back({{"id", "f" + std::to_string(i)}, {"work", "a"}, {"blob", "b"}, {"name", "n" + std::to_string(i) + ".bin"},
                     {"media_type", "application/octet-stream"}, {"size", sizes[i].first}, {"available", true}});
  Json rules = standin_library(standin_info(), Json::array({work_row("a", "Files", {{"attachments", 7}}),
                                                    work_row("b", "None"), work_row("c", "Held", {{"attachments", 1}})}));
  // One answer for each choice, in the order b, a, c, b. Choosing the works in another order means
  // reordering this list too.
  rules["work_detail"] = Json::array({{{"ok", detail("b", "None")}}, {{"ok", detail("a", "Files")}},
                                      {{"ok", detail("c", "Held")}}, {{"ok", detail("b", "None")}}});
  // Two answers are enough for four choices, because work b counts no attachments and asks for
  // none: the first goes to a, the held one to c.
  rules["list_attachments"] = Json::array({{{"ok", items}}, {{"hold", true}}});
  load(rules);
  Program& host = program();

  // No attachments counted: nothing asked.
  choose("b");
  host.frames();
  EXPECT_EQ(calls("list_attachments").size(), 0u);
  EXPECT_EQ(host.text("#attachment-list"), "No files attached.");

  choose("a");
  ASSERT_TRUE(host.wait_for("document.querySelectorAll('#attachment-list .attachment-card').length === 7"));
  const Json metas = host.value("[...document.querySelectorAll('#attachment-list .attachment-meta')].map(m => m.textContent)");
  for (std::size_t i = 0; i < sizes.size(); ++i) EXPECT_EQ(metas[i], "BIN · " + sizes[i].second) << sizes[i].first;
  EXPECT_EQ(host.text("#attachment-count"), "7");

  // An answer for a work no longer chosen is dropped.
  choose("c");
  ASSERT_TRUE(host.wait_for("__standin.calls('list_attachments').length === 2"));
  EXPECT_EQ(host.text("#attachment-list"), "Loading files…");
  choose("b");
  // The late answer for c carries seven files on purpose: if the page took it, cards would replace
  // the empty text of b.
  release(calls("list_attachments")[1], {{"ok", items}});
  // Waits until the answer has been delivered and then lets the page run; without both, an
  // unchanged list would prove nothing.
  ASSERT_TRUE(host.wait_for("__standin.calls('list_attachments')[1].state === 'answered'"));
  host.frames();
  EXPECT_EQ(host.text("#attachment-list"), "No files attached.");
  EXPECT_EQ(host.text("#attachment-count"), "");
}

TEST_F(DetailStandin, TagsFavouriteAndAFailedFileList) {
  Json collections = Json::array({
      {{"id", "t2"}, {"name", "second"}, {"count", 1}, {"kind", "tag"}, {"color", nullptr}},
      {{"id", "c1"}, {"name", "A collection"}, {"count", 1}, {"kind", "collection"}, {"color", "blue"}},
      {{"id", "t1"}, {"name", "first"}, {"count", 1}, {"kind", "tag"}, {"color", nullptr}},
  });
  Json row = work_row("a", "Filed", {{"collections", {"c1", "t1", "t2"}}, {"has_note", true}, {"attachments", 1}});
  Json rules = standin_library(standin_info(), Json::array({row}), collections);
  rules["work_detail"] = {{"ok", detail("a", "Filed", "A note")}};
  rules["list_attachments"] = {{"err", "The folder is gone"}};
  rules["set_favourite"] = {{"ok", nullptr}};
  load(rules);
  Program& host = program();
  choose("a");
  const std::string chips = "[...document.querySelectorAll('#detail-tag-list .tag-chip')].map(c => c.textContent)";
  // The chips follow the order of the collections answer, t2 before t1, not the order in the row
  // or the alphabet. c1 is in the row too but is a collection, not a tag, so the count is 2.
  EXPECT_EQ(host.value(chips), Json::array({"second", "first"}));
  EXPECT_EQ(host.text("#tags-count"), "2");
  EXPECT_EQ(host.text("#notes-count"), "1");
  EXPECT_EQ(host.value("document.getElementById('note-editor').value"), "A note");
  // A failed read is told in the list itself, and the rest of the pane keeps working: the
  // favourite button is used right after it.
  ASSERT_TRUE(host.wait_for("document.getElementById('attachment-list').textContent === "
                            "'Could not read the attached files: The folder is gone'"));
  ASSERT_TRUE(host.click("#detail-favourite"));
  ASSERT_TRUE(host.wait_for("__standin.calls('set_favourite').length === 1"));
  EXPECT_EQ(calls("set_favourite")[0]["args"]["favourite"], true);
  EXPECT_EQ(host.attribute("#detail-favourite", "title"), "Favourite reference");
  // The row counts one attachment, but the failed list names no PDF, so the button falls back to
  // this text.
  EXPECT_EQ(host.attribute("#detail-pdf", "title"), "No PDF is attached to this reference.");
}

TEST_F(DetailStandin, EscapeKeepsTheDetachDialogWhileBusy) {
  Json item = {{"id", "f1"}, {"work", "a"}, {"blob", "b"}, {"name", "data.csv"}, {"media_type", "text/csv"},
               {"size", 10}, {"available", true}};
  Json rules = standin_library(standin_info(), Json::array({work_row("a", "Files", {{"attachments", 1}})}));
  rules["work_detail"] = {{"ok", detail("a", "Files")}};
  rules["list_attachments"] = {{"ok", Json::array({item})}};
  // The first detach is held so that Escape can be pressed while the write is still under way.
  rules["detach_attachment"] = Json::array({{{"hold", true}}, {{"err", "No attachment f1"}}});
  load(rules);
  Program& host = program();
  choose("a");
  ASSERT_TRUE(host.wait_for("document.querySelector('#attachment-list .attachment-detach')"));
  ASSERT_TRUE(host.click("#attachment-list .attachment-detach"));
  ASSERT_TRUE(host.click("#detach-confirmed"));
  ASSERT_TRUE(host.wait_for("__standin.calls('detach_attachment').length === 1"));
  host.press({key::ESCAPE});
  // Lets the page handle the key before the dialog is checked, so that an Escape acting late is
  // caught as well.
  host.frames();
  EXPECT_EQ(host.value("document.getElementById('detach-dialog').open"), true);
  EXPECT_EQ(calls("detach_attachment")[0]["args"]["attachment"], "f1");
  // Refused: the dialog stays and says why.
  release(calls("detach_attachment")[0], {{"err", "No attachment f1"}});
  ASSERT_TRUE(host.wait_for("document.getElementById('detach-status').textContent === 'Could not save: No attachment f1'"));
  EXPECT_EQ(host.value("document.getElementById('detach-dialog').open"), true);
  // The refusal ended the write, so the same key that was ignored before now closes the dialog.
  host.press({key::ESCAPE});
  ASSERT_TRUE(host.wait_for("!document.getElementById('detach-dialog').open"));
}

}  // namespace
}  // namespace scrivela::page
