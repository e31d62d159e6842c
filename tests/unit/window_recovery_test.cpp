// The window's recovery policy on a clock of the test's: the pauses between tries, what cancels a
// pending try, when a page process that keeps ending stops being reloaded.
#include "window_recovery.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace {

using namespace std::chrono_literals;
using shell::LoadFailure;
using shell::PageTrouble;
using shell::WindowRecovery;
using Kind = WindowRecovery::Step::Kind;

TEST(WindowRecovery, PausesGrowFromAFewSecondsToAMinuteAndStartAgainOnceAPageShows) {
  WindowRecovery r;
  std::vector<std::chrono::milliseconds> pauses;
  for (int i = 0; i < 9; ++i) {
    auto step = r.load_failed(LoadFailure::Refused);
    ASSERT_EQ(step.kind, Kind::ShowError);
    EXPECT_EQ(step.trouble, PageTrouble::Refused);
    ASSERT_TRUE(step.retry_after.has_value());
    pauses.push_back(*step.retry_after);
    ASSERT_TRUE(r.try_again(step.attempt));
  }
  const std::vector<std::chrono::milliseconds> expected = {2s,  4s,  8s,  16s, 32s,
                                                           60s, 60s, 60s, 60s};
  EXPECT_EQ(pauses, expected);
  r.page_shown();
  EXPECT_EQ(r.load_failed(LoadFailure::Offline).retry_after, std::chrono::milliseconds(2s));
}

TEST(WindowRecovery, APendingTryGoesAheadOnlyWhileNothingOvertookIt) {
  struct Case {
    const char* what;
    void (*between)(WindowRecovery&);
    bool goes_ahead;
  };
  const Case cases[] = {
      {"nothing happened", [](WindowRecovery&) {}, true},
      {"a page showed", [](WindowRecovery& r) { r.page_shown(); }, false},
      {"the network came back", [](WindowRecovery& r) { EXPECT_TRUE(r.network_back()); }, false},
      {"the user retried", [](WindowRecovery& r) { EXPECT_TRUE(r.retry_asked()); }, false},
      {"another load failed", [](WindowRecovery& r) { r.load_failed(LoadFailure::TimedOut); },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WindowRecovery r;
    auto step = r.load_failed(LoadFailure::HostNotFound);
    EXPECT_TRUE(r.on_error_page());
    c.between(r);
    EXPECT_EQ(r.try_again(step.attempt), c.goes_ahead);
    // A pause is used once.
    EXPECT_FALSE(r.try_again(step.attempt));
  }
}

TEST(WindowRecovery, AnInsecureConnectionWaitsForTheUserAlone) {
  WindowRecovery r;
  auto step = r.load_failed(LoadFailure::Insecure);
  EXPECT_EQ(step.kind, Kind::ShowError);
  EXPECT_EQ(step.trouble, PageTrouble::Insecure);
  EXPECT_FALSE(step.retry_after.has_value());
  EXPECT_FALSE(r.try_again(step.attempt));
  EXPECT_FALSE(r.network_back());
  EXPECT_TRUE(r.on_error_page());
  EXPECT_TRUE(r.retry_asked());
  EXPECT_FALSE(r.on_error_page());
  // Retry on a page that is not the error page does nothing.
  EXPECT_FALSE(r.retry_asked());
}

TEST(WindowRecovery, TheNetworkComingBackTriesAWaitingPageOnce) {
  WindowRecovery r;
  EXPECT_FALSE(r.network_back());  // nothing failed
  r.load_failed(LoadFailure::Offline);
  EXPECT_TRUE(r.network_back());
  EXPECT_FALSE(r.network_back());  // already being tried
  // That try failed too: the next pause is longer, and the network may end it again.
  auto step = r.load_failed(LoadFailure::Offline);
  EXPECT_EQ(step.retry_after, std::chrono::milliseconds(4s));
  EXPECT_TRUE(r.network_back());
}

TEST(WindowRecovery, AProcessThatKeepsEndingGetsTheErrorPageInsteadOfAnotherReload) {
  WindowRecovery::Settings settings;
  settings.quick_end = 30s;
  settings.ends_in_a_row = 3;
  const WindowRecovery::Clock::time_point t0{};
  struct Case {
    const char* what;
    std::vector<std::chrono::seconds> ends;  // times of the ends, from t0
    std::vector<Kind> steps;
  };
  const Case cases[] = {
      {"three quick ends", {0s, 5s, 10s}, {Kind::Reload, Kind::Reload, Kind::ShowError}},
      {"far apart", {0s, 40s, 80s, 120s}, {Kind::Reload, Kind::Reload, Kind::Reload, Kind::Reload}},
      {"a pause breaks the run",
       {0s, 5s, 50s, 55s, 60s},
       {Kind::Reload, Kind::Reload, Kind::Reload, Kind::Reload, Kind::ShowError}},
      {"each end close to the one before",
       {0s, 29s, 58s},
       {Kind::Reload, Kind::Reload, Kind::ShowError}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WindowRecovery r(settings);
    std::vector<Kind> steps;
    for (auto at : c.ends) {
      auto step = r.process_ended(t0 + at);
      steps.push_back(step.kind);
      if (step.kind == Kind::ShowError) {
        EXPECT_EQ(step.trouble, PageTrouble::KeepsEnding);
        EXPECT_FALSE(step.retry_after.has_value());
        EXPECT_FALSE(r.network_back());
      }
    }
    EXPECT_EQ(steps, c.steps);
  }
}

TEST(WindowRecovery, RetryAfterTheProcessKeptEndingStartsANewRun) {
  WindowRecovery r;
  const WindowRecovery::Clock::time_point t0{};
  r.process_ended(t0);
  r.process_ended(t0 + 1s);
  ASSERT_EQ(r.process_ended(t0 + 2s).kind, Kind::ShowError);
  ASSERT_TRUE(r.retry_asked());
  EXPECT_EQ(r.process_ended(t0 + 3s).kind, Kind::Reload);
  EXPECT_EQ(r.process_ended(t0 + 4s).kind, Kind::Reload);
  EXPECT_EQ(r.process_ended(t0 + 5s).kind, Kind::ShowError);
}

}  // namespace
