// "plugin:process|exit" and "plugin:process|restart".
#include <limits>

#include "shell/app_handle.hpp"
#include "shell/args.hpp"
#include "shell/invoke.hpp"
#include "shell/plugin.hpp"

namespace shell {
namespace {

// The exit code: absent or null means 0; otherwise an integer in the 32-bit range.
Result<int> read_exit_code(const Invoke& call) {
  // The payload may hold something other than a JSON value; that, a non-object payload, or a
  // missing or null "code" all give exit code 0.
  const Json* args = std::get_if<Json>(&call.payload);
  if (args == nullptr || !args->is_object()) return 0;
  auto it = args->find("code");
  if (it == args->end() || it->is_null()) return 0;
  if (it->is_number_integer()) {
    auto v = it->get<std::int64_t>();
    // An unsigned value above INT32_MAX is pinned to the int64 maximum so that the range test
    // below refuses it. For example, 18446744073709551615 read as int64 would become -1 and pass;
    // pinned, it fails.
    if (it->is_number_unsigned() && it->get<std::uint64_t>() > std::uint64_t{INT32_MAX}) {
      v = std::numeric_limits<std::int64_t>::max();
    }
    if (v >= std::numeric_limits<std::int32_t>::min() &&
        v <= std::numeric_limits<std::int32_t>::max()) {
      return static_cast<int>(v);
    }
  }
  // Reached for floats, strings, booleans and out-of-range integers, all of which report that an
  // i32 was expected.
  return make_error(invalid_args_text(call.command, "code", invalid_type_text(*it, "i32")));
}

class ProcessPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "process"; }

  bool handle(std::string_view command, Invoke& call) override {
    if (command == "exit") {
      auto code = read_exit_code(call);
      if (!code) {
        call.resolver.reject(Json(code.message()));
        return true;
      }
      // The call is answered before exit is asked for, because code after exit might never run.
      // Without an app handle the call still succeeds and nothing exits.
      call.resolver.resolve(nullptr);
      if (call.app != nullptr) call.app->exit(*code);
      return true;
    }
    if (command == "restart") {
      call.resolver.resolve(nullptr);
      if (call.app != nullptr) call.app->restart();
      return true;
    }
    // Any other command is left unhandled.
    return false;
  }
};

}  // namespace

std::unique_ptr<Plugin> make_process_plugin() {
  return std::make_unique<ProcessPlugin>();
}

}  // namespace shell
