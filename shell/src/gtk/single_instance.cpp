/*
 * Lets only one process per user and identifier run. acquire takes an exclusive flock on the lock
 * file and, while holding it, binds the listening socket; a process that cannot take the lock
 * connects to that socket instead and sends its encoded arguments and working directory. The
 * primary then calls attach to watch the listener on the GLib main loop. From there,
 * accept_pending adds one Connection per peer with a read watch and a timeout, read_from gathers
 * bytes until the peer shuts down its write side, and drop tears a connection down. Each
 * Connection is owned by connections_, keyed by its descriptor, and release undoes everything in
 * order: connections, watch, socket file, then lock.
 */
#include "single_instance.hpp"

#include <glib-unix.h>
#include <glib.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>

#include "runtime_dir.hpp"

namespace shell::gtk {

namespace {

// Compared byte for byte at the front of every message in decode_handoff; there is no terminating
// NUL, only these four bytes.
constexpr char kMagic[4] = {'K', 'S', 'I', '\1'};
// Magic plus the u32 body length, which is the shortest possible message before any body.
constexpr std::size_t kHeaderBytes = 8;
// A peer has this long to send its whole message; at most this many are served at once.
constexpr guint kConnectionTimeoutMs = 5000;
constexpr std::size_t kMaxConnections = 32;
// How long a starting process waits for the lock holder to start listening.
constexpr auto kAcquireDeadline = std::chrono::seconds(5);
// Polling interval of acquire; with the 5 s deadline this is roughly 500 connection attempts at
// most.
constexpr auto kAcquireRetry = std::chrono::milliseconds(10);

// Little-endian, least significant byte first: 0x01020304 is appended as the bytes 04 03 02 01.
void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// On fewer than four bytes, returns false and leaves both in and v untouched; otherwise it
// consumes the four bytes it read.
bool get_u32(std::string_view& in, std::uint32_t& v) {
  if (in.size() < 4) return false;
  v = 0;
  // The unsigned char cast stops bytes above 0x7f from sign-extending into the higher bits.
  for (int i = 0; i < 4; ++i) v |= std::uint32_t(static_cast<unsigned char>(in[i])) << (8 * i);
  in.remove_prefix(4);
  return true;
}

// strerror reads errno when this is called, so callers use it before any other call that could
// overwrite errno.
std::string errno_text(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

// Allows 1 to 64 ASCII letters, digits, '.', '-' or '_' with no leading dot, so the name cannot
// contain '/', be "." or "..", or name a hidden file.
bool valid_identifier(std::string_view id) {
  if (id.empty() || id.size() > 64 || id.front() == '.') return false;
  for (char c : id) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Compares the connected peer's uid from SO_PEERCRED with our effective uid; a failed query counts
// as a stranger.
bool peer_is_us(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == geteuid();
}

// A path of sizeof sun_path bytes or more is refused, so the copied terminator always fits.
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
  if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    // close may overwrite errno, so the connect error is saved and restored for the caller.
    int saved = errno;
    close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

// The peer's uid is checked before any byte is written, so the arguments go only to a socket of
// the same user. The two-second send timeout bounds a stalled listener, and MSG_NOSIGNAL turns a
// vanished peer into an error instead of SIGPIPE.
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
  // The half-close marks the end of the message: read_from treats recv returning 0 as complete.
  shutdown(fd, SHUT_WR);
  return {};
}

}  // namespace

// Example: cwd "/h" and the single argument "x" give a body of count 2, length 2, "/h", length 1,
// "x" (4+4+2+4+1 = 15 bytes), and a 23-byte message after the magic and the length 15.
std::optional<std::string> encode_handoff(const Handoff& handoff) {
  // The count includes the working directory, so at most kMaxHandoffStrings - 1 arguments fit.
  if (handoff.args.size() + 1 > kMaxHandoffStrings) return std::nullopt;
  std::string body;
  put_u32(body, static_cast<std::uint32_t>(handoff.args.size() + 1));
  auto put_string = [&](const std::string& s) {
    put_u32(body, static_cast<std::uint32_t>(s.size()));
    body += s;
  };
  put_string(handoff.cwd);
  for (const auto& a : handoff.args) {
    // Rejects early, argument by argument, before the body grows past the limit; the header is
    // only counted in the final check.
    if (body.size() + 4 + a.size() > kMaxHandoffBytes) return std::nullopt;
    put_string(a);
  }
  if (kHeaderBytes + body.size() > kMaxHandoffBytes) return std::nullopt;
  std::string message(kMagic, sizeof kMagic);
  put_u32(message, static_cast<std::uint32_t>(body.size()));
  return message + body;
}

std::optional<Handoff> decode_handoff(std::string_view in) {
  if (in.size() > kMaxHandoffBytes || in.size() < kHeaderBytes) return std::nullopt;
  if (in.substr(0, 4) != std::string_view(kMagic, sizeof kMagic)) return std::nullopt;
  in.remove_prefix(4);
  std::uint32_t body_size = 0, count = 0;
  // The declared body length must equal exactly the bytes that remain, so truncated or padded
  // input fails.
  if (!get_u32(in, body_size) || body_size != in.size()) return std::nullopt;
  // A count of zero is refused because the working directory must always come first.
  if (!get_u32(in, count) || count == 0 || count > kMaxHandoffStrings) return std::nullopt;
  std::vector<std::string> strings;
  strings.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t len = 0;
    // Checked against what remains, so substr below never runs short and the loop cannot read past
    // the end.
    if (!get_u32(in, len) || len > in.size()) return std::nullopt;
    std::string_view s = in.substr(0, len);
    // Neither a path nor an argument of a process can hold a NUL byte.
    if (s.find('\0') != std::string_view::npos) return std::nullopt;
    strings.emplace_back(s);
    in.remove_prefix(len);
  }
  // Leftover bytes mean the count and the lengths disagree.
  if (!in.empty()) return std::nullopt;
  Handoff handoff;
  // strings is non-empty here because count was checked to be at least 1.
  handoff.cwd = std::move(strings.front());
  handoff.args.assign(std::make_move_iterator(strings.begin() + 1),
                      std::make_move_iterator(strings.end()));
  return handoff;
}

// One accepted peer. watch and timer hold GLib source ids, with 0 meaning already removed; owner
// lets the static callbacks reach the SingleInstance.
struct SingleInstance::Connection {
  SingleInstance* owner = nullptr;
  int fd = -1;
  guint watch = 0;
  guint timer = 0;
  std::string received;
};

// Static GLib callbacks; as a friend of SingleInstance, they may call its private members.
struct SingleInstanceEvents {
  static gboolean listen_ready(gint, GIOCondition, gpointer self) {
    static_cast<SingleInstance*>(self)->accept_pending();
    return G_SOURCE_CONTINUE;
  }
  static gboolean connection_ready(gint, GIOCondition, gpointer data) {
    auto* c = static_cast<SingleInstance::Connection*>(data);
    // read_from returns true once it has dropped the connection and freed c, so the watch must not
    // be kept.
    return c->owner->read_from(c) ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
  }
  static gboolean connection_timeout(gpointer data) {
    auto* c = static_cast<SingleInstance::Connection*>(data);
    // GLib removes this source itself after G_SOURCE_REMOVE, so its id is cleared first and drop
    // will not remove it a second time.
    c->timer = 0;
    c->owner->drop(c);
    return G_SOURCE_REMOVE;
  }
};

// Checking the length here makes a bad identifier fail early, rather than at bind or connect.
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

Result<std::unique_ptr<SingleInstance>> SingleInstance::acquire(
    std::string_view identifier, const std::vector<std::string>& args, const std::string& cwd,
    Role& role) {
  auto path = socket_path_for(identifier);
  if (!path) return path.error();
  const std::string& socket_path = *path;
  // Swaps the five-character ".sock" suffix: "<dir>/app.sock" becomes "<dir>/app.lock".
  std::string lock_path = socket_path.substr(0, socket_path.size() - 5) + ".lock";
  // Encoded before anything touches the filesystem, so an oversize argument list fails cleanly,
  // even for a process that turns out to be primary.
  auto message = encode_handoff(Handoff{args, cwd});
  if (!message) return make_error("the arguments are too long to hand over");

  // O_NOFOLLOW refuses a symlink at the lock path; only the file's flock matters, never its
  // content.
  int lock_fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd < 0) return make_error(errno_text(("cannot open " + lock_path).c_str()));

  // Both descriptors are closed whether or not the send succeeds; a secondary owns nothing, hence
  // the null pointer.
  auto hand_over = [&](int fd) -> Result<std::unique_ptr<SingleInstance>> {
    auto sent = send_handoff(fd, *message);
    close(fd);
    close(lock_fd);
    if (!sent) return sent.error();
    role = Role::Secondary;
    return std::unique_ptr<SingleInstance>();
  };

  auto deadline = std::chrono::steady_clock::now() + kAcquireDeadline;
  for (;;) {
    if (flock(lock_fd, LOCK_EX | LOCK_NB) == 0) {
      // The lock is ours, so no live primary owns the socket: whatever is there is left over
      // from a crash. A listener that still answers has lost its lock somehow; defer to it.
      if (int fd = connect_to(socket_path); fd >= 0) return hand_over(fd);
      // ENOENT means there was no leftover socket, which is the usual first start.
      if (unlink(socket_path.c_str()) != 0 && errno != ENOENT) {
        int saved = errno;
        close(lock_fd);
        errno = saved;
        return make_error(errno_text(("cannot remove the stale socket " + socket_path).c_str()));
      }
      int listen_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      sockaddr_un addr;
      // Cannot fail here: socket_path_for already checked that the path fits.
      fill_address(socket_path, addr);
      // chmod right after bind limits the socket file to its owner. On any failure, everything
      // opened so far is closed and the socket file removed, which frees the lock for a later
      // attempt.
      if (listen_fd < 0 || bind(listen_fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) ||
          chmod(socket_path.c_str(), 0600) != 0 || listen(listen_fd, SOMAXCONN) != 0) {
        std::string why = errno_text(("cannot listen on " + socket_path).c_str());
        if (listen_fd >= 0) close(listen_fd);
        unlink(socket_path.c_str());
        close(lock_fd);
        return make_error(why);
      }
      role = Role::Primary;
      // The constructor is private, hence new rather than make_unique.
      return std::unique_ptr<SingleInstance>(new SingleInstance(lock_fd, listen_fd, socket_path));
    }
    // Only a held lock (EWOULDBLOCK) or an interruption leads to a retry; any other flock error
    // ends acquisition.
    if (errno != EWOULDBLOCK && errno != EINTR) {
      std::string why = errno_text(("cannot lock " + lock_path).c_str());
      close(lock_fd);
      return make_error(why);
    }
    // Another process holds the lock; it may not be listening yet.
    if (int fd = connect_to(socket_path); fd >= 0) return hand_over(fd);
    // The lock file is left in place, because it belongs to a live holder.
    if (std::chrono::steady_clock::now() >= deadline) {
      close(lock_fd);
      return make_error("another instance holds " + lock_path + " but does not answer on " +
                        socket_path);
    }
    std::this_thread::sleep_for(kAcquireRetry);
  }
}

// Takes ownership of both descriptors; only release closes them.
SingleInstance::SingleInstance(int lock_fd, int listen_fd, std::string socket_path)
    : lock_fd_(lock_fd), listen_fd_(listen_fd), socket_path_(std::move(socket_path)) {}

// release sets every descriptor to -1 and empties the map, so destroying an object already
// released does nothing more.
SingleInstance::~SingleInstance() {
  release();
}

// The handler is replaced on each call, but the watch is added only once and never after release.
// Peers queued in the backlog before this call are accepted on the first dispatch, since the
// listener is already readable.
void SingleInstance::attach(std::function<void(Handoff)> on_handoff) {
  on_handoff_ = std::move(on_handoff);
  if (listen_fd_ < 0 || listen_watch_ != 0) return;
  listen_watch_ = g_unix_fd_add(listen_fd_, G_IO_IN, SingleInstanceEvents::listen_ready, this);
}

void SingleInstance::accept_pending() {
  for (;;) {
    // Loops until the non-blocking accept would block, which drains the backlog in one dispatch.
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;  // EAGAIN, or a transient failure (out of descriptors): the watch fires again
    }
    // Peers of other users, and any beyond 32 open connections, are closed unread.
    if (!peer_is_us(fd) || connections_.size() >= kMaxConnections) {
      close(fd);
      continue;
    }
    auto c = std::make_unique<Connection>();
    c->owner = this;
    c->fd = fd;
    c->watch = g_unix_fd_add(fd, G_IO_IN, SingleInstanceEvents::connection_ready, c.get());
    // The timer runs from accept and is not renewed by data, so a peer has 5 s in total.
    c->timer =
        g_timeout_add(kConnectionTimeoutMs, SingleInstanceEvents::connection_timeout, c.get());
    // The kernel cannot reuse this descriptor until drop closes it, so keys stay unique.
    connections_[fd] = std::move(c);
  }
}

// Reads until the socket would block (false: keep watching) or the message ends or fails (true).
bool SingleInstance::read_from(Connection* c) {
  char buffer[4096];
  for (;;) {
    ssize_t n = recv(c->fd, buffer, sizeof buffer, 0);
    if (n > 0) {
      // A message that would exceed kMaxHandoffBytes is dropped undecoded.
      if (c->received.size() + static_cast<std::size_t>(n) > kMaxHandoffBytes) break;
      c->received.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
    // Any other receive error drops the connection without delivering anything.
    if (n < 0) break;
    // End of the message: run the handler last, after this connection is gone, since it may
    // release or destroy *this.
    auto handoff = decode_handoff(c->received);
    drop(c);
    if (handoff && on_handoff_) {
      // Copied so the handler stays alive even if it replaces on_handoff_ or destroys this object.
      auto handler = on_handoff_;
      handler(std::move(*handoff));
    }
    return true;
  }
  drop(c);
  return true;
}

// c is freed by the erase, so c->fd is still read before that; c dangles after this returns.
void SingleInstance::drop(Connection* c) {
  if (c->watch != 0) g_source_remove(c->watch);
  if (c->timer != 0) g_source_remove(c->timer);
  close(c->fd);
  connections_.erase(c->fd);
}

void SingleInstance::release() {
  while (!connections_.empty()) drop(connections_.begin()->second.get());
  if (listen_watch_ != 0) {
    g_source_remove(listen_watch_);
    listen_watch_ = 0;
  }
  if (listen_fd_ >= 0) {
    close(listen_fd_);
    listen_fd_ = -1;
    // Removed while the lock is still held, so it cannot be someone else's socket.
    unlink(socket_path_.c_str());
  }
  // Closing the descriptor releases the flock, letting a waiting process take over.
  if (lock_fd_ >= 0) {
    close(lock_fd_);
    lock_fd_ = -1;
  }
}

}  // namespace shell::gtk
