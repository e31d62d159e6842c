// list_monitors: enumeration through the OS layer and the exact JSON of the answer.
#include <gtest/gtest.h>

#include "os/fake.hpp"
#include "src/commands/monitors.hpp"

namespace {

using namespace tarvok;

// Installs the fake as the OS layer for each test and removes it afterwards, so list_monitors
// reads only the monitors a case adds and no pointer to the fixture's member outlives it.
class ListMonitors : public ::testing::Test {
 protected:
  void SetUp() override { os::set_backend(&fake_); }
  void TearDown() override { os::set_backend(nullptr); }
  os::FakeBackend fake_;
};

TEST_F(ListMonitors, AnswersMonitorsInEnumerationOrderAsCompactJson) {
  struct Case {
    const char* name;
    // Each fake monitor gives its bounds as left, top, right and bottom, then a second rectangle
    // that never reaches the JSON (1040 in the first case), then the primary flag; a fourth field
    // set to true makes the answer leave that monitor out.
    std::vector<os::FakeBackend::Monitor> monitors;
    std::string json;
  };
  // Widths are right minus left, so -1280 to 0 gives 1280; in the last case 2147483647 minus
  // -2147483648 wraps in 32 bits to -1.
  const Case cases[] = {
      {"none", {}, "[]"},
      {"primary at the origin and one to its left",
       {{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, true},
        {{-1280, 0, 0, 1024}, {-1280, 0, 0, 1024}, false}},
       R"([{"index":0,"x":0,"y":0,"width":1920,"height":1080,"isPrimary":true},)"
       R"({"index":1,"x":-1280,"y":0,"width":1280,"height":1024,"isPrimary":false}])"},
      {"an unreadable monitor leaves no gap in the numbering",
       {{{0, 0, 10, 10}, {}, false, true},
        {{0, 0, 800, 600}, {}, true},
        {{0, 0, 10, 10}, {}, false, true},
        {{800, -600, 1600, 0}, {}, false}},
       R"([{"index":0,"x":0,"y":0,"width":800,"height":600,"isPrimary":true},)"
       R"({"index":1,"x":800,"y":-600,"width":800,"height":600,"isPrimary":false}])"},
      {"only unreadable monitors", {{{0, 0, 10, 10}, {}, true, true}}, "[]"},
      {"widths are 32-bit differences",
       {{{-2147483647 - 1, 0, 2147483647, 1}, {}, true}},
       R"([{"index":0,"x":-2147483648,"y":0,"width":-1,"height":1,"isPrimary":true}])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fake lives across all cases, so it is emptied before each case's monitors go in.
    fake_.clear_monitors();
    for (const auto& m : c.monitors) fake_.add_monitor(m);
    EXPECT_EQ(monitor_list_json(list_monitors()), c.json);
  }
}

TEST(MonitorList, NumbersCollectedBoundsAndWritesMembersInOrder) {
  std::vector<MonitorBounds> bounds = {{5, 6, 7, 8, false}, {-1, -2, 3, 4, true}};
  auto list = to_monitor_list(std::move(bounds));
  // to_monitor_list puts each bound's position, from 0, in front of it and keeps the rest in
  // order.
  const std::vector<MonitorInfo> expected = {{0, 5, 6, 7, 8, false}, {1, -1, -2, 3, 4, true}};
  EXPECT_EQ(list, expected);

  std::string out;
  // The largest 64-bit index is written in full, so printing does not narrow it.
  write_monitor_info(MonitorInfo{18446744073709551615u, 1, 2, 3, 4, true}, out);
  EXPECT_EQ(out,
            R"({"index":18446744073709551615,"x":1,"y":2,"width":3,"height":4,"isPrimary":true})");
}

}  // namespace
