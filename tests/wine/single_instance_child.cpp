// A launch of a program with one instance: `single_instance_child <identifier> <expected> <text>`.
// Prints "primary" or "secondary". The primary prints the first argument of each hand-over it
// receives and ends after <expected> of them, or after 90 s: others start late on a loaded machine.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "single_instance_transport.hpp"

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  using shell::SingleInstance;
  SingleInstance::Role role = SingleInstance::Role::Primary;
  auto instance = SingleInstance::acquire(argv[1], {argv[3]}, "C:\\work", role);
  if (!instance) {
    std::printf("error %s\n", instance.message().c_str());
    return 3;
  }
  if (role == SingleInstance::Role::Secondary) {
    std::printf("secondary\n");
    return 0;
  }
  std::printf("primary\n");
  std::fflush(stdout);
  const int expected = std::atoi(argv[2]);
  std::mutex mutex;
  std::condition_variable changed;
  int received = 0;
  (*instance)->attach([&](shell::Handoff handoff) {
    std::lock_guard lock(mutex);
    std::printf("received %s in %s\n", handoff.args.empty() ? "" : handoff.args[0].c_str(),
                handoff.cwd.c_str());
    std::fflush(stdout);
    ++received;
    changed.notify_all();
  });
  std::unique_lock lock(mutex);
  changed.wait_for(lock, std::chrono::seconds(90), [&] { return received >= expected; });
  lock.unlock();
  (*instance)->release();
  return 0;
}
