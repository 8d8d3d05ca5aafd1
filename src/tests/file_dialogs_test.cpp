// Opening a library folder and attaching a file through file dialogs, driven
// through the headless driver with scripted dialogs on temporary homes.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <thread>

#include "core/dialogs.hpp"
#include "core/scripted_dialogs.hpp"
#include "driver.hpp"
#include "vexo_cite/attach.hpp"

using vexo_cite::Json;

namespace {

// The number is part of the text, so this matches only the first dialog of a run. Tests that open
// a second one spell out "n":2 themselves.
const std::string OPEN_LIBRARY_SHOWN =
    R"({"dialog_shown":{"n":1,"kind":"folder","title":"Open Library","filter":null,"name":null}})";
const std::string ATTACH_FILE_SHOWN =
    R"({"dialog_shown":{"n":1,"kind":"file","title":"Attach File","filter":null,"name":null}})";
// Expected when a dialog goes away without an answer. A cancelled dialog is different: it does
// answer, and the command returns ok with null.
const std::string CLOSED = R"({"err":"Dialog channel error: receiving on a closed channel"})";

// Builds an order that answers a dialog with a path. Dialogs are numbered from 1, so an n of 0 is
// free to mean "leave the number out", and the order then goes to the oldest one waiting. For
// example, answer("/x", 2) gives {"dialog":{"answer":"/x","n":2}}.
std::string answer(const std::string& path, int n = 0) {
  Json order{{"answer", path}};
  if (n) order["n"] = n;
  return Json{{"dialog", order}}.dump();
}
const std::string CANCEL = R"({"dialog":{"answer":null}})";
const std::string DROP = R"({"dialog":{"drop":true}})";

// Writes two lowercase digits for each byte, high half first, for paths whose bytes JSON text
// cannot hold. The loop variable must be unsigned: where plain char is signed, 0xE9 would be
// negative and index outside the table. Here it gives 14 and 9, so "e9".
std::string hex_of(std::string_view bytes) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += HEX[b >> 4];
    out += HEX[b & 15];
  }
  return out;
}

// A missing file cannot be read and counts as 0 lines. A last line without a newline still counts,
// and a closing newline adds none.
std::size_t line_count(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::size_t n = 0;
  for (std::string line; std::getline(in, line);) ++n;
  return n;
}

}  // namespace

class FileDialogs : public DefaultLibraryHome {
 protected:
  // Tests count the lines here to see how many openings of a library were recorded.
  std::filesystem::path recent_log() const { return root / "state" / "kestrovane" / "recent" / "cite.jsonl"; }

  // A second library, with one work of its own.
  vexo_cite::Library other_library() {
    auto made = vexo_cite::Library::create(root / "Other.scvl");
    EXPECT_TRUE(made) << made.error().text;
    return *made;
  }

  // Binary mode keeps the bytes exactly as given. The stream is a temporary that closes at the end
  // of its statement, so the file is complete before the path is returned.
  std::filesystem::path file(const std::string& name, const std::string& bytes) {
    const auto path = root / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
};

TEST_F(FileDialogs, CancelledOrDroppedDialogsChangeNothing) {
  seed("W1", {{"title", "T"}});
  const auto log_before = log_lines();
  struct Case {
    std::string command;
    Json args;
    std::string shown;
    std::string order;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"open_library_dialog", Json::object(), OPEN_LIBRARY_SHOWN, CANCEL, R"({"ok":null})"},
      {"open_library_dialog", Json::object(), OPEN_LIBRARY_SHOWN, DROP, CLOSED},
      {"attach_file_dialog", {{"id", "W1"}}, ATTACH_FILE_SHOWN, CANCEL, R"({"ok":null})"},
      {"attach_file_dialog", {{"id", "W1"}}, ATTACH_FILE_SHOWN, DROP, CLOSED},
      // Nobody answers: the end of input drops the dialog.
      {"attach_file_dialog", {{"id", "W1"}}, ATTACH_FILE_SHOWN, "", CLOSED},
  };
  // Each case gets a run of its own with list_works last, which shows that the default library is
  // still open after the dialog has ended.
  for (const auto& c : cases) {
    std::vector<std::string> input{open_default(), call(c.command, c.args)};
    // An empty order stands for nobody answering, so no line is sent for it.
    if (!c.order.empty()) input.push_back(c.order);
    input.push_back(call("list_works"));
    auto lines = run_lines(input);
    // Both paths give four lines but in a different order. With an order, the dialog's result
    // precedes the list. Without one, the dialog ends only when the input does, so the list comes
    // first.
    ASSERT_EQ(lines.size(), 4u) << c.command << " " << c.order;
    const Json summary = Json::parse(lines[0])["ok"];
    EXPECT_EQ(summary["name"], "Default.scvl");
    EXPECT_EQ(lines[1], c.shown);
    if (c.order.empty()) {
      // The library that was open still answers while the dialog waits.
      EXPECT_EQ(Json::parse(lines[2])["ok"][0]["id"], "W1") << lines[2];
      EXPECT_EQ(lines[3], c.expected);
    } else {
      EXPECT_EQ(lines[2], c.expected) << c.command << " " << c.order;
      EXPECT_EQ(Json::parse(lines[3])["ok"][0]["id"], "W1") << lines[3];
    }
    EXPECT_EQ(log_lines(), log_before);
    // One recent line for each run: the default library's opening alone.
  }
  // Five runs make five lines, so neither a cancelled nor a dropped dialog adds one.
  EXPECT_EQ(line_count(recent_log()), cases.size());
}

TEST_F(FileDialogs, OpeningAChosenFolder) {
  seed("W1", {{"title", "Default's"}});
  auto other = other_library();
  std::filesystem::create_directories(root / "plain folder");
  const auto plain = (root / "plain folder").string();

  // A folder that is not a library is refused, and the refusal must leave the earlier library
  // open: list_works still finds W1, and only the first opening is recorded.
  auto refused = run_lines({open_default(), call("open_library_dialog"), answer(plain), call("list_works")});
  ASSERT_EQ(refused.size(), 4u);
  EXPECT_EQ(refused[2], Json({{"err", plain + " has no library.json, so it is a folder and not a library"}}).dump());
  EXPECT_EQ(Json::parse(refused[3])["ok"][0]["id"], "W1");
  EXPECT_EQ(line_count(recent_log()), 1u);

  // Another library, then the one already open again: each opening is recorded.
  auto opened = run_lines({open_default(), call("open_library_dialog"), answer(other.path.string()),
                           call("list_works"), call("open_library_dialog"), answer(other.path.string())});
  ASSERT_EQ(opened.size(), 6u);
  // Json(...).dump() quotes and escapes the path as the driver does, which allows a comparison of
  // the whole line. The new library has no works, so the count is 0 and the list after it is
  // empty.
  const std::string summary = R"({"ok":{"id":")" + other.id + R"(","name":"Other.scvl","works":0,"collections":0,"path":)" +
                              Json(other.path.string()).dump() + "}}";
  EXPECT_EQ(opened[2], summary);
  EXPECT_EQ(opened[3], R"({"ok":[]})");
  EXPECT_EQ(opened[4], R"({"dialog_shown":{"n":2,"kind":"folder","title":"Open Library","filter":null,"name":null}})");
  EXPECT_EQ(opened[5], summary);
  // One line comes from the refused run, one from opening the default library in the second run,
  // and two from the chosen folder. Entries 2 and 3 are therefore the two openings of the same
  // library.
  EXPECT_EQ(line_count(recent_log()), 4u);
  std::ifstream log(recent_log());
  std::vector<Json> recent;
  for (std::string line; std::getline(log, line);) recent.push_back(Json::parse(line));
  EXPECT_EQ(recent[2]["title"], "Other.scvl");
  EXPECT_EQ(recent[3]["path"], recent[2]["path"]);
}

TEST_F(FileDialogs, OpensWhileTheStateFolderIsARegularFile) {
  auto other = other_library();
  std::ofstream(root / "state-file") << "x";
  // No folder can be made below a regular file, so the recent list cannot be written there. The
  // opening must succeed all the same.
  env["XDG_STATE_HOME"] = (root / "state-file").string();
  auto lines = run_lines({call("open_library_dialog"), answer(other.path.string())});
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], R"({"ok":{"id":")" + other.id + R"(","name":"Other.scvl","works":0,"collections":0,"path":)" +
                          Json(other.path.string()).dump() + "}}");
}

TEST_F(FileDialogs, AttachRefusesBeforeAnyDialog) {
  seed("W1", {{"title", "live"}});
  seed("W2", {{"title", "trashed"}, {"deleted", true}});
  EXPECT_EQ(one("attach_file_dialog", {{"id", "W1"}}), R"({"err":"No library is open"})");
  // A dialog_shown line would appear in the output if a picker had opened. Comparing everything
  // after the opening's answer therefore shows that an unknown id, a trashed work and a missing id
  // are all turned down beforehand.
  auto lines = run_lines({open_default(), call("attach_file_dialog", {{"id", "NOPE"}}),
                          call("attach_file_dialog", {{"id", "W2"}}), call("attach_file_dialog")});
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()),
            (std::vector<std::string>{
                R"({"err":"No record NOPE"})", R"({"err":"Record W2 is in the trash"})",
                R"({"err":"invalid args `id` for command `attach_file_dialog`: command attach_file_dialog missing required key id"})"}));
}

TEST_F(FileDialogs, AttachesTheChosenFile) {
  seed("W1", {{"title", "T"}});
  const auto chosen = file("Paper.pdf", "%PDF-1.4 the paper");
  auto lines = run_lines({open_default(), call("attach_file_dialog", {{"id", "W1"}}), answer(chosen.string()),
                          call("list_attachments", {{"id", "W1"}})});
  ASSERT_EQ(lines.size(), 4u);
  const Json listed = Json::parse(lines[3])["ok"];
  ASSERT_EQ(listed.size(), 1u);
  // The record as listed, key order included.
  const std::string record = lines[2].substr(6, lines[2].size() - 7);
  EXPECT_EQ(lines[3], R"({"ok":[)" + record + "]}");
  EXPECT_EQ(listed[0]["name"], "Paper.pdf");
  // The length in bytes of "%PDF-1.4 the paper": 8 + 1 + 3 + 1 + 5.
  EXPECT_EQ(listed[0]["size"], 18);
  EXPECT_EQ(listed[0]["available"], true);
}

TEST_F(FileDialogs, APathThatIsNotUtf8IsCarriedAsTextAndFails) {
  seed("W1", {{"title", "T"}});
  // A lone E9 byte is not valid UTF-8, so the path has to go to the driver as hex digits.
  const auto chosen = file("caf\xE9.pdf", "%PDF");
  const auto before = snapshot(default_library());
  auto lines = run_lines({open_default(), call("attach_file_dialog", {{"id", "W1"}}),
                          Json{{"dialog", {{"answer_hex", hex_of(chosen.native())}}}}.dump()});
  ASSERT_EQ(lines.size(), 3u);
  // The path is carried as text, so the failure names the text's path.
  const auto carried = chosen.parent_path() / "caf\xEF\xBF\xBD.pdf";
  EXPECT_EQ(lines[2], Json({{"err", "Could not read " + carried.string() + ": No such file or directory (os error 2)"}})
                          .dump());
  EXPECT_EQ(snapshot(default_library()), before);
}

// The library in `Open` is replaced, or the work trashed, while the file
// picker is open: nothing is stored anywhere.
TEST_F(FileDialogs, AttachChecksTheWorkAgainAfterTheDialog) {
  seed("W1", {{"title", "T"}});
  auto other = other_library();
  const auto chosen = file("notes.txt", "notes");
  const auto default_before = snapshot(default_library());
  const auto other_before = snapshot(other.path);
  // The attach dialog is number 1 and the folder dialog number 2. Answering 2 first puts the other
  // library in place before the file is chosen, and W1 exists only in the default one. Without the
  // numbers, the first answer would go to the oldest dialog, the file picker.
  auto lines = run_lines({open_default(), call("attach_file_dialog", {{"id", "W1"}}), call("open_library_dialog"),
                          answer(other.path.string(), 2), answer(chosen.string(), 1)});
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[1], ATTACH_FILE_SHOWN);
  EXPECT_TRUE(lines[3].starts_with(R"({"ok":{"id":")" + other.id)) << lines[3];
  EXPECT_EQ(lines[4], R"({"err":"No record W1"})");
  EXPECT_EQ(snapshot(default_library()), default_before);
  EXPECT_EQ(snapshot(other.path), other_before);

  // The same wait, but now the work itself is trashed while the picker is open. W1 passed the
  // check when the command started, so only a second check after the answer can refuse it.
  auto trashed = run_lines({open_default(), call("attach_file_dialog", {{"id", "W1"}}),
                            Json{{"cmd", "set_trashed"}, {"args", {{"id", "W1"}, {"trashed", true}}}}.dump(),
                            answer(chosen.string())});
  ASSERT_EQ(trashed.size(), 4u);
  EXPECT_EQ(trashed[2], R"({"ok":null})");
  EXPECT_EQ(trashed[3], R"({"err":"Record W1 is in the trash"})");
  // The blobs folder may exist as long as it is empty. The existence test has to come first,
  // because is_empty throws for a path that is not there.
  EXPECT_FALSE(std::filesystem::exists(default_library() / "blobs") &&
               !std::filesystem::is_empty(default_library() / "blobs"));
  EXPECT_TRUE(fold().attachments.empty());
}

// The driver's side of the script: orders name their dialog, or the oldest.
TEST_F(FileDialogs, OrdersAnswerTheDialogTheyName) {
  // The first four orders arrive with no dialog open. One is well formed and finds nothing
  // waiting; the others are malformed: a number as the answer, an odd count of hex digits, and an
  // answer together with a drop. Later, number 7 matches no dialog, number 2 cancels "b" ahead of
  // the older "a", and the order without a number goes to "a", the only one left.
  auto lines = run_lines({
      R"({"dialog":{"answer":null}})",
      R"({"dialog":{"answer":1}})",
      R"({"dialog":{"answer_hex":"2f7"}})",
      R"({"dialog":{"answer":null,"drop":true}})",
      R"({"cmd":"open_library_dialog","tag":"a"})",
      R"({"cmd":"open_library_dialog","tag":"b"})",
      R"({"dialog":{"n":7,"answer":null}})",
      R"({"dialog":{"n":2,"answer":null}})",
      R"({"dialog":{"answer_hex":"2f6e6f6e65"}})",
  });
  // The quotes carry backslashes because this text is placed inside a JSON string in the expected
  // lines.
  const std::string forms =
      R"(a dialog order is {\"answer\":\"/path\"}, {\"answer_hex\":\"2f..\"}, {\"answer\":null} or {\"drop\":true}, with an optional \"n\")";
  EXPECT_EQ(lines, (std::vector<std::string>{
                       R"({"err":"no dialog is waiting"})",
                       R"({"err":")" + forms + R"("})",
                       R"({"err":")" + forms + R"("})",
                       R"({"err":")" + forms + R"("})",
                       OPEN_LIBRARY_SHOWN,
                       R"({"dialog_shown":{"n":2,"kind":"folder","title":"Open Library","filter":null,"name":null}})",
                       R"({"err":"dialog 7 is not waiting"})",
                       R"({"ok":null,"tag":"b"})",
                       R"({"err":"/none is not a folder, and a library is one","tag":"a"})",
                   }));
}

// The wait itself, against services that answer from elsewhere or never.
TEST(DialogWait, OneAnswerPerCallWhateverTheServiceDoes) {
  // Answers from another thread, so the asking side really has to wait. Each thread owns its
  // callback and runs act on it; once the thread's function is gone, so is the callback, whether
  // or not it was called.
  struct Later final : scrivela::DialogService {
    std::vector<std::thread> threads;
    std::function<void(scrivela::DialogCallback&)> act;
    void show(const scrivela::Dialog&, scrivela::DialogCallback callback) override {
      threads.emplace_back([this, callback = std::move(callback)]() mutable { act(callback); });
    }
    ~Later() {
      // A std::thread that is destroyed while still joinable ends the program, and the threads
      // also use this object, so they have to finish before its members go.
      for (auto& thread : threads) thread.join();
    }
  };
  const scrivela::Dialog dialog{scrivela::DialogKind::file, "T", std::nullopt, std::nullopt};
  Later service;
  service.act = [](scrivela::DialogCallback& callback) {
    // The two invalid bytes are each replaced by their own U+FFFD. The literal is split before "b"
    // because b is a hex digit and would otherwise be read as part of the \xFE escape.
    callback(std::filesystem::path("/a/\xFF\xFE" "b"));
    // A second call must have no effect: the result is the first path.
    callback(std::filesystem::path("/second"));
  };
  EXPECT_EQ(scrivela::ask_for_path(&service, dialog).value(),
            std::optional<std::string>("/a/\xEF\xBF\xBD\xEF\xBF\xBD" "b"));
  // Cancelling is a success that holds no path, not an error.
  service.act = [](scrivela::DialogCallback& callback) { callback(std::nullopt); };
  EXPECT_EQ(scrivela::ask_for_path(&service, dialog).value(), std::nullopt);
  // Returns without calling the callback. The wait must end when the callback is destroyed, or it
  // would hang here for good.
  service.act = [](scrivela::DialogCallback&) {};
  EXPECT_EQ(scrivela::ask_for_path(&service, dialog).error(), scrivela::CLOSED_CHANNEL);
  // With no service at all, the caller gets the same error as for a dropped dialog.
  EXPECT_EQ(scrivela::ask_for_path(nullptr, dialog).error(), scrivela::CLOSED_CHANNEL);
}
