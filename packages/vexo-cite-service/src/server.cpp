#include "vexo_cite_service/server.hpp"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <malloc.h>

#include <map>
#include <mutex>
#include <semaphore>
#include <system_error>
#include <thread>
#include <utility>

#include "vexo_cite/style.hpp"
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

using Clock = std::chrono::steady_clock;

// Whether a connection waits in the listener's backlog to be accepted.
bool connection_waiting(int listener) {
  pollfd ready{listener, POLLIN, 0};
  return ::poll(&ready, 1, 0) == 1;
}

// The connections still reading their request, and since when. A connection
// leaves before it is closed, so every descriptor held here is open.
class Readers {
 public:
  void begin(int connection) {
    const std::lock_guard hold(lock_);
    reading_.emplace(connection, Clock::now());
  }
  void end(int connection) {
    const std::lock_guard hold(lock_);
    reading_.erase(connection);
  }
  // Cuts off the connection that has been reading longest, when it has been
  // for at least `grace`: its read fails at once and its thread ends.
  void cut_longest(Clock::duration grace) {
    const std::lock_guard hold(lock_);
    auto longest = reading_.end();
    for (auto it = reading_.begin(); it != reading_.end(); ++it)
      if (longest == reading_.end() || it->second < longest->second) longest = it;
    if (longest == reading_.end() || Clock::now() - longest->second < grace) return;
    (void)::shutdown(longest->first, SHUT_RDWR);
    reading_.erase(longest);
  }

 private:
  std::mutex lock_;
  std::map<int, Clock::time_point> reading_;
};

// Set while this thread serves a connection: what is due once the answer
// is sent waits for it.
thread_local bool serving = false;
thread_local bool warm_up_waits = false;

void serve_one(int connection, const Service& service, Readers* readers) {
  serving = true;
  set_timeouts(connection);
  std::size_t body_size = 0;
  if (peer_is_same_user(connection)) {
    if (readers) readers->begin(connection);
    SocketSource source(connection, Clock::now() + REQUEST_TIME);
    auto request = read_request(source);
    if (readers) readers->end(connection);
    if (request) {
      body_size = request->body.size();
      (void)write_response(connection, service.handle(*request), Clock::now() + ANSWER_TIME);
    }
  }
  ::close(connection);
  serving = false;
  if (std::exchange(warm_up_waits, false)) warm_up_due();
  if (body_size >= LARGE_BODY) return_freed_memory();
}

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer build's allocator, whose freed blocks wait in a quarantine.
extern "C" void __sanitizer_purge_allocator();
#endif

void return_freed_memory() {
#if defined(__SANITIZE_ADDRESS__)
  __sanitizer_purge_allocator();
#else
  (void)::malloc_trim(0);
#endif
}

namespace {

struct ArmedWarmUp {
  std::mutex lock;
  std::function<void()> warm_up;
};

ArmedWarmUp& armed() {
  static ArmedWarmUp* warm_up = new ArmedWarmUp();  // outlives every thread that calls it
  return *warm_up;
}

}  // namespace

void arm_warm_up(std::function<void()> warm_up) {
  ArmedWarmUp& held = armed();
  const std::lock_guard hold(held.lock);
  held.warm_up = std::move(warm_up);
}

void warm_up_due() {
  ArmedWarmUp& held = armed();
  const std::lock_guard hold(held.lock);
  // Run under the lock: a caller that finds nothing to run has seen its effects.
  if (auto warm_up = std::exchange(held.warm_up, nullptr)) warm_up();
}

void warm_up_due_once_answered() {
  if (serving) warm_up_waits = true;
  else warm_up_due();
}

void prepare_heap() {
#if !defined(__SANITIZE_ADDRESS__)
  // A whole fold in a fresh process grows its thread's heap a little at a
  // time and hands the top back after each large free, only to fault the
  // same pages in again a moment later; a fault costs more than what is
  // written to the page. Pages are still only backed once written to.
  (void)::mallopt(M_TOP_PAD, static_cast<int>(HEAP_GROWTH));
#endif
}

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
  auto readers = std::make_shared<Readers>();
  for (;;) {
    // All threads busy: make room only when a connection waits for one.
    while (!slots->try_acquire_for(std::chrono::milliseconds(100)))
      if (connection_waiting(listener)) readers->cut_longest(READER_GRACE);
    const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) {
      const int err = errno;
      slots->release();
      if (listener_gone(err)) return;
      if (err != EINTR) std::this_thread::sleep_for(ACCEPT_PAUSE);
      continue;
    }
    try {
      std::thread([connection, service, slots, readers] {
        serve_one(connection, *service, readers.get());
        slots->release();
      }).detach();
    } catch (const std::system_error&) {
      // No thread for it: the client sees the connection closed at once.
      ::close(connection);
      slots->release();
    }
  }
}

void serve_connection(int connection, const Service& service) { serve_one(connection, service, nullptr); }

std::uint16_t start_when_free(std::uint16_t port, const std::function<Service()>& make,
                              std::chrono::milliseconds every) {
  for (;;) {
    if (auto started = start(port, make())) return *started;
    std::this_thread::sleep_for(every);
  }
}

void run_service(std::uint16_t port) {
  prepare_heap();
  arm_warm_up([] { vexo_cite::style::warm_up(); });
  std::thread([] {
    std::this_thread::sleep_for(WARM_UP_DELAY);
    warm_up_due();
  }).detach();
  start_when_free(port, [port] { return Service::default_library(port); });
  for (;;) ::pause();
}

}  // namespace vexo_cite_service
