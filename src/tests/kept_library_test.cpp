// One driver keeps its library open through a random run of commands while
// other processes change the same folder between them (another driver, the
// citation service taking works in, a sync bringing other computers' logs
// from the stand-in cloud, plain file changes); every answer it gives is the
// answer a fresh process gives for the folder at that moment.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "driver.hpp"
#include "live_driver.hpp"
#include "standin_fixture.hpp"
#include "test_support/file_bytes.hpp"
#include "vexo_cite/entry.hpp"

using vexo_cite::Json;

namespace {

// Compares the answers of a driver that stays running with those of a process started for the same
// question, so anything the running one holds on to for too long shows as a difference. LiveDriver
// sends a line and waits for its answer, while fresh_answer opens the library anew for one line.
// One test draws changes at random, with a second driver, the citation service and direct file
// edits as writers; the other goes through a fixed list of writes and compares three lists.
// Nothing may change the folder between the two answers being compared.
class KeptLibrary : public DefaultLibraryHome {
 protected:
  std::filesystem::path log_folder() const { return default_library() / "log"; }

  // The answer of a process that opens the library now and asks once.
  std::string fresh_answer(const std::string& line) {
    auto lines = run_lines({call("open_default_library"), line});
    // The function returns a value, so a fatal assertion cannot be used; the size is tested again
    // before indexing.
    EXPECT_EQ(lines.size(), 2u);
    return lines.size() == 2 ? lines[1] : std::string();
  }

  std::vector<std::filesystem::path> logs() const {
    std::vector<std::filesystem::path> files;
    for (const auto& item : std::filesystem::directory_iterator(log_folder()))
      if (item.path().extension() == ".jsonl") files.push_back(item.path());
    // Folders are listed in no fixed order, so without sorting the same random number could pick
    // different files.
    std::sort(files.begin(), files.end());
    return files;
  }

  static std::string bytes_of(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The same bytes under the same name, in a new file.
  static void replace_with(const std::filesystem::path& file, const std::string& bytes) {
    // In the same folder, so that the rename stays within one file system and swaps the file in
    // one step. The name has no .jsonl ending and is not taken for a log.
    const auto beside = file.parent_path() / ".beside";
    // The stream closes at the end of this statement, so all the bytes are written before the
    // rename.
    std::ofstream(beside, std::ios::binary) << bytes;
    std::filesystem::rename(beside, file);
  }
};

// The citation service on one library folder, on a port the system chose:
// its own process, started here and ended by its pid.
class ServiceProcess {
 public:
  ServiceProcess(const std::map<std::string, std::string>& env, const std::filesystem::path& folder,
                 const std::filesystem::path& errors) {
    int from_child[2];
    // Close-on-exec keeps both pipe ends out of the service; the copy that dup2 puts on its
    // standard output does not carry the flag and stays open.
    EXPECT_EQ(::pipe2(from_child, O_CLOEXEC), 0);
    std::vector<std::string> env_texts;
    for (const auto& [key, value] : env) env_texts.push_back(key + "=" + value);
    std::vector<char*> envp;
    // Pointers are taken only once env_texts is full, since growing the vector could move the
    // strings and leave them dangling. The list must then end in a null pointer.
    for (auto& text : env_texts) envp.push_back(text.data());
    envp.push_back(nullptr);
    std::string program = SCRIVELA_SERVE_LIBRARY;
    std::string where = folder.string();
    char* argv[] = {program.data(), where.data(), nullptr};
    const std::string errors_file = errors.string();
    // Noted before the fork so that the child can tell whether its parent is still the same.
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
      // Ends with this process however it ends, and holds none of its outputs.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      // The death signal is not sent for a parent that ended before it was asked for; a changed
      // parent pid shows that case, and the child leaves by itself.
      if (::getppid() != parent) ::_exit(127);
      ::dup2(from_child[1], 1);
      ::dup2(::open(errors_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
      ::execve(program.c_str(), argv, envp.data());
      ::_exit(127);
    }
    EXPECT_GT(pid_, 0);
    ::close(from_child[1]);
    // Its first line is the port, written once it listens.
    FILE* out = ::fdopen(from_child[0], "r");
    std::string line;
    // Stops at the newline or at end of file. The latter comes when the service dies early,
    // because this process has closed its own copy of the write end; otherwise the read would wait
    // for ever.
    for (int c; (c = std::fgetc(out)) != EOF && c != '\n';) line += static_cast<char>(c);
    std::fclose(out);
    // An empty line gives 0, so a service that never got as far as listening is caught by the next
    // check, which shows its error output.
    port_ = static_cast<std::uint16_t>(std::atoi(line.c_str()));
    EXPECT_NE(port_, 0) << "the service told no port: " << test_support::read_bytes(errors);
  }
  ~ServiceProcess() {
    // A failed fork leaves -1 here, and kill with -1 signals every process it may reach, so
    // nothing is sent without a real pid.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    // Waiting reaps the child, and it has no time limit: the service has to end on SIGTERM.
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  // A copy would signal and wait for the same pid a second time, when it may already belong to
  // another process.
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;

  // One POST of a JSON body, as a word processor's plug-in sends it: the
  // answer's status and body, or status 0 when nothing came back.
  std::pair<int, std::string> post(const std::string& path, const std::string& body) const {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port_);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      if (fd >= 0) ::close(fd);
      return {0, "no connection"};
    }
    // Without a limit a service that never answers would hang the test; after 60 seconds recv
    // fails and the read loop ends.
    timeval limit{60, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    const std::string request = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                                "\r\nContent-Type: application/json\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body;
    for (std::size_t sent = 0; sent < request.size();) {
      // send may take only part of the request, hence the loop. MSG_NOSIGNAL turns a closed
      // connection into an error where SIGPIPE would end the test process.
      const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    std::string got;
    char buffer[8192];
    // Reads until the other side closes and does not look at Content-Length, so a connection kept
    // open after the answer would cost the full time limit.
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) got.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    const std::size_t head_end = got.find("\r\n\r\n");
    if (!got.starts_with("HTTP/1.1 ") || head_end == std::string::npos) return {0, got};
    // "HTTP/1.1 " is 9 characters long, so in "HTTP/1.1 200 OK" the number is read from "200" up
    // to the space. The 4 skips the blank line that ends the headers.
    return {std::atoi(got.c_str() + 9), got.substr(head_end + 4)};
  }

 private:
  pid_t pid_ = 0;
  std::uint16_t port_ = 0;
};

std::string work_of(const std::vector<std::string>& ids, std::mt19937& random) {
  // Without this an empty list would make size() - 1 wrap round to a huge upper bound.
  if (ids.empty()) return "none";
  return ids[std::uniform_int_distribution<std::size_t>(0, ids.size() - 1)(random)];
}

}  // namespace

TEST_F(KeptLibrary, EveryAnswerIsAFreshProcesssAnswer) {
  // W1 and W2 differ by one exclamation mark, so that list_duplicates has a likely pair from the
  // start.
  seed("W1", {{"title", "Deep learning"}, {"author", Json::array({"LeCun, Yann"})}, {"year", 2015}});
  seed("W2", {{"title", "Deep learning!"}, {"author", Json::array({"LeCun, Yann"})}, {"year", 2015}});
  seed("W3", {{"title", "Attention is all you need"}, {"year", 2017}});
  // Ids are added during the run and never taken out. A work whose log line was cut off may still
  // be asked for, and both processes must then answer alike.
  std::vector<std::string> ids = {"W1", "W2", "W3"};

  // The other driver syncs with the stand-in cloud, where other computers'
  // logs of this library are put.
  standin::Cloud cloud;
  // The settings are written before the drivers start, so that they are in place when the other
  // one is asked to sync.
  std::filesystem::create_directories(root / "config" / "org.kestrovane.cite");
  std::ofstream(root / "config" / "org.kestrovane.cite" / "settings.json")
      << Json{{"accountSite", cloud.site()}, {"accountToken", cloud.token("reader")}}.dump();
  const std::filesystem::path cloud_logs = cloud.library_folder("reader", library.id) / "log";
  std::filesystem::create_directories(cloud_logs);
  const ServiceProcess service(env, default_library(), root / "service.err");

  LiveDriver kept(env);
  LiveDriver other(env);
  kept.send(call("open_default_library"));
  ASSERT_TRUE(Json::parse(kept.answer()).contains("ok"));
  other.send(call("open_default_library"));
  ASSERT_TRUE(Json::parse(other.answer()).contains("ok"));

  // The fixed seed repeats the same stream of random numbers, though time stamps and the ids of
  // new works still differ between runs.
  std::mt19937 random(69);
  std::uint64_t synced = 0;
  std::uint64_t remote = 0;
  int added = 0;
  std::map<std::string, int> happened;
  const auto write_on = [&](LiveDriver& driver, int which) {
    std::string line;
    switch (which) {
      // Braced lists are evaluated from left to right, so the work is drawn before the flag and
      // the order of the draws is fixed.
      case 0: line = call("set_read", {{"id", work_of(ids, random)}, {"read", random() % 2 == 0}}); break;
      case 1: line = call("set_favourite", {{"id", work_of(ids, random)}, {"favourite", random() % 2 == 0}}); break;
      // Trashes one time in three and restores otherwise, so the works do not all drift into the
      // Trash.
      case 2: line = call("set_trashed", {{"id", work_of(ids, random)}, {"trashed", random() % 3 == 0}}); break;
      // Only four different titles, so created works soon repeat one another and feed the
      // duplicates list.
      default: line = call("create_work", {{"fields", {{"title", "Deep learning " + std::to_string(random() % 4)}}}});
    }
    driver.send(line);
    const Json answer = Json::parse(driver.answer());
    // The answer is not required to be ok, because an earlier cut may have removed the work; only
    // a successful create has an id to remember.
    if (which == 3 && answer.contains("ok")) ids.push_back(answer["ok"]["id"].get<std::string>());
  };
  const std::vector<std::string> reads = {"list_works", "work_detail", "list_duplicates", "list_trash",
                                          "list_collections"};

  for (int step = 0; step < 60; ++step) {
    std::string done;
    // Ten equal chances: two for the other driver, one for each other change, and one for no
    // change, where the kept driver must still answer right.
    switch (random() % 10) {
      case 0:
      case 1: done = "the other driver wrote"; write_on(other, static_cast<int>(random() % 4)); break;
      case 2: done = "this driver wrote"; write_on(kept, static_cast<int>(random() % 4)); break;
      case 3: {
        done = "a sync brought a device's log";
        ++synced;
        // Three device names take turns: the first, second and third sync use the endings 1, 2 and
        // 0, and the fourth appends to the log ending in 1. So both new and growing logs occur.
        const std::string device = "abcdef00000" + std::to_string(synced % 3);
        // The stamp runs further ahead of the clock with each sync, so a later synced title is
        // also later by its stamp.
        auto entry = vexo_cite::Entry::make(vexo_cite::Hlc{scrivela::now_ms() + 1000 * synced, 0, device}, vexo_cite::Kind::work,
                                            work_of(ids, random), "title", "Synced title " + std::to_string(synced));
        std::ofstream(log_folder() / (device + ".jsonl"), std::ios::binary | std::ios::app) << *entry.line() << "\n";
        break;
      }
      case 4: {
        done = "a log cut back a line";
        const auto files = logs();
        // Relies on at least one log being there, which the seeded works provide; a remainder by
        // zero would be undefined.
        const auto file = files[random() % files.size()];
        std::string bytes = bytes_of(file);
        // Searching from the last byte but one steps over the final newline. In "a\nb\n" that
        // finds index 1, and the file is cut to the 2 bytes "a\n"; a log of one line becomes
        // empty. The size test keeps the subtraction from wrapping.
        const std::size_t last = bytes.size() < 2 ? std::string::npos : bytes.rfind('\n', bytes.size() - 2);
        std::filesystem::resize_file(file, last == std::string::npos ? 0 : last + 1);
        break;
      }
      case 5: {
        done = "a log replaced";
        const auto files = logs();
        const auto file = files[random() % files.size()];
        // The contents stay the same and only the file is new, so the answer must not change even
        // if the driver sees a different file and reads it again.
        replace_with(file, bytes_of(file));
        break;
      }
      case 6:
        done = "library.json replaced";
        replace_with(default_library() / "library.json", bytes_of(default_library() / "library.json"));
        break;
      case 7: {
        done = "the citation service took works in";
        // A new work under a document's own id, and a work of the library
        // (restored from the Trash when it is there).
        const Json body = {{"items",
                            {{{"id", "zotero:item/" + std::to_string(++added)},
                              {"csl", {{"type", "article-journal"}, {"title", "Added " + std::to_string(added)}}}},
                             {{"id", work_of(ids, random)}, {"csl", {{"title", "Carried again"}}}}}}};
        const auto [status, answer] = service.post("/v1/add", body.dump());
        // Anything but 200 stops the test, since the step would otherwise compare answers after a
        // change that never happened.
        ASSERT_EQ(status, 200) << answer;
        const Json taken = Json::parse(answer);
        for (const Json& id : taken["added"]) ids.push_back(id.get<std::string>());
        break;
      }
      case 8: {
        done = "a sync through the cloud brought another computer's log";
        // Two other computers: the first sync of each brings its log whole,
        // later ones what it appended. A shared DOI may make works merge.
        ++remote;
        // The names begin differently from those of the direct sync above, so the two kinds of
        // step never write to the same log.
        const std::string device = "abcdef10000" + std::to_string(remote % 2);
        const Json value = random() % 2 == 0 ? Json("Remote title " + std::to_string(remote)) : Json("10.1/shared");
        auto entry = vexo_cite::Entry::make(vexo_cite::Hlc{scrivela::now_ms() + 1000 * remote, 0, device},
                                            vexo_cite::Kind::work, work_of(ids, random),
                                            value == Json("10.1/shared") ? "DOI" : "title", value);
        // Written to the cloud's folder only; it reaches the library when the other driver syncs,
        // and the kept driver is told nothing of it.
        std::ofstream(cloud_logs / (device + ".jsonl"), std::ios::binary | std::ios::app) << *entry.line() << "\n";
        other.send(call("sync_now"));
        const Json answer = Json::parse(other.answer());
        ASSERT_TRUE(answer.contains("ok") && answer["ok"]["ok"] == true) << answer.dump();
        // Makes sure that the sync really brought something.
        ASSERT_GE(answer["ok"]["received"].get<std::uint64_t>(), 1u) << answer.dump();
        break;
      }
      default: done = "nothing"; break;
    }
    // Counted by the wording of done, so the texts looked up after the loop must match these
    // letter for letter or they count as 0.
    ++happened[done];
    const std::string& read = reads[random() % reads.size()];
    const std::string line =
        read == "work_detail" ? call(read, {{"id", work_of(ids, random)}}) : call(read);
    kept.send(line);
    const std::string answer = kept.answer();
    // Compares the raw text, so order and formatting count too. It is fatal because a later
    // mismatch could be just a result of the first.
    ASSERT_EQ(answer, fresh_answer(line)) << "step " << step << ": " << done << ", then " << line;
  }
  // The run met each outside writer more than once.
  for (const char* writer :
       {"the citation service took works in", "a sync through the cloud brought another computer's log"})
    EXPECT_GE(happened[writer], 3) << writer;
}

// The lists kept across changes are made again only where a change reached:
// after each write, of this driver or another process, each list is still
// the one a fresh process gives.
TEST_F(KeptLibrary, EachListAfterAWriteIsAFreshProcesssAnswer) {
  seed("W1", {{"title", "Deep learning"}, {"author", Json::array({"LeCun, Yann"})}, {"year", 2015}});
  seed("W2", {{"title", "Deep learning!"}, {"author", Json::array({"LeCun, Yann"})}, {"year", 2015}});
  seed("W3", {{"title", "Attention is all you need"}, {"year", 2017}});
  seed("W4", {{"title", "Zebra stripes"}, {"year", 1990}});

  LiveDriver kept(env);
  LiveDriver other(env);
  for (LiveDriver* driver : {&kept, &other}) {
    driver->send(call("open_default_library"));
    ASSERT_TRUE(Json::parse(driver->answer()).contains("ok"));
  }
  const auto ok = [](LiveDriver& driver, const std::string& line) {
    driver.send(line);
    const Json answer = Json::parse(driver.answer());
    EXPECT_TRUE(answer.contains("ok")) << line << ": " << answer.dump();
    // Gives the value under "ok", or null when the driver refused, after recording the failure.
    return answer.value("ok", Json());
  };
  // The two collections are made by different drivers, so each has to see one that the other made.
  const std::string shelf = ok(kept, call("create_collection", {{"name", "Shelf"}, {"kind", "collection"}}))["id"];
  const std::string tag = ok(other, call("create_collection", {{"name", "urgent"}, {"kind", "tag"}}))["id"];

  struct Write {
    bool here;  // this driver, or another process
    std::string line;
  };
  // The order matters, as later writes build on earlier ones: W3 is trashed before it is restored,
  // W1 and W2 are merged before they are split, and the Trash is emptied last, once W2 is in it.
  const std::vector<Write> writes = {
      {true, call("set_read", {{"id", "W3"}, {"read", true}})},
      {false, call("set_favourite", {{"id", "W1"}, {"favourite", true}})},
      {true, call("add_to_collection", {{"collection", shelf}, {"work", "W3"}})},
      {false, call("add_to_collection", {{"collection", tag}, {"work", "W4"}})},
      {true, call("set_note", {{"id", "W4"}, {"note", "Read again"}})},
      {false, call("set_note", {{"id", "W4"}, {"note", "  "}})},
      {true, call("set_trashed", {{"id", "W3"}, {"trashed", true}})},
      {false, call("set_favourite", {{"id", "W4"}, {"favourite", true}})},
      {false, call("set_trashed", {{"id", "W3"}, {"trashed", false}})},
      {true, call("create_work", {{"fields", {{"title", "Aardvarks"}, {"year", 2001}}}})},
      {false, call("rename_collection", {{"collection", shelf}, {"name", "A shelf"}})},
      {true, call("merge_duplicates", {{"pairs", Json::array({Json::array({"W1", "W2"})})}})},
      {false, call("set_read", {{"id", "W2"}, {"read", true}})},
      {true, call("add_to_collection", {{"collection", shelf}, {"work", "W2"}})},
      {false, call("split_merge", {{"a", "W1"}, {"b", "W2"}})},
      {true, call("remove_from_collection", {{"collection", shelf}, {"work", "W3"}})},
      {false, call("delete_collection", {{"collection", tag}})},
      {true, call("set_trashed", {{"id", "W2"}, {"trashed", true}})},
      {true, call("empty_trash")},
  };
  const std::vector<std::string> lists = {call("list_works"), call("list_trash"), call("list_collections")};
  // Asked once before any write so that the kept driver already has lists to hold on to; otherwise
  // the first comparison would not test a kept one.
  for (const std::string& list : lists) {
    kept.send(list);
    ASSERT_EQ(kept.answer(), fresh_answer(list)) << "before any write: " << list;
  }
  for (std::size_t i = 0; i < writes.size(); ++i) {
    ok(writes[i].here ? kept : other, writes[i].line);
    // Every third write waits for the next, so that changes come together too.
    if (i % 3 == 1 && i + 1 < writes.size()) continue;
    // All three lists are read whatever the write was, because a list wrongly taken to be
    // untouched is just what would go stale.
    for (const std::string& list : lists) {
      kept.send(list);
      ASSERT_EQ(kept.answer(), fresh_answer(list)) << "after " << writes[i].line << ": " << list;
    }
  }
}
