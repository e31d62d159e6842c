// "plugin:event|…" and the listeners of "plugin:app|…": named events between pages, and the
// shell's own events, over the listening pages' channels.
#include "areas/area_args.hpp"
#include "areas/area_plugin.hpp"
#include "areas/event_bus.hpp"
#include "areas/event_name.hpp"
#include "shell/app_handle.hpp"
#include "shell/args.hpp"

namespace shell::areas {
namespace {

// emitting selects check_page_event_name for emit and emit_to, and check_event_name for listen and
// unlisten; a failure carries the checker's message under the event key.
Result<std::string> read_event(const Invoke& call, bool emitting) {
  auto event = read_string_arg(call, "event");
  if (!event) return event.error();
  auto checked = emitting ? check_page_event_name(*event) : check_event_name(*event);
  if (!checked) return make_error(invalid_args_text(call.command, "event", checked.message()));
  return event;
}

Result<Json> read_payload(const Invoke& call) {
  auto payload = find_optional_arg(call, "payload");
  if (!payload) return payload.error();
  // Leaving the payload out, or passing null, emits a JSON null.
  if (*payload == nullptr) return Json(nullptr);
  // As compact text it travels, and so it is measured.
  if ((*payload)->dump().size() > kMaxEventPayloadBytes) {
    return make_error(invalid_args_text(
        call.command, "payload",
        "a payload is at most " + std::to_string(kMaxEventPayloadBytes) + " bytes of JSON"));
  }
  return **payload;
}

// A label the call may name: its own window's, or one its grants name.
Result<std::string> read_label(const Invoke& call, std::string_view key, bool optional) {
  // A required key goes through read_string_arg first, so leaving it out fails with that reader's
  // error; the optional reader then supplies the value.
  if (!optional) {
    if (auto required = read_string_arg(call, key); !required) return required.error();
  }
  auto label = read_optional_string_arg(call, key);
  if (!label) return label.error();
  // An absent optional label yields an empty string, which listen_for_events reads as no target.
  if (!*label) return std::string();
  // The caller's own window needs no grant; any other label must match a grant's window pattern.
  if (**label != call.window_label && !label_granted(call, **label)) {
    return make_error(invalid_args_text(
        call.command, key, "this call may not reach the window " + describe_json_value(**label)));
  }
  return std::move(**label);
}

}  // namespace

Answer listen_for_events(AreaHost& host, const Invoke& call, bool with_target) {
  auto event = read_event(call, false);
  if (!event) return Answer(event.error());
  auto handler = read_u32_arg(call, "handler");
  if (!handler) return Answer(handler.error());
  std::optional<std::string> target;
  if (with_target) {
    auto label = read_label(call, "target", true);
    if (!label) return Answer(label.error());
    if (!label->empty()) target = std::move(*label);
  }
  // Arguments are checked before the application, so argument errors are reported even when there
  // is no application.
  if (call.app == nullptr) return Answer(make_error("the application is not available"));
  EventBus& bus = host.events();
  // The per-page limit is checked before the handler's channel is looked up, so a refused listener
  // gets no channel.
  if (bus.count_for_page(call.page) >= kMaxListenersPerPage) {
    return Answer(make_error("a page holds at most " + std::to_string(kMaxListenersPerPage) +
                             " event listeners"));
  }
  auto channel = call.app->channel(call, *handler);
  if (!channel) return Answer(channel.error());
  EventListener listener{*event, call.window_label, std::move(target), call.page, *channel};
  // bus.add is given a way to register the listener's handle as a resource of the call. The id it
  // returns is the answer, and stop_listening later closes a resource by that same id.
  auto id = bus.add(std::move(listener), [&](std::shared_ptr<Resource> handle) {
    return call.app->add_resource(call, std::move(handle));
  });
  if (!id) return Answer(id.error());
  return answer(*id);
}

Answer stop_listening(AreaHost& host, const Invoke& call, std::string_view id_key) {
  auto event = read_event(call, false);
  if (!event) return Answer(event.error());
  auto id = read_u32_arg(call, id_key);
  if (!id) return Answer(id.error());
  // The listener must belong to this page and this event; otherwise, or when there is no
  // application, the same not-found text is returned.
  if (call.app == nullptr || !host.events().has(*id, *event, call.page)) {
    return Answer(make_error("this page has no listener " + std::to_string(*id) +
                             " for the event " + *event));
  }
  // Removal goes through closing the call's resource rather than through the bus directly.
  auto closed = call.app->close_resource(call, *id);
  if (!closed) return Answer(closed.error());
  return answer(nullptr);
}

namespace {

class EventArea final : public AreaPlugin {
 public:
  explicit EventArea(std::shared_ptr<AreaHost> host) : AreaPlugin("event", std::move(host)) {}

 protected:
  std::optional<Answer> serve(std::string_view command, Invoke& call) override {
    // listen takes an optional target label; unlisten reads the listener's id under eventId.
    if (command == "listen") return listen_for_events(host(), call, true);
    if (command == "unlisten") return stop_listening(host(), call, "eventId");
    // Any other command is not this area's, and returning none leaves it for another plugin.
    if (command != "emit" && command != "emit_to") return std::nullopt;
    std::optional<std::string> to;
    if (command == "emit_to") {
      // emit_to requires target and checks it against the grants before the event is read; plain
      // emit leaves to unset.
      auto label = read_label(call, "target", false);
      if (!label) return Answer(label.error());
      to = std::move(*label);
    }
    auto event = read_event(call, true);
    if (!event) return Answer(event.error());
    auto payload = read_payload(call);
    if (!payload) return Answer(payload.error());
    // With to unset, no target label goes to the bus.
    host().events().emit(*event, *payload, to);
    return answer(nullptr);
  }
};

}  // namespace

std::unique_ptr<Plugin> make_event_area(std::shared_ptr<AreaHost> host) {
  return std::make_unique<EventArea>(std::move(host));
}

}  // namespace shell::areas
