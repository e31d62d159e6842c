// How a window gets its page back by itself: after a failed load it shows the shell's error page
// and tries again with growing pauses (at once when the network comes back); after its page
// process ended it reloads, unless the process keeps ending, when it waits for the user. No
// clock or timer of its own: the caller passes the time and runs the pauses it is given.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace shell {

// Why the top document of a view could not be loaded.
enum class LoadFailure {
  Offline,       // no network at all
  HostNotFound,  // the name did not resolve
  Refused,       // nothing listens at the address
  TimedOut,      // no answer in time
  Network,       // any other failure of the connection
  Insecure,      // the connection could not be made secure (certificate, handshake)
};

// What the error page says happened.
enum class PageTrouble {
  Offline,
  HostNotFound,
  Refused,
  TimedOut,
  Network,
  Insecure,
  KeepsEnding,  // the page process ended several times in a row
};

class WindowRecovery {
 public:
  using Clock = std::chrono::steady_clock;

  struct Settings {
    std::chrono::milliseconds first_pause{std::chrono::seconds(2)};
    std::chrono::milliseconds longest_pause{std::chrono::seconds(60)};
    // Ends of the page process closer together than this count as one run of ends.
    std::chrono::milliseconds quick_end{std::chrono::seconds(30)};
    // This many ends in one run: the error page instead of another reload.
    int ends_in_a_row = 3;
  };

  // What the window does now.
  struct Step {
    enum class Kind { Reload, ShowError } kind = Kind::Reload;
    PageTrouble trouble = PageTrouble::Network;
    // With ShowError: the pause before the page is tried again by itself; none: only Retry.
    std::optional<std::chrono::milliseconds> retry_after;
    // The attempt a later try_again() must name to go ahead.
    std::uint64_t attempt = 0;
  };

  WindowRecovery() = default;
  explicit WindowRecovery(Settings settings) : settings_(settings) {}

  // A load of the window's page failed before anything of it was shown.
  Step load_failed(LoadFailure failure);
  // The page process ended.
  Step process_ended(Clock::time_point now);
  // A page of the window (not the error page) was shown: pauses start again from the first.
  void page_shown();
  // The user asked for the page again on the error page: true when it is shown now.
  bool retry_asked();
  // The network is back: true when the page is tried again now.
  bool network_back();
  // The pause of attempt is over: true when the page is tried again now (a later failure, a
  // shown page or a retry has not overtaken it).
  bool try_again(std::uint64_t attempt);

  // The error page is shown, waiting for a pause, the network or the user.
  bool on_error_page() const { return waiting_ != Waiting::Nothing; }

 private:
  enum class Waiting { Nothing, Pause, User };

  Settings settings_;
  Waiting waiting_ = Waiting::Nothing;
  std::uint64_t attempt_ = 0;
  int failures_ = 0;  // failed loads since a page was last shown
  int ends_ = 0;      // ends of the page process in the current run
  std::optional<Clock::time_point> last_end_;
};

}  // namespace shell
