// Which user the other end of a loopback connection runs as. The Host and
// Origin checks stop web pages, not other accounts on this computer: without
// this, any local user could read and write the library through the service.
// The kernel's socket table names the owner of the peer's socket: the line
// whose local address is the peer's and whose remote address is ours.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "vexo_cite_service/server.hpp"

namespace vexo_cite_service {

namespace {

std::string hex32(std::uint32_t raw) {
  char text[9];
  std::snprintf(text, sizeof text, "%08X", raw);
  return text;
}

// The address as the table prints it: the 32-bit words as stored, then the port.
std::string table_address(const sockaddr_storage& address, bool six) {
  char port[6];
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    std::snprintf(port, sizeof port, "%04X", ntohs(v4.sin_port));
    if (!six) return hex32(v4.sin_addr.s_addr) + ":" + port;
    // An IPv6 socket connected to an IPv4 address shows the mapped form.
    return hex32(0) + hex32(0) + hex32(htonl(0xFFFF)) + hex32(v4.sin_addr.s_addr) + ":" + port;
  }
  const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
  std::snprintf(port, sizeof port, "%04X", ntohs(v6.sin6_port));
  std::string out;
  for (int i = 0; i < 4; ++i) {
    std::uint32_t word;
    std::memcpy(&word, v6.sin6_addr.s6_addr + 4 * i, 4);
    out += hex32(word);
  }
  return out + ":" + port;
}

std::optional<uid_t> owner_in(const char* table, const std::string& local, const std::string& remote) {
  std::ifstream in(table);
  std::string line;
  std::getline(in, line);  // the column titles
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, here, there, state, queues, timer, retransmits, uid;
    if (!(fields >> slot >> here >> there >> state >> queues >> timer >> retransmits >> uid)) continue;
    if (here == local && there == remote) return static_cast<uid_t>(std::stoul(uid));
  }
  return std::nullopt;
}

}  // namespace

bool peer_is_same_user(int connection) {
  sockaddr_storage ours{}, theirs{};
  socklen_t our_length = sizeof ours, their_length = sizeof theirs;
  if (::getsockname(connection, reinterpret_cast<sockaddr*>(&ours), &our_length) != 0 ||
      ::getpeername(connection, reinterpret_cast<sockaddr*>(&theirs), &their_length) != 0)
    return false;
  std::optional<uid_t> owner = owner_in("/proc/net/tcp", table_address(theirs, false), table_address(ours, false));
  if (!owner) owner = owner_in("/proc/net/tcp6", table_address(theirs, true), table_address(ours, true));
  // A peer that cannot be found (its socket already closed, say) is refused.
  return owner && *owner == ::geteuid();
}

}  // namespace vexo_cite_service
