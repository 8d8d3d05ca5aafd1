// Attachment commands, through the headless driver, with a stand-in for the
// desktop's handler that records what it was given.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "driver.hpp"
#include "vexo_cite/attach.hpp"

using vexo_cite::Json;
using vexo_cite::Kind;

namespace {
Json err(const std::string& text) { return Json{{"err", text}}; }
const Json OK_NULL = Json{{"ok", nullptr}};
}  // namespace

// Puts a script named xdg-open first on PATH in place of the desktop's own. The open command
// starts it, it logs what it was given, and handler_arguments reads the log back.
class Attachments : public DefaultLibraryHome {
 protected:
  std::filesystem::path handler_log;

  void SetUp() override {
    DefaultLibraryHome::SetUp();
    SetUp_handler();
  }
  // Separate from SetUp so that AwkwardFolder can run it after making its own library.
  void SetUp_handler() {
    const auto bin = root / "bin";
    std::filesystem::create_directories(bin);
    handler_log = root / "handler.log";
    {
      // The script writes to a .part file and renames it at the end, so the log appears whole. The
      // inner block closes the stream before the script can be run; Linux refuses to execute a
      // file still open for writing.
      std::ofstream script(bin / "xdg-open");
      script << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$HANDLER_LOG.part\"; done\n"
                "printf '%s\\n' \"$#\" >> \"$HANDLER_LOG.part\"\nmv \"$HANDLER_LOG.part\" \"$HANDLER_LOG\"\n";
    }
    std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
    // The system folders stay on PATH because the script needs mv.
    env["PATH"] = bin.string() + ":/usr/bin:/bin";
    env["HANDLER_LOG"] = handler_log.string();
  }

  // Attaches through the library rather than the driver, so a test starts with the attachment in
  // place. A failure is reported and gives an empty id.
  std::string attach(const std::string& work, const std::string& name, const std::string& bytes) {
    const auto file = root / name;
    { std::ofstream(file, std::ios::binary) << bytes; }
    auto id = vexo_cite::attach::attach(library, work, file, scrivela::now_ms());
    EXPECT_TRUE(id) << id.error().text;
    return id ? *id : "";
  }

  // The handler's arguments, one a line, then their count; waits for the
  // handler, which runs on its own, to have written them.
  std::vector<std::string> handler_arguments() {
    // Waits at most 1000 times 20 ms, about 20 seconds; with no log by then the result is empty
    // and the callers' size checks fail.
    for (int i = 0; i < 1000 && !std::filesystem::exists(handler_log); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::ifstream in(handler_log);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
};

// W1 is in the trash and still lists its attachment; a work with none gives an empty list, an
// unknown one an error. The first line answers the opening, so the listings start at index 1.
TEST_F(Attachments, ListAttachmentsOfWorks) {
  seed("W1", {{"title", "t"}, {"deleted", true}});
  seed("W2", {{"title", "bare"}});
  const std::string a = attach("W1", "Paper.pdf", "%PDF");
  auto lines = run_lines({open_default(), call("list_attachments", {{"id", "W1"}}), call("list_attachments", {{"id", "W2"}}),
                          call("list_attachments", {{"id", "NOPE"}})});
  ASSERT_EQ(lines.size(), 4u);
  const Json rows = Json::parse(lines[1])["ok"];
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["id"], a);
  EXPECT_EQ(rows[0]["name"], "Paper.pdf");
  EXPECT_EQ(rows[0]["available"], true);
  // Lookups by key cannot show the order of the fields; the raw line pins id, work, blob.
  EXPECT_NE(lines[1].find(R"("id":")" + a + R"(","work":"W1","blob":")"), std::string::npos) << lines[1];
  EXPECT_EQ(lines[2], R"({"ok":[]})");
  EXPECT_EQ(lines[3], R"({"err":"No record NOPE"})");
}

TEST_F(Attachments, OpenStartsTheHandlerOnTheStoredFile) {
  seed("W1", {{"title", "t"}});
  const std::string a = attach("W1", "Paper.pdf", "%PDF-1.4");
  EXPECT_EQ(after_opening({call("open_attachment", {{"attachment", a}})}), std::vector<Json>{OK_NULL});
  auto args = handler_arguments();
  ASSERT_EQ(args.size(), 2u);
  EXPECT_EQ(args[1], "1");
  const std::string folder = (default_library() / "blobs").string() + "/";
  ASSERT_TRUE(args[0].starts_with(folder)) << args[0];
  const std::string name = args[0].substr(folder.size());
  // 64 lower-case hex digits and the 4 characters of ".pdf" make 68, and the first character
  // outside the digits is the dot, at index 64.
  EXPECT_EQ(name.size(), 68u) << name;
  EXPECT_TRUE(name.ends_with(".pdf")) << name;
  EXPECT_EQ(name.find_first_not_of("0123456789abcdef"), 64u) << name;
}

TEST_F(Attachments, OpenRefusesWhatItCannotOpen) {
  seed("W1", {{"title", "t"}});
  const std::string gone = attach("W1", "gone.pdf", "gone");
  const std::string kept = attach("W1", "kept.txt", "kept");
  // Only the blob of gone.pdf goes; the one of kept.txt stays for the last step.
  for (const auto& item : std::filesystem::directory_iterator(default_library() / "blobs"))
    if (item.path().extension() == ".pdf") std::filesystem::remove(item.path());
  // A path that climbs out of blobs, capitals where stored names have lower-case hex, and an
  // extension of 11 letters: each must get a different answer from a well-formed name whose file
  // is absent.
  const std::vector<std::string> bad_blobs = {"../library.json", std::string(64, 'A') + ".pdf",
                                             std::string(64, 'a') + ".abcdefghijk"};
  for (std::size_t i = 0; i < bad_blobs.size(); ++i)
    seed(Kind::attachment, "BAD" + std::to_string(i), {{"work", "W1"}, {"blob", bad_blobs[i]}, {"name", "x"}});
  auto answers = after_opening({call("open_attachment", {{"attachment", gone}}), call("open_attachment", {{"attachment", "BAD0"}}),
                                call("open_attachment", {{"attachment", "BAD1"}}), call("open_attachment", {{"attachment", "BAD2"}}),
                                call("open_attachment", {{"attachment", "NOPE"}})});
  EXPECT_EQ(answers, (std::vector<Json>{err("That file is not on this device yet"),
                                        err("That attachment does not name a file this library holds"),
                                        err("That attachment does not name a file this library holds"),
                                        err("That attachment does not name a file this library holds"),
                                        err("No attachment NOPE")}));
  // The handler runs on its own, so one started by mistake gets 200 ms to show up before its
  // absence counts.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(std::filesystem::exists(handler_log));

  // No xdg-open can be found in a folder that does not exist. The blob of kept.txt is in place, so
  // the error comes from the start itself.
  env["PATH"] = (root / "nothing-here").string();
  answers = after_opening({call("open_attachment", {{"attachment", kept}})});
  EXPECT_EQ(answers, std::vector<Json>{err("Could not open the file: No such file or directory")});
}

TEST_F(Attachments, DetachLeavesTheFileAndRefusesTrashedWorks) {
  seed("W1", {{"title", "t"}});
  seed("W2", {{"title", "trashed"}});
  const std::string a = attach("W1", "a.txt", "a");
  const std::string t = attach("W2", "t.txt", "t");
  seed("W2", {{"deleted", true}});
  // The log must be the same after the refusal: a refused detach writes nothing.
  const auto before = log_lines();
  EXPECT_EQ(after_opening({call("detach_attachment", {{"attachment", t}})}), std::vector<Json>{err("Record W2 is in the trash")});
  EXPECT_EQ(log_lines(), before);
  auto answers = after_opening({call("detach_attachment", {{"attachment", a}}), call("open_attachment", {{"attachment", a}}),
                                call("detach_attachment", {{"attachment", a}}), call("list_attachments", {{"id", "W1"}})});
  EXPECT_EQ(answers, (std::vector<Json>{OK_NULL, err("No attachment " + a), err("No attachment " + a),
                                        Json{{"ok", Json::array()}}}));
  // Detaching drops the record, not the bytes: both blobs, of a and of t, are still there.
  std::size_t blobs = 0;
  for ([[maybe_unused]] const auto& item : std::filesystem::directory_iterator(default_library() / "blobs")) ++blobs;
  EXPECT_EQ(blobs, 2u);
}

// A library folder whose name a shell would take apart.
class AwkwardFolder : public Attachments {
 protected:
  void SetUp() override {
    DriverHome::SetUp();
    const auto data = root / "it's a; $(touch x) folder";
    // Setting env does not change this process, which creates the library itself, hence the setenv
    // as well.
    env["SCRIVELA_DATA"] = data.string();
    ::setenv("SCRIVELA_STORE", env["SCRIVELA_STORE"].c_str(), 1);
    auto created = vexo_cite::Library::create(data / "Default.scvl");
    ASSERT_TRUE(created) << created.error().text;
    library = *created;
    Attachments::SetUp_handler();
  }
};

TEST_F(AwkwardFolder, HandlerGetsThePathAsOneArgument) {
  seed("W1", {{"title", "t"}});
  const std::string a = attach("W1", "p.pdf", "%PDF");
  EXPECT_EQ(after_opening({call("open_attachment", {{"attachment", a}})}), std::vector<Json>{OK_NULL});
  auto args = handler_arguments();
  ASSERT_EQ(args.size(), 2u);
  EXPECT_EQ(args[1], "1");
  EXPECT_TRUE(args[0].starts_with((root / "it's a; $(touch x) folder" / "Default.scvl" / "blobs").string() + "/")) << args[0];
  // Had a shell expanded the path, touch x would have run; neither the test's root nor the working
  // directory may hold its file.
  EXPECT_FALSE(std::filesystem::exists(root / "x"));
  EXPECT_FALSE(std::filesystem::exists("x"));
}
