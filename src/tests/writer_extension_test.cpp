// The Writer extension's installer against stand-in "unopkg" scripts in a
// temporary folder (real processes), the commands through the headless
// driver, and LibreOffice's own tool where the machine has it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "commands/writer_extension.hpp"
#include "driver.hpp"
#include "scrivela/writer_package.hpp"

namespace fs = std::filesystem;
namespace wx = scrivela::writer_extension;
using vexo_cite::Json;

namespace {

// A file that cannot be opened gives an empty string, not an error; the hung-tool test relies on
// that when a process has already left /proc.
std::string read_all(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

void write_script(const fs::path& file, const std::string& body) {
  // Callers name scripts in folders that do not exist yet, such as opt/LibreOffice7.6/program.
  fs::create_directories(file.parent_path());
  // The unnamed stream closes at the end of this statement, so the script is complete, and no
  // longer open for writing, before it can be run; Linux refuses to execute a file some process
  // still has open for writing.
  std::ofstream(file, std::ios::binary) << "#!/bin/sh\n" << body;
  fs::permissions(file, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

// The staging folders an install left in `folder`.
std::vector<std::string> leftovers(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ignored;
  // Errors end the loop instead of throwing, so a missing folder counts as having no leftovers.
  // The order of the names is whatever the file system gives, which is enough while tests expect
  // one name at most.
  for (fs::directory_iterator entry(folder, ignored), end; !ignored && entry != end; entry.increment(ignored))
    if (entry->path().filename().string().starts_with("scrivela-writer-")) names.push_back(entry->path().string());
  return names;
}

class Installer : public ::testing::Test {
 protected:
  fs::path root;
  wx::Setup setup;

  void SetUp() override {
    // mkdtemp writes the generated name over the six X characters, so the pattern must be a
    // writable string, and it holds the real path afterwards.
    std::string pattern = (fs::temp_directory_path() / "scrivela-installer-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root = pattern;
    fs::create_directories(root / "tmp");
    fs::create_directories(root / "opt");
    // This folder is never created, so a search along the path finds nothing until a test puts
    // another value here.
    setup.path_variable = (root / "empty").string();
    setup.usual = root / "usr" / "unopkg";
    setup.opt = root / "opt";
    setup.staging_parent = root / "tmp";
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
  // A stand-in tool: `add` and `list` are the shell text each runs.
  fs::path tool(const std::string& add, const std::string& list) {
    const fs::path file = root / "bin" / "unopkg";
    // The script branches on its first argument and ends with the status of the text it ran, or of
    // that text's own exit. Calling tool() again overwrites the same file, which lets a table of
    // cases run in one test.
    write_script(file, "case \"$1\" in\n add) " + add + " ;;\n list) " + list + " ;;\nesac\n");
    setup.unopkg_variable = file.string();
    return file;
  }
};

TEST_F(Installer, TheToolIsFoundWhereLibreOfficeKeepsIt) {
  // A folder named like the tool is passed over; a link to a script counts.
  write_script(root / "real" / "unopkg", "exit 0\n");
  fs::create_directories(root / "a" / "unopkg");
  fs::create_directories(root / "b");
  fs::create_symlink(root / "real" / "unopkg", root / "b" / "unopkg");
  setup.path_variable = (root / "a").string() + ":" + (root / "b").string();
  // The answer is the link's own path, not the script it points to.
  EXPECT_EQ(wx::find_unopkg(setup), root / "b" / "unopkg");

  // SCRIVELA_UNOPKG set means there and nowhere else, even with the tool on PATH.
  for (const std::string& named : std::vector<std::string>{"/nonexistent", "", (root / "a" / "unopkg").string()}) {
    setup.unopkg_variable = named;
    // The path variable still leads to b here, so an empty answer shows that the search does not
    // fall back to it.
    EXPECT_EQ(wx::find_unopkg(setup), std::nullopt) << named;
  }
  setup.unopkg_variable = (root / "b" / "unopkg").string();
  EXPECT_EQ(wx::find_unopkg(setup), root / "b" / "unopkg");

  // Only in a versioned, capitalised folder of /opt.
  setup.unopkg_variable.reset();
  setup.path_variable = (root / "empty").string();
  EXPECT_EQ(wx::find_unopkg(setup), std::nullopt);
  // This decoy has the same program/unopkg layout as the real one, so only the folder's name can
  // rule it out.
  write_script(root / "opt" / "other" / "program" / "unopkg", "exit 0\n");
  write_script(root / "opt" / "LibreOffice7.6" / "program" / "unopkg", "exit 0\n");
  EXPECT_EQ(wx::find_unopkg(setup), root / "opt" / "LibreOffice7.6" / "program" / "unopkg");
  // The usual place comes before /opt.
  write_script(setup.usual, "exit 0\n");
  // The copy under opt is still there, so this checks precedence and not mere presence.
  EXPECT_EQ(wx::find_unopkg(setup), setup.usual);
}

TEST_F(Installer, AFailedAddIsExplainedInTheToolsOwnWords) {
  const std::string before = "LibreOffice would not add the extension: ";
  // This begins with the full stop, so a reason that ends with one of its own has to lose it, or
  // the message would read "option.. If".
  const std::string after = ". If LibreOffice is open, close it and try again.";
  struct Case {
    std::string what, add, list, reason;
  };
  // An install succeeds only if add exits with 0 and the listing then also exits with 0 and names
  // the extension; each row breaks one of these. The reason is the first useful line, stderr
  // before stdout, without its ERROR: prefixes and outer blanks: in the third row the empty first
  // line is passed over and "  ERROR:ERROR: from stderr " becomes "from stderr". The 300000 bytes
  // in the last row are more than a Linux pipe holds by default, so the tool blocks unless both
  // streams are read.
  const std::vector<Case> cases{
      {"stderr's line", "echo 'ERROR: boom' >&2; exit 1", "exit 0", "boom"},
      {"only the tool's own failure line", "echo 'ERROR: unopkg failed.' >&2; exit 1", "exit 0",
       "unopkg gave no reason"},
      {"stderr before stdout", "echo 'from stdout'; printf '\\r\\n  ERROR:ERROR: from stderr \\r\\n' >&2; exit 1",
       "exit 0", "from stderr"},
      {"the tool's full stop is not doubled",
       "echo 'ERROR: Cannot run unopkg as root without --shared or --bundled option.' >&2; echo 'ERROR: unopkg "
       "failed.' >&2; exit 1",
       "exit 0", "Cannot run unopkg as root without --shared or --bundled option"},
      {"added but not listed", "exit 0", "exit 0", "unopkg gave no reason"},
      {"added but the listing fails", "exit 0", "echo org.kestrovane.scrivela.writer; exit 1",
       "unopkg gave no reason"},
      {"ended by a signal", "echo 'ERROR: killed' >&2; kill -9 $$", "echo org.kestrovane.scrivela.writer",
       "killed"},
      // Both pipes are drained together: a tool that fills standard error while
      // we would be waiting on standard output does not stall.
      {"much on both streams",
       "echo 'ERROR: first' >&2; head -c 300000 /dev/zero | tr '\\0' e >&2; head -c 300000 /dev/zero | tr '\\0' o; "
       "exit 3",
       "exit 0", "first"},
  };
  for (const auto& c : cases) {
    tool(c.add, c.list);
    EXPECT_EQ(wx::install(setup, std::nullopt), std::unexpected(before + c.reason + after)) << c.what;
    // The staging folder has to go on every failing path too, not only after a success.
    EXPECT_EQ(leftovers(root / "tmp"), std::vector<std::string>{}) << c.what;
  }
}

TEST_F(Installer, RootIsToldToUseAnOrdinaryUser) {
  // The tool refuses root whether or not LibreOffice is open: closing it
  // would not help, running as an ordinary user does.
  tool("echo 'ERROR: Cannot run unopkg as root without --shared or --bundled option.' >&2; exit 1", "exit 0");
  const std::string refused =
      "LibreOffice would not add the extension: Cannot run unopkg as root without --shared or --bundled option. ";
  struct Case {
    bool as_root;
    std::string closing;
  };
  for (const Case& c : {Case{true, "LibreOffice takes extensions only from an ordinary user, not from root: run "
                                   "Scrivela as your ordinary user and add it from there."},
                        Case{false, "If LibreOffice is open, close it and try again."}}) {
    // Set by hand, so both endings are checked whichever user runs the suite.
    setup.as_root = c.as_root;
    EXPECT_EQ(wx::install(setup, std::nullopt), std::unexpected(refused + c.closing)) << c.as_root;
  }
  EXPECT_EQ(wx::Setup::from_environment().as_root, ::geteuid() == 0);
}

TEST_F(Installer, TheWholePackageIsAddedFromAPrivateFolder) {
  const fs::path seen = root / "seen";
  tool("echo \"$@\" > " + seen.string() + ".args; stat -c %a \"$(dirname \"$4\")\" \"$4\" > " + seen.string() +
           ".modes; cat \"$4\" > " + seen.string() + ".oxt",
       "echo 'org.kestrovane.scrivela.writer 0.1.0'");
  // Another user's folder named as a predictable staging folder would be,
  // holding a link to a victim's file: it is neither used nor followed.
  const fs::path planted = root / "tmp" / ("scrivela-writer-" + std::to_string(::getpid()));
  fs::create_directories(planted);
  std::ofstream(root / "victim", std::ios::binary) << "keep me";
  fs::create_symlink(root / "victim", planted / "scrivela-writer.oxt");

  EXPECT_EQ(wx::install(setup, "file:///profile"), std::string(wx::INSTALLED));
  EXPECT_EQ(read_all(seen.string() + ".oxt"), std::string(wx::package()));
  // The folder's mode comes first, then the package's: both are open to their owner alone.
  EXPECT_EQ(read_all(seen.string() + ".modes"), "700\n600\n");
  const std::string args = read_all(seen.string() + ".args");
  // The check stops at the fixed part of the folder's name, since the rest differs from run to
  // run.
  EXPECT_TRUE(args.starts_with("add --force --suppress-license " + (root / "tmp").string() + "/scrivela-writer-"))
      << args;
  EXPECT_TRUE(args.ends_with("/scrivela-writer.oxt -env:UserInstallation=file:///profile\n")) << args;
  EXPECT_EQ(read_all(root / "victim"), "keep me");
  // Only the planted folder remains: the installer removed its own and left the other alone.
  EXPECT_EQ(leftovers(root / "tmp"), std::vector<std::string>{planted.string()});
}

TEST_F(Installer, AHungToolIsEndedWithWhatItStarted) {
  const fs::path sleeper = root / "sleeper";
  // The script starts a child, notes its process number and waits, so ending the shell alone would
  // leave the sleeper running.
  tool("sleep 600 & echo $! > " + sleeper.string() + "; wait", "sleep 600 & wait");
  setup.limit = std::chrono::seconds(1);
  EXPECT_EQ(wx::install(setup, std::nullopt),
            std::unexpected(std::string("LibreOffice would not add the extension: unopkg did not finish within 1 "
                                        "second. If LibreOffice is open, close it and try again.")));
  EXPECT_EQ(leftovers(root / "tmp"), std::vector<std::string>{});
  // A listing that hangs gives no answer at all, which is different from a plain "not installed".
  EXPECT_EQ(wx::installed(setup, std::nullopt), std::nullopt);
  // The tool's own child went with it (gone, or a zombie nobody reaped yet).
  const std::string pid = read_all(sleeper);
  ASSERT_FALSE(pid.empty());
  // The number was written by echo, so its last character is a newline and is dropped. In the stat
  // line the state letter follows the command in parentheses, as in "123 (sleep) Z ".
  const std::string stat = read_all("/proc/" + pid.substr(0, pid.size() - 1) + "/stat");
  EXPECT_TRUE(stat.empty() || stat.find(") Z ") != std::string::npos) << stat;
}

TEST_F(Installer, TheListingTellsWhetherItIsInstalled) {
  struct Case {
    std::string list;
    std::optional<bool> answer;
  };
  // Only standard output of a listing that exits with 0 counts: the identifier on stderr, or
  // before a failing exit, still means false.
  const std::vector<Case> cases{
      {"echo 'Identifier: org.kestrovane.scrivela.writer'", true},
      {"echo 'Identifier: org.kestrovane.other'", false},
      {"echo org.kestrovane.scrivela.writer; exit 1", false},
      {"echo org.kestrovane.scrivela.writer >&2", false},
  };
  for (const auto& c : cases) {
    tool("exit 0", c.list);
    EXPECT_EQ(wx::installed(setup, std::nullopt), c.answer) << c.list;
  }
  setup.unopkg_variable = (root / "missing").string();
  EXPECT_EQ(wx::installed(setup, std::nullopt), std::nullopt);
  // Found, but not a program that can run.
  const fs::path plain = root / "plain" / "unopkg";
  fs::create_directories(plain.parent_path());
  // The new file has no execute bit, which stops even root from running it. The search still
  // accepts it, so the failure comes from starting the tool and install reports the system's own
  // error.
  std::ofstream(plain) << "not a program";
  setup.unopkg_variable = plain.string();
  EXPECT_EQ(wx::installed(setup, std::nullopt), std::nullopt);
  EXPECT_EQ(wx::install(setup, std::nullopt),
            std::unexpected(std::string("Could not run LibreOffice's extension tool: Permission denied (os error 13)")));
  EXPECT_EQ(leftovers(root / "tmp"), std::vector<std::string>{});
}

// The two commands through the headless driver.
class InstallerCommands : public DriverHome {
 protected:
  void SetUp() override {
    // The base class goes first, because the lines below use its root and env.
    DriverHome::SetUp();
    fs::create_directories(root / "tmp");
    env["TMPDIR"] = (root / "tmp").string();
  }
};

TEST_F(InstallerCommands, TheCommandsAnswerThePage) {
  // The stand-in keeps what was added in a file of its own.
  const fs::path added = root / "added";
  // Before an add, cat fails on the missing file and the identifier is not printed; after touch
  // has made the file, cat succeeds and it is. The answer therefore changes from false to true
  // only through an install.
  write_script(root / "bin" / "unopkg",
               "case \"$1\" in\n add) touch " + added.string() + " ;;\n list) cat " + added.string() +
                   " 2>/dev/null && echo org.kestrovane.scrivela.writer ;;\nesac\n");
  // The script itself needs touch and cat, hence the system folders after its own.
  env["PATH"] = (root / "bin").string() + ":/usr/bin:/bin";

  env["SCRIVELA_UNOPKG"] = "/nonexistent";
  EXPECT_EQ(run({call("writer_extension_installed"), R"({"wait":"all"})", call("install_writer_extension")}),
            (std::vector<Json>{{{"ok", nullptr}}, {{"err", std::string(wx::NOT_FOUND)}}}));

  env.erase("SCRIVELA_UNOPKG");
  // The wait lines get no answer of their own, so five lines give three answers. They keep the
  // calls in sequence: the last question must see the finished install.
  const auto answers = run({call("writer_extension_installed"), R"({"wait":"all"})",
                            call("install_writer_extension"), R"({"wait":"all"})",
                            call("writer_extension_installed")});
  EXPECT_EQ(answers, (std::vector<Json>{{{"ok", false}}, {{"ok", std::string(wx::INSTALLED)}}, {{"ok", true}}}));
  EXPECT_EQ(leftovers(root / "tmp"), std::vector<std::string>{});
}

// LibreOffice's own tool, as the machine's user would meet it: with a home
// of the test's own, never the machine's profile.
TEST_F(InstallerCommands, LibreOfficeRefusesTheSuperuser) {
  if (::getuid() != 0) GTEST_SKIP() << "run as root";
  if (!wx::find_unopkg()) GTEST_SKIP() << "LibreOffice is not installed";
  EXPECT_EQ(run({call("install_writer_extension")}),
            (std::vector<Json>{{{"err",
                                 "LibreOffice would not add the extension: Cannot run unopkg as root without "
                                 "--shared or --bundled option. LibreOffice takes extensions only from an "
                                 "ordinary user, not from root: run Scrivela as your ordinary user and add it "
                                 "from there."}}}));
  EXPECT_EQ(leftovers(root / "tmp"), std::vector<std::string>{});
}

TEST_F(InstallerCommands, LibreOfficeTakesThePackage) {
  if (::getuid() == 0) GTEST_SKIP() << "run as an ordinary user (the suite runs it so)";
  if (!wx::find_unopkg()) GTEST_SKIP() << "LibreOffice is not installed";
  // Here the real tool must both accept the package and list it afterwards under the identifier
  // the installer looks for.
  const auto answers = run({call("install_writer_extension"), R"({"wait":"all"})",
                            call("writer_extension_installed")});
  EXPECT_EQ(answers, (std::vector<Json>{{{"ok", std::string(wx::INSTALLED)}}, {{"ok", true}}}));
  EXPECT_EQ(leftovers(root / "tmp"), std::vector<std::string>{});
}

}  // namespace
