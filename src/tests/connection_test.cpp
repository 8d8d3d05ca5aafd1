// The login item under a temporary home: where the entry goes, what it says,
// the service it starts (a stub that logs its arguments) and the desktop's
// own launcher running it.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "commands/connection.hpp"
#include "driver.hpp"

namespace fs = std::filesystem;
namespace connection = scrivela::connection;
using vexo_cite::Json;

namespace {

// Checks the autostart entry from two sides. The first three tests call the path and text
// functions directly, while the fixture's tests run the commands in a driver process and then look
// at the disk. That process sees just the `env` map, so a test edits `env` and calls `stub` before
// `run`. The stub's log is the evidence that a service was started, and it is polled because the
// started process may write after the driver has answered.
const std::string ENTRY_NAME = "org.kestrovane.scrivela.connection.desktop";

TEST(LoginItemPlace, TheEntryGoesIntoTheUsersAutostartFolder) {
  struct Case {
    std::optional<std::string> xdg_config_home, home;
    std::optional<fs::path> folder;
  };
  const std::vector<Case> cases{
      {std::nullopt, "/home/u", "/home/u/.config/autostart"},
      {"/elsewhere/config", "/home/u", "/elsewhere/config/autostart"},
      {"/elsewhere/config", std::nullopt, "/elsewhere/config/autostart"},
      {"", "/home/u", "/home/u/.config/autostart"},
      {"relative/config", "/home/u", "/home/u/.config/autostart"},
      {"relative/config", std::nullopt, std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  // ENTRY_NAME has no leading slash, so `/` appends it to the folder. An absolute XDG_CONFIG_HOME
  // wins even without HOME; an unset, empty or relative one falls back to `.config` under HOME,
  // and with no HOME either the result is nullopt.
  for (const auto& c : cases) {
    const auto path = connection::entry_path_for(c.xdg_config_home, c.home);
    EXPECT_EQ(path, c.folder ? std::optional(*c.folder / ENTRY_NAME) : std::nullopt)
        << c.xdg_config_home.value_or("(unset)") << " " << c.home.value_or("(unset)");
  }
}

TEST(LoginItemPlace, AnApplicationImageIsTrustedOnlyWhenItHoldsTheRunningProgram) {
  const fs::path running = "/opt/image-root/usr/bin/scrivela";
  struct Case {
    std::optional<std::string> appimage, appdir;
    fs::path program;
  };
  // APPIMAGE counts when the running program lies under APPDIR, compared by whole path components.
  // "/opt/image" is a text prefix of "/opt/image-root/usr/bin/scrivela" but not a parent folder of
  // it, so that case must yield the running program. A trailing slash on APPDIR makes no
  // difference.
  const std::vector<Case> cases{
      {"/home/u/Scrivela.AppImage", "/opt/image-root", "/home/u/Scrivela.AppImage"},
      {"/home/u/Scrivela.AppImage", "/opt/image-root/", "/home/u/Scrivela.AppImage"},
      // Exported by another image that started this program.
      {"/home/u/Editor.AppImage", "/opt/editor-root", running},
      {"/home/u/Editor.AppImage", "/opt/image", running},
      {"/home/u/Editor.AppImage", "", running},
      {"/home/u/Editor.AppImage", std::nullopt, running},
      {std::nullopt, "/opt/image-root", running},
  };
  for (const auto& c : cases)
    EXPECT_EQ(connection::program_path_for(c.appimage, c.appdir, running), c.program)
        << c.appimage.value_or("(unset)") << " " << c.appdir.value_or("(unset)");
  // A failed lookup of the running program is an error even with both variables set, because there
  // is then no path to compare with APPDIR.
  EXPECT_EQ(connection::program_path_for("/home/u/Scrivela.AppImage", "/opt/image-root",
                                         std::unexpected(std::string("No such file or directory"))),
            std::unexpected(std::string("Cannot tell where Scrivela is installed: No such file or directory")));
}

TEST(LoginItemPlace, TheEntrySaysExactlySixLines) {
  // Two layers of escaping are at work: quoting puts a backslash before a quote, dollar, backtick
  // or backslash, then the entry's string rules double each backslash. A quote in the path thus
  // gets two backslashes before it, and one backslash becomes four. A percent sign is doubled so
  // that it does not start a field code.
  EXPECT_EQ(connection::entry_text("/opt/Scri \"vela\"/b$`\\in/50%/scrivela"),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Scrivela connection for Word and Writer\n"
            "Exec=\"/opt/Scri \\\\\"vela\\\\\"/b\\\\$\\\\`\\\\\\\\in/50%%/scrivela\" --service\n"
            "NoDisplay=true\n"
            "X-GNOME-Autostart-enabled=true\n");
  // The lone byte E9 is not valid UTF-8, so the entry holds the replacement character, bytes EF BF
  // BD, in its place.
  EXPECT_EQ(connection::entry_text(std::string("/opt/caf\xe9/scrivela")),
            "[Desktop Entry]\nType=Application\nName=Scrivela connection for Word and Writer\n"
            "Exec=\"/opt/caf\xef\xbf\xbd/scrivela\" --service\nNoDisplay=true\nX-GNOME-Autostart-enabled=true\n");
}

// The commands through the headless driver, with APPIMAGE naming a stub that
// logs its arguments and APPDIR the driver's own folder.
class LoginItem : public DriverHome {
 protected:
  void SetUp() override {
    // Has to come first: the base class assigns the whole `env` map and would overwrite the
    // changes below.
    DriverHome::SetUp();
    // Without this variable the entry goes under HOME, which is the place `entry()` names.
    env.erase("XDG_CONFIG_HOME");
    // The driver lies directly in this folder, so the APPDIR check holds and the stub named by
    // APPIMAGE becomes the program to start.
    env["APPDIR"] = fs::path(SCRIVELA_COMMANDS).parent_path().string();
  }

  // A stub at `program` that appends its arguments to `log`.
  void stub(const fs::path& program, const fs::path& log) {
    fs::create_directories(program.parent_path());
    // Each start appends one line with its arguments, so the number of lines is the number of
    // starts. The log path stands in single quotes in the script and must not contain one itself.
    // The temporary stream closes at the end of the statement, before anything runs the file.
    std::ofstream(program, std::ios::binary) << "#!/bin/sh\necho \"$@\" >> '" << log.string() << "'\n";
    fs::permissions(program, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    env["APPIMAGE"] = program.string();
  }
  fs::path entry() const { return root / "home" / ".config" / "autostart" / ENTRY_NAME; }

  static std::string on(bool value) { return call("set_connection_at_login", {{"on", value}}); }
  static std::string state() { return call("connection_at_login"); }
  static Json ok(const Json& value) { return Json{{"ok", value}}; }

  struct Ran {
    // A raw wait status, where 0 means a normal exit with code 0. It stays -1 when the spawn
    // fails, so a check for 0 fails as well.
    int status = -1;
    std::string output;  // standard output and error together
  };
  // Runs a program with the test's environment and waits for it.
  Ran run_tool(std::vector<std::string> words) {
    const fs::path output = root / "tool.out";
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    std::vector<std::string> texts;
    for (const auto& [key, value] : env) texts.push_back(key + "=" + value);
    std::vector<char*> envp;
    // Pointers are taken in a second loop, once `texts` is complete, because a growing vector
    // moves its strings and would leave earlier pointers dangling.
    for (auto& text : texts) envp.push_back(text.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // File actions run in order, so standard error joins the file just opened as descriptor 1. The
    // other way round it would go to the test's own output.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    Ran ran;
    pid_t pid = 0;
    // No PATH search happens here, so the first word must be a path to the program.
    const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(spawned, 0) << words[0];
    if (spawned != 0 || ::waitpid(pid, &ran.status, 0) != pid) return ran;
    std::ifstream in(output, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    ran.output = all.str();
    return ran;
  }

  // The log's lines once it has `count` of them, waiting for the processes
  // that write it; what it has after a generous wait otherwise.
  static std::vector<std::string> lines_once(const fs::path& log, std::size_t count) {
    std::vector<std::string> lines;
    // 600 tries of 50 ms give up after about 30 seconds. The file is read from the start on each
    // try, and a log that does not exist yet counts as no lines.
    for (int tries = 0; tries < 600; ++tries) {
      lines.clear();
      std::ifstream in(log);
      for (std::string line; std::getline(in, line);) lines.push_back(line);
      if (lines.size() >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return lines;
  }
};

std::string read_all(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

TEST_F(LoginItem, TurningItOnWritesTheEntryAndStartsTheService) {
  const fs::path program = root / "image" / "Scrivela.AppImage";
  const fs::path log = root / "started";
  stub(program, log);
  EXPECT_EQ(run({state(), on(true), state()}), (std::vector<Json>{ok(false), ok(true), ok(true)}));
  EXPECT_EQ(read_all(entry()), connection::entry_text(program));
  EXPECT_EQ(lines_once(log, 1), std::vector<std::string>{"--service"});

  // Once more: the same file, and one more service.
  EXPECT_EQ(run({on(true)}), std::vector<Json>{ok(true)});
  EXPECT_EQ(read_all(entry()), connection::entry_text(program));
  EXPECT_EQ(lines_once(log, 2), (std::vector<std::string>{"--service", "--service"}));

  // Turning it off answers the resulting state, and doing so again with no entry left is not an
  // error.
  EXPECT_EQ(run({on(false), state(), on(false), state()}),
            (std::vector<Json>{ok(false), ok(false), ok(false), ok(false)}));
  EXPECT_FALSE(fs::exists(entry()));
  // Still two lines, so turning it off started nothing.
  EXPECT_EQ(lines_once(log, 2).size(), 2u);
}

TEST_F(LoginItem, AnAbsoluteConfigFolderIsUsed) {
  stub(root / "image" / "Scrivela.AppImage", root / "started");
  struct Case {
    std::string xdg_config_home;
    fs::path entry;
  };
  const std::vector<Case> cases{
      {(root / "made" / "config").string(), root / "made" / "config" / "autostart" / ENTRY_NAME},
      {"", entry()},
      {"relative/config", entry()},
  };
  for (const auto& c : cases) {
    env["XDG_CONFIG_HOME"] = c.xdg_config_home;
    EXPECT_EQ(run({on(true), state()}), (std::vector<Json>{ok(true), ok(true)})) << c.xdg_config_home;
    EXPECT_TRUE(fs::is_regular_file(c.entry)) << c.xdg_config_home;
    EXPECT_EQ(run({on(false)}), std::vector<Json>{ok(false)}) << c.xdg_config_home;
    EXPECT_FALSE(fs::exists(c.entry)) << c.xdg_config_home;
  }
  // A relative value must not be joined to HOME either.
  EXPECT_FALSE(fs::exists(root / "home" / "relative"));
}

TEST_F(LoginItem, AFolderAtThePathIsLeftAlone) {
  stub(root / "image" / "Scrivela.AppImage", root / "started");
  fs::create_directories(entry());
  // The answers tell what is at the path and not what was asked for: a folder there counts as on,
  // and turning it off leaves it and still answers true.
  EXPECT_EQ(run({state(), on(false), state()}), (std::vector<Json>{ok(true), ok(true), ok(true)}));
  EXPECT_TRUE(fs::is_directory(entry()));
}

TEST_F(LoginItem, AnEntryThatCannotBeWrittenIsRefusedInTheSystemsWords) {
  stub(root / "image" / "Scrivela.AppImage", root / "started");
  std::ofstream(root / "plain") << "a file, not a folder";
  // The autostart folder would have to be made beneath a plain file, which the system refuses with
  // error 20.
  env["XDG_CONFIG_HOME"] = (root / "plain").string();
  EXPECT_EQ(run({on(true), state()}),
            (std::vector<Json>{{{"err", "Not a directory (os error 20)"}}, ok(false)}));
  // A failed write must also keep the service from starting.
  EXPECT_FALSE(fs::exists(root / "started"));
}

TEST_F(LoginItem, WithoutAHomeThereIsNowhereToKeepIt) {
  stub(root / "image" / "Scrivela.AppImage", root / "started");
  env.erase("HOME");
  for (const char* xdg : {"", "relative"}) {
    // The empty string stands for a variable left unset, as `SetUp` erased it; the second pass
    // sets a relative one.
    if (*xdg) env["XDG_CONFIG_HOME"] = xdg;
    const Json refused{{"err", std::string(connection::NO_HOME)}};
    EXPECT_EQ(run({state(), on(true), on(false)}), (std::vector<Json>{ok(false), refused, refused})) << xdg;
  }
  EXPECT_FALSE(fs::exists(root / "started"));
}

TEST_F(LoginItem, TheDesktopsReadersTakeTheEntryWhateverThePathHolds) {
  const fs::path generator = "/usr/lib/systemd/user-generators/systemd-xdg-autostart-generator";
  struct Case {
    std::string name;
    // systemd's reader undoes C escapes ("\s", "\b") where the entry's own
    // rules keep a backslash, and neither reader finds a program whose path
    // holds "%" before it expands field codes.
    bool systemd_starts, gio_starts;
  };
  const std::vector<Case> cases{
      {"quote\"d", true, true},     {"dollar$HOME", true, true}, {"back`tick`", true, true},
      {"with space", true, true},   {"semi;colon", true, true},  {"it's", true, true},
      {"back\\slash", false, true}, {"back\\\"quote", false, true}, {"new\\nline", false, true},
      {"per%cent", false, false},   {"per%b", false, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    // A log of its own lets each case count starts from zero.
    const fs::path log = root / ("started-" + std::to_string(++n));
    const fs::path program = root / c.name / "Scrivela";
    stub(program, log);
    EXPECT_EQ(run({on(true)}), std::vector<Json>{ok(true)}) << c.name;
    // This start comes from the command itself. It has to be logged before the launcher runs, so
    // that a second line can be put down to the launcher.
    EXPECT_EQ(lines_once(log, 1).size(), 1u) << c.name;

    const Ran valid = run_tool({"/usr/bin/desktop-file-validate", entry().string()});
    // Both checks are needed, since a warning may be printed with a zero exit status.
    EXPECT_EQ(valid.status, 0) << c.name;
    EXPECT_EQ(valid.output, "") << c.name;

    // A false flag skips the reader's check; it does not assert that the reader fails.
    if (c.systemd_starts) {
      // The generator writes a unit only for a program it finds.
      const fs::path units = root / ("units-" + std::to_string(n));
      fs::create_directories(units);
      env["XDG_CONFIG_HOME"] = (root / "home" / ".config").string();
      // Names a folder that does not exist, which keeps the machine's own autostart entries out of
      // the generated units.
      env["XDG_CONFIG_DIRS"] = (root / "no-system-entries").string();
      // Generators take three output folders by priority; giving the same one three times puts any
      // unit where the search below looks.
      const Ran made = run_tool({generator.string(), units.string(), units.string(), units.string()});
      env.erase("XDG_CONFIG_HOME");
      env.erase("XDG_CONFIG_DIRS");
      EXPECT_EQ(made.status, 0) << c.name;
      EXPECT_EQ(made.output, "") << c.name;
      std::string unit;
      // With no unit written the text stays empty, and the search for "ExecStart=" fails.
      for (const auto& item : fs::recursive_directory_iterator(units))
        if (item.path().extension() == ".service") unit = read_all(item.path());
      EXPECT_NE(unit.find("ExecStart="), std::string::npos) << c.name;
    }
    if (c.gio_starts) {
      EXPECT_EQ(run_tool({"/usr/bin/gio", "launch", entry().string()}).status, 0) << c.name;
      EXPECT_EQ(lines_once(log, 2), (std::vector<std::string>{"--service", "--service"})) << c.name;
    }
  }
}

}  // namespace
