/*
 * Checks the record and its JSON within the process, then the script that writes the build facts,
 * run as a separate CMake process on small source trees in temporary folders. FactsOf ties one
 * tree to one output file: write() runs the script and fact() picks single values out of the text
 * it wrote, without compiling it. A test therefore has to prepare the tree first, then write, then
 * read.
 */
#include "vexo_about/about.hpp"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support/file_bytes.hpp"
#include "test_support/temp_folder.hpp"

using test_support::read_bytes;
using test_support::TempFolder;
using test_support::write_bytes;

// POSIX leaves this declaration to the program; run() hands it on so that the child gets the same
// environment.
extern char** environ;

using namespace vexo_about;
namespace fs = std::filesystem;

namespace {

// Whether `text` has the shape of `form`: '9' a digit, 'h' a lower-case
// hexadecimal digit, '+' a plus or minus sign, anything else itself.
bool has_form(std::string_view text, std::string_view form) {
  // With equal lengths both texts can be indexed together, and a longer text that merely starts
  // with the form is refused.
  if (text.size() != form.size()) return false;
  for (std::size_t i = 0; i < form.size(); ++i) {
    const char c = text[i];
    // The cast is needed because isdigit is undefined for negative values, which a plain char
    // above 0x7F can be.
    const bool fits = form[i] == '9'   ? std::isdigit(static_cast<unsigned char>(c)) != 0
                      : form[i] == 'h' ? (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')
                      : form[i] == '+' ? c == '+' || c == '-'
                                       : c == form[i];
    if (!fits) return false;
  }
  return true;
}

bool all_digits(std::string_view text) {
  // all_of is true of an empty range, so emptiness is tested apart; three_numbers relies on this
  // to refuse "2..6" and "2.50.".
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

bool three_numbers(std::string_view text) {
  int numbers = 0;
  // `numbers` counts the dots passed. In "2.50.6" they are at 1 and 4, so the last part starts at
  // 5 with `numbers` at 2, and 2 + 1 gives the three wanted. Without a further dot the length is
  // huge and substr cuts it to the end of the text.
  for (std::size_t start = 0;; ++numbers) {
    const std::size_t dot = text.find('.', start);
    if (!all_digits(text.substr(start, dot - start))) return false;
    if (dot == std::string_view::npos) return numbers + 1 == 3;
    start = dot + 1;
  }
}

// Runs a program to its end; its exit status.
int run(std::vector<std::string> argv) {
  // The pointers lead into the strings of `argv`, which must not change until the spawn is done;
  // the list has to end with a null pointer.
  std::vector<char*> args;
  for (auto& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  // A child ended by a signal has no exit status and counts as -1, like a failed start, so
  // comparing with 0 covers every failure.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A source tree of the test's own and the facts the build script writes for it.
struct FactsOf {
  fs::path source;
  fs::path output;
  std::string release;

  int write() const {
    // No shell is involved, so spaces in the paths need no quoting. CMake wants the -D definitions
    // ahead of -P, or the script does not see them.
    return run({VEXO_ABOUT_CMAKE, "-DSOURCE_DIR=" + source.string(), "-DOUTPUT=" + output.string(),
                std::string("-DGIT=") + VEXO_ABOUT_GIT, "-DSUITE_VERSION=0.6.1", "-DRELEASE=" + release,
                "-DBUILD_NUMBER=", "-DTARGET=x86_64-unknown-linux-gnu", "-DPROFILE=release", "-DSHELL=2.50.6",
                "-P", VEXO_ABOUT_FACTS_SCRIPT});
  }

  // The value written for `name`: the text of a quoted one, else as written.
  std::string fact(std::string_view name) const {
    const std::string text = read_bytes(output);
    // The dot before and " = " after make the name match whole: "commit" does not find
    // ".commit_date = ".
    const std::string key = "." + std::string(name) + " = ";
    const std::size_t at = text.find(key);
    if (at == std::string::npos) return "(missing)";
    const std::size_t start = at + key.size();
    // A value ends at a comma followed by a line break, so a comma inside a text does not cut it
    // short.
    const std::string value = text.substr(start, text.find(",\n", start) - start);
    return value.starts_with('"') ? value.substr(1, value.size() - 2) : value;
  }
};

struct timespec modified_time(const fs::path& file) {
  struct stat info {};
  ::stat(file.c_str(), &info);
  // Kept with its nanoseconds, since two runs of the script can fall within one second.
  return info.st_mtim;
}

int git(const fs::path& tree, std::vector<std::string> args) {
  // Name, address and signing are set for each call, so a commit works on a machine without git
  // settings and never asks for a signing key.
  std::vector<std::string> argv = {VEXO_ABOUT_GIT, "-C", tree.string(), "-c", "user.name=Tester",
                                   "-c", "user.email=tester@example.org", "-c", "commit.gpgsign=false"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run(argv);
}

}  // namespace

TEST(AboutRecord, KeysInOrderAndTypes) {
  const About record = about("Rovo", "0.6.1", shell_version());
  EXPECT_EQ(record.app, "Rovo");
  EXPECT_EQ(record.version, "0.6.1");
  EXPECT_EQ(record.shell, shell_version());

  // Parsed as ordered_json too, because plain json would sort the keys and hide their written
  // order.
  const auto json = nlohmann::ordered_json::parse(json_text(record));
  std::vector<std::string> keys;
  for (const auto& [key, value] : json.items()) {
    keys.push_back(key);
    if (key == "modified") EXPECT_TRUE(value.is_boolean());
    else EXPECT_TRUE(value.is_string()) << key;
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"app", "version", "suiteVersion", "release", "build", "commit",
                                            "commitDate", "modified", "gitState", "built", "target", "profile",
                                            "shell"}));
  EXPECT_EQ(json_text(record).find_first_of(" \n"), std::string::npos);  // compact

  // Nothing is read when the program runs: every call gives the same record.
  EXPECT_EQ(about("Rovo", "0.6.1", shell_version()), record);
  EXPECT_EQ(json_text(about("Rovo", "0.6.1", shell_version())), json_text(record));
}

TEST(AboutRecord, CallerTextsThatAreNotUtf8StillAnswer) {
  const auto json = nlohmann::ordered_json::parse(json_text(about("Ro\xFFvo", "0.6.1", "2.50.6")));
  // The byte FF cannot occur in UTF-8; the three bytes expected in its place are U+FFFD, the
  // replacement character.
  EXPECT_EQ(json["app"], "Ro\xEF\xBF\xBDvo");
}

TEST(AboutRecord, BuildFactsOfThisBuild) {
  const About record = about("Rovo", "0.6.1", shell_version());
  EXPECT_EQ(record.suite_version, "0.6.1");
  EXPECT_TRUE(three_numbers(shell_version())) << shell_version();
  EXPECT_TRUE(has_form(record.built, "9999-99-99T99:99:99Z")) << record.built;
#if defined(__x86_64__)
  EXPECT_EQ(record.target, "x86_64-unknown-linux-gnu");
#endif
#if defined(NDEBUG)
  // Only the contradicting profile is ruled out, so profiles of other names pass in both branches.
  EXPECT_NE(record.profile, "debug");
#else
  EXPECT_NE(record.profile, "release");
#endif
  EXPECT_TRUE(all_digits(record.build)) << record.build;
  // Both outcomes are accepted, as the program may be built from a checkout or from a copy without
  // history.
  if (record.git_state.starts_with("git failed")) {
    EXPECT_EQ(record.commit, "");
  } else {
    EXPECT_TRUE(has_form(record.commit, "hhhhhhhhhh")) << record.commit;
    EXPECT_TRUE(has_form(record.commit_date, "9999-99-99T99:99:99+99:99")) << record.commit_date;
    EXPECT_EQ(record.git_state, record.modified ? "modified" : "clean");
  }
}

TEST(AboutFacts, FromACheckoutCleanThenModified) {
  TempFolder scratch;
  // The output lies beside the tree, not in it, so writing it cannot make the checkout look
  // modified.
  const FactsOf facts{scratch / "tree", scratch / "out/build_facts.cpp", ""};
  write_bytes(facts.source / "README", "first\n");
  ASSERT_EQ(git(facts.source, {"init", "-q"}), 0);
  ASSERT_EQ(git(facts.source, {"add", "README"}), 0);
  ASSERT_EQ(git(facts.source, {"commit", "-q", "-m", "first"}), 0);

  ASSERT_EQ(facts.write(), 0);
  EXPECT_EQ(facts.fact("git_state"), "clean");
  EXPECT_EQ(facts.fact("modified"), "false");
  EXPECT_TRUE(has_form(facts.fact("commit"), "hhhhhhhhhh")) << facts.fact("commit");
  EXPECT_TRUE(has_form(facts.fact("commit_date"), "9999-99-99T99:99:99+99:99")) << facts.fact("commit_date");
  // The tree has a single commit here, and write() passes an empty BUILD_NUMBER.
  EXPECT_EQ(facts.fact("build"), "1");
  EXPECT_EQ(facts.fact("release"), "");

  // Changes a tracked file without committing it, so the commit stays while the state turns to
  // "modified".
  write_bytes(facts.source / "README", "changed\n");
  ASSERT_EQ(facts.write(), 0);
  EXPECT_EQ(facts.fact("git_state"), "modified");
  EXPECT_EQ(facts.fact("modified"), "true");
}

TEST(AboutFacts, OutsideAGitCheckoutGitFailed) {
  TempFolder scratch;
  // Git also searches the parent folders, so this test needs a temporary folder that lies in no
  // checkout itself.
  const FactsOf facts{scratch / "copy", scratch / "out/build_facts.cpp", ""};
  write_bytes(facts.source / "CMakeLists.txt", "# a copy of the tree without its history\n");
  ASSERT_EQ(facts.write(), 0);
  EXPECT_TRUE(facts.fact("git_state").starts_with("git failed: ")) << facts.fact("git_state");
  EXPECT_EQ(facts.fact("commit"), "");
  EXPECT_EQ(facts.fact("build"), "0");
  EXPECT_TRUE(has_form(facts.fact("built"), "9999-99-99T99:99:99Z")) << facts.fact("built");
}

TEST(AboutFacts, RewrittenOnlyWhenAFactChanges) {
  TempFolder scratch;
  FactsOf facts{scratch / "copy", scratch / "out/build_facts.cpp", ""};
  // No file is written into this tree, so its folder has to be made here.
  fs::create_directories(facts.source);
  ASSERT_EQ(facts.write(), 0);
  const std::string first = read_bytes(facts.output);
  const auto first_time = modified_time(facts.output);

  // The same facts again: the file is not touched, so nothing that depends
  // on it is rebuilt.
  ASSERT_EQ(facts.write(), 0);
  // The bytes include the build time, so they stay equal across a change of second only if the
  // earlier time is kept.
  EXPECT_EQ(read_bytes(facts.output), first);
  const auto second_time = modified_time(facts.output);
  EXPECT_EQ(second_time.tv_sec, first_time.tv_sec);
  EXPECT_EQ(second_time.tv_nsec, first_time.tv_nsec);

  // A single changed fact has to be enough for the file to be written again.
  facts.release = "0.6.1-r14";
  ASSERT_EQ(facts.write(), 0);
  EXPECT_EQ(facts.fact("release"), "0.6.1-r14");
}
