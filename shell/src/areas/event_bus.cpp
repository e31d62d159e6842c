/*
 * Keeps listeners keyed by the resource id that the page's hold answers and erases each one when
 * its handle is destroyed. Events are delivered by first collecting the channels that match, then
 * sending to each of them.
 */
#include "areas/event_bus.hpp"

#include <vector>

namespace shell::areas {

class ListenerHandle final : public Resource {
 public:
  explicit ListenerHandle(std::weak_ptr<EventBus> bus) : bus_(std::move(bus)) {}
  ~ListenerHandle() override {
    // The weak pointer lets a handle outlive the bus. An id is bound only after hold succeeded, so
    // a handle whose hold failed erases nothing.
    if (auto bus = bus_.lock(); bus && id_) bus->listeners_.erase(*id_);
  }
  void bind(std::uint64_t id) { id_ = id; }

 private:
  std::weak_ptr<EventBus> bus_;
  std::optional<std::uint64_t> id_;
};

Result<ResourceId> EventBus::add(EventListener listener, const Hold& hold) {
  auto handle = std::make_shared<ListenerHandle>(weak_from_this());
  auto rid = hold(handle);
  if (!rid) return rid;
  handle->bind(*rid);
  listeners_.insert_or_assign(*rid, std::move(listener));
  return rid;
}

bool EventBus::has(std::uint64_t id, std::string_view event, std::uint64_t page) const {
  auto it = listeners_.find(id);
  return it != listeners_.end() && it->second.event == event && it->second.page == page;
}

std::size_t EventBus::count_for_page(std::uint64_t page) const {
  std::size_t n = 0;
  for (const auto& [id, l] : listeners_) n += l.page == page ? 1 : 0;
  return n;
}

void EventBus::emit(std::string_view event, const Json& payload,
                    std::optional<std::string_view> to) {
  // Sending cannot reach back into the bus, but copy the channels first all the same.
  std::vector<std::pair<std::uint64_t, Channel>> reached;
  for (const auto& [id, l] : listeners_) {
    if (l.event != event) continue;
    // A listener with a target matches only that label; one without a target matches when its
    // window is the label. For example, target "a" in window "w" hears an emit to "a" but not an
    // emit to "w".
    if (to && !(l.target ? *l.target == *to : l.window == *to)) continue;
    reached.emplace_back(id, l.channel);
  }
  for (const auto& [id, channel] : reached) {
    channel.send(Json{{"event", std::string(event)}, {"id", id}, {"payload", payload}});
  }
}

}  // namespace shell::areas
