#include "shell/fatal.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Fatal, EndsWithOneLineAndTheStatusTheProgramChose) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(shell::fatal("nothing to start"), ::testing::ExitedWithCode(1),
              "^nothing to start\n$");
  EXPECT_EXIT(
      {
        shell::set_failure_status(101);
        shell::fatal("Failed to setup app: no display");
      },
      ::testing::ExitedWithCode(101), "^Failed to setup app: no display\n$");
}

}  // namespace
