#pragma once
// The service's threads: one listener on 127.0.0.1 that accepts connections,
// and one short-lived thread per connection that reads one request, answers
// it and closes the connection. Nothing is ever joined.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "vexo_cite_service/service.hpp"

namespace vexo_cite_service {

// Connection threads alive at once. While this many are alive the listener
// stops accepting, and further connections wait in the kernel's backlog,
// unless one of the 64 has been reading its request for READER_GRACE: the
// one that has been reading longest is then cut off to make room, so clients
// that trickle their requests cannot keep the service shut.
inline constexpr int MAX_CONNECTIONS = 64;
inline constexpr int BACKLOG = 128;
inline constexpr std::chrono::seconds READER_GRACE{2};
// The whole request must arrive within this, and the whole answer be taken
// within as much again.
inline constexpr std::chrono::seconds REQUEST_TIME{10};
inline constexpr std::chrono::seconds ANSWER_TIME{10};
// Each bounds one wait for the other side; the deadlines above come first.
inline constexpr std::chrono::seconds IO_TIMEOUT{10};
// After a request whose body was at least this large, the memory freed is
// handed back to the system, so that a burst of large bodies does not stay
// resident for the life of the process.
inline constexpr std::size_t LARGE_BODY = 1048576;
// A failed accept (no file descriptors, say) waits this long before the next.
inline constexpr std::chrono::milliseconds ACCEPT_PAUSE{50};
inline constexpr std::chrono::seconds RETRY_EVERY{2};

// Binds 127.0.0.1:port (address reuse on, never port sharing) and starts the
// listener thread. Gives the bound port (the system's choice for port 0), or
// "cannot listen on 127.0.0.1:{port}: {error}".
std::expected<std::uint16_t, std::string> start(std::uint16_t port, Service service);

// The listener thread's body over a bound, listening socket. Returns only
// when the socket can no longer accept at all.
void serve(int listener, std::shared_ptr<const Service> service);

// One connection, on its own thread: time-outs, the peer check, one request,
// one answer, close.
void serve_connection(int connection, const Service& service);

// Hands memory that has been freed back to the system.
void return_freed_memory();

// Each heap of the process grows by at least this much more than it needs.
inline constexpr std::size_t HEAP_GROWTH = std::size_t{16} << 20;
// Sets the heap up for a service process, before its threads start: a heap
// grows by HEAP_GROWTH at a time and keeps as much free at its top. Service
// mode calls it first.
void prepare_heap();

// True when the process at the other end of a loopback connection runs as
// this process's user, as the kernel's socket table tells.
bool peer_is_same_user(int connection);

// Tries `start` with a fresh service from `make` until it succeeds, sleeping
// `every` between tries; failures are dropped without a word.
std::uint16_t start_when_free(std::uint16_t port, const std::function<Service()>& make,
                              std::chrono::milliseconds every = RETRY_EVERY);

// Service mode starts the citation warm-up once the first works request has
// been answered, when a render is asked for, or this long after start,
// whichever comes first: a works request right at start would otherwise
// share the machine (cores and page faults) with the warm-up's engines.
inline constexpr std::chrono::seconds WARM_UP_DELAY{3};
// From now on, the first call of `warm_up_due` runs `warm_up`, once.
void arm_warm_up(std::function<void()> warm_up);
// Runs the armed warm-up unless it has run; nothing when none is armed.
void warm_up_due();
// The same once the answer to the connection this thread serves is sent and
// closed, so the answer does not wait for the warm-up to start; at once
// when the thread serves none.
void warm_up_due_once_answered();

// Service mode: the default library's service on `port`, started as soon as
// the port is free, with its warm-up armed; then the calling thread parks
// for ever.
[[noreturn]] void run_service(std::uint16_t port = DEFAULT_PORT);

}  // namespace vexo_cite_service
