// The citation service in process, timed over real HTTP on 127.0.0.1.
// /v1/render of a 300-citation document over a 2,000-work library (groups
// over 150 works, one in five citing 2 or 3, a third with a page locator,
// some works carried in "items" and missing from the library) in apa, ieee
// and chicago-notes, first and repeated; three /v1/works searches over a
// 20,000-work library against Library::state of that library.
// Cold runs are a fresh process (this program started again on the same
// libraries) that prepares its heap, arms the citation warm-up and starts
// the service as service mode does (the first search starts the warm-up);
// its first render is timed once that warm-up is done (the warm-up's own
// seconds are printed too), its first /v1/works at once.
// Repeats of the same document are answered from the service's kept answers;
// a line before the last gives the median of three edited documents, each
// rendered afresh, for the processor's own time.
// The last line is "render_300_s=<slowest warm apa> render_300_cold_s=<first
// apa of a fresh process> works_cold_ratio=<first search of a fresh process
// / median fold> works_warm_ratio=<second search / median fold>".
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <random>
#include <string>
#include <vector>

#include "synthetic_library.hpp"
#include "vexo_cite/library.hpp"
#include "vexo_cite/style.hpp"
#include "vexo_cite/csl.hpp"
#include "vexo_cite_service/server.hpp"

using namespace vexo_cite;
using namespace vexo_cite_service;
using Timer = std::chrono::steady_clock;

namespace {

double seconds_since(Timer::time_point start) {
  return std::chrono::duration<double>(Timer::now() - start).count();
}

std::string http(std::uint16_t port, const std::string& request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return {};
  }
  for (std::size_t sent = 0; sent < request.size();) {
    const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  std::string answer;
  char buffer[65536];
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return answer;
}

std::string post(const std::string& path, const std::string& body) {
  return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

bool ok(const std::string& answer) { return answer.starts_with("HTTP/1.1 200 "); }

Library make_library(const std::filesystem::path& path, std::size_t works) {
  auto library = Library::create(path);
  if (!library) {
    std::fprintf(stderr, "cannot create %s: %s\n", path.c_str(), library.error().text.c_str());
    std::exit(1);
  }
  synthetic::Shape shape;
  shape.works = works;
  synthetic::write_library(library->path, shape);
  return *library;
}

std::uint16_t serve_library(const Library& library) {
  Service service = Service::default_library(0);
  service.opener = [library]() -> std::expected<Library, std::string> { return library; };
  auto port = start(0, std::move(service));
  if (!port) {
    std::fprintf(stderr, "%s\n", port.error().c_str());
    std::exit(1);
  }
  return *port;
}

// The render body: 300 groups over 150 works, 10 of them carried and absent.
std::string render_body(const Fold& fold, const std::string& style) {
  std::vector<std::string> ids;
  for (const auto& thing : fold.works) {
    if (ids.size() == 140) break;
    const std::string id(thing.id);
    if (fold.resolve(id) != id) continue;
    const auto view = fold.work(id);
    if (view && !view->deleted) ids.push_back(id);
  }
  Json items = Json::object();
  for (int i = 0; i < 10; ++i) {
    const std::string id = "carried-" + std::to_string(i);
    ids.push_back(id);
    items[id] = {{"type", "book"},
                 {"title", "A carried book " + std::to_string(i)},
                 {"author", Json::array({{{"family", "Carrier"}, {"given", "Ann"}}})},
                 {"issued", {{"date-parts", {{2000 + i}}}}}};
  }
  std::mt19937 random(300);
  Json groups = Json::array();
  for (int g = 0; g < 300; ++g) {
    Json group = Json::array();
    const int count = g % 5 == 0 ? 2 + static_cast<int>(random() % 2) : 1;
    for (int c = 0; c < count; ++c) {
      const std::string& id = ids[random() % ids.size()];
      if (g % 3 == 0) group.push_back({{"id", id}, {"locator", std::to_string(1 + random() % 300)}});
      else group.push_back(id);
    }
    groups.push_back(std::move(group));
  }
  return Json{{"groups", groups}, {"style", style}, {"items", items}}.dump();
}

Library open_library(const std::filesystem::path& path) {
  auto library = Library::open(path);
  if (!library) {
    std::fprintf(stderr, "cannot open %s: %s\n", path.c_str(), library.error().text.c_str());
    std::exit(1);
  }
  return *library;
}

double timed_request(std::uint16_t port, const std::string& request, const char* what) {
  const auto began = Timer::now();
  const std::string answer = http(port, request);
  const double took = seconds_since(began);
  if (!ok(answer)) {
    std::fprintf(stderr, "%s failed: %.300s\n", what, answer.c_str());
    std::exit(1);
  }
  return took;
}

const std::string FIRST_SEARCH = "GET /v1/works?q=&limit=50 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

// The fresh process: prints "<warm-up s> <first apa render s> <first search s>".
int cold_run(const std::filesystem::path& root) {
  const auto started = Timer::now();
  prepare_heap();
  // Armed as service mode arms it: the first search or render starts it.
  std::shared_future<void> warmed;
  arm_warm_up([&warmed] {
    warmed = vexo_cite::csl::warm_up(vexo_cite::csl::builtin(), {std::string(vexo_cite::style::DEFAULT_STYLE)});
  });
  const std::uint16_t large_port = serve_library(open_library(root / "large"));
  const double search = timed_request(large_port, FIRST_SEARCH, "works");
  const Library small = open_library(root / "small");
  const std::uint16_t small_port = serve_library(small);
  const std::string request = post("/v1/render", render_body(small.state().value(), "apa"));
  warm_up_due();
  warmed.wait();
  const double warm_up = seconds_since(started);
  const double render = timed_request(small_port, request, "render apa");
  std::printf("%.3f %.3f %.3f\n", warm_up, render, search);
  return 0;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--cold") return cold_run(argv[2]);
  std::string pattern = (std::filesystem::temp_directory_path() / "bench-service-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return 1;
  const std::filesystem::path root = pattern;
  ::setenv("SCRIVELA_STORE", (root / "store").c_str(), 1);
  ::setenv("SCRIVELA_DATA", (root / "data").c_str(), 1);

  const Library small = make_library(root / "small", 2000);
  const Library large = make_library(root / "large", 20000);
  const std::uint16_t small_port = serve_library(small);
  const std::uint16_t large_port = serve_library(large);
  const Fold small_fold = small.state().value();

  // The citation processor warms up meanwhile, as in service mode once its
  // first search was answered.
  vexo_cite::style::warm_up();

  double slowest_apa = 0;
  for (const std::string style : {"apa", "ieee", "chicago-notes"}) {
    const std::string request = post("/v1/render", render_body(small_fold, style));
    for (int run = 0; run < 3; ++run) {
      const auto began = Timer::now();
      const std::string answer = http(small_port, request);
      const double took = seconds_since(began);
      if (!ok(answer)) {
        std::fprintf(stderr, "render %s failed: %.300s\n", style.c_str(), answer.c_str());
        return 1;
      }
      std::printf("render %-14s %s %.3f s (%zu bytes)\n", style.c_str(), run == 0 ? "first " : "repeat", took,
                  answer.size());
      if (style == "apa" && run > 0) slowest_apa = std::max(slowest_apa, took);
    }
  }

  // A refresh of an unchanged document is answered from the kept answer;
  // these documents differ from it by a group each, so each renders afresh.
  std::vector<double> edited;
  const Json document = Json::parse(render_body(small_fold, "apa"));
  for (int run = 1; run <= 3; ++run) {
    Json changed = document;
    changed["groups"].erase(changed["groups"].begin() + run);
    edited.push_back(timed_request(small_port, post("/v1/render", changed.dump()), "render apa edited"));
  }
  std::printf("render apa edited (rendered afresh): median %.3f s\n", median(edited));

  std::vector<double> folds;
  for (int run = 0; run < 3; ++run) {
    const auto began = Timer::now();
    const auto fold = large.state();
    folds.push_back(seconds_since(began) * 1000);
    if (!fold) return 1;
  }
  std::vector<double> searches;
  for (const std::string q : {"", "the", "son%202019"}) {
    const auto began = Timer::now();
    const std::string answer =
        http(large_port, "GET /v1/works?q=" + q + "&limit=50 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    searches.push_back(seconds_since(began) * 1000);
    if (!ok(answer)) {
      std::fprintf(stderr, "works failed: %.300s\n", answer.c_str());
      return 1;
    }
    std::printf("works q=%-10s %.1f ms (%zu bytes)\n", q.c_str(), searches.back(), answer.size());
  }
  std::printf("Library::state of 20,000 works: median %.1f ms\n", median(folds));

  // Fresh processes on the same libraries; the best of three, for a busy machine.
  double cold_warm_up = 1e9, cold_render = 1e9, cold_search = 1e9;
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  for (int run = 0; run < 3; ++run) {
    const std::string command = "'" + self + "' --cold '" + root.string() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    double warm_up = 0, render = 0, search = 0;
    if (!pipe || std::fscanf(pipe, "%lf %lf %lf", &warm_up, &render, &search) != 3) {
      std::fprintf(stderr, "the fresh process did not answer: %s\n", command.c_str());
      return 1;
    }
    ::pclose(pipe);
    cold_warm_up = std::min(cold_warm_up, warm_up);
    cold_render = std::min(cold_render, render);
    cold_search = std::min(cold_search, search * 1000);
  }
  std::printf("fresh process: warm-up done after %.3f s, first render apa %.3f s, first works search %.1f ms\n",
              cold_warm_up, cold_render, cold_search);

  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
  // searches[1] is the second request to the same service.
  std::printf("render_300_s=%.3f render_300_cold_s=%.3f works_cold_ratio=%.2f works_warm_ratio=%.2f\n",
              slowest_apa, cold_render, cold_search / median(folds), searches[1] / median(folds));
  return 0;
}
