/*
 * Checks how the text of a BibTeX file field becomes file references, and how a whole export is
 * then imported into a library. The fixture lays out a small export folder on disk with one more
 * file beside it; run writes the given text there as export.bib and imports it, and
 * attached_by_key reads the library back to show which work got which files. What the import
 * reports (added, attached, missing, problems) is compared with what was named in the text.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "import_fixture.hpp"
#include "vexo_cite/zotero.hpp"

using namespace vexo_cite;
using zotero::FileRef;

TEST(ZoteroSplit, EscapesAndSeparators) {
  struct Case {
    std::string text;
    char separator;
    bool unescape;
    std::vector<std::string> pieces;
  };
  // An escaped separator does not split in either mode; unescape only decides whether its
  // backslash is dropped. A doubled backslash stands for one, so the separator after it does
  // split. A backslash before another character, or at the end, stays. Text without a separator
  // gives one piece, even when empty.
  const std::vector<Case> cases = {
      {"", ';', false, {""}},
      {"a;b;", ';', false, {"a", "b", ""}},
      {";", ';', true, {"", ""}},
      {"a\\;b;c", ';', false, {"a\\;b", "c"}},
      {"a\\;b;c", ';', true, {"a;b", "c"}},
      {"a\\:b:c", ':', true, {"a:b", "c"}},
      {"a\\\\:b", ':', true, {"a\\", "b"}},
      {"a\\\\:b", ':', false, {"a\\\\", "b"}},
      {"a\\x:b", ':', true, {"a\\x", "b"}},
      {"a\\", ':', true, {"a\\"}},
      {"C:\\scans\\x.pdf", ':', true, {"C", "\\scans\\x.pdf"}},
  };
  for (const Case& c : cases) EXPECT_EQ(zotero::split(c.text, c.separator, c.unescape), c.pieces) << c.text;
}

TEST(ZoteroFiles, FieldForms) {
  // References are parted by semicolons. In one with several colons the first piece is the title,
  // the last the type, and all between is joined back into the path, so "a:b:c:d:e" has the path
  // "b:c:d" and a drive letter's colon survives. Two pieces are title and path, a single one is
  // the path. Blanks around pieces are trimmed, and a reference with a blank path is dropped.
  const std::vector<std::pair<std::string, std::vector<FileRef>>> cases = {
      {"Full Text PDF:files/12/paper.pdf:application/pdf", {{"Full Text PDF", "files/12/paper.pdf", "application/pdf"}}},
      {"paper.pdf", {{"", "paper.pdf", ""}}},
      {"a.pdf;b.pdf", {{"", "a.pdf", ""}, {"", "b.pdf", ""}}},
      {"Scan:C:\\scans\\x.pdf:application/pdf", {{"Scan", "C:\\scans\\x.pdf", "application/pdf"}}},
      {"a\\;b.pdf", {{"", "a;b.pdf", ""}}},
      {";;  ; ", {}},
      {"", {}},
      {"Snapshot:dir/a\\:b.html", {{"Snapshot", "dir/a:b.html", ""}}},
      {" Note : /abs/x y.pdf : text/plain ;  b.pdf ", {{"Note", "/abs/x y.pdf", "text/plain"}, {"", "b.pdf", ""}}},
      {"dir\\", {{"", "dir\\", ""}}},
      {"desc: :type", {}},
      {"a:b:c:d:e", {{"a", "b:c:d", "e"}}},
  };
  for (const auto& [field, files] : cases) EXPECT_EQ(zotero::files_of(field), files) << field;
}

class ZoteroImportTest : public ImportTest {
 protected:
  std::filesystem::path folder;

  void SetUp() override {
    ImportTest::SetUp();
    folder = scratch / "export";
    write_bytes(folder / "files" / "1" / "paper.pdf", "%PDF-1 paper");
    write_bytes(folder / "files" / "2" / "notes.txt", "notes");
    // Lies beside the export folder, so that an entry can reach it only by an absolute path or by
    // climbing out with "..".
    write_bytes(scratch / "outside.pdf", "%PDF-1 outside");
    std::filesystem::create_directories(folder / "files" / "dir");
  }

  Result<zotero::ZoteroImport> run(const std::string& bib) {
    write_bytes(folder / "export.bib", bib);
    return zotero::import_export(library, folder / "export.bib", NOW);
  }

  // Work id (by its citation key) -> names of its live attachments.
  std::map<std::string, std::vector<std::string>> attached_by_key() {
    std::map<std::string, std::vector<std::string>> found;
    auto fold = library.state();
    EXPECT_TRUE(fold);
    // EXPECT_TRUE does not stop the function, and ASSERT_TRUE cannot be used where a value is
    // returned, so a failed read leaves here by hand.
    if (!fold) return found;
    for (const Thing& thing : fold->attachments) {
      const std::string work = *thing.get("work").string();
      const std::string key = *fold->works.at(work).get("id").string();
      // The work id is part of the key so that two works with the same citation key stay apart.
      found[key + "@" + work].push_back(*thing.get("name").string());
    }
    for (auto& [work, names] : found) std::sort(names.begin(), names.end());
    return found;
  }
};

TEST_F(ZoteroImportTest, AttachesWhatItFindsAndReportsTheRest) {
  const std::string outside = (scratch / "outside.pdf").string();
  auto result = run(
      "@article{rel, title = {R}, file = {Full Text PDF:files/1/paper.pdf:application/pdf}}\n"
      "@article{abs, file = {Scan:" + outside + ":application/pdf}}\n"
      "@book{many, file = {files/1/paper.pdf;Notes:files/2/notes.txt:text/plain;files/1/paper.pdf}}\n"
      "@misc{gone, file = {PDF:files/9/absent.pdf:application/pdf}}\n"
      "@misc{up, file = {files/../../outside.pdf}}\n"
      "@misc{folder, file = {files/dir}}\n"
      "@misc{empty, file = {;; ; }}\n"
      "@misc{plain, title = {No files}}\n");
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_EQ(result->added, 8u);
  // paper.pdf is named twice by "many" and attached to it once.
  EXPECT_EQ(result->attached, 4u);
  // Missing files are listed in the order of the entries, with the path as written. The file that
  // "up" names does exist, and "abs" attaches it by its absolute path, but a relative path may not
  // leave the export folder. "folder" names something that exists but is not a file.
  EXPECT_EQ(result->missing, (std::vector<std::string>{"gone: files/9/absent.pdf", "up: files/../../outside.pdf",
                                                      "folder: files/dir"}));
  EXPECT_TRUE(result->problems.empty());

  std::map<std::string, std::vector<std::string>> by_key;
  for (auto& [key_at_work, names] : attached_by_key()) by_key[key_at_work.substr(0, key_at_work.find('@'))] = names;
  // The same file twice in one entry is one attachment.
  EXPECT_EQ(by_key, (std::map<std::string, std::vector<std::string>>{
                        {"rel", {"paper.pdf"}},
                        {"abs", {"outside.pdf"}},
                        {"many", {"notes.txt", "paper.pdf"}},
                    }));
}

TEST_F(ZoteroImportTest, SharedKeysAttachToTheFirstWork) {
  auto result = run(
      "@misc{same, file = {files/1/paper.pdf}}\n"
      "@misc{same, file = {files/2/notes.txt}}\n"
      "@misc{, file = {files/1/paper.pdf}}\n"
      "@misc{, file = {files/2/notes.txt}}\n");
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_EQ(result->added, 4u);
  EXPECT_EQ(result->attached, 4u);
  EXPECT_EQ(result->problems.size(), 2u);  // two entries without a key
  const auto found = attached_by_key();
  // Four entries with a file each end as two works with two files each; had each entry kept its
  // own file, there would be four items here.
  ASSERT_EQ(found.size(), 2u);
  for (const auto& [key_at_work, names] : found) {
    EXPECT_EQ(names, (std::vector<std::string>{"notes.txt", "paper.pdf"})) << key_at_work;
  }
  // ...and the first of each key's works is the one that has them.
  auto imported = library.state();
  ASSERT_TRUE(imported);
  // Counts the works that own at least one attachment, so the other two of the four must have
  // none.
  std::size_t with_files = 0;
  for (const Thing& work : imported->works) {
    bool has = false;
    for (const Thing& a : imported->attachments) has = has || a.get("work").is_text(work.id);
    with_files += has;
  }
  EXPECT_EQ(with_files, 2u);
}

TEST_F(ZoteroImportTest, ReaderProblemsComeFirstThenAttachFailures) {
  // A plain file where the blob store belongs makes every attach fail.
  write_bytes(library.path / "blobs", "in the way");
  // The title lacks its "=", which costs only that field: the entry is still added and its file is
  // still tried.
  auto result = run("@misc{k, file = {files/1/paper.pdf}, title {broken}}\n@misc{j, file = {files/2/notes.txt}}\n");
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_EQ(result->added, 2u);
  EXPECT_EQ(result->attached, 0u);
  // One problem from the reader and one for each failed attach. It is an ASSERT because the lines
  // below index into the list.
  ASSERT_EQ(result->problems.size(), 3u);
  EXPECT_EQ(result->problems[0], "Line 1: a field in @misc{k} that could not be read.");
  const std::vector<std::string> prefixes = {"k: files/1/paper.pdf: ", "j: files/2/notes.txt: "};
  for (std::size_t i = 0; i < prefixes.size(); ++i) {
    EXPECT_TRUE(result->problems[i + 1].starts_with(prefixes[i])) << result->problems[i + 1];
    EXPECT_GT(result->problems[i + 1].size(), prefixes[i].size());  // the error's text follows
  }
  // Both files were found on disk, so failing to store them is a problem and not a missing file.
  EXPECT_TRUE(result->missing.empty());
}

TEST_F(ZoteroImportTest, CountsTheFilesAttachedNotTheTimesTheyAreNamed) {
  std::string named;
  for (int i = 0; i < 500; ++i) named += "files/1/paper.pdf;";
  // Work k gets paper.pdf once, despite 500 mentions, and notes.txt; j gets paper.pdf as well.
  // That makes 3, since repeats are dropped within a work and not across the library.
  auto result = run("@misc{k, file = {" + named + "files/2/notes.txt}}\n@misc{j, file = {files/1/paper.pdf}}\n");
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_EQ(result->attached, 3u);
  std::size_t attachments = 0;
  for (const auto& [work, names] : attached_by_key()) attachments += names.size();
  EXPECT_EQ(attachments, 3u);
}

TEST_F(ZoteroImportTest, ReaderProblemsAreSentences) {
  auto result = run("@misc{k, title = {T}}\n\n@book{,\n title = {No key}}\n@string{}\n@misc{q\x01, title {x}}\n");
  ASSERT_TRUE(result) << result.error().text;
  // The control character 0x01 in the last key is shown as a space in the message.
  EXPECT_EQ(result->problems, (std::vector<std::string>{
                                  "Line 3: @book with no citation key.",
                                  "Line 6: an @string that is not a definition.",
                                  "Line 6: a field in @misc{q } that could not be read.",
                              }));
}

TEST_F(ZoteroImportTest, AFileWithoutEntriesIsRefusedAndSaysWhy) {
  // None of the three holds an entry: an "@" inside JSON text, a blank line and a lone @comment do
  // not count as one.
  for (const std::string& text : {std::string(R"j({"items": [{"itemType": "book", "title": "@ home"}]})j"),
                                  std::string("\n"), std::string("@comment{only a comment}\n")}) {
    auto result = run(text);
    ASSERT_FALSE(result) << text;
    EXPECT_EQ(result.error(), Error::message((folder / "export.bib").string() +
                                             " holds no BibTeX entries, so it is not a Zotero BibTeX export"));
  }
  EXPECT_TRUE(entries().empty());
}

TEST_F(ZoteroImportTest, PathsAreTheDecodedFieldText) {
  // "--" in a BibTeX value reads as a dash, so such a file is not found; the
  // report names the path as read.
  write_bytes(folder / "a--b.pdf", "x");
  auto result = run("@misc{k, file = {a--b.pdf;a\\:b.pdf}}\n");
  ASSERT_TRUE(result) << result.error().text;
  // The dash is U+2013, so the a--b.pdf written above is not matched. The literal is split after
  // \x93 because the "b" that follows would be read as another hex digit.
  EXPECT_EQ(result->missing, (std::vector<std::string>{"k: a\xE2\x80\x93" "b.pdf", "k: a:b.pdf"}));
}

TEST_F(ZoteroImportTest, UnreadableExportImportsNothing) {
  auto absent = zotero::import_export(library, folder / "absent.bib", NOW);
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().kind, Error::Kind::Io);

  // The byte 0xFF cannot occur in UTF-8, and such an export fails with the same kind of error as
  // an absent one.
  auto not_text = run("@misc{k, title = {\xFF}}\n");
  ASSERT_FALSE(not_text);
  EXPECT_EQ(not_text.error().kind, Error::Kind::Io);

  auto a_folder = zotero::import_export(library, folder / "files", NOW);
  ASSERT_FALSE(a_folder);
  EXPECT_TRUE(entries().empty());
}

TEST_F(ZoteroImportTest, ExportInTheCurrentFolder) {
  // A bare file name has no parent folder: names are looked up from the current one.
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(folder);
  write_bytes(folder / "here.bib", "@misc{k, file = {files/1/paper.pdf}}");
  auto result = zotero::import_export(library, "here.bib", NOW);
  // The current folder belongs to the whole process, so it is put back before the ASSERT, which
  // could otherwise leave later tests in the wrong place.
  std::filesystem::current_path(cwd);
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_EQ(result->attached, 1u);
}
