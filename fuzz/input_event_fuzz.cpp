// The InputEvent reader on any JSON text, and what an admitted event sends to the OS. The fake
// backend takes the input, so nothing reaches the real desktop.
#include <cmath>

#include "fuzz_support.hpp"
#include "os/fake.hpp"
#include "shell/json.hpp"
#include "src/commands/inject_input.hpp"
#include "src/commands/input_event.hpp"
#include "src/screen/screen_state.hpp"

namespace {

os::FakeBackend& fake() {
  static os::FakeBackend* const backend = [] {
    auto* b = new os::FakeBackend;
    // The primary display is the whole desktop: a point past its edge would be off the grid.
    b->set_screen(1920, 1080, {0, 0, 1920, 1080});
    os::set_backend(b);
    return b;
  }();
  return *backend;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const shell::Json value =
      shell::Json::parse(fuzzsupport::as_text(data, size), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return 0;

  auto event = tarvok::read_input_event(value);
  if (!event) {
    FUZZ_CHECK(!event.message().empty());
    return 0;
  }
  fake().clear_batches();
  tarvok::ScreenState state;
  auto result = tarvok::inject_input(*event, state, nullptr);
  if (!result) FUZZ_CHECK(!result.message().empty());

  // A move lands on the virtual desktop's 0..65535 grid: the point is clamped to the display.
  for (const auto& batch : fake().batches()) {
    FUZZ_CHECK(!batch.empty() && batch.size() <= 2);
    for (const os::INPUT& in : batch) {
      if (in.type == os::k::kInputMouse && (in.mi.dwFlags & os::k::kMouseAbsolute) != 0) {
        FUZZ_CHECK(in.mi.dx >= 0 && in.mi.dx <= 65535 && in.mi.dy >= 0 && in.mi.dy <= 65535);
      }
    }
  }
  return 0;
}
