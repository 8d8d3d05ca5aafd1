// Importing and exporting BibTeX through file dialogs, driven through the
// headless driver with scripted dialogs on temporary libraries.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <set>

#include "commands/import_export.hpp"
#include "driver.hpp"
#include "vexo_cite/bibtex_write.hpp"

using vexo_cite::Json;

namespace {

// Drives the import and export commands through scripted runs of the driver and checks its output
// lines and the files it leaves. A test seeds works or writes input files, then passes run_lines a
// script, usually: open the library, call a dialog command, answer the dialog. One output line
// stands for one input line, so a dialog command's own line is the dialog_shown report and its
// result comes on the line of the answer. The expected export text is built in the test process
// from the same library. A plain test at the end checks the naming rule alone.
const std::string IMPORT_BIBTEX_SHOWN =
    R"({"dialog_shown":{"n":1,"kind":"file","title":"Import BibTeX","filter":{"name":"BibTeX","extensions":["bib","bibtex"]},"name":null}})";
// The n counts the dialogs of one run, so these constants fit only the first dialog; tests that
// open more spell out n as 2 and 3.
const std::string IMPORT_ZOTERO_SHOWN =
    R"({"dialog_shown":{"n":1,"kind":"file","title":"Import Zotero export","filter":{"name":"Zotero BibTeX export","extensions":["bib","bibtex"]},"name":null}})";
const std::string EXPORT_SHOWN =
    R"({"dialog_shown":{"n":1,"kind":"save","title":"Export BibTeX","filter":{"name":"BibTeX","extensions":["bib"]},"name":"references.bib"}})";
// A null answer is a dismissed dialog, which the commands report as {"ok":null} and not as an
// error.
const std::string CANCEL = R"({"dialog":{"answer":null}})";

// Building the line through Json escapes whatever characters the temporary path holds.
std::string answer(const std::filesystem::path& path) { return Json{{"dialog", {{"answer", path.string()}}}}.dump(); }

// A file that cannot be opened reads as an empty string, so a missing file fails a comparison only
// where some text is expected.
std::string read_all(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Makes missing parent folders and cuts an existing file to nothing first. The stream is a
// temporary, closed at the end of its statement, so the bytes are there before a driver starts.
void write(const std::filesystem::path& file, const std::string& bytes) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
}

// The names and contents of the files in a folder.
std::map<std::string, std::string> files_in(const std::filesystem::path& folder) {
  std::map<std::string, std::string> files;
  // Hidden names are listed too, so comparing the whole map also shows a temporary file left
  // beside an export.
  for (const auto& item : std::filesystem::directory_iterator(folder))
    files[item.path().filename().string()] = read_all(item.path());
  return files;
}

}  // namespace

// Adds to the library fixture what the export tests share: the call line, the text an export
// should hold and a count of works taken after a run.
class ImportExport : public DefaultLibraryHome {
 protected:
  static std::string export_call(const std::vector<std::string>& ids) {
    return call("export_bibtex_dialog", {{"ids", ids}});
  }
  // The text the export of these works writes, as the library holds them now.
  std::string exported_text(const std::vector<std::string>& ids) {
    // The expected text is made by library calls and not spelled out here, so these tests pin
    // where and when the bytes land, not how BibTeX is formatted.
    auto records = scrivela::bibtex_records(library, ids);
    EXPECT_TRUE(records) << records.error();
    // EXPECT_TRUE does not stop the function, so a failed result must not be dereferenced here;
    // the empty string lets the test go on to its own comparisons.
    return records ? vexo_cite::bibtex::to_bibtex(*records).text : std::string();
  }
  std::size_t work_count() { return fold().works.size(); }
};

TEST_F(ImportExport, TheExportIsWrittenUnderTheNameChosen) {
  seed("W1", {{"title", "Exported"}, {"author", Json::parse(R"([{"family":"Smith","given":"Ann"}])")}});
  // Taken once for all the cases, which holds because exporting leaves W1 as it is.
  const std::string text = exported_text({"W1"});
  const std::string report = R"({"ok":{"written":1,"dropped":[]}})";
  struct Case {
    std::string chosen;
    std::map<std::string, std::string> before;
    std::string answer;  // "{path}" stands for the folder
    std::map<std::string, std::string> after;
  };
  // Only a name without an extension gains .bib: "refs" becomes refs.bib and ".hidden", whose
  // leading dot starts no extension, becomes .hidden.bib, while "refs." and "a.b.c" stay as
  // chosen. The last case starts from an older file, so bytes of it that outlived the export would
  // show.
  const std::vector<Case> cases = {
      {"refs", {}, report, {{"refs.bib", text}}},
      {".hidden", {}, report, {{".hidden.bib", text}}},
      {"refs.", {}, report, {{"refs.", text}}},
      {"out.txt", {}, report, {{"out.txt", text}}},
      {"a.b.c", {}, report, {{"a.b.c", text}}},
      // The dialog asked about "refs", not "refs.bib".
      {"refs",
       {{"refs.bib", "kept"}},
       R"({"err":"There is already a file {path}/refs.bib. Choose that name to replace it."})",
       {{"refs.bib", "kept"}}},
      {"references.bib", {{"references.bib", "an older and much longer export, replaced whole"}}, report,
       {{"references.bib", text}}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    // A folder for each case keeps the files of one out of the comparison of the next.
    const auto folder = root / ("out" + std::to_string(i));
    std::filesystem::create_directories(folder);
    for (const auto& [name, bytes] : c.before) write(folder / name, bytes);
    // Each case has its own run, so its dialog is the first and EXPORT_SHOWN with n 1 fits.
    auto lines = run_lines({open_default(), export_call({"W1"}), answer(folder / c.chosen)});
    // A fatal check, because the lines below index into the result.
    ASSERT_EQ(lines.size(), 3u) << c.chosen;
    EXPECT_EQ(lines[1], EXPORT_SHOWN);
    std::string expected = c.answer;
    // The folder is not known when the table is written, so it is put in here; 6 is the length of
    // "{path}". It goes into JSON text unescaped, so the folder's path must need no escaping.
    if (auto at = expected.find("{path}"); at != std::string::npos) expected.replace(at, 6, folder.string());
    EXPECT_EQ(lines[2], expected) << c.chosen;
    EXPECT_EQ(files_in(folder), c.after) << c.chosen;
  }
}

TEST_F(ImportExport, AFailedWriteLeavesTheOldFileWhole) {
  // The 200000 bytes of abstract take the export well past the limit of 65536 set below, so it is
  // the writing that fails and not the opening.
  seed("W1", {{"title", "Long"}, {"abstract", std::string(200000, 'a')}});
  const auto folder = root / "out";
  write(folder / "references.bib", "the old export, whole\n");
  // The driver may write no file past 64 KiB.
  launcher = {"/usr/bin/prlimit", "--fsize=65536", "--"};
  auto lines = run_lines({open_default(), export_call({"W1"}), answer(folder / "references.bib")});
  ASSERT_EQ(lines.size(), 3u);
  // Passing the limit also raises SIGXFSZ, which ends a process by default, so getting this line
  // at all shows that the driver lives through it and reports the error.
  EXPECT_EQ(lines[2],
            Json({{"err", "Could not write " + (folder / "references.bib").string() + ": File too large (os error 27)"}})
                .dump());
  // One entry with the old bytes means both that the old export was not cut short and that no
  // partial file stayed beside it.
  EXPECT_EQ(files_in(folder), (std::map<std::string, std::string>{{"references.bib", "the old export, whole\n"}}));
}

TEST_F(ImportExport, AReplacedFileKeepsItsLinkAndPermissions) {
  seed("W1", {{"title", "Linked"}});
  const auto target = root / "real" / "target.bib";
  write(target, "old");
  ::chmod(target.c_str(), 0640);
  std::filesystem::create_directories(root / "out");
  // A relative link is resolved from the folder that holds it: from out, ../real/target.bib leads
  // to the target written above.
  std::filesystem::create_symlink("../real/target.bib", root / "out" / "references.bib");
  auto lines = run_lines({open_default(), export_call({"W1"}), answer(root / "out" / "references.bib")});
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2], R"({"ok":{"written":1,"dropped":[]}})");
  // Renaming a new file over the chosen path would put a regular file where the link was; the
  // bytes have to reach the target instead.
  EXPECT_TRUE(std::filesystem::is_symlink(root / "out" / "references.bib"));
  EXPECT_EQ(read_all(target), exported_text({"W1"}));
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  // The mask drops the file type bits. A new file commonly gets 0644, so 0640 shows that the old
  // mode was carried over.
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  // A temporary file made next to the target must be gone as well.
  EXPECT_EQ(files_in(root / "real").size(), 1u);
}

TEST_F(ImportExport, TheExportHonoursWriteProtectionAndWritesOnlyRegularFiles) {
  seed("W1", {{"title", "Protected"}});
  const std::string text = exported_text({"W1"});
  const std::string report = R"({"ok":{"written":1,"dropped":[]}})";
  // The refusals differ only in path and reason, and Json does the escaping of the path.
  auto refused = [](const std::filesystem::path& target, const std::string& why) {
    return Json({{"err", "Could not write " + target.string() + ": " + why}}).dump();
  };
  struct stat info {};

  // A file without write permission is left as it is; so is its folder.
  const auto locked = root / "locked" / "references.bib";
  // The mode set next binds ordinary users only: a process run as root passes over it, and the
  // refusal expected here would not come.
  write(locked, "read only");
  ::chmod(locked.c_str(), 0444);
  auto lines = run_lines({open_default(), export_call({"W1"}), answer(locked)});
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2], refused(locked, "Permission denied (os error 13)"));
  EXPECT_EQ(files_in(locked.parent_path()), (std::map<std::string, std::string>{{"references.bib", "read only"}}));

  // A writable file in a folder that takes no new names is written in place:
  // the same file, its mode kept, nothing beside it.
  const auto fixed = root / "fixed" / "references.bib";
  write(fixed, "an older and much longer export, written over");
  ::chmod(fixed.c_str(), 0604);
  ASSERT_EQ(::stat(fixed.c_str(), &info), 0);
  // The inode tells a file written in place from a new one renamed over it, which name and
  // contents alone could not.
  const ino_t inode = info.st_ino;
  ::chmod(fixed.parent_path().c_str(), 0555);
  lines = run_lines({open_default(), export_call({"W1"}), answer(fixed)});
  ::chmod(fixed.parent_path().c_str(), 0755);
  // The folder got its write permission back before this check because a fatal failure returns
  // from the test, and the file could then not be removed from a folder still at 0555.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2], report);
  // Compares whole contents, so a tail of the old text left by writing over it without cutting
  // would show.
  EXPECT_EQ(files_in(fixed.parent_path()), (std::map<std::string, std::string>{{"references.bib", text}}));
  ASSERT_EQ(::stat(fixed.c_str(), &info), 0);
  EXPECT_EQ(info.st_ino, inode);
  EXPECT_EQ(info.st_mode & 07777, 0604u);

  // A pipe stays a pipe, and a folder a folder.
  const auto pipe = root / "pipe" / "references.bib";
  std::filesystem::create_directories(pipe.parent_path());
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
  const auto folder = root / "folder" / "references.bib";
  std::filesystem::create_directories(folder);
  // Nothing reads the pipe, so an ordinary open for writing would wait without end. Both refusals
  // come from one run, which also shows that the first leaves the driver able to export again.
  lines = run_lines({open_default(), export_call({"W1"}), answer(pipe), export_call({"W1"}), answer(folder)});
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[2], refused(pipe, "Not a regular file"));
  EXPECT_EQ(lines[4], refused(folder, "Is a directory (os error 21)"));
  // lstat looks at the name itself, so the check sees what now stands at that path without
  // following a link.
  ASSERT_EQ(::lstat(pipe.c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
  // Entries are counted here because files_in would open the pipe for reading and wait for a
  // writer.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(pipe.parent_path()), {}), 1);
  EXPECT_TRUE(std::filesystem::is_empty(folder));
}

TEST_F(ImportExport, ExportRefusalsComeBeforeAnyDialog) {
  seed("W1", {{"title", "live"}});
  seed("W2", {{"title", "trashed"}, {"deleted", true}});
  // With no library open, the empty list still gets its own message, so that check comes before
  // the one for a library.
  auto without = run_lines({export_call({}), export_call({"W1"})});
  EXPECT_EQ(without, (std::vector<std::string>{R"({"err":"Choose at least one reference to export"})",
                                               R"({"err":"No library is open"})"}));
  // No dialog answers are scripted: a dialog_shown line would turn up in the comparison. W2 is in
  // the Trash and counts as no record, and it refuses the whole export although W1 could be
  // written.
  auto with = run_lines({open_default(), export_call({}), export_call({"NOPE"}), export_call({"W1", "W2"})});
  // Leaves out the first line, the answer to opening the library.
  EXPECT_EQ(std::vector<std::string>(with.begin() + 1, with.end()),
            (std::vector<std::string>{R"({"err":"Choose at least one reference to export"})",
                                      R"({"err":"No record NOPE"})", R"({"err":"No record W2"})"}));
}

TEST_F(ImportExport, ImportsWithoutALibraryAskFirst) {
  const auto before = snapshot(default_library());
  const auto bib = root / "in" / "refs.bib";
  write(bib, "@article{a, title={A}}\n");
  // The file is read before the library is looked for: the missing file gives a read error and
  // only the readable one gets as far as "No library is open".
  auto lines = run_lines({call("import_bibtex_dialog"), answer(root / "in" / "missing.bib"),
                          call("import_bibtex_dialog"), answer(bib), call("import_zotero_dialog"), answer(bib)});
  EXPECT_EQ(lines, (std::vector<std::string>{
                       IMPORT_BIBTEX_SHOWN,
                       Json({{"err", "Could not read " + (root / "in" / "missing.bib").string() +
                                         ": No such file or directory (os error 2)"}})
                           .dump(),
                       R"({"dialog_shown":{"n":2,"kind":"file","title":"Import BibTeX","filter":{"name":"BibTeX","extensions":["bib","bibtex"]},"name":null}})",
                       R"({"err":"No library is open"})",
                       R"({"dialog_shown":{"n":3,"kind":"file","title":"Import Zotero export","filter":{"name":"Zotero BibTeX export","extensions":["bib","bibtex"]},"name":null}})",
                       R"({"err":"No library is open"})",
                   }));
  EXPECT_EQ(snapshot(default_library()), before);
}

TEST_F(ImportExport, TheReportNamesWhatBibtexCannotCarry) {
  seed("W1", {{"id", "smith2020"}, {"title", "One"}, {"accessed", "2024-01-02"}});
  seed("W2", {{"title", "Two"}});
  seed("W3", {{"title", "Three"}});
  const std::string text = exported_text({"W1", "W2", "W3"});
  auto lines = run_lines({open_default(), export_call({"W1", "W2", "W3"}), answer(root / "three")});
  ASSERT_EQ(lines.size(), 3u);
  // The raw string needs the delimiter j because the message holds a parenthesis followed by a
  // quote, which would end a plain one. The dropped entry goes by the work's own id field,
  // smith2020, not by W1, and the work still counts as written.
  EXPECT_EQ(lines[2], R"j({"ok":{"written":3,"dropped":["smith2020: accessed (BibTeX has no accessed date; a note would be a guess at somebody's style)"]}})j");
  EXPECT_EQ(read_all(root / "three.bib"), text);
}

TEST_F(ImportExport, TheExportHoldsWhatTheLibraryHeldBeforeItsDialog) {
  seed("W1", {{"title", "Before"}});
  const std::string text = exported_text({"W1"});
  // The two writes stand between the export call and its answer, while the dialog is open. W1 is
  // in the Trash by the time the file is written and must still be in it.
  auto lines = run_lines({open_default(), export_call({"W1"}),
                          call("create_work", {{"fields", {{"title", "Added meanwhile"}}}}),
                          call("set_trashed", {{"id", "W1"}, {"trashed", true}}), answer(root / "held.bib")});
  ASSERT_EQ(lines.size(), 5u);
  // The new id is made up by the driver, so only the start of the line can be compared.
  EXPECT_TRUE(lines[2].starts_with(R"({"ok":{"id":")")) << lines[2];
  EXPECT_EQ(lines[3], R"({"ok":null})");
  EXPECT_EQ(lines[4], R"({"ok":{"written":1,"dropped":[]}})");
  EXPECT_EQ(read_all(root / "held.bib"), text);
}

TEST_F(ImportExport, CancellingChangesNothing) {
  seed("W1", {{"title", "T"}});
  auto before_all = snapshot(root);
  auto lines = run_lines({open_default(), call("import_bibtex_dialog"), CANCEL, call("import_zotero_dialog"), CANCEL,
                          export_call({"W1"}), CANCEL});
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[1], IMPORT_BIBTEX_SHOWN);
  EXPECT_EQ(lines[3], R"({"dialog_shown":{"n":2,"kind":"file","title":"Import Zotero export","filter":{"name":"Zotero BibTeX export","extensions":["bib","bibtex"]},"name":null}})");
  EXPECT_EQ(lines[5], R"({"dialog_shown":{"n":3,"kind":"save","title":"Export BibTeX","filter":{"name":"BibTeX","extensions":["bib"]},"name":"references.bib"}})");
  for (std::size_t i : {2u, 4u, 6u}) EXPECT_EQ(lines[i], R"({"ok":null})") << i;
  // Only the recent-documents line of the opening was written, and the driver's own files.
  auto after = snapshot(root);
  for (const char* own : {"driver.in", "driver.out"}) {
    after.erase((root / own).string());
    // Taken out of both snapshots, since an earlier run may or may not have left these files;
    // erasing an absent key does nothing.
    before_all.erase((root / own).string());
  }
  for (const auto& path : {root / "state", root / "state" / "kestrovane", root / "state" / "kestrovane" / "recent",
                           root / "state" / "kestrovane" / "recent" / "cite.jsonl"})
    after.erase(path.string());
  // The state folders were taken out of the later snapshot only, so this also requires that they
  // did not exist before the run.
  EXPECT_EQ(after, before_all);
}

TEST_F(ImportExport, ImportingBibtexFiles) {
  // In Latin-1 the accented letters are single bytes, and E9 followed by a space is not valid
  // UTF-8. The whole file is refused, not just the entry.
  write(root / "in" / "latin1.bib", "@article{a, title={Caf\xE9 cr\xE8me}}\n");
  // The middle entry has no braces; it is passed over and its neighbours are still taken in, hence
  // the count of 2.
  write(root / "in" / "mixed.bib",
        "@article{good, title={Good}}\n@article without a body\n@book{also, title={Also good}}\n");
  auto lines = run_lines({open_default(), call("import_bibtex_dialog"), answer(root / "in" / "latin1.bib"),
                          call("import_bibtex_dialog"), answer(root / "in" / "mixed.bib"), call("list_works")});
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[2], R"({"err":"stream did not contain valid UTF-8"})");
  const Json added = Json::parse(lines[4]);
  ASSERT_TRUE(added.contains("ok")) << lines[4];
  std::set<std::string> titles;
  // Copied into a named value first, because a loop over a part of the parsed temporary could
  // outlive it.
  const Json rows = Json::parse(lines[5])["ok"];
  for (const auto& row : rows) titles.insert(row["title"]);
  EXPECT_EQ(added["ok"], 2);
  EXPECT_EQ(titles, (std::set<std::string>{"Good", "Also good"}));
  EXPECT_EQ(work_count(), 2u);
}

// What is not a regular file is refused at once: a pipe would wait for a writer.
TEST_F(ImportExport, OnlyARegularFileIsReadForImport) {
  std::filesystem::create_directories(root / "in" / "folder.bib");
  ASSERT_EQ(::mkfifo((root / "in" / "pipe.bib").c_str(), 0600), 0);
  auto lines = run_lines({open_default(), call("import_bibtex_dialog"), answer(root / "in" / "folder.bib"),
                          call("import_bibtex_dialog"), answer(root / "in" / "pipe.bib")});
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[2], Json({{"err", "Could not read " + (root / "in" / "folder.bib").string() +
                                        ": Is a directory (os error 21)"}})
                          .dump());
  // Import words this differently from export, which calls a pipe "Not a regular file".
  EXPECT_EQ(lines[4], Json({{"err", "Could not read " + (root / "in" / "pipe.bib").string() +
                                        ": Invalid argument (os error 22)"}})
                          .dump());
  EXPECT_EQ(work_count(), 0u);
}

TEST_F(ImportExport, ImportingAZoteroExportAttachesTheFilesItNames) {
  const auto folder = root / "zotero";
  write(folder / "files" / "alpha.pdf", "%PDF alpha");
  // The path inside the file field is relative to the folder of export.bib. Only alpha.pdf exists,
  // so beta is added without an attachment and listed as missing.
  write(folder / "export.bib",
        "@article{alpha, title={Alpha}, file={Full Text:files/alpha.pdf:application/pdf}}\n"
        "@article{beta, title={Beta}, file={Full Text:files/beta.pdf:application/pdf}}\n");
  auto lines = run_lines({open_default(), call("import_zotero_dialog"), answer(folder / "export.bib")});
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], IMPORT_ZOTERO_SHOWN);
  EXPECT_EQ(lines[2], R"({"ok":{"added":2,"attached":1,"missing":["beta: files/beta.pdf"],"problems":[]}})");
  EXPECT_EQ(work_count(), 2u);
  EXPECT_EQ(fold().attachments.size(), 1u);
}

TEST_F(ImportExport, OtherCommandsAnswerWhileAnImportsDialogIsOpen) {
  write(root / "in" / "one.bib", "@article{one, title={One}}\n");
  auto lines = run_lines({open_default(), call("import_bibtex_dialog"), call("list_works"), answer(root / "in" / "one.bib"),
                          call("list_works")});
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[1], IMPORT_BIBTEX_SHOWN);
  // Still empty: the file is taken in when the dialog is answered, not when it is shown.
  EXPECT_EQ(lines[2], R"({"ok":[]})");
  EXPECT_EQ(lines[3], R"({"ok":1})");
  EXPECT_EQ(Json::parse(lines[4])["ok"][0]["title"], "One");
}

TEST(ExportPath, BibIsAppendedOnlyToANameWithoutExtension) {
  // Each row holds the chosen path, the path to write and whether .bib was added. Only the last
  // part counts, so the dot in /d.x is no extension, while in "..x" the second dot does start one.
  // The case of .BIB is kept.
  const std::vector<std::tuple<std::string, std::string, bool>> cases = {
      {"/d/refs", "/d/refs.bib", true},       {"/d/.hidden", "/d/.hidden.bib", true},
      {"/d/refs.", "/d/refs.", false},        {"/d/out.txt", "/d/out.txt", false},
      {"/d.x/refs", "/d.x/refs.bib", true},   {"/d/..x", "/d/..x", false},
      {"/d/r.BIB", "/d/r.BIB", false},        {"refs", "refs.bib", true},
  };
  for (const auto& [chosen, path, appended] : cases) {
    const auto got = scrivela::export_path(chosen);
    EXPECT_EQ(got.path, path) << chosen;
    EXPECT_EQ(got.appended, appended) << chosen;
  }
}
