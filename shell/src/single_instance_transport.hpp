// One running instance per user and application identifier. The first process holds the
// instance (on POSIX: an flock on "<id>.lock" and a listening socket "<id>.sock" in the private
// runtime directory); a later process hands it its arguments and working directory and ends.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "facilities/handoff.hpp"
#include "shell/result.hpp"

namespace shell {

class SingleInstance {
 public:
  // Primary: the returned object holds the instance. Secondary: the hand-over was delivered to
  // the running instance and the result holds nullptr. The message is encoded only then, so its
  // size limits never stop a first launch.
  enum class Role { Primary, Secondary };
  static Result<std::unique_ptr<SingleInstance>> acquire(std::string_view identifier,
                                                         const std::vector<std::string>& args,
                                                         const std::string& cwd, Role& role);
  // Where the instance listens, or an error for an identifier that cannot name a file.
  static Result<std::string> socket_path_for(std::string_view identifier);

  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;
  ~SingleInstance();

  // Serves hand-overs on a thread of its own, those that arrived before included; on_handoff
  // runs on that thread, once per valid hand-over.
  void attach(std::function<void(Handoff)> on_handoff);
  // Stops serving, removes the socket and drops the lock, so that a new process can take over.
  // Not from on_handoff.
  void release();

 private:
  struct Server;
  explicit SingleInstance(std::unique_ptr<Server> server);
  std::unique_ptr<Server> server_;
};

}  // namespace shell
