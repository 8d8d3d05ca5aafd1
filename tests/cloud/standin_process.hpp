#pragma once
// Runs the stand-in cloud (standin.py) as a child process on 127.0.0.1 and
// talks to its control routes. No test framework here, so benchmarks use it
// too; standin_fixture.hpp wraps it for GoogleTest suites.
//
// SCRIVELA_STANDIN and SCRIVELA_PYTHON name the script and the interpreter.
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace standin {

// One answer of a plain request.
struct Reply {
  int status = 0;
  std::string body;
};

class Process {
 public:
  Process() = default;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process() {
    stop();
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }

  // Starts it in a fresh temporary folder and waits for its port; the error says what went wrong.
  std::expected<void, std::string> start() {
    std::string pattern = (std::filesystem::temp_directory_path() / "standin-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return std::unexpected(std::string("mkdtemp failed"));
    folder_ = pattern;
    root_ = folder_ / "root";
    request_log_ = folder_ / "requests.jsonl";
    const std::filesystem::path port_file = folder_ / "port";
    // libcurl would send loopback requests through a proxy named in the environment.
    ::setenv("NO_PROXY", "127.0.0.1,localhost", 1);
    ::setenv("no_proxy", "127.0.0.1,localhost", 1);

    std::vector<std::string> args = {SCRIVELA_PYTHON, SCRIVELA_STANDIN, "--root", root_.string(), "--port-file",
                                     port_file.string(), "--request-log", request_log_.string(),
                                     "--parent-pid", std::to_string(::getpid())};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&pid_, SCRIVELA_PYTHON, nullptr, nullptr, argv.data(), environ) != 0) {
      pid_ = -1;
      return std::unexpected("could not start " + std::string(SCRIVELA_STANDIN));
    }
    // Bounded, so that a broken script fails instead of hanging.
    for (int tries = 0; tries < 3000; ++tries) {
      std::ifstream in(port_file);
      if (in >> port_) return {};
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return std::unexpected(std::string("the stand-in ended before it served"));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return std::unexpected(std::string("the stand-in never wrote its port"));
  }

  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  std::string site() const { return "http://127.0.0.1:" + std::to_string(port_); }
  const std::filesystem::path& root() const { return root_; }
  const std::filesystem::path& request_log() const { return request_log_; }
  std::filesystem::path library_folder(const std::string& account, const std::string& library) const {
    return root_ / account / library;
  }

  // A live token for the account; empty when the stand-in did not give one.
  std::string token(const std::string& account = "reader") const {
    const Reply reply = control("token", {{"account", account}});
    const auto body = nlohmann::json::parse(reply.body, nullptr, false);
    return body.is_object() ? body.value("token", "") : "";
  }

  Reply control(const std::string& route, const nlohmann::json& body) const {
    return send("POST", "/_fake/" + route, body.dump());
  }

  // One request on a connection of its own; answers status and body.
  Reply send(const std::string& method, const std::string& path, const std::string& body) const {
    Reply reply;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return reply;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port_));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      std::string request = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                            "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
      std::size_t sent = 0;
      while (sent < request.size()) {
        const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
      }
      std::string answer;
      char buffer[4096];
      for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<std::size_t>(n));
      if (answer.size() > 12) reply.status = std::atoi(answer.substr(9, 3).c_str());
      if (const auto end = answer.find("\r\n\r\n"); end != std::string::npos) reply.body = answer.substr(end + 4);
    }
    ::close(fd);
    return reply;
  }

 private:
  std::filesystem::path folder_;
  std::filesystem::path root_;
  std::filesystem::path request_log_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// Every file under a folder and its bytes, for comparing folders byte for byte.
inline std::map<std::string, std::string> files_under(const std::filesystem::path& folder) {
  std::map<std::string, std::string> files;
  if (!std::filesystem::exists(folder)) return files;
  for (const auto& item : std::filesystem::recursive_directory_iterator(folder)) {
    if (!item.is_regular_file()) continue;
    std::ifstream in(item.path(), std::ios::binary);
    files[std::filesystem::relative(item.path(), folder).string()] =
        std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return files;
}

}  // namespace standin
