// The thread that builds the application context: how a failed build ends the process.
#include <gtest/gtest.h>

#include <csignal>
#include <new>
#include <stdexcept>

#include "config/assets.hpp"
#include "src/lib/run.hpp"

namespace {

TEST(ContextThreadDeathTest, RunningOutOfMemoryEndsTheProcessAtOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto exhausted = [](shell::AssetTable) -> shell::AppContext { throw std::bad_alloc(); };
  EXPECT_EXIT(tarvok::build_context_on_thread(exhausted, tarvok::make_asset_table()),
              ::testing::KilledBySignal(SIGABRT), "bad_alloc");
  // Any other failure of the builder is a failed constant: one line and status 101.
  auto failing = [](shell::AssetTable) -> shell::AppContext {
    throw std::length_error("bad constant");
  };
  EXPECT_EXIT(tarvok::build_context_on_thread(failing, tarvok::make_asset_table()),
              ::testing::ExitedWithCode(101),
              "^error: the generated application context failed during its creation: bad "
              "constant\n$");
}

}  // namespace
