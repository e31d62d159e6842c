// The tray icon's menu as the user drives it: the shell's callback for a context-menu request
// opens the menu at the anchor, and the chosen item's id reaches the handler.
#include <gtest/gtest.h>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <shellapi.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "notify_icon.hpp"
#include "pump.hpp"

namespace {

using shell::win32::NotifyIcon;

// Picks the n-th item (from 1) of the next popup menu that opens, with the keyboard.
std::thread choose_from_menu(int n, std::atomic<bool>& stop) {
  return std::thread([n, &stop] {
    while (!stop) {
      HWND menu = FindWindowW(L"#32768", nullptr);
      if (menu != nullptr && IsWindowVisible(menu)) {
        for (int i = 0; i < n; ++i) PostMessageW(menu, WM_KEYDOWN, VK_DOWN, 0);
        PostMessageW(menu, WM_KEYDOWN, VK_RETURN, 0);
        return;
      }
      Sleep(10);
    }
  });
}

class NotifyIconMenu : public testing::TestWithParam<std::pair<int, std::string>> {};

TEST_P(NotifyIconMenu, TheChosenItemReachesTheHandler) {
  std::vector<std::uint8_t> pixels(32 * 32 * 4, 0xC0);
  std::vector<std::string> chosen;
  auto icon = NotifyIcon::create(pixels.data(), 32, 32, L"Tarvok",
                                 {{"show", L"Open Tarvok", true}, {"quit", L"Quit Tarvok", true}},
                                 [&](const std::string& id) { chosen.push_back(id); });
  ASSERT_TRUE(icon.ok()) << icon.message();

  std::atomic<bool> stop{false};
  std::thread picker = choose_from_menu(GetParam().first, stop);
  PostMessageW((*icon)->window(), NotifyIcon::kCallbackMessage, MAKEWPARAM(100, 100),
               MAKELPARAM(WM_CONTEXTMENU, 1));
  const bool done = wine_test::pump_until([&] { return !chosen.empty(); });
  stop = true;
  picker.join();
  ASSERT_TRUE(done);
  EXPECT_EQ(chosen, std::vector<std::string>{GetParam().second});
}

INSTANTIATE_TEST_SUITE_P(ShowAndQuit, NotifyIconMenu,
                         testing::Values(std::make_pair(1, std::string("show")),
                                         std::make_pair(2, std::string("quit"))));

TEST(NotifyIcon, OtherEventsOpenNoMenu) {
  std::vector<std::uint8_t> pixels(16 * 16 * 4, 0xFF);
  int calls = 0;
  auto icon = NotifyIcon::create(pixels.data(), 16, 16, L"Tarvok", {{"show", L"Open", true}},
                                 [&](const std::string&) { ++calls; });
  ASSERT_TRUE(icon.ok()) << icon.message();
  // A left click (select) and a mouse move: no menu, no item.
  PostMessageW((*icon)->window(), NotifyIcon::kCallbackMessage, 0, MAKELPARAM(NIN_SELECT, 1));
  PostMessageW((*icon)->window(), NotifyIcon::kCallbackMessage, 0, MAKELPARAM(WM_MOUSEMOVE, 1));
  wine_test::pump_until([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(FindWindowW(L"#32768", nullptr) == nullptr ||
                !IsWindowVisible(FindWindowW(L"#32768", nullptr)),
            true);
  EXPECT_EQ(calls, 0);
}

TEST(NotifyIcon, RefusesAnEmptyImage) {
  auto icon = NotifyIcon::create(nullptr, 0, 0, L"Tarvok", {}, {});
  EXPECT_FALSE(icon.ok());
}

}  // namespace
