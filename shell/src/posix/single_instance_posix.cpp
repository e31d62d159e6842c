/*
 * Keeps one running instance per application identifier. A flock on a lock file in the private
 * runtime directory decides which process is primary, and the primary listens on a Unix socket
 * beside it. A later launch that finds the lock taken connects to that socket, checks that the
 * peer runs as the same user, sends its encoded arguments and working directory, and becomes
 * Secondary. The primary's Server owns the lock, the socket and a thread started by attach; that
 * thread polls a wake pipe, the listener and each open peer, and calls the handler once a sender
 * shuts down writing. Stopping joins the thread, then unlinks the socket before giving up the
 * lock.
 */
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <list>
#include <thread>

#include "runtime_dir.hpp"
#include "single_instance_transport.hpp"

namespace shell {

namespace {

using Clock = std::chrono::steady_clock;

// A peer has this long to send its whole message. There is no cap on how many are served at
// once: an idle peer costs a descriptor until its time is up, never a newcomer's hand-over.
constexpr auto kConnectionTimeout = std::chrono::seconds(5);
// How long a starting process waits for the lock holder to start listening.
constexpr auto kAcquireDeadline = std::chrono::seconds(5);
// The pause between tries while a lock holder starts listening, which allows about 500 tries
// within the deadline.
constexpr auto kAcquireRetry = std::chrono::milliseconds(10);

std::string errno_text(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

// Identifiers become file names: 1 to 64 letters, digits, '.', '-' or '_', not starting with '.'.
// So none can be "..", contain a '/' or name a hidden file.
bool valid_identifier(std::string_view id) {
  if (id.empty() || id.size() > 64 || id.front() == '.') return false;
  for (char c : id) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// True only when the kernel reports the other end's credentials and their user id equals this
// process's effective one.
bool peer_is_us(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == geteuid();
}

// Refuses a path that leaves no room for its terminating NUL in sun_path; the copy includes that
// NUL.
bool fill_address(const std::string& path, sockaddr_un& addr) {
  addr = {};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return true;
}

// A connected socket to the listener at path, or -1 with errno set.
int connect_to(const std::string& path) {
  sockaddr_un addr;
  if (!fill_address(path, addr)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // errno from connect is kept across close, because callers report it.
  if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    int saved = errno;
    close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

// Sends the whole message, resuming after partial sends and interruptions, with a 2-second limit
// on each blocking send. MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE.
// Shutting down writing is what tells the primary the message is complete.
Result<void> send_handoff(int fd, const std::string& message) {
  if (!peer_is_us(fd)) return make_error("the running instance belongs to another user");
  timeval timeout{2, 0};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  std::string_view rest = message;
  while (!rest.empty()) {
    ssize_t n = send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return make_error(errno_text("cannot hand over to the running instance"));
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  shutdown(fd, SHUT_WR);
  return {};
}

}  // namespace

// State of the primary: the held lock, the listening socket, the wake pipe that stops the serving
// thread, and peers that have connected but not yet finished sending.
struct SingleInstance::Server {
  struct Connection {
    int fd;
    Clock::time_point deadline;
    std::string received;
  };

  int lock_fd = -1;
  int listen_fd = -1;
  int wake[2] = {-1, -1};
  std::string socket_path;
  std::thread thread;
  std::function<void(Handoff)> on_handoff;
  std::list<Connection> connections;  // oldest first

  ~Server() { stop(); }

  // Does nothing when already serving or when there is no socket. If the wake pipe cannot be made,
  // no thread starts and handoffs are never read.
  void start(std::function<void(Handoff)> handler) {
    if (thread.joinable() || listen_fd < 0) return;
    on_handoff = std::move(handler);
    if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) return;
    thread = std::thread([this] { serve(); });
  }

  // May run twice, from release and then from the destructor. Each descriptor is set to -1 once
  // closed and the thread is joined only while joinable, so the second run does nothing.
  void stop() {
    if (thread.joinable()) {
      // One byte in the wake pipe makes the first poll entry ready, which ends serve.
      char c = 0;
      (void)!write(wake[1], &c, 1);
      thread.join();
    }
    for (int& fd : wake) {
      if (fd >= 0) close(fd);
      fd = -1;
    }
    for (auto& c : connections) close(c.fd);
    connections.clear();
    if (listen_fd >= 0) {
      close(listen_fd);
      listen_fd = -1;
      // Removed while the lock is still held, so it cannot be someone else's socket.
      unlink(socket_path.c_str());
    }
    if (lock_fd >= 0) {
      close(lock_fd);
      lock_fd = -1;
    }
  }

  // Each round rebuilds the poll set: the wake pipe at 0, the listener at 1 (watched only while
  // accepting), then one entry per connection in list order. The loop below pairs fds[i] with
  // connections by that order.
  void serve() {
    std::vector<pollfd> fds;
    bool accepting = true;
    for (;;) {
      fds.clear();
      fds.push_back({wake[0], POLLIN, 0});
      fds.push_back({listen_fd, static_cast<short>(accepting ? POLLIN : 0), 0});
      for (const auto& c : connections) fds.push_back({c.fd, POLLIN, 0});
      auto now = Clock::now();
      int timeout = accepting ? -1 : 100;  // out of descriptors: try again soon
      for (const auto& c : connections) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(c.deadline - now);
        // Rounds the time left down to milliseconds and adds one, so poll wakes just after a
        // deadline rather than before it. For example, 2.4 ms left gives 3, and an expired
        // deadline gives 1.
        int ms = static_cast<int>(std::max<long long>(0, left.count()) + 1);
        timeout = timeout < 0 ? ms : std::min(timeout, ms);
      }
      int n = poll(fds.data(), fds.size(), timeout);
      // On EINTR every revents is still 0 from the rebuild, so only expired peers are dropped
      // before the next round.
      if (n < 0 && errno != EINTR) return;
      if (fds[0].revents != 0) return;
      // Connections first, in the order of the poll set, then newcomers.
      std::size_t i = 2;
      now = Clock::now();
      // i advances for every connection, whether read or not, to stay aligned with its poll entry.
      // read_from and erase return the next connection themselves.
      for (auto it = connections.begin(); it != connections.end(); ++i) {
        if (fds[i].revents != 0) {
          it = read_from(it);
        } else if (it->deadline <= now) {
          close(it->fd);
          it = connections.erase(it);
        } else {
          ++it;
        }
      }
      accepting = true;
      // If accepting ran out of descriptors, the listener is left out of the next poll, which then
      // waits at most 100 ms before trying again.
      if ((fds[1].revents & POLLIN) != 0) accepting = accept_pending();
    }
  }

  // False when no descriptor is left for a newcomer, even after dropping the oldest peer.
  bool accept_pending() {
    // Drains the backlog. The listener is non-blocking, so EAGAIN ends the loop with true.
    for (;;) {
      int fd = accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if ((errno == EMFILE || errno == ENFILE) && !connections.empty()) {
          // The peer that has waited longest without finishing makes room.
          close(connections.front().fd);
          connections.pop_front();
          continue;
        }
        return errno == EAGAIN || errno == EWOULDBLOCK;
      }
      // A peer under another user id is closed without reading anything.
      if (!peer_is_us(fd)) {
        close(fd);
        continue;
      }
      connections.push_back({fd, Clock::now() + kConnectionTimeout, {}});
      // A launch sends its whole message at once: read it now, before it can be made room for.
      read_from(std::prev(connections.end()));
    }
  }

  // Reads until the socket would block, keeping the connection, or until the peer closes its side.
  // In the second case the message is decoded and the connection erased before the handler runs. A
  // message past kMaxHandoffBytes, or a read error, drops the connection without calling the
  // handler. Returns the connection after the one handled.
  std::list<Connection>::iterator read_from(std::list<Connection>::iterator c) {
    char buffer[4096];
    for (;;) {
      ssize_t n = recv(c->fd, buffer, sizeof buffer, 0);
      if (n > 0) {
        if (c->received.size() + static_cast<std::size_t>(n) > kMaxHandoffBytes) break;
        c->received.append(buffer, static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return std::next(c);
      if (n < 0) break;
      // The end of the message.
      auto handoff = decode_handoff(c->received);
      close(c->fd);
      auto next = connections.erase(c);
      // A message that does not decode is dropped without a call.
      if (handoff && on_handoff) on_handoff(std::move(*handoff));
      return next;
    }
    close(c->fd);
    return connections.erase(c);
  }
};

// Builds <runtime dir>/<identifier>.sock, refusing an identifier that could leave the directory
// and a path too long for sun_path.
Result<std::string> SingleInstance::socket_path_for(std::string_view identifier) {
  if (!valid_identifier(identifier)) {
    return make_error("the application identifier cannot name a socket: " +
                      std::string(identifier));
  }
  auto dir = private_runtime_dir();
  if (!dir) return dir.error();
  std::string path = *dir + "/" + std::string(identifier) + ".sock";
  sockaddr_un addr;
  if (!fill_address(path, addr)) return make_error("the socket path is too long: " + path);
  return path;
}

// On success either sets role to Primary and returns a server, or sets Secondary and returns null
// after handing the arguments over. Errors leave role untouched.
Result<std::unique_ptr<SingleInstance>> SingleInstance::acquire(
    std::string_view identifier, const std::vector<std::string>& args, const std::string& cwd,
    Role& role) {
  auto path = socket_path_for(identifier);
  if (!path) return path.error();
  const std::string& socket_path = *path;
  // The lock file sits beside the socket: the trailing ".sock" (five characters) becomes ".lock",
  // so app.sock pairs with app.lock.
  std::string lock_path = socket_path.substr(0, socket_path.size() - 5) + ".lock";

  // O_NOFOLLOW refuses a symlink at the lock path. Only the file's flock matters, not its content.
  int lock_fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd < 0) return make_error(errno_text("cannot open " + lock_path));

  // The lock is closed first, so this process never holds it while handing over. A failed
  // hand-over is returned as an error, not retried as primary.
  auto hand_over = [&](int fd) -> Result<std::unique_ptr<SingleInstance>> {
    close(lock_fd);
    auto message = encode_handoff(Handoff{args, cwd});
    if (!message) {
      close(fd);
      return message.error();
    }
    auto sent = send_handoff(fd, *message);
    close(fd);
    if (!sent) return sent.error();
    role = Role::Secondary;
    return std::unique_ptr<SingleInstance>();
  };

  auto deadline = Clock::now() + kAcquireDeadline;
  for (;;) {
    // With LOCK_NB a held lock fails at once with EWOULDBLOCK instead of blocking, so the loop can
    // also try the socket and keep to the deadline.
    if (flock(lock_fd, LOCK_EX | LOCK_NB) == 0) {
      // The lock is ours, so no live primary owns the socket: whatever is there is left over
      // from a crash. A listener that still answers has lost its lock somehow; defer to it.
      if (int fd = connect_to(socket_path); fd >= 0) return hand_over(fd);
      // ENOENT means nothing was left over to remove.
      if (unlink(socket_path.c_str()) != 0 && errno != ENOENT) {
        std::string why = errno_text("cannot remove the stale socket " + socket_path);
        close(lock_fd);
        return make_error(why);
      }
      int listen_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      sockaddr_un addr;
      // The length was already checked by socket_path_for.
      fill_address(socket_path, addr);
      // Mode 0600 limits who can connect to the socket. On any failure the partly made socket file
      // is removed while the lock is still held.
      if (listen_fd < 0 || bind(listen_fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) ||
          chmod(socket_path.c_str(), 0600) != 0 || listen(listen_fd, SOMAXCONN) != 0) {
        std::string why = errno_text("cannot listen on " + socket_path);
        if (listen_fd >= 0) close(listen_fd);
        unlink(socket_path.c_str());
        close(lock_fd);
        return make_error(why);
      }
      role = Role::Primary;
      auto server = std::make_unique<Server>();
      server->lock_fd = lock_fd;
      server->listen_fd = listen_fd;
      server->socket_path = socket_path;
      // The lock descriptor stays open in the server: closing it would release the flock and let
      // another launch become primary.
      return std::unique_ptr<SingleInstance>(new SingleInstance(std::move(server)));
    }
    // EINTR is treated like a held lock, and the loop tries again.
    if (errno != EWOULDBLOCK && errno != EINTR) {
      std::string why = errno_text("cannot lock " + lock_path);
      close(lock_fd);
      return make_error(why);
    }
    // Another process holds the lock; it may not be listening yet.
    if (int fd = connect_to(socket_path); fd >= 0) return hand_over(fd);
    if (Clock::now() >= deadline) {
      close(lock_fd);
      return make_error("another instance holds " + lock_path + " but does not answer on " +
                        socket_path);
    }
    std::this_thread::sleep_for(kAcquireRetry);
  }
}

SingleInstance::SingleInstance(std::unique_ptr<Server> server) : server_(std::move(server)) {}

SingleInstance::~SingleInstance() {
  release();
}

// Needs a server, which only the Primary path returns. Connections made before this call wait in
// the listen backlog.
void SingleInstance::attach(std::function<void(Handoff)> on_handoff) {
  server_->start(std::move(on_handoff));
}

// Stops serving and gives up the socket and the lock; the destructor's later call then does
// nothing.
void SingleInstance::release() {
  server_->stop();
}

}  // namespace shell
