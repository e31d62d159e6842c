// The Win32 desktop against Windows itself (Wine): images through the system's decoders, and the
// network watch's reports reaching the main thread once per burst.
#include <gtest/gtest.h>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>

#include <ws2ipdef.h>

#include <iphlpapi.h>
#include <windows.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "desktop_win32.hpp"
#include "network_watch.hpp"

namespace {

// 2 x 1, RGBA: opaque red, then (0, 128, 255) at alpha 64.
const std::vector<std::uint8_t> kPng = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44,
    0x52, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0xf4,
    0x22, 0x7f, 0x8a, 0x00, 0x00, 0x00, 0x11, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8,
    0xcf, 0xc0, 0xf0, 0x9f, 0xa1, 0xe1, 0xbf, 0x03, 0x00, 0x10, 0xba, 0x03, 0xbe, 0x47, 0x96,
    0x20, 0xa0, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
// 1 x 1, 24 bits (stored blue first): (0x10, 0x20, 0x30), no alpha.
const std::vector<std::uint8_t> kBmp = {
    0x42, 0x4d, 0x3a, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x36, 0x00, 0x00, 0x00, 0x28,
    0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x18, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x13, 0x0b, 0x00, 0x00, 0x13, 0x0b, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x30, 0x20, 0x10, 0x00};

TEST(Win32Desktop, ImagesDecodeToStraightRgbaAndTheRestIsRefused) {
  const auto desktop = shell::win32::make_desktop();
  std::vector<std::uint8_t> truncated(kPng.begin(), kPng.begin() + 40);
  const struct {
    const char* what;
    std::vector<std::uint8_t> bytes;
    std::uint32_t max_side;
    std::vector<std::uint8_t> rgba;  // empty: refused
    std::string error;
  } cases[] = {
      {"png with alpha", kPng, 4096, {255, 0, 0, 255, 0, 128, 255, 64}, ""},
      {"bmp without alpha", kBmp, 4096, {0x10, 0x20, 0x30, 255}, ""},
      {"a side beyond the limit", kPng, 1, {}, "an image side has 1 to 1 pixels"},
      {"not an image", {'h', 'e', 'l', 'l', 'o'}, 4096, {}, "not an image that can be read"},
      {"cut short", truncated, 4096, {}, "not an image that can be read"},
      {"nothing", {}, 4096, {}, "not an image that can be read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto image = desktop->decode_image(c.bytes, c.max_side);
    if (c.rgba.empty()) {
      ASSERT_FALSE(image);
      EXPECT_NE(image.message().find(c.error), std::string::npos) << image.message();
      continue;
    }
    ASSERT_TRUE(image) << image.message();
    EXPECT_EQ(image->width * image->height * 4, c.rgba.size());
    EXPECT_EQ(image->rgba, c.rgba);
  }
}

TEST(Win32Desktop, NewAddressesReachTheMainThreadOncePerBurst) {
  std::mutex mutex;
  std::vector<shell::Task> queued;  // the main thread's queue
  int backs = 0;
  shell::win32::NetworkWatch watch(
      [&](shell::Task work) {
        std::lock_guard lock(mutex);
        queued.push_back(std::move(work));
      },
      [&] { ++backs; });
  auto drain = [&] {
    std::vector<shell::Task> work;
    {
      std::lock_guard lock(mutex);
      work.swap(queued);
    }
    for (auto& w : work) w();
    return work.size();
  };

  // The system reports from threads of its own.
  std::thread reports([&] {
    watch.address_changed(MibDeleteInstance);
    watch.address_changed(MibAddInstance);
    watch.address_changed(MibAddInstance);
    watch.address_changed(MibParameterNotification);
  });
  reports.join();
  EXPECT_EQ(drain(), 1u);
  EXPECT_EQ(backs, 1);

  // Once the main thread has run it, the next report is news again; a removal alone is not.
  std::thread([&] { watch.address_changed(MibDeleteInstance); }).join();
  EXPECT_EQ(drain(), 0u);
  std::thread([&] { watch.address_changed(MibAddInstance); }).join();
  EXPECT_EQ(drain(), 1u);
  EXPECT_EQ(backs, 2);
}

}  // namespace
