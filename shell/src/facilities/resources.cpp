/*
 * Serves the resources plugin's "close" command. It reads the "rid" argument and hands it,
 * together with the call, to the app handle's close_resource. The page then gets null, or the
 * error text, as its answer. With no app handle, the call is refused with the same
 * unknown-resource text the handle uses.
 */
#include "resources.hpp"

#include <limits>

#include "shell/app_handle.hpp"
#include "shell/args.hpp"
#include "shell/invoke.hpp"

namespace shell {
namespace {

// Only unsigned JSON integers up to ResourceId's maximum are taken. A negative, fractional or
// larger value fails with a message naming u32.
Result<ResourceId> read_rid(const Json& value) {
  if (value.is_number_unsigned() &&
      value.get<std::uint64_t>() <= std::numeric_limits<ResourceId>::max()) {
    return static_cast<ResourceId>(value.get<std::uint64_t>());
  }
  return make_error(invalid_type_text(value, "u32"));
}

class ResourcesFacility final : public Plugin {
 public:
  std::string_view name() const override { return "resources"; }

  bool handle(std::string_view command, Invoke& call) override {
    if (command != "close") return false;
    auto rid = read_arg<ResourceId>(call, "rid", &read_rid);
    if (!rid) {
      call.resolver.reject(Json(rid.message()));
      return true;
    }
    // The whole call is passed along, so close_resource can judge the handle against the caller
    // and not by its id alone.
    auto closed = call.app != nullptr
                      ? call.app->close_resource(call, *rid)
                      : Result<void>(make_error(AppHandle::unknown_resource_text(*rid)));
    if (!closed) {
      call.resolver.reject(Json(closed.message()));
      return true;
    }
    call.resolver.resolve(nullptr);
    return true;
  }
};

}  // namespace

std::unique_ptr<Plugin> make_resources_plugin() {
  return std::make_unique<ResourcesFacility>();
}

}  // namespace shell
