// The account panel and the sign-in client. End to end, the program signs in
// against the stand-in account service on 127.0.0.1 while the test plays the
// browser: the fake xdg-open notes the authorize address, and the test asks
// the service for it and requests the loopback callback itself. The token is
// kept in a gnome-keyring of the suite's own, on a session bus of its own.
// Held, refused and out-of-order answers run on the stand-in host.
#include <arpa/inet.h>
#include <glib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "kit.hpp"
#include "standin_fixture.hpp"

namespace scrivela::page {
namespace {

// The site the client falls back on; the page's policy allows it in
// connect-src.
constexpr const char* DEFAULT_SITE = "https://kestrovane.com";

// WHO and STATUS are bare JavaScript expressions without a return or semicolon, so a test can
// append a comparison such as " === 'denied'" and wait for the whole to become true.
constexpr const char* WHO = "document.getElementById('account-who').textContent";
constexpr const char* STATUS = "document.getElementById('account-status').textContent";

// Counts the panel's "cite-account-changed" events from now on.
constexpr const char* COUNT_CHANGES = R"(
  window.accountChanges = 0;
  document.addEventListener('cite-account-changed', () => window.accountChanges++);
  return true;
)";

// The value of one parameter of an address's query, percent-decoded; none
// when it is not there.
std::optional<std::string> query_value(const std::string& address, const std::string& name) {
  const std::size_t query = address.find('?');
  if (query == std::string::npos) return std::nullopt;
  std::istringstream pairs(address.substr(query + 1));
  for (std::string pair; std::getline(pairs, pair, '&');) {
    const std::size_t equals = pair.find('=');
    // Without a '=' the position is npos and substr gives the whole pair, so a bare "state" counts
    // as present with the value "".
    if (pair.substr(0, equals) != name) continue;
    const std::string raw = equals == std::string::npos ? "" : pair.substr(equals + 1);
    // GLib returns null for a malformed escape, which becomes "" here. A '+' stays a plus sign, as
    // this function decodes percent escapes only.
    gchar* decoded = g_uri_unescape_string(raw.c_str(), nullptr);
    std::string value = decoded ? decoded : "";
    g_free(decoded);
    return value;
  }
  return std::nullopt;
}

// base64url without padding of the SHA-256 of `text`: the challenge that
// belongs to a verifier.
std::string challenge_of(const std::string& text) {
  // The 32 digest bytes become 44 base64 characters, the last of them one '='. With that removed
  // 43 are left, the length the tests' patterns ask of a challenge.
  GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(sum, reinterpret_cast<const guchar*>(text.data()), static_cast<gssize>(text.size()));
  guint8 digest[32];
  // In and out: GLib reads the buffer's size from it and writes back the number of digest bytes,
  // which the encoder then uses.
  gsize length = sizeof digest;
  g_checksum_get_digest(sum, digest, &length);
  g_checksum_free(sum);
  gchar* base64 = g_base64_encode(digest, length);
  std::string out = base64;
  g_free(base64);
  // base64url differs from base64 in two characters, '-' for '+' and '_' for '/', so that the text
  // can stand in a query unescaped.
  for (char& c : out) c = c == '+' ? '-' : c == '/' ? '_' : c;
  while (!out.empty() && out.back() == '=') out.pop_back();
  return out;
}

// One GET on 127.0.0.1:port as a browser sends it; the whole answer, or ""
// when nothing listens there.
std::string browse(int port, const std::string& target) {
  // Close-on-exec keeps the socket out of the helper programs this test process starts.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  std::string answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    // "Connection: close" asks the server to hang up after its answer. The loop below relies on
    // that, since it reads until recv reports the end or an error instead of looking at a content
    // length.
    const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nConnection: close\r\n\r\n";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char buffer[4096];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return answer;
}

// An address split into its port and what follows the authority.
struct Address {
  // Port 0 stands for an address that did not have the expected form. The callers test for it
  // before they connect.
  int port = 0;
  std::string target;
};

Address loopback(const std::string& address) {
  static const std::regex form(R"(^http://127\.0\.0\.1:(\d+)(/.*)$)");
  std::smatch match;
  if (!std::regex_match(address, match, form)) return {};
  return {std::stoi(match[1].str()), match[2].str()};
}

std::string location_of(const std::string& answer) {
  // Header names are case-insensitive, hence icase. An answer without the header gives "", which
  // loopback() turns into port 0, so a missing redirect fails at the caller's port check.
  static const std::regex header(R"(\r\nLocation: ([^\r]*)\r\n)", std::regex::icase);
  std::smatch match;
  return std::regex_search(answer, match, header) ? match[1].str() : std::string();
}

// gnome-keyring's secret service, unlocked, on a session bus of its own;
// both are stopped by their pids when dropped.
class Keyring {
 public:
  // The order matters: the folders and the password file come first, then the bus, and the daemon
  // last, because its environment needs the address of the running bus.
  Keyring() : dir_("scrivela-keyring") {
    std::filesystem::create_directories(dir_.path() / "data");
    std::filesystem::create_directories(dir_.path() / "run");
    // A runtime directory has to be accessible to its owner alone. Setting the permissions
    // explicitly makes that independent of the umask.
    std::filesystem::permissions(dir_.path() / "run", std::filesystem::perms::owner_all);
    std::ofstream(dir_.path() / "password") << "pw";
    harness::Environment env;
    // Home, data and runtime directories all lie in the temporary folder, which keeps the suite's
    // secrets out of the keyring of whoever runs the tests.
    env.set("HOME", dir_.path().string())
        .set("XDG_DATA_HOME", (dir_.path() / "data").string())
        .set("XDG_RUNTIME_DIR", (dir_.path() / "run").string())
        .unset("DISPLAY");
    bus_ = std::make_unique<harness::SessionBus>(env);
    env.set("DBUS_SESSION_BUS_ADDRESS", bus_->address());
    // The shell is there only to redirect the password file into the daemon's standard input. "$0"
    // is the argument after the script, so the path needs no quoting inside it, and exec lets the
    // daemon take over the shell's pid, which is the one stopped later.
    daemon_ = std::make_unique<harness::Process>(
        std::vector<std::string>{"sh", "-c",
                                 "exec gnome-keyring-daemon --unlock --components=secrets --foreground < \"$0\"",
                                 (dir_.path() / "password").string()},
        env, dir_.path() / "keyring");
    // A running process is not enough, because clients look for the secrets name on the bus. The
    // bus is asked until the name has an owner, and a failed dbus-send counts as not yet.
    const bool up = harness::wait_until(
        [&] {
          auto answer = harness::run_tool({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                                           "/", "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets"},
                                          env, seconds(5));
          return answer && answer->find("boolean true") != std::string::npos;
        },
        seconds(30));
    // A constructor that throws gets no destructor call, but the members already built are still
    // destroyed in reverse order: daemon, bus, then folder.
    if (!up) throw std::runtime_error("gnome-keyring did not start: " + daemon_->errors());
  }
  ~Keyring() {
    // The daemon goes before the bus it is connected to. The folder, declared first, is destroyed
    // after both.
    daemon_.reset();
    bus_.reset();
  }
  const std::string& bus() const { return bus_->address(); }

 private:
  harness::TempFolder dir_;
  std::unique_ptr<harness::SessionBus> bus_;
  std::unique_ptr<harness::Process> daemon_;
};

// ---- The program against the stand-in account service

class AccountProgram : public SuiteProgram {
 protected:
  // The keyring has to be up before the program starts, because the program receives the bus
  // address in its environment. The proxy exemption is given in both spellings, as programs differ
  // in which one they read.
  static void SetUpTestSuite() {
    keyring_ = std::make_unique<Keyring>();
    cloud_ = std::make_unique<standin::Cloud>();
    start(Target::program, {{"DBUS_SESSION_BUS_ADDRESS", keyring_->bus()},
                            {"NO_PROXY", "127.0.0.1,localhost"},
                            {"no_proxy", "127.0.0.1,localhost"}});
  }
  // The program is stopped before the service and the keyring it talks to. This function hides the
  // base class's one of the same name, so that one has to be called explicitly.
  static void TearDownTestSuite() {
    SuiteProgram::TearDownTestSuite();
    cloud_.reset();
    keyring_.reset();
  }

  static standin::Cloud& cloud() { return *cloud_; }

  std::filesystem::path settings_file() {
    return program().desktop().home().path() / ".config" / "org.kestrovane.cite" / "settings.json";
  }
  // A missing or unparsable file reads as an empty object, so callers can look up keys without
  // handling a parse error.
  Json settings() {
    std::ifstream in(settings_file());
    Json value = Json::parse(in, nullptr, false);
    return value.is_discarded() ? Json::object() : value;
  }

  // This computer with no token held and only `values` in settings.json,
  // and the page loaded afresh on it.
  void fresh(const Json& values) {
    // The sign-out runs first, so that anything it does to settings.json is overwritten by the
    // values written next. The reload comes after both, so the page starts from the new state, and
    // the event counter comes last because a reload discards the page's listeners.
    harness::Environment env = program().env();
    Commands(env).run({Json{{"cmd", "account_sign_out"}}});
    std::filesystem::create_directories(settings_file().parent_path());
    std::ofstream(settings_file()) << values.dump();
    program().clear_storage();
    program().reload();
    program().run(COUNT_CHANGES);
  }

  // Presses Sign in in the opened panel; answers the authorize address the
  // browser was sent to, once the page waits for it.
  std::string sign_in() {
    Program& page = program();
    // The list of opened addresses also holds those of earlier attempts, so a new one is
    // recognised by the list growing past this count.
    const std::size_t before = opened_lines().size();
    // The avatar toggles the panel, so it is clicked only while the panel is hidden. Otherwise the
    // click would close it and take the button away.
    if (page.value("document.getElementById('account-panel').hidden") == true) {
      EXPECT_TRUE(page.click("#account-avatar"));
    }
    EXPECT_TRUE(page.click("#account-signin"));
    std::vector<std::string> lines;
    EXPECT_TRUE(harness::wait_until([&] { return (lines = opened_lines()).size() > before; }, seconds(20)));
    EXPECT_TRUE(page.wait_for(std::string(STATUS) + " === 'Waiting for your browser...'")) << page.value(STATUS);
    // "" when no address came. query_value() then finds no redirect in it, and come_back() stops
    // at its check for port 0.
    return lines.size() > before ? lines.back() : std::string();
  }

  std::vector<std::string> opened_lines() {
    std::vector<std::string> lines;
    std::istringstream in(program().opened());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // The browser comes back to the loopback listener with `query`.
  void come_back(const std::string& authorize, const std::string& query) {
    // query_value() has already undone the percent-encoding, so the redirect arrives as a plain
    // address that loopback() can split.
    const Address redirect = loopback(query_value(authorize, "redirect").value_or(""));
    ASSERT_NE(redirect.port, 0) << authorize;
    // The query goes out as written, so the caller has to encode it if needed. The listener is
    // expected to answer 200 for refused callbacks too, as the outcome is shown in the panel and
    // not by the HTTP status.
    const std::string page = browse(redirect.port, redirect.target + "?" + query);
    EXPECT_NE(page.find("HTTP/1.1 200"), std::string::npos) << page;
  }

  // The browser goes to the authorize address on the service and follows
  // its redirect back to the listener.
  void authorize(const std::string& address) {
    // The port has to be the service's own, which proves that the page built the address from the
    // configured site.
    const Address site = loopback(address);
    ASSERT_EQ(site.port, cloud().port()) << address;
    const std::string location = location_of(browse(site.port, site.target));
    const Address back = loopback(location);
    ASSERT_NE(back.port, 0) << location;
    // The target already carries the code and state the service put into its redirect, so nothing
    // is added to it.
    const std::string page = browse(back.port, back.target);
    EXPECT_NE(page.find("You are signed in"), std::string::npos) << page;
  }

  // Counts over everything the service has recorded. One service is used for the whole suite, so
  // tests compare with a count taken at their start and not with a fixed number.
  std::size_t token_requests() {
    std::size_t count = 0;
    for (const auto& record : cloud().requests()) count += record["path"] == "/api/token/";
    return count;
  }

  // Signs in as "Ann Lee" through the browser and the service.
  void sign_in_as_ann() {
    // The service must know the account, and be told to authorize it, before the browser visits
    // the address. A failed ASSERT leaves only this helper, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop as well.
    cloud().account({{"account", "ann"}, {"name", "Ann Lee"}});
    ASSERT_EQ(cloud().control("authorize", {{"account", "ann"}}).status, 200);
    const std::string address = sign_in();
    authorize(address);
    Program& page = program();
    EXPECT_TRUE(page.wait_for(std::string(STATUS) + " === 'Signed in on this computer.'")) << page.value(STATUS);
    EXPECT_EQ(page.text("#account-who"), "Signed in as Ann Lee on this computer.");
  }

  // Static, so that the tests of the suite share one keyring and one service. What a test leaves
  // in the token store or the settings is reset by fresh().
  static inline std::unique_ptr<Keyring> keyring_;
  static inline std::unique_ptr<standin::Cloud> cloud_;
};

TEST_F(AccountProgram, WithoutATokenThePanelIsSignedOutAndTheServiceAskedNothing) {
  fresh({{"accountSite", cloud().site()}});
  // Taken after fresh(), so requests made while resetting are not counted. The comparison at the
  // end then covers the explicit check below.
  const std::size_t before = cloud().requests().size();
  Program& page = program();
  // A check of the client's own, after the panel's: no token, nothing asked.
  EXPECT_EQ(page.run_async("const done = arguments[0]; ScrivelaShell.invoke('account_whoami').then(done, e => done(String(e)));"),
            Json::parse(R"({"status":0,"body":null})"));
  EXPECT_EQ(page.attribute("#account-avatar", "aria-label"), "Sign in");
  EXPECT_EQ(page.attribute("#account-avatar", "title"), "Sign in");
  EXPECT_EQ(page.text("#account-who"), "Not signed in on this computer.");
  EXPECT_EQ(page.text("#bs-account-who"), "Sign in");
  EXPECT_EQ(cloud().requests().size(), before);
}

TEST_F(AccountProgram, TheAuthorizeAddressIsBuiltFromTheTrimmedSiteOrTheDefault) {
  struct Case {
    Json site;
    std::string origin;
  };
  const std::vector<Case> cases = {
      {"  https://acct.invalid//  ", "https://acct.invalid"},
      {"   ", DEFAULT_SITE},
      {5, DEFAULT_SITE},
  };
  for (const Case& c : cases) {
    fresh({{"accountSite", c.site}});
    const std::string address = sign_in();
    // The dots of the origin are escaped, as a bare '.' would match any character. In unpadded
    // base64url 43 characters carry 32 bytes and 22 carry 16, which fixes the lengths of the
    // challenge and the state.
    const std::regex form("^" + std::regex_replace(c.origin, std::regex(R"([.])"), R"(\.)") +
                          R"(/account/authorize/\?redirect=http%3A%2F%2F127\.0\.0\.1%3A\d+%2Fcallback&device=Rovo%20on%20Linux&app=cite&challenge=[A-Za-z0-9_-]{43}&state=[A-Za-z0-9_-]{22}$)");
    EXPECT_TRUE(std::regex_match(address, form)) << c.site << " opened " << address;
    // Each attempt its own proof key and state.
    come_back(address, "error=stopped");
    // The callback had an error but no state, so an error is shown even when the state is absent.
    // It also finishes this attempt before the next case loads the page again.
    EXPECT_TRUE(program().wait_for(std::string(STATUS) + " === 'stopped'")) << program().value(STATUS);
  }
}

TEST_F(AccountProgram, CallbacksThatCannotBeTrustedSendNothingToTheService) {
  struct Case {
    std::string query;  // "{state}" stands for the attempt's own state
    std::string shown;
  };
  // The cases fix the order of the checks. A missing and a foreign state get the same message, an
  // error wins over a code that came with it, and an empty code counts as none even when the state
  // is right.
  const std::vector<Case> cases = {
      {"code=abc", "That sign-in did not match the one this app started."},
      {"code=abc&state=someone-else", "That sign-in did not match the one this app started."},
      {"error=denied&code=abc&state={state}", "denied"},
      {"code=&state={state}", "The browser came back without a code."},
  };
  for (const Case& c : cases) {
    fresh({{"accountSite", cloud().site()}});
    const std::size_t tokens_before = token_requests();
    const std::string address = sign_in();
    const std::string state = query_value(address, "state").value_or("");
    std::string query = c.query;
    // 7 is the length of "{state}". The state uses only letters, digits, '-' and '_', so it goes
    // into the query without encoding.
    if (const std::size_t at = query.find("{state}"); at != std::string::npos) query.replace(at, 7, state);
    come_back(address, query);
    Program& page = program();
    // Dumping the text as JSON yields a quoted and escaped string that is also a valid JavaScript
    // literal.
    EXPECT_TRUE(page.wait_for(std::string(STATUS) + " === " + Json(c.shown).dump())) << c.query << ": " << page.value(STATUS);
    // An unchanged count shows that the client turned the callback down itself, before any code
    // left this computer.
    EXPECT_EQ(token_requests(), tokens_before) << c.query;
    EXPECT_EQ(page.value("window.accountChanges"), 0) << c.query;
    EXPECT_EQ(page.text("#account-who"), "Not signed in on this computer.");
    EXPECT_EQ(page.value("document.getElementById('account-signin').disabled"), false);
  }
}

TEST_F(AccountProgram, SigningInThroughTheBrowserAndOut) {
  fresh({{"accountSite", cloud().site()}});
  // The index of the first request that belongs to this test. The loops below start from it and so
  // skip what earlier tests sent.
  const std::size_t before = cloud().requests().size();
  ASSERT_NO_FATAL_FAILURE(sign_in_as_ann());
  Program& page = program();
  EXPECT_EQ(page.text("#account-initials"), "AL");
  EXPECT_EQ(page.attribute("#account-avatar", "aria-label"), "Account: Ann Lee");
  EXPECT_EQ(page.text("#bs-account-who"), "Ann Lee");
  EXPECT_FALSE(page.shown("#account-signin"));
  // The service took the code with a verifier whose digest is the challenge
  // it was sent, or it would have refused.
  std::vector<Json> tokens;
  const auto requests = cloud().requests();
  for (std::size_t i = before; i < requests.size(); ++i)
    if (requests[i]["path"] == "/api/token/") tokens.push_back(requests[i]);
  // Exactly one exchange: a second one would mean the client sent the same code again.
  ASSERT_EQ(tokens.size(), 1u);
  EXPECT_EQ(tokens[0]["status"], 200);
  const Json state = settings()["accountState"];
  EXPECT_EQ(state["username"], "ann");
  EXPECT_EQ(state["name"], "Ann Lee");
  EXPECT_TRUE(state["at"].is_number());
  // The token stays with the program.
  EXPECT_FALSE(settings().contains("accountToken"));
  EXPECT_EQ(page.value("window.accountChanges"), 1);

  ASSERT_TRUE(page.click("#account-signout"));
  EXPECT_TRUE(page.wait_for(std::string(STATUS) + " === 'Signed out on this computer.'")) << page.value(STATUS);
  EXPECT_EQ(page.text("#account-who"), "Not signed in on this computer.");
  // One event for the sign-in and one for the sign-out, counted since fresh().
  EXPECT_EQ(page.value("window.accountChanges"), 2);
  // The sign-out button goes away with the account, so the focus has to move to the button that
  // takes its place, or keyboard users would lose their position.
  EXPECT_EQ(page.value("document.activeElement.id"), "account-signin");
  // The service must see the sign-out with a token it still accepts, so the request has to be sent
  // while the token is still held.
  bool told = false;
  const auto after = cloud().requests();
  for (std::size_t i = before; i < after.size(); ++i)
    told = told || (after[i]["path"] == "/api/sign-out/" && after[i]["bearer"] == "valid");
  EXPECT_TRUE(told);
  EXPECT_FALSE(settings().contains("accountState"));
}

TEST_F(AccountProgram, TheSyncSwitchKeepsTheLibraryOffTheAccount) {
  fresh({{"accountSite", cloud().site()}});
  Program& page = program();
  // This reads the row's own hidden attribute, which is not the same as being visible. Signed out,
  // the attribute is already cleared while shown() is still false, so the tests wait for the first
  // and then check the second.
  const std::string row_read = "!document.getElementById('account-sync-row').hidden";
  // Signed out the switch is not offered, though the library would sync.
  ASSERT_TRUE(page.click("#account-avatar"));
  ASSERT_TRUE(page.wait_for(row_read));
  EXPECT_FALSE(page.shown("#account-sync-row"));
  EXPECT_FALSE(page.shown("#account-sync-note"));

  ASSERT_NO_FATAL_FAILURE(sign_in_as_ann());
  ASSERT_TRUE(page.wait_for(row_read));
  EXPECT_TRUE(page.shown("#account-sync-row"));
  EXPECT_EQ(page.value("document.getElementById('account-sync').checked"), true);
  EXPECT_FALSE(page.shown("#account-sync-note"));
  // The switch starts checked, meaning that the library syncs. This click clears it, which brings
  // up the note and turns the sync button to "offline".
  ASSERT_TRUE(page.click("#account-sync"));
  EXPECT_TRUE(page.wait_for("!document.getElementById('account-sync-note').hidden"));
  EXPECT_TRUE(page.wait_for("document.getElementById('btn-sync').title === 'This library stays on this computer.'"));
  EXPECT_EQ(page.attribute("#btn-sync", "data-sync"), "offline");
  // The choice is the program's: a fresh page reads it back.
  page.reload();
  ASSERT_TRUE(page.wait_for(std::string(WHO) + " === 'Signed in as Ann Lee on this computer.'"));
  // The reload closed the panel, and what is inside it can only be shown once it is open again.
  ASSERT_TRUE(page.click("#account-avatar"));
  // Both conditions are in one wait, because the row could appear before the stored choice has
  // been put into the checkbox.
  EXPECT_TRUE(page.wait_for(row_read + " && !document.getElementById('account-sync').checked"));
  EXPECT_TRUE(page.shown("#account-sync-row"));
  EXPECT_TRUE(page.shown("#account-sync-note"));

  ASSERT_TRUE(page.click("#account-signout"));
  EXPECT_TRUE(page.wait_for(std::string(STATUS) + " === 'Signed out on this computer.'")) << page.value(STATUS);
  EXPECT_FALSE(page.shown("#account-sync-row"));
  EXPECT_FALSE(page.shown("#account-sync-note"));
}

// The state is the attempt's own and only the code is invalid, so the client passes its checks and
// the refusal has to come from the service.
TEST_F(AccountProgram, ARefusedCodeShowsTheSitesWords) {
  fresh({{"accountSite", cloud().site()}});
  const std::size_t tokens_before = token_requests();
  const std::string address = sign_in();
  come_back(address, "code=never-issued&state=" + query_value(address, "state").value_or(""));
  Program& page = program();
  EXPECT_TRUE(page.wait_for(std::string(STATUS) + " === 'This sign-in code is not valid any more.'"))
      << page.value(STATUS);
  // One more request than before shows that the code was really sent, and that the refusal was not
  // followed by another try.
  EXPECT_EQ(token_requests(), tokens_before + 1);
  EXPECT_EQ(page.text("#account-who"), "Not signed in on this computer.");
  EXPECT_EQ(page.value("window.accountChanges"), 0);
}

TEST_F(AccountProgram, OfflineWithATokenTheRememberedAccountShows) {
  // Nothing listens on the site: the service is stopped.
  const std::string stopped = "http://127.0.0.1:" + std::to_string(harness::free_port());
  const Json ann = {{"username", "ann"}, {"name", "Ann Lee"}, {"at", 1714557600000}};
  struct Case {
    Json settings;
    std::string who;
  };
  // The second case has plain text where an account object belongs, so the name comes from
  // "accountCache" instead. The last has a remembered account but no token, and the account alone
  // is not enough to count as signed in.
  const std::vector<Case> cases = {
      {{{"accountSite", stopped}, {"accountToken", "held"}, {"accountState", ann}},
       "Signed in as Ann Lee on this computer."},
      {{{"accountSite", stopped}, {"accountToken", "held"}, {"accountState", "Ann"}, {"accountCache", {{"name", "Bo"}}}},
       "Signed in as Bo on this computer."},
      // No token: nothing is asked, and the remembered name is not shown.
      {{{"accountSite", stopped}, {"accountState", ann}}, "Not signed in on this computer."},
  };
  for (const Case& c : cases) {
    // fresh() signs out before it writes the settings, so the token written here is the one the
    // program finds.
    fresh(c.settings);
    // The panel draws once its check answered; a check of the test's own
    // after it has answered too.
    program().run_async("const done = arguments[0]; Account.refresh().then(() => done(true));");
    EXPECT_TRUE(program().wait_for(std::string(WHO) + " === " + Json(c.who).dump())) << c.settings.dump() << ": "
                                                                                     << program().value(WHO);
  }
}

TEST_F(AccountProgram, ASessionTheSiteEndedSaysSoUntilTheNextSignIn) {
  // The service did not issue this token and refuses it. That is different from being offline,
  // where the remembered account stays: here the name "Old" must not be shown.
  fresh({{"accountSite", cloud().site()}, {"accountToken", "no-longer-known"}, {"accountState", {{"name", "Old"}}}});
  Program& page = program();
  EXPECT_TRUE(page.wait_for(std::string(WHO) +
                            " === 'Not signed in on this computer. The site no longer recognises this device.'"))
      << page.value(WHO);
  // The program forgot the account as the site told it.
  EXPECT_FALSE(settings().contains("accountToken"));
  EXPECT_FALSE(settings().contains("accountState"));

  ASSERT_NO_FATAL_FAILURE(sign_in_as_ann());
  ASSERT_TRUE(page.click("#account-signout"));
  EXPECT_TRUE(page.wait_for(std::string(STATUS) + " === 'Signed out on this computer.'")) << page.value(STATUS);
  // The exact comparison matters: the sentence about the device not being recognised has to be
  // gone after a sign-in, and must not return with the sign-out.
  EXPECT_EQ(page.text("#account-who"), "Not signed in on this computer.");
}

// ---- Logic cases on the stand-in host

class AccountStandin : public SuiteProgram {
 protected:
  static void SetUpTestSuite() { start(Target::host); }

  // Status 0 with no body is the answer when no token is held. A 401 is a separate case, where a
  // token exists and the site refuses it. A rule is {"ok": value} for success, {"err": text} for a
  // failure, or {"hold": true} to leave the call open until the test releases it.
  static Json signed_out() { return {{"ok", {{"status", 0}, {"body", nullptr}}}}; }
  static Json signed_in(const Json& body) { return {{"ok", {{"status", 200}, {"body", body}}}}; }
  static Json ok(const Json& value = nullptr) { return {{"ok", value}}; }

  // Every command of a sign-in answered, the wait held.
  static Json sign_in_rules(const Json& whoami) {
    // The browser's return is held so that a test decides when and with what it arrives. 40123 is
    // the port the page is told the listener has, and it reappears in the redirect address. A test
    // changes single entries to make one step fail.
    return {{"account_whoami", whoami},         {"get_setting", ok()},
            {"set_setting", ok()},              {"begin_sign_in", ok(40123)},
            {"open_in_browser", ok()},          {"await_sign_in", {{"hold", true}}},
            {"cancel_sign_in", ok()},           {"account_exchange", ok()},
            {"account_sign_out", ok()}};
  }

  // The counter is installed after the page is loaded, because its listener and its count live in
  // the page and would go with the old one.
  void load(const Json& rules, const std::string& query = "") {
    standin_page(program(), rules, query);
    program().run(COUNT_CHANGES);
  }
  Json calls(const std::string& name) { return standin_calls(program(), name); }
  std::size_t count(const std::string& name) { return calls(name).size(); }
  // How often the page read one settings key.
  std::size_t reads(const std::string& key) {
    // Each comparison adds 1 or 0, so the sum is the number of reads of this key among all
    // settings reads.
    std::size_t n = 0;
    for (const Json& call : calls("get_setting")) n += call["args"]["key"] == key;
    return n;
  }

  // Presses Sign in; answers the address the page asked to open, once the
  // page waits for the browser.
  std::string press_sign_in() {
    Program& host = program();
    // An earlier attempt on the same page has left its own wait in the record, so the new one is
    // recognised by the count going up.
    const std::size_t waits = count("await_sign_in");
    host.run("if (document.getElementById('account-panel').hidden) document.getElementById('account-avatar').click();"
             "document.getElementById('account-signin').click(); return true;");
    EXPECT_TRUE(host.wait_for("__standin.calls('await_sign_in').length > " + std::to_string(waits)))
        << host.value(STATUS);
    const Json opened = calls("open_in_browser");
    // The newest entry, since a second attempt on the same page adds another address to the list.
    return opened.empty() ? std::string() : opened.back()["args"]["url"].get<std::string>();
  }

  // The browser's answer reaches the page's held wait.
  void come_back(const Json& callback) {
    // The newest wait is released by its call number. The callback has the fields "code", "state"
    // and "error", with null for those the browser did not send. The release has to answer true,
    // or the test would go on waiting for an outcome that cannot come.
    const Json held = calls("await_sign_in");
    ASSERT_FALSE(held.empty());
    ASSERT_EQ(program().run("return __standin.release(arguments[0], {ok: arguments[1]});", {held.back()["n"], callback}),
              true);
  }
};

TEST_F(AccountStandin, SigningInSendsTheCodeWithItsVerifierAndDrawsTheAccount) {
  // A list of answers is used in order and its last one repeats. The page's first check finds
  // nobody signed in, and the two checks after the exchange both get Ann.
  load(sign_in_rules(Json::array({signed_out(), signed_in({{"username", "ann"}, {"name", "Ann Lee"}})})));
  Program& host = program();
  ASSERT_TRUE(host.wait_for(std::string(WHO) + " === 'Not signed in on this computer.'"));
  // Without a token nothing remembered is read.
  EXPECT_EQ(reads("accountState") + reads("accountCache"), 0u);
  const std::string address = press_sign_in();
  EXPECT_EQ(host.text("#account-status"), "Waiting for your browser...");
  // rfind with position 0 can only match at the start, so this is a prefix test. The port in it is
  // the one the begin_sign_in rule gave.
  EXPECT_EQ(address.rfind(std::string(DEFAULT_SITE) + "/account/authorize/?redirect=http%3A%2F%2F127.0.0.1%3A40123%2Fcallback&", 0), 0u)
      << address;
  // The page does not show the state or the challenge anywhere else, so the test takes them from
  // the address as the browser would.
  const std::string state = query_value(address, "state").value_or("");
  const std::string challenge = query_value(address, "challenge").value_or("");
  come_back({{"code", "the-code"}, {"state", state}, {"error", nullptr}});
  ASSERT_TRUE(host.wait_for(std::string(STATUS) + " === 'Signed in on this computer.'")) << host.value(STATUS);

  const Json exchange = calls("account_exchange");
  ASSERT_EQ(exchange.size(), 1u);
  EXPECT_EQ(exchange[0]["args"]["code"], "the-code");
  const std::string verifier = exchange[0]["args"]["verifier"].get<std::string>();
  EXPECT_TRUE(std::regex_match(verifier, std::regex("[A-Za-z0-9_-]{43}"))) << verifier;
  // The challenge went out at the start and the verifier follows only with the code. That the
  // digest of one equals the other is what lets the site tie the exchange to the attempt that
  // asked for it.
  EXPECT_EQ(challenge_of(verifier), challenge);
  EXPECT_EQ(host.text("#account-who"), "Signed in as Ann Lee on this computer.");
  EXPECT_EQ(host.text("#account-initials"), "AL");
  EXPECT_EQ(host.value("window.accountChanges"), 1);
  // Asked at the end of the sign-in and again by the panel.
  EXPECT_EQ(count("account_whoami"), 3u);
  const Json remembered = calls("set_setting");
  ASSERT_FALSE(remembered.empty());
  const Json written = remembered.back()["args"];
  EXPECT_EQ(written["key"], "accountState");
  EXPECT_EQ(written["value"]["username"], "ann");
  EXPECT_EQ(written["value"]["name"], "Ann Lee");
  // Equality is possible because the test host's clock does not move on between the write and this
  // check.
  EXPECT_EQ(written["value"]["at"], host.value("__clock.now()"));
  // Nothing beyond these three fields is stored, so no code, verifier or token can slip into the
  // settings.
  EXPECT_EQ(written["value"].size(), 3u);
  // The secret parts went nowhere else.
  const Json shown = host.run("return document.body.innerText + JSON.stringify(localStorage) + JSON.stringify(sessionStorage);");
  // Searched in the page's visible text and in both web storages, which scripts of the page could
  // read later.
  EXPECT_EQ(shown.get<std::string>().find(verifier), std::string::npos);
  EXPECT_EQ(shown.get<std::string>().find(state), std::string::npos);
  EXPECT_EQ(shown.get<std::string>().find("the-code"), std::string::npos);

  // A second attempt has a proof key and a state of its own.
  ASSERT_TRUE(host.click("#account-signout"));
  ASSERT_TRUE(host.wait_for(std::string(STATUS) + " === 'Signed out on this computer.'"));
  const std::string again = press_sign_in();
  EXPECT_NE(query_value(again, "state"), state);
  EXPECT_NE(query_value(again, "challenge"), challenge);
}

TEST_F(AccountStandin, EveryWayASignInFailsSaysWhyAndChangesNothing) {
  struct Case {
    std::string name;
    Json rules;       // over the sign-in rules
    Json callback;    // null: the wait is answered by its rule
    std::string shown;
    bool exchanged;
  };
  // A failed wait gets a fixed sentence and not the command's own text, while a refused exchange
  // shows the site's words. Only the last case passes the checks on error, state and code, so it
  // is the only one expected to reach the exchange.
  const std::vector<Case> cases = {
      {"the wait fails", {{"await_sign_in", {{"err", "Sign-in timed out. Nothing was changed."}}}}, nullptr,
       "The sign-in was not completed.", false},
      {"code without state", {}, {{"code", "c"}, {"state", nullptr}, {"error", nullptr}},
       "That sign-in did not match the one this app started.", false},
      {"another state", {}, {{"code", "c"}, {"state", "not-this-one"}, {"error", nullptr}},
       "That sign-in did not match the one this app started.", false},
      {"an error beside a code", {}, {{"code", "c"}, {"state", "{state}"}, {"error", "denied"}}, "denied", false},
      {"state without code", {}, {{"code", nullptr}, {"state", "{state}"}, {"error", nullptr}},
       "The browser came back without a code.", false},
      {"the code refused", {{"account_exchange", {{"err", "This sign-in code is not valid any more."}}}},
       {{"code", "c"}, {"state", "{state}"}, {"error", nullptr}}, "This sign-in code is not valid any more.", true},
  };
  for (const Case& c : cases) {
    Json rules = sign_in_rules(signed_out());
    // The case's rules replace single entries of a working sign-in, so just the step under test
    // goes wrong. An empty set leaves all of them as they are.
    for (const auto& [name, rule] : c.rules.items()) rules[name] = rule;
    load(rules);
    Program& host = program();
    host.run("document.getElementById('account-avatar').click(); document.getElementById('account-signin').click(); return true;");
    ASSERT_TRUE(host.wait_for("__standin.calls('await_sign_in').length === 1")) << c.name;
    // With no callback the wait has already failed by its own rule, and there is no held call to
    // release.
    if (!c.callback.is_null()) {
      Json callback = c.callback;
      // The state is made anew for each attempt, so the table can only hold a placeholder. The
      // real value is read from the address the page asked to open.
      if (callback["state"] == "{state}")
        callback["state"] = query_value(calls("open_in_browser")[0]["args"]["url"].get<std::string>(), "state").value_or("");
      come_back(callback);
    }
    EXPECT_TRUE(host.wait_for(std::string(STATUS) + " === " + Json(c.shown).dump())) << c.name << ": " << host.value(STATUS);
    EXPECT_EQ(count("account_exchange"), c.exchanged ? 1u : 0u) << c.name;
    // The page cancels only where the wait itself failed. Once a callback has arrived the wait is
    // over, even if its content is then refused.
    EXPECT_EQ(count("cancel_sign_in"), c.callback.is_null() ? 1u : 0u) << c.name;
    EXPECT_EQ(host.value("window.accountChanges"), 0) << c.name;
    EXPECT_EQ(host.text("#account-who"), "Not signed in on this computer.") << c.name;
    EXPECT_EQ(host.value("document.getElementById('account-signin').disabled"), false) << c.name;
    // The button is disabled during an attempt and a disabled button cannot keep the focus, so the
    // page has to give it back.
    EXPECT_EQ(host.value("document.activeElement.id"), "account-signin") << c.name;
  }
}

TEST_F(AccountStandin, TheSiteComesFromSettingsOrTheDefault) {
  struct Case {
    Json answer;
    std::string site;
  };
  const std::vector<Case> cases = {
      {ok("  https://acct.invalid//  "), "https://acct.invalid"},
      {ok("https://acct.invalid/path/"), "https://acct.invalid/path"},
      {ok("   "), DEFAULT_SITE},
      {ok("///"), DEFAULT_SITE},
      {ok(5), DEFAULT_SITE},
      {ok(nullptr), DEFAULT_SITE},
      {ok(Json::object()), DEFAULT_SITE},
      {{{"err", "That setting is not available to the window."}}, DEFAULT_SITE},
  };
  for (const Case& c : cases) {
    load({{"get_setting", c.answer}});
    // A rejection is turned into a text beginning with "rejected", which equals no expected site,
    // so it shows up as a plain mismatch.
    EXPECT_EQ(program().run_async("const done = arguments[0]; Account.site().then(done, e => done('rejected ' + e));"),
              c.site)
        << c.answer.dump();
  }
}

TEST_F(AccountStandin, FailuresBeforeTheBrowserShowTheProgramsText) {
  struct Case {
    Json rules;
    std::string shown;
  };
  // These are the two steps before the wait: opening the listener and opening the browser. For
  // both the command's own text is shown, unlike a failure of the wait, which gets a general
  // sentence.
  const std::vector<Case> cases = {
      {{{"begin_sign_in", {{"err", "Could not listen: Address already in use"}}}}, "Could not listen: Address already in use"},
      {{{"open_in_browser", {{"err", "Only a secure web address can be opened"}}}}, "Only a secure web address can be opened"},
  };
  for (const Case& c : cases) {
    Json rules = sign_in_rules(signed_out());
    for (const auto& [name, rule] : c.rules.items()) rules[name] = rule;
    load(rules);
    Program& host = program();
    host.run("document.getElementById('account-avatar').click(); document.getElementById('account-signin').click(); return true;");
    EXPECT_TRUE(host.wait_for(std::string(STATUS) + " === " + Json(c.shown).dump())) << host.value(STATUS);
    // The page must not wait for a browser that was never sent anywhere.
    EXPECT_EQ(count("await_sign_in"), 0u);
    EXPECT_EQ(host.value("window.accountChanges"), 0);
  }
}

TEST_F(AccountStandin, SignInPressedTwiceStartsOneSignIn) {
  Json rules = sign_in_rules(signed_out());
  // Holding the first command keeps the sign-in in its opening step, so the further presses surely
  // fall within it.
  rules["begin_sign_in"] = {{"hold", true}};
  load(rules);
  Program& host = program();
  ASSERT_TRUE(host.click("#account-avatar"));
  // Both clicks run in one script, so the page gets no chance to finish anything in between. The
  // second has to be stopped by what the first click did at once.
  host.run("const b = document.getElementById('account-signin'); b.click(); b.click(); return true;");
  ASSERT_TRUE(host.wait_for("__standin.calls('begin_sign_in').length === 1"));
  EXPECT_EQ(host.value("document.getElementById('account-signin').disabled"), true);
  // Even a press the disabled button would not take starts nothing more.
  host.run("const b = document.getElementById('account-signin'); b.disabled = false; b.click(); return true;");
  host.run("__standin.release(__standin.calls('begin_sign_in')[0].n, {ok: 40123}); return true;");
  ASSERT_TRUE(host.wait_for("__standin.calls('await_sign_in').length === 1"));
  // Counted only after the sign-in has gone on to its wait, by which time an extra start would
  // have been recorded.
  EXPECT_EQ(count("begin_sign_in"), 1u);
  EXPECT_EQ(count("open_in_browser"), 1u);
}

TEST_F(AccountStandin, InitialsAndNames) {
  struct Case {
    Json account;
    std::string name, initials;
  };
  const std::vector<Case> cases = {
      {{{"username", "ann"}, {"name", "Ann"}}, "Ann", "A"},
      {{{"username", "x"}, {"name", "  ann   b  lee "}}, "ann   b  lee", "AL"},
      {{{"username", "ann@x.org"}, {"name", ""}}, "ann", "A"},
      {{{"username", " élodie "}}, "élodie", "É"},
      {{{"name", "𝒜nn 𝔅ee"}}, "𝒜nn 𝔅ee", "𝒜𝔅"},
      {{{"username", "@x.org"}, {"name", "   "}}, "", ""},
      {{{"username", "bo"}, {"name", 5}}, "bo", "B"},
      // A site that answers without a body still signed the user in.
      {nullptr, "", ""},
  };
  for (const Case& c : cases) {
    load({{"account_whoami", signed_in(c.account)}, {"set_setting", ok()}});
    Program& host = program();
    // Without a name the sentence leaves out the "as" part, so no gap or empty name appears in it.
    const std::string who = c.name.empty() ? "Signed in on this computer." : "Signed in as " + c.name + " on this computer.";
    EXPECT_TRUE(host.wait_for(std::string(WHO) + " === " + Json(who).dump())) << c.account.dump() << ": "
                                                                               << host.value(WHO);
    // The outer array is the argument list and the account its single entry. A null account is
    // passed through as an argument like the others.
    EXPECT_EQ(host.run("return Account.displayName(arguments[0]);", Json::array({c.account})), c.name);
    EXPECT_EQ(host.text("#account-initials"), c.initials) << c.account.dump();
    EXPECT_EQ(host.text("#bs-account-who"), c.name.empty() ? "Account" : c.name);
    const std::string label = c.name.empty() ? "Account" : "Account: " + c.name;
    EXPECT_EQ(host.attribute("#account-avatar", "aria-label"), label);
    EXPECT_EQ(host.attribute("#account-avatar", "title"), label);
    // Without initials the avatar shows the person outline.
    EXPECT_EQ(host.value("!!document.querySelector('#account-avatar svg')"), c.initials.empty()) << c.account.dump();
    EXPECT_FALSE(host.shown("#account-signin"));
    // Remembered with its two texts, "" where the answer has none.
    const Json calls_made = calls("set_setting");
    ASSERT_FALSE(calls_made.empty());
    const Json written = calls_made.back()["args"]["value"];
    for (const char* key : {"username", "name"}) {
      const bool text = c.account.is_object() && c.account.contains(key) && c.account[key].is_string();
      // The raw text is stored, not the displayed one: " élodie " keeps its blanks in the settings
      // although the panel shows it trimmed.
      EXPECT_EQ(written[key], text ? c.account[key] : Json("")) << c.account.dump();
    }
  }
  EXPECT_EQ(program().value("Account.displayName(null)"), "");
}

TEST_F(AccountStandin, ASessionEndedByTheSiteAndWhatClearsIt) {
  // The first check is refused with 401, which makes the page drop the account and keep a reason.
  // The second answer lets the later whoAmI() succeed.
  load(sign_in_rules(Json::array({Json{{"ok", {{"status", 401}, {"body", {{"error", "unauthorized"}}}}}},
                                  signed_in({{"username", "ann"}, {"name", "Ann Lee"}})})));
  Program& host = program();
  ASSERT_TRUE(host.wait_for(std::string(WHO) +
                            " === 'Not signed in on this computer. The site no longer recognises this device.'"))
      << host.value(WHO);
  EXPECT_EQ(host.value("Account.sessionEnded().reason"), "The site no longer recognises this device.");
  EXPECT_EQ(host.value("Account.sessionEnded().at"), host.value("__clock.now()"));
  // Read, never consumed.
  EXPECT_EQ(host.value("Account.sessionEnded().reason"), "The site no longer recognises this device.");
  // Nobody was signed in on this page before the refusal, and the refusal by itself is not
  // reported as an account change.
  EXPECT_EQ(host.value("window.accountChanges"), 0);
  // A successful check clears it.
  EXPECT_EQ(host.run_async("const done = arguments[0]; Account.whoAmI().then(done);"), "Ann Lee");
  EXPECT_EQ(host.value("Account.sessionEnded()"), nullptr);

  // So does a sign-out.
  load(sign_in_rules(Json{{"ok", {{"status", 401}, {"body", nullptr}}}}));
  // null means that no ended session is on record, so the wait ends once the refused check has
  // been noted.
  ASSERT_TRUE(host.wait_for("Account.sessionEnded() !== null"));
  host.run_async("const done = arguments[0]; Account.signOut().then(() => done(true));");
  EXPECT_EQ(host.value("Account.sessionEnded()"), nullptr);
}

TEST_F(AccountStandin, SigningOutNeverFails) {
  // The same checks run for a command that succeeds and for one that fails. In both cases the page
  // has to end up signed out, without showing the error.
  for (const Json& answer : {ok(), Json{{"err", "Permission denied"}}}) {
    // The account check would go on answering Ann after the sign-out, so the signed-out text
    // further down cannot have come from asking again.
    Json rules = sign_in_rules(signed_in({{"username", "ann"}, {"name", "Ann Lee"}}));
    rules["account_sign_out"] = answer;
    load(rules);
    Program& host = program();
    ASSERT_TRUE(host.wait_for(std::string(WHO) + " === 'Signed in as Ann Lee on this computer.'"));
    ASSERT_TRUE(host.click("#account-avatar"));
    // The opened panel puts the focus on the button that applies, which is Sign out for a
    // signed-in user and Sign in otherwise.
    EXPECT_EQ(host.value("document.activeElement.id"), "account-signout");
    ASSERT_TRUE(host.click("#account-signout"));
    EXPECT_TRUE(host.wait_for(std::string(STATUS) + " === 'Signed out on this computer.'")) << host.value(STATUS);
    EXPECT_EQ(host.text("#account-who"), "Not signed in on this computer.");
    EXPECT_EQ(host.attribute("#account-avatar", "aria-label"), "Sign in");
    EXPECT_EQ(host.value("window.accountChanges"), 1);
    EXPECT_EQ(host.value("document.activeElement.id"), "account-signin");
  }
}

TEST_F(AccountStandin, ARefreshOvertakenByAnActionDrawsNothing) {
  // The page's first check is held open while later ones answer at once. That lets the oldest
  // answer arrive last, after the sign-in has already drawn Ann.
  Json rules = sign_in_rules(Json::array({Json{{"hold", true}}, signed_in({{"username", "ann"}, {"name", "Ann Lee"}})}));
  load(rules);
  Program& host = program();
  ASSERT_TRUE(host.wait_for("__standin.calls('account_whoami').length === 1"));
  const std::string address = press_sign_in();
  come_back({{"code", "c"}, {"state", query_value(address, "state").value_or("")}, {"error", nullptr}});
  ASSERT_TRUE(host.wait_for(std::string(STATUS) + " === 'Signed in on this computer.'")) << host.value(STATUS);
  // The check from the page's start answers last, with another account.
  host.run("__standin.release(__standin.calls('account_whoami')[0].n,"
           "                  {ok: {status: 200, body: {username: 'old', name: 'Old Name'}}}); return true;");
  ASSERT_TRUE(host.wait_for("__standin.calls('account_whoami')[0].state === 'answered'"));
  // The answer has reached the page, but drawing may come a moment later. Letting frames pass
  // gives a wrong redraw time to appear before the text is checked.
  host.frames();
  EXPECT_EQ(host.text("#account-who"), "Signed in as Ann Lee on this computer.");
}

TEST_F(AccountStandin, RememberedAccountsWhenTheSiteCannotSay) {
  struct Case {
    Json whoami;
    Json remembered;  // every settings key answers this
    std::string who;
  };
  const Json offline = {{"err", "Could not reach kestrovane.com."}};
  const Json ann = {{"username", "ann"}, {"name", "Ann Lee"}, {"at", 1}};
  // Neither a 503 nor a 403 ends the session: the remembered account stays and the body of the 403
  // is ignored, even though it has a name. A list or a plain text is not taken for an account, and
  // a refused read counts as nothing remembered.
  const std::vector<Case> cases = {
      {offline, ok(ann), "Signed in as Ann Lee on this computer."},
      {ok({{"status", 503}, {"body", nullptr}}), ok(ann), "Signed in as Ann Lee on this computer."},
      {ok({{"status", 403}, {"body", {{"name", "Not This"}}}}), ok(ann), "Signed in as Ann Lee on this computer."},
      // The answer, but remembering it failed.
      {signed_in({{"username", "x"}, {"name", "Not Kept"}}), ok(ann), "Signed in as Ann Lee on this computer."},
      {offline, ok(Json::array({ann})), "Not signed in on this computer."},
      {offline, ok("Ann Lee"), "Not signed in on this computer."},
      {offline, {{"err", "That setting is not available to the window."}}, "Not signed in on this computer."},
  };
  for (const Case& c : cases) {
    // Writing fails in every case here, so a fresh answer cannot be stored. That is why the "Not
    // Kept" case shows Ann, the remembered account, and not the name just received.
    load({{"account_whoami", c.whoami}, {"get_setting", c.remembered},
          {"set_setting", {{"err", "Permission denied"}}}});
    Program& host = program();
    EXPECT_TRUE(host.wait_for(std::string(WHO) + " === " + Json(c.who).dump())) << c.whoami.dump() << ": "
                                                                                 << host.value(WHO);
    // The remembered account must really have been looked up, which matters most where the text
    // alone would look the same as being signed out.
    EXPECT_TRUE(host.wait_for("__standin.calls('get_setting').some(c => c.args.key === 'accountState')"));
  }
}

TEST_F(AccountStandin, TheStreamingDestinations) {
  struct Case {
    Json answer;
    Json list;
    bool unavailable;
  };
  const Json two = Json::array({{{"id", "a"}}, {{"id", "b"}}});
  // The cases run in this order on one page, and each builds on the one before. Status 0 follows a
  // 404 and keeps its "unavailable", the 200 clears that, and the final 204 clears what the failed
  // call left, giving an empty list as it has no body.
  const std::vector<Case> cases = {
      {ok({{"status", 404}, {"body", nullptr}}), Json::array(), true},
      {ok({{"status", 0}, {"body", nullptr}}), Json::array(), true},  // status 0 leaves it as it was
      {ok({{"status", 200}, {"body", {{"destinations", two}}}}), two, false},
      {ok({{"status", 404}, {"body", nullptr}}), Json::array(), true},
      {ok({{"status", 500}, {"body", nullptr}}), Json::array(), true},
      {{{"err", "Could not reach kestrovane.com."}}, Json::array(), true},
      {ok({{"status", 204}, {"body", nullptr}}), Json::array(), false},
  };
  // Gathered into one list of answers, so the n-th call of the command gets the answer of the n-th
  // case. Loading the page for each case would lose the state that is carried over.
  Json answers = Json::array();
  for (const Case& c : cases) answers.push_back(c.answer);
  load({{"account_whoami", signed_out()}, {"account_destinations", answers}});
  Program& host = program();
  // Before the first request the page claims nothing about streaming, so there is no reason to
  // show yet.
  EXPECT_EQ(host.value("Account.streamingUnavailable()"), nullptr);
  for (const Case& c : cases) {
    EXPECT_EQ(host.run_async("const done = arguments[0]; Account.destinations().then(done);"), c.list) << c.answer;
    // The && passes a null through unchanged, so one expression gives either the reason or null.
    EXPECT_EQ(host.value("Account.streamingUnavailable() && Account.streamingUnavailable().reason"),
              c.unavailable ? Json("This site does not serve streaming.") : Json(nullptr))
        << c.answer;
  }
}

TEST_F(AccountStandin, OpeningAndClosingThePanel) {
  load(sign_in_rules(signed_out()));
  Program& host = program();
  auto open = [&] { return host.value("!document.getElementById('account-panel').hidden"); };
  ASSERT_TRUE(host.wait_for(std::string(WHO) + " === 'Not signed in on this computer.'"));
  EXPECT_EQ(open(), false);

  ASSERT_TRUE(host.click("#account-avatar"));
  EXPECT_EQ(open(), true);
  EXPECT_EQ(host.attribute("#account-avatar", "aria-expanded"), "true");
  EXPECT_EQ(host.value("document.activeElement.id"), "account-signin");
  // Records whether the key had already been claimed when this listener ran. The initial null
  // tells "no key arrived" apart from both outcomes.
  host.run("window.escapeKept = null; document.addEventListener('keydown', e => { window.escapeKept = e.defaultPrevented; });"
           "return true;");
  host.press({key::ESCAPE});
  EXPECT_EQ(open(), false);
  EXPECT_EQ(host.attribute("#account-avatar", "aria-expanded"), "false");
  // The focused button disappears with the panel, so the focus goes back to the avatar that opened
  // it.
  EXPECT_EQ(host.value("document.activeElement.id"), "account-avatar");
  EXPECT_EQ(host.value("window.escapeKept"), true);

  // Escape with the panel closed is left to others.
  host.press({key::ESCAPE});
  EXPECT_EQ(host.value("window.escapeKept"), false);

  ASSERT_TRUE(host.click("#account-avatar"));
  EXPECT_EQ(open(), true);
  // Clicks inside the panel keep it open.
  ASSERT_TRUE(host.click("#account-who"));
  EXPECT_EQ(open(), true);
  // A click outside closes the panel too, but the focus stays on the clicked field. Sending it to
  // the avatar, as Escape does, would take the field away from the user.
  ASSERT_TRUE(host.click("#filter"));
  EXPECT_EQ(open(), false);
  EXPECT_EQ(host.value("document.activeElement.id"), "filter");

  ASSERT_TRUE(host.click("#account-avatar"));
  ASSERT_TRUE(host.click("#account-close"));
  EXPECT_EQ(open(), false);
  EXPECT_EQ(host.value("document.activeElement.id"), "account-avatar");

  // The avatar toggles.
  ASSERT_TRUE(host.click("#account-avatar"));
  // The second click lands on the avatar, which lies outside the panel. It must count as one
  // closing action and not as a close followed by a new opening.
  ASSERT_TRUE(host.click("#account-avatar"));
  EXPECT_EQ(open(), false);
  EXPECT_EQ(host.value("document.activeElement.id"), "account-avatar");
}

TEST_F(AccountStandin, OutsideTheShellThePanelStaysSignedOut) {
  // Loads the page without the desktop shell and with no rules, so whatever it shows has to come
  // from the page itself.
  load(Json::object(), "?noshell");
  Program& host = program();
  EXPECT_EQ(host.text("#account-who"), "Not signed in on this computer.");
  // Without a shell there is nobody to ask, and refresh() still has to settle, with null, so that
  // callers waiting on it go on.
  EXPECT_EQ(host.run_async("const done = arguments[0]; Account.refresh().then(done);"), nullptr);
  EXPECT_EQ(host.run_async("const done = arguments[0]; Account.site().then(done);"), DEFAULT_SITE);
  // The sign-in button can still be pressed here. The press has to end in a message that explains
  // the refusal, and the account line must stay as it was.
  host.run("document.getElementById('account-avatar').click(); document.getElementById('account-signin').click(); return true;");
  EXPECT_TRUE(host.wait_for(std::string(STATUS) + " === 'this needs the desktop app'")) << host.value(STATUS);
  EXPECT_EQ(host.text("#account-who"), "Not signed in on this computer.");
}

}  // namespace
}  // namespace scrivela::page
