// The requests to end that come from outside the program (on POSIX: SIGTERM, SIGINT, SIGHUP).
// They end the event loop the ordinary way, so that what the program holds (pressed keys, the
// single-instance lock) is given back; a second request of one kind ends the process at once.
#pragma once

#include <functional>
#include <memory>

namespace shell {

class QuitSignals {
 public:
  virtual ~QuitSignals() = default;  // stops watching
};

// Calls on_quit(status) on a thread of its own for each request, status being the exit status
// that reports it (128 + the signal's number on POSIX).
std::unique_ptr<QuitSignals> watch_quit_signals(std::function<void(int status)> on_quit);

}  // namespace shell
