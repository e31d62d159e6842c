// A second launch of a running program: it hands over and ends, and the first brings "main"
// forward; two first launches at once; recovery after the first was killed; garbage on the socket.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>
#include <filesystem>

#include "session_env.hpp"
#include "tray_programs.hpp"

namespace {

using namespace e2e;

class SecondLaunch : public ::testing::TestWithParam<Program> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(session_.ok());
    std::filesystem::create_directories(session_.dir() + "/elsewhere");
  }
  Child start(std::vector<std::string> extra = {}, const std::string& cwd = {}) {
    std::vector<std::string> argv = {GetParam().path};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return Child(argv, session_.env(), cwd);
  }
  std::string socket_path() const {
    return session_.runtime_dir() + "/" + GetParam().identifier + ".sock";
  }
  // The primary's window "main", once it is mapped (or, with hidden, once it exists).
  ::Window wait_for_main(Child& child, bool mapped = true) {
    ::Window found = None;
    wait_until(
        [&] {
          auto ws = windows_of(session_.display(), child.pid(), GetParam().title);
          if (!ws.empty() && (!mapped || is_viewable(session_.display(), ws[0]))) found = ws[0];
          return found != None || child.poll().has_value();
        },
        30000ms);
    return found;
  }
  // A second launch with arguments, from another directory, ends with 0. It must not wait for
  // the first to answer (the timeout only guards against a hang; the time is a benchmark's).
  // With no display, the second launch shows that it ends before it would open a window.
  void expect_handover(bool without_display = false) {
    auto env = session_.env();
    if (without_display) env["DISPLAY"] = "";
    Child second({GetParam().path, "--from-second", "two words"}, env,
                 session_.dir() + "/elsewhere");
    EXPECT_EQ(second.wait_for(30000ms), 0);
  }
  bool main_forward(::Window main) {
    return wait_until(
        [&] {
          return is_viewable(session_.display(), main) && has_focus(session_.display(), main);
        },
        5000ms);
  }

  DesktopSession session_;
};

TEST_P(SecondLaunch, HandsOverEndsWithZeroAndTheFirstBringsMainForward) {
  const Program& p = GetParam();
  const bool hidden = !p.start_hidden.empty();
  Child first = start(p.start_hidden);
  ::Window main = wait_for_main(first, !hidden);
  ASSERT_NE(main, None) << "exit status " << first.poll().value_or(-1);
  FocusThief thief(session_.display());
  thief.take();
  ASSERT_FALSE(has_focus(session_.display(), main));

  // Stopped, the first cannot answer: the second still hands over and ends at once, and the
  // first serves the hand-over when it runs again.
  first.signal(SIGSTOP);
  expect_handover(/*without_display=*/true);
  first.signal(SIGCONT);
  EXPECT_TRUE(main_forward(main));
  EXPECT_FALSE(first.poll().has_value());
  EXPECT_EQ(windows_of(session_.display(), first.pid(), p.title).size(), 1u);
}

TEST_P(SecondLaunch, SimultaneousFirstLaunchesLeaveOnePrimary) {
  constexpr int kLaunches = 4;
  std::vector<Child> launches;
  for (int i = 0; i < kLaunches; ++i) launches.push_back(start());
  // The secondaries end with 0; exactly one keeps running.
  wait_until(
      [&] {
        int ended = 0;
        for (auto& c : launches) ended += c.poll().has_value();
        return ended >= kLaunches - 1;
      },
      30000ms);
  int running = 0, ended_zero = 0;
  Child* primary = nullptr;
  for (auto& c : launches) {
    auto status = c.poll();
    if (!status) {
      ++running;
      primary = &c;
    } else if (*status == 0) {
      ++ended_zero;
    }
  }
  EXPECT_EQ(running, 1);
  EXPECT_EQ(ended_zero, kLaunches - 1);
  ASSERT_NE(primary, nullptr);
  EXPECT_NE(wait_for_main(*primary), None);
}

TEST_P(SecondLaunch, StaleSocketAfterKill9IsRecovered) {
  Child first = start();
  ASSERT_NE(wait_for_main(first), None);
  // Its tray icon's file is left behind too, once the icon is built.
  const std::string icon_dir_prefix = "keel-tray-" + std::to_string(first.pid()) + "-";
  auto icon_dir_left = [&] {
    for (const auto& e : std::filesystem::directory_iterator(session_.runtime_dir())) {
      if (e.path().filename().string().starts_with(icon_dir_prefix)) return true;
    }
    return false;
  };
  ASSERT_TRUE(wait_until(icon_dir_left, 30000ms));
  first.kill_now();
  ASSERT_TRUE(std::filesystem::exists(socket_path()));

  Child next = start();
  ::Window main = wait_for_main(next);
  ASSERT_NE(main, None) << "the relaunch ended with " << next.poll().value_or(-1);
  FocusThief thief(session_.display());
  thief.take();
  expect_handover();
  EXPECT_TRUE(main_forward(main));
  EXPECT_TRUE(wait_until([&] { return !icon_dir_left(); }, 30000ms));
}

TEST_P(SecondLaunch, GarbageOnTheSocketDoesNotHurtTheFirst) {
  Child first = start();
  ::Window main = wait_for_main(first);
  ASSERT_NE(main, None);
  const std::vector<std::string> garbage = {"", "GET / HTTP/1.1\r\n\r\n",
                                            std::string("KSI\1\xff\xff\xff\xff", 8),
                                            std::string(100000, '\x7f')};
  for (const auto& bytes : garbage) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string path = socket_path();
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    timeval t{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &t, sizeof t);
    (void)send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    close(fd);
  }
  FocusThief thief(session_.display());
  thief.take();
  expect_handover();
  EXPECT_TRUE(main_forward(main));
  EXPECT_FALSE(first.poll().has_value());
}

INSTANTIATE_TEST_SUITE_P(Programs, SecondLaunch, ::testing::ValuesIn(tray_programs()),
                         [](const auto& info) { return program_name(info.param); });

}  // namespace
