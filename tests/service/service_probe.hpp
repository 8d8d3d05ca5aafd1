#pragma once
// Looking at the citation service's fixed port from outside, as a user would:
// curl for the answers, ss for who listens. The port is the machine's, so a
// suite that uses it holds the CTest resource lock "port_23129".
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "harness.hpp"

namespace scrivela::harness::service_probe {

inline constexpr std::uint16_t PORT = 23129;

// `curl -si` of a path on 127.0.0.1:23129: the status line, the headers and
// the body exactly as they came; none when nothing answered.
inline std::optional<std::string> curl(const std::string& path, const Environment& env) {
  return run_tool({"curl", "-si", "--noproxy", "*", "--max-time", "15",
                   "http://127.0.0.1:" + std::to_string(PORT) + path},
                  env);
}

// The listening sockets on the port, one `ss -ltnp` line each.
inline std::vector<std::string> listeners(const Environment& env) {
  std::vector<std::string> lines;
  auto table = run_tool({"ss", "-ltnpH", "sport = :" + std::to_string(PORT)}, env);
  if (!table) return {"(ss failed)"};
  std::size_t start = 0;
  while (start < table->size()) {
    std::size_t end = table->find('\n', start);
    if (end == std::string::npos) end = table->size();
    if (end > start) lines.push_back(table->substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The listeners as one text, for a failure's message.
inline std::string who_listens(const Environment& env) {
  std::string all;
  for (const std::string& line : listeners(env)) all += line + "\n";
  return all.empty() ? "nobody\n" : all;
}

// Whether any socket on the port is this process's.
inline bool listens(pid_t pid, const Environment& env) {
  for (const std::string& line : listeners(env))
    if (line.find("pid=" + std::to_string(pid) + ",") != std::string::npos) return true;
  return false;
}

// Whether exactly one socket listens on the port, on 127.0.0.1, and it is
// this process's.
inline bool held_by(pid_t pid, const Environment& env) {
  const auto lines = listeners(env);
  return lines.size() == 1 && lines[0].find(" 127.0.0.1:" + std::to_string(PORT) + " ") != std::string::npos &&
         lines[0].find("pid=" + std::to_string(pid) + ",") != std::string::npos;
}

// Waits for the port to be free: a test that starts the program on it must
// not mistake another process's listener for its own.
inline bool port_free(const Environment& env) {
  return wait_until([&] { return listeners(env).empty(); }, seconds(60));
}

// The body of a `curl -si` answer.
inline std::string body_of(const std::string& answer) {
  const std::size_t end = answer.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : answer.substr(end + 4);
}

}  // namespace scrivela::harness::service_probe
