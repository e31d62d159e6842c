// One running instance per user and application identifier. The first process holds an flock on
// "<id>.lock" and listens on "<id>.sock" in the private runtime directory; a later process hands
// it its arguments and working directory over that socket and then ends.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/result.hpp"

namespace shell::gtk {

struct Handoff {
  std::vector<std::string> args;
  std::string cwd;
};

// The hand-over message: "KSI\1", the body length (u32 LE), then the body: the number of strings
// (u32 LE) followed by each string as a u32 LE length and its bytes, the working directory first.
inline constexpr std::size_t kMaxHandoffBytes = 64 * 1024;
inline constexpr std::size_t kMaxHandoffStrings = 4096;
std::optional<std::string> encode_handoff(const Handoff& handoff);  // none when too large
std::optional<Handoff> decode_handoff(std::string_view message);    // none unless well-formed

class SingleInstance {
 public:
  // Primary: the returned object owns the lock and the listening socket. Secondary: the hand-over
  // was sent to the running instance and the result holds nullptr.
  enum class Role { Primary, Secondary };
  static Result<std::unique_ptr<SingleInstance>> acquire(std::string_view identifier,
                                                         const std::vector<std::string>& args,
                                                         const std::string& cwd, Role& role);
  // "<runtime dir>/<identifier>.sock", or an error for an identifier that cannot name a file.
  static Result<std::string> socket_path_for(std::string_view identifier);

  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;
  ~SingleInstance();

  // Serves hand-overs on the default GLib main context; call on the main thread. Connections that
  // arrived before are served then. The handler runs on the main loop, once per valid hand-over.
  void attach(std::function<void(Handoff)> on_handoff);
  // Stops serving, removes the socket and drops the lock, so that a new process can take over.
  void release();

 private:
  struct Connection;
  friend struct SingleInstanceEvents;
  SingleInstance(int lock_fd, int listen_fd, std::string socket_path);
  void accept_pending();
  // True when the connection is finished (and dropped).
  bool read_from(Connection* connection);
  void drop(Connection* connection);

  int lock_fd_ = -1;
  int listen_fd_ = -1;
  std::string socket_path_;
  unsigned listen_watch_ = 0;
  std::function<void(Handoff)> on_handoff_;
  std::map<int, std::unique_ptr<Connection>> connections_;
};

}  // namespace shell::gtk
