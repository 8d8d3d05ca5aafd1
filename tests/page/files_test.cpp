// The page files as the web view gets them: types, bytes, the policy that
// holds exactly the embedded scripts' hashes, what the policy blocks and
// allows, and the facilities the page counts on. Then the stand-in host's
// own promises: held answers settle in the order released, and its clock.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "kit.hpp"

namespace scrivela::page {
namespace {

// The key is joined to the directory with nothing between, so it must bring its own leading slash,
// as the keys from script_keys() do.
std::string source_of(const std::string& key) { return test_support::read_bytes(std::string(SCRIVELA_FRONTEND) + key); }

// Reads the scripts from the directory instead of a written list, so a new .js file is checked
// without being named here. The keys have the form the page fetches and source_of() takes: a
// script x.js in a folder shell gives "/shell/x.js".
std::vector<std::string> script_keys() {
  std::vector<std::string> keys;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(SCRIVELA_FRONTEND))
    if (entry.is_regular_file() && entry.path().extension() == ".js")
      keys.push_back("/" + std::filesystem::relative(entry.path(), SCRIVELA_FRONTEND).generic_string());
  // A directory walk has no promised order; sorting gives the same paths in the same places on
  // every run.
  std::sort(keys.begin(), keys.end());
  return keys;
}

// Each path fetched by the page: status, type, policy header, the body as
// text, and the SHA-256 source of its bytes worked out in the page.
constexpr const char* FETCH = R"(
const [paths, done] = arguments;
const base64 = bytes => btoa(String.fromCharCode(...new Uint8Array(bytes)));
Promise.all(paths.map(async path => {
  const response = await fetch(path);
  const bytes = await response.arrayBuffer();
  const digest = await crypto.subtle.digest('SHA-256', bytes);
  return {path, status: response.status, type: response.headers.get('content-type'),
          policy: response.headers.get('content-security-policy'),
          body: new TextDecoder().decode(bytes), size: bytes.byteLength,
          hash: "'sha256-" + base64(digest) + "'"};
})).then(done, e => done(String(e)));
)";

// Picks the hash sources out of the script-src directive, with their quotes kept so that they
// compare equal to the hash FETCH builds. For "script-src 'self' 'sha256-A' 'sha256-B';
// connect-src ..." it gives the two hashes and passes over 'self'. A policy without the directive
// gives an empty set.
std::set<std::string> script_src_hashes(const std::string& policy) {
  std::set<std::string> hashes;
  const std::string head = "script-src ";
  std::size_t start = policy.find(head);
  if (start == std::string::npos) return hashes;
  start += head.size();
  // When script-src is the last directive, find() returns npos; the length is then still more than
  // what is left, and substr() takes the rest of the policy.
  const std::string sources = policy.substr(start, policy.find(';', start) - start);
  std::size_t at = 0;
  while (at < sources.size()) {
    std::size_t end = sources.find(' ', at);
    if (end == std::string::npos) end = sources.size();
    const std::string source = sources.substr(at, end - at);
    if (source.starts_with("'sha256-")) hashes.insert(source);
    // After the last source end is the size, so this steps past it and ends the loop. Two spaces
    // in a row only give an empty source, which fails the prefix test.
    at = end + 1;
  }
  return hashes;
}

class PageFiles : public SuiteProgram {
 protected:
  // Runs once for the suite, not for each test, so what one test leaves in the page can still be
  // there for the next.
  static void SetUpTestSuite() { start(Target::program); }
};

TEST_F(PageFiles, ServedWithTheirTypesAndTheIndexUnderThePolicy) {
  Program& page = program();
  // The outer array is the script's argument list and the inner one is its first argument, paths.
  // Promise.all keeps the order of its input, so fetched[0] is /main.js whichever response came
  // first.
  const Json fetched =
      page.run_async(FETCH, Json::array({Json::array({"/main.js", "/", "/no-such-file", "/shell/ribbon.css",
                                                      "/cite.css", "/cite-mark.png"})}));
  // FETCH hands over the error as a string when a fetch or digest fails, so anything but an array
  // is that message.
  ASSERT_TRUE(fetched.is_array()) << fetched.dump();
  std::string policy;
  for (const Json& file : fetched) {
    const std::string path = file["path"].get<std::string>();
    // This holds for /no-such-file too: an unknown path is answered with 200, not 404.
    EXPECT_EQ(file["status"], 200) << path;
    if (path == "/main.js") {
      EXPECT_EQ(file["type"], "text/javascript");
      EXPECT_EQ(file["body"], source_of("/main.js"));
      EXPECT_TRUE(file["policy"].is_null());
    } else if (path == "/cite.css") {
      EXPECT_EQ(file["type"], "text/css");
      EXPECT_EQ(file["body"], source_of("/cite.css"));
    } else if (path == "/cite-mark.png") {
      EXPECT_EQ(file["type"], "image/png");
      // Compared by size only: the body went through TextDecoder, which replaces bytes that are
      // not valid UTF-8, so a PNG's text would not match its file.
      EXPECT_EQ(file["size"], source_of("/cite-mark.png").size());
    } else {
      // Every other path is the index, with the policy header.
      EXPECT_EQ(file["type"], "text/html") << path;
      EXPECT_EQ(file["body"], source_of("/index.html")) << path;
      ASSERT_TRUE(file["policy"].is_string()) << path;
      // The first index response sets the policy the later ones must repeat, so it cannot vary
      // with the path asked for.
      if (policy.empty()) policy = file["policy"].get<std::string>();
      EXPECT_EQ(file["policy"], policy) << path;
    }
  }
  const std::set<std::string> listed = script_src_hashes(policy);
  EXPECT_TRUE(listed.contains(fetched[0]["hash"].get<std::string>())) << policy;
  EXPECT_NE(policy.find("; connect-src 'self' https://kestrovane.com"), std::string::npos) << policy;
  EXPECT_TRUE(policy.starts_with("default-src 'self'; script-src 'self' 'sha256-")) << policy;
}

TEST_F(PageFiles, ScriptSrcHoldsEveryEmbeddedScriptAndNothingElse) {
  Program& page = program();
  const std::vector<std::string> keys = script_keys();
  Json paths = Json::array();
  for (const std::string& key : keys) paths.push_back(key);
  // The index goes last because the policy is read from its response; the loop below stops at
  // keys.size() and so leaves it out.
  paths.push_back("/index.html");
  const Json fetched = page.run_async(FETCH, Json::array({paths}));
  ASSERT_TRUE(fetched.is_array()) << fetched.dump();
  std::set<std::string> hashes;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    // Matching the body to the file first ties the hash, worked out from the same bytes, to the
    // script on disk.
    EXPECT_EQ(fetched[i]["body"], source_of(keys[i])) << keys[i];
    EXPECT_EQ(fetched[i]["type"], "text/javascript") << keys[i];
    hashes.insert(fetched[i]["hash"].get<std::string>());
  }
  // Keeps the comparison below from passing on an empty or partial walk. Adding or removing a .js
  // file means changing this number.
  EXPECT_EQ(keys.size(), 19u);
  // Equality of the sets works both ways: a script without its hash fails, and so does a hash that
  // belongs to no script.
  EXPECT_EQ(script_src_hashes(fetched.back()["policy"].get<std::string>()), hashes);
}

TEST_F(PageFiles, ThePolicyBlocksInlineScriptsAndAllowsInlineStyles) {
  Program& page = program();
  const Json result = page.run_async(R"(
    const done = arguments[arguments.length - 1];
    window.inlineRan = false;
    const inline = document.createElement('script');
    inline.textContent = 'window.inlineRan = true;';
    document.body.appendChild(inline);
    const styled = document.createElement('div');
    styled.setAttribute('style', 'color: rgb(1, 2, 3)');
    document.body.appendChild(styled);
    requestAnimationFrame(() => {
      const color = getComputedStyle(styled).color;
      styled.remove();
      inline.remove();
      done({ran: window.inlineRan, color});
    });
  )");
  // An allowed inline script runs as it is appended, so by the next frame the flag would already
  // be true.
  EXPECT_EQ(result["ran"], false) << result.dump();
  EXPECT_EQ(result["color"], "rgb(1, 2, 3)") << result.dump();
}

TEST_F(PageFiles, TheFacilitiesThePageCountsOnArePresent) {
  const Json present = program().run(R"(
    return {
      subtle: !!(window.crypto && crypto.subtle && crypto.subtle.digest),
      clipboardWrite: !!(navigator.clipboard && typeof navigator.clipboard.write === 'function'),
      clipboardItem: typeof ClipboardItem === 'function',
      showModal: typeof document.createElement('dialog').showModal === 'function',
      secure: window.isSecureContext,
    };
  )");
  // Browsers offer crypto.subtle and navigator.clipboard only in a secure context, so the
  // program's scheme has to count as one for these to hold.
  for (const char* name : {"subtle", "clipboardWrite", "clipboardItem", "showModal", "secure"})
    EXPECT_EQ(present[name], true) << name << " " << present.dump();
}

class StandinHost : public SuiteProgram {
 protected:
  static void SetUpTestSuite() { start(Target::host); }
  // Storage is cleared before the reload so that the page starts up without what the last test
  // stored; the reload also drops that test's globals on window.
  void SetUp() override {
    program().clear_storage();
    program().reload();
  }
};

TEST_F(StandinHost, HeldAnswersReachThePageInTheOrderReleased) {
  Program& host = program();
  standin_rules(host, {{"list_works", {{"hold", true}}}, {"list_trash", {{"hold", true}}}});
  host.reload();
  // Calls are numbered from 1 in the order made: with 3 already recorded, a is 4 and b is 5.
  host.run(R"(
    window.got = [];
    const before = __standin.calls().length;
    ScrivelaShell.invoke('list_works', {}).then(v => got.push(['A', v]));
    ScrivelaShell.invoke('list_trash', {}).then(v => got.push(['B', v]));
    window.a = before + 1; window.b = before + 2;
    return true;
  )");
  ASSERT_TRUE(host.wait_for("__standin.calls().filter(c => c.state === 'held').length >= 2"));
  // The second call is released first, and its arrival awaited before the other is released, so
  // the order in got can only come from the releases.
  EXPECT_EQ(host.value("__standin.release(window.b, {ok: 'second'})"), true);
  ASSERT_TRUE(host.wait_for("got.length === 1"));
  EXPECT_EQ(host.value("__standin.release(window.a, {ok: 'first'})"), true);
  ASSERT_TRUE(host.wait_for("got.length === 2"));
  EXPECT_EQ(host.value("JSON.stringify(got)"), R"([["B","second"],["A","first"]])");
  // A failure on demand rejects with its bare text.
  host.run(R"(
    __standin.rules({list_collections: {err: 'Disk full'}});
    ScrivelaShell.invoke('list_collections').catch(e => { window.failed = e; });
    return true;
  )");
  ASSERT_TRUE(host.wait_for("window.failed !== undefined"));
  EXPECT_EQ(host.value("window.failed"), "Disk full");
}

TEST_F(StandinHost, TimersFireWhenTheClockReachesThem) {
  Program& host = program();
  host.run(R"(
    window.fired = [];
    setTimeout(() => fired.push(4000), 4000);
    setTimeout(() => fired.push(500), 500);
    const every = setInterval(() => fired.push('tick'), 120000);
    window.every = every;
    return true;
  )");
  // One millisecond short of 4000: only the 500 timer is due, though it was set second.
  host.run("__clock.advance(3999); return true;");
  EXPECT_EQ(host.value("JSON.stringify(fired)"), "[500]");
  host.run("__clock.advance(1); return true;");
  EXPECT_EQ(host.value("JSON.stringify(fired)"), "[500,4000]");
  // The clock goes from 4000 to 244000, passing 120000 and 240000, so one advance gives two ticks;
  // the third would be due at 360000.
  host.run("__clock.advance(240000); clearInterval(window.every); return true;");
  EXPECT_EQ(host.value("JSON.stringify(fired)"), R"([500,4000,"tick","tick"])");
  // Outside the shell the global object is not there.
  host.reload("?noshell");
  EXPECT_EQ(host.value("typeof window.ScrivelaShell"), "undefined");
}

}  // namespace
}  // namespace scrivela::page
