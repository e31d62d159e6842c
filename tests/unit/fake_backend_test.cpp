#include <gtest/gtest.h>

#include <vector>

#include "os/fake.hpp"

namespace {

using os::INPUT;
namespace k = os::k;

INPUT key(os::WORD scan) {
  INPUT in{};
  in.type = k::kInputKeyboard;
  in.ki.wScan = scan;
  in.ki.dwFlags = k::kKeyScanCode;
  return in;
}

TEST(FakeBackend, RecordsEveryCallAsOneBatchAndHonoursTheInsertLimit) {
  os::FakeBackend fake;
  const INPUT three[3] = {key(1), key(2), key(3)};

  EXPECT_EQ(fake.send_input(3, three, sizeof(INPUT)), 3u);
  fake.set_insert_limit(1);
  EXPECT_EQ(fake.send_input(3, three, sizeof(INPUT)), 1u);
  EXPECT_EQ(fake.send_input(0, three, sizeof(INPUT)), 0u);
  fake.set_insert_limit(std::nullopt);
  EXPECT_EQ(fake.send_input(2, three, 28), 0u);  // a wrong record size inserts nothing

  const auto batches = fake.batches();
  ASSERT_EQ(batches.size(), 4u);
  EXPECT_EQ(batches[0].size(), 3u);
  EXPECT_EQ(batches[1].size(), 3u);
  EXPECT_TRUE(batches[2].empty());
  ASSERT_EQ(batches[3].size(), 2u);
  EXPECT_EQ(batches[0][2].ki.wScan, 3);
  EXPECT_EQ(fake.sizes(), (std::vector<int>{40, 40, 40, 28}));

  fake.clear_batches();
  EXPECT_TRUE(fake.batches().empty());
  EXPECT_TRUE(fake.sizes().empty());
}

struct Collected {
  os::FakeBackend* fake;
  std::vector<os::LONG> lefts;
  std::vector<os::DWORD> flags;
  int calls = 0;
  int stop_after = -1;
};

os::BOOL collect(os::HMONITOR monitor, os::HDC, os::RECT*, os::LPARAM data) {
  auto* c = reinterpret_cast<Collected*>(data);
  ++c->calls;
  os::MONITORINFO info{};
  info.cbSize = sizeof(info);
  // Calling back into the backend from the callback must not deadlock.
  if (c->fake->get_monitor_info(monitor, &info) != 0) {
    c->lefts.push_back(info.rcMonitor.left);
    c->flags.push_back(info.dwFlags);
  }
  return c->calls == c->stop_after ? 0 : 1;
}

TEST(FakeBackend, EnumeratesMonitorsAndFailsTheInfoOfTheOnesSoMarked) {
  os::FakeBackend fake;
  fake.add_monitor({{-1280, 0, 0, 1024}, {-1280, 0, 0, 984}, false, false});
  fake.add_monitor({{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, true, true});
  fake.add_monitor({{1920, 0, 3840, 1080}, {1920, 0, 3840, 1080}, true, false});

  Collected all{&fake, {}, {}};
  EXPECT_EQ(
      fake.enum_display_monitors(nullptr, nullptr, collect, reinterpret_cast<os::LPARAM>(&all)), 1);
  EXPECT_EQ(all.calls, 3);
  EXPECT_EQ(all.lefts, (std::vector<os::LONG>{-1280, 1920}));
  EXPECT_EQ(all.flags, (std::vector<os::DWORD>{0, k::kMonitorInfoPrimary}));

  Collected first{&fake, {}, {}, 0, 1};
  EXPECT_EQ(
      fake.enum_display_monitors(nullptr, nullptr, collect, reinterpret_cast<os::LPARAM>(&first)),
      0);
  EXPECT_EQ(first.calls, 1);

  os::MONITORINFO info{};
  info.cbSize = sizeof(info);
  EXPECT_EQ(fake.get_monitor_info(reinterpret_cast<os::HMONITOR>(1), &info), 1);
  EXPECT_EQ(info.rcWork.bottom, 984);
  EXPECT_EQ(fake.get_monitor_info(reinterpret_cast<os::HMONITOR>(4), &info), 0);
  info.cbSize = 0;
  EXPECT_EQ(fake.get_monitor_info(reinterpret_cast<os::HMONITOR>(1), &info), 0);

  fake.clear_monitors();
  Collected none{&fake, {}, {}};
  fake.enum_display_monitors(nullptr, nullptr, collect, reinterpret_cast<os::LPARAM>(&none));
  EXPECT_EQ(none.calls, 0);
}

TEST(FakeBackend, MetricsAnswerWhatWasSetAndZeroOtherwise) {
  os::FakeBackend fake;
  EXPECT_EQ(fake.get_system_metrics(k::kSmCxScreen), 0);
  fake.set_screen(1920, 0, {-1280, -200, 1920, 1080});
  fake.set_metric(80, 2);
  const std::vector<std::pair<int, int>> expected = {
      {k::kSmCxScreen, 1920},
      {k::kSmCyScreen, 0},
      {k::kSmXVirtualScreen, -1280},
      {k::kSmYVirtualScreen, -200},
      {k::kSmCxVirtualScreen, 3200},
      {k::kSmCyVirtualScreen, 1280},
      {80, 2},
      {81, 0},
  };
  for (const auto& [index, value] : expected) {
    EXPECT_EQ(fake.get_system_metrics(index), value) << "metric " << index;
  }
}

}  // namespace
