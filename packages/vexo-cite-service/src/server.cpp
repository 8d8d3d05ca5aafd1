#include "vexo_cite_service/server.hpp"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <semaphore>
#include <system_error>
#include <thread>

#include "vexo_cite_service/wire.hpp"

namespace vexo_cite_service {

namespace {

using Slots = std::counting_semaphore<MAX_CONNECTIONS>;

std::string errno_text(int err) {
  char buffer[256];
  return ::strerror_r(err, buffer, sizeof buffer);
}

void set_timeouts(int fd) {
  timeval limit{};
  limit.tv_sec = IO_TIMEOUT.count();
  (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

// Whether accepting can ever work again on this socket.
bool listener_gone(int err) { return err == EBADF || err == ENOTSOCK || err == EINVAL; }

}  // namespace

std::expected<std::uint16_t, std::string> start(std::uint16_t port, Service service) {
  auto failure = [port](int err) {
    return std::unexpected("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + errno_text(err));
  };
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return failure(errno);
  const int on = 1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, BACKLOG) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    const int err = errno;
    ::close(fd);
    return failure(err);
  }
  auto shared = std::make_shared<const Service>(std::move(service));
  try {
    std::thread(serve, fd, std::move(shared)).detach();
  } catch (const std::system_error& error) {
    ::close(fd);
    return failure(error.code().value());
  }
  return ntohs(address.sin_port);
}

void serve(int listener, std::shared_ptr<const Service> service) {
  auto slots = std::make_shared<Slots>(MAX_CONNECTIONS);
  for (;;) {
    slots->acquire();
    const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) {
      const int err = errno;
      slots->release();
      if (listener_gone(err)) return;
      if (err != EINTR) std::this_thread::sleep_for(ACCEPT_PAUSE);
      continue;
    }
    try {
      std::thread([connection, service, slots] {
        serve_connection(connection, *service);
        slots->release();
      }).detach();
    } catch (const std::system_error&) {
      // No thread for it: the client sees the connection closed at once.
      ::close(connection);
      slots->release();
    }
  }
}

void serve_connection(int connection, const Service& service) {
  set_timeouts(connection);
  if (peer_is_same_user(connection)) {
    SocketSource source(connection);
    if (auto request = read_request(source)) (void)write_response(connection, service.handle(*request));
  }
  ::close(connection);
}

std::uint16_t start_when_free(std::uint16_t port, const std::function<Service()>& make,
                              std::chrono::milliseconds every) {
  for (;;) {
    if (auto started = start(port, make())) return *started;
    std::this_thread::sleep_for(every);
  }
}

void run_service(std::uint16_t port) {
  start_when_free(port, [port] { return Service::default_library(port); });
  for (;;) ::pause();
}

}  // namespace vexo_cite_service
