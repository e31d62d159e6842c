// A page call from its raw form through the whole call path of the application core: the view's
// address, the relay's stamp and document id, the call text; then the origin check, the access
// check, the dispatcher and the program's commands on the fake OS backend. Every message is
// settled exactly once (a reply "[id, ok, value]" or a refusal with a text), and input reaches the
// OS only from a page of an admitted origin that stamped its own origin.
//
// Input: "<address>\n<stamp>\n<document>\n<call>"; the first line is what the view shows, the
// rest is the relay's message as it arrives.
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "config/assets.hpp"
#include "config/context.hpp"
#include "fuzz_support.hpp"
#include "headless/headless_backend.hpp"
#include "os/fake.hpp"
#include "shell/builder.hpp"
#include "shell/json.hpp"
#include "shell/page_channel.hpp"
#include "src/lib/dispatch.hpp"
#include "src/screen/screen_publish.hpp"
#include "src/screen/screen_state.hpp"

namespace {

using shell::headless::HeadlessBackend;
using shell::headless::ReplyRecord;

struct Harness {
  os::FakeBackend os;
  std::shared_ptr<tarvok::ScreenState> screen = std::make_shared<tarvok::ScreenState>();
  HeadlessBackend* backend = nullptr;
  std::unique_ptr<shell::Application> app;
  // The last message's record: a late second answer shows up here.
  std::shared_ptr<ReplyRecord> previous;
};

Harness& harness() {
  static Harness* const h = [] {
    auto* made = new Harness;
    made->os.set_screen(1920, 1080, {0, 0, 1920, 1080});
    made->os.add_monitor({{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, true, false});
    os::set_backend(&made->os);
    shell::Builder builder;
    builder.manage(made->screen);
    builder.invoke_handler(tarvok::dispatch_command);
    auto backend = std::make_unique<HeadlessBackend>();
    made->backend = backend.get();
    auto app =
        builder.build(tarvok::build_app_context(tarvok::make_asset_table()), std::move(backend));
    if (!app) fuzzsupport::broken("the application builds");
    made->app = std::move(*app);
    if (!made->backend->run_until([&] { return made->app->ready(); })) {
      fuzzsupport::broken("the application starts");
    }
    return made;
  }();
  return *h;
}

// The origins whose pages are granted the program's commands.
bool admitted_origin(std::string_view origin) {
  return origin == "https://app.tarvok.com" || origin == "keel://localhost";
}

void check_settled_once(const ReplyRecord& record) {
  FUZZ_CHECK(record.settlements == 1);
  if (record.refusal) {
    FUZZ_CHECK(!record.refusal->empty());
    return;
  }
  const shell::Json reply = shell::Json::parse(*record.answer, nullptr, false);
  FUZZ_CHECK(!reply.is_discarded());
  FUZZ_CHECK(reply.is_array() && reply.size() == 3);
  FUZZ_CHECK(reply[0].is_number_unsigned() && reply[1].is_boolean());
  if (!reply[1].get<bool>())
    FUZZ_CHECK(reply[2].is_string() && !reply[2].get_ref<const std::string&>().empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Harness& h = harness();
  if (h.previous) check_settled_once(*h.previous);

  std::string_view input = fuzzsupport::as_text(data, size);
  std::size_t line = input.find('\n');
  std::string address(input.substr(0, line));
  std::string_view message = line == std::string_view::npos ? "" : input.substr(line + 1);

  h.os.clear_batches();
  tarvok::stop_screen_publish(*h.screen);
  // A new document in the main window: nothing of the previous input's page is left.
  h.backend->navigate_page("main", address);
  auto record = h.backend->send("main", message);
  FUZZ_CHECK(h.backend->run_until([&] { return record->settled(); }, std::chrono::seconds(5)));
  h.backend->run_pending();
  check_settled_once(*record);
  h.previous = record;

  if (!h.os.batches().empty()) {
    std::string_view stamp = message.substr(0, message.find('\n'));
    auto origin = shell::caller_origin(address, shell::kAssetScheme);
    FUZZ_CHECK(origin && admitted_origin(*origin) && stamp == *origin);
  }
  return 0;
}
