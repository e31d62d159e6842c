/*
 * Turns SIGTERM, SIGINT and SIGHUP into a call of on_quit on a watcher thread, using a self-pipe.
 * The handler only writes the signal number into a pipe. The thread polls that pipe alongside a
 * stop pipe and calls on_quit with 128 plus the number. Destroying the watcher restores default
 * handling, stops the thread and closes both pipes.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "quit_signals.hpp"

namespace shell {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The handler's only way out: a byte with the signal's number. Set while a watcher runs.
std::atomic<int> g_write_fd{-1};

void on_signal(int number) {
  // errno is saved because write can change it under the interrupted code.
  int saved = errno;
  // The next one of this kind is not ours to soften.
  signal(number, SIG_DFL);
  int fd = g_write_fd.load();
  if (fd >= 0) {
    auto byte = static_cast<unsigned char>(number);
    (void)!write(fd, &byte, 1);
  }
  errno = saved;
}

class PosixQuitSignals final : public QuitSignals {
 public:
  explicit PosixQuitSignals(std::function<void(int)> on_quit) : on_quit_(std::move(on_quit)) {
    // If either pipe cannot be made, no handler is installed and no thread runs, so these signals
    // keep their default action.
    if (pipe2(pipe_, O_CLOEXEC) != 0 || pipe2(stop_, O_CLOEXEC) != 0) return;
    g_write_fd = pipe_[1];
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART lets system calls interrupted by these signals resume elsewhere in the program.
    action.sa_flags = SA_RESTART;
    for (int number : kSignals) sigaction(number, &action, nullptr);
    thread_ = std::thread([this] { watch(); });
  }

  ~PosixQuitSignals() override {
    // Defaults return before the write end is cleared, so a later signal takes its default action
    // instead of being dropped.
    for (int number : kSignals) signal(number, SIG_DFL);
    g_write_fd = -1;
    if (thread_.joinable()) {
      (void)!write(stop_[1], "x", 1);
      thread_.join();
    }
    for (int fd : {pipe_[0], pipe_[1], stop_[0], stop_[1]}) {
      if (fd >= 0) close(fd);
    }
  }

 private:
  void watch() {
    for (;;) {
      pollfd fds[2] = {{pipe_[0], POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // The stop pipe wins over a signal byte waiting in the same round.
      if (fds[1].revents != 0) return;
      unsigned char number = 0;
      // For example, SIGINT (2) gives status 130.
      if (read(pipe_[0], &number, 1) == 1) on_quit_(128 + number);
    }
  }

  std::function<void(int)> on_quit_;
  int pipe_[2] = {-1, -1};
  int stop_[2] = {-1, -1};
  std::thread thread_;
};

}  // namespace

std::unique_ptr<QuitSignals> watch_quit_signals(std::function<void(int status)> on_quit) {
  return std::make_unique<PosixQuitSignals>(std::move(on_quit));
}

}  // namespace shell
