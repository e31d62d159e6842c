// The listeners of named events, and the delivery of an event to them over their pages'
// channels. Main thread only. A listener belongs to one page: the core holds it as a resource of
// that page, so it goes when the page navigates away or its window closes.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/channel.hpp"
#include "shell/json.hpp"
#include "shell/resources.hpp"
#include "shell/result.hpp"

namespace shell::areas {

inline constexpr std::size_t kMaxListenersPerPage = 256;
inline constexpr std::size_t kMaxEventPayloadBytes = 1024 * 1024;

struct EventListener {
  std::string event;
  std::string window;                 // the window whose page listens
  std::optional<std::string> target;  // hears emit_to of this label only (and every emit)
  std::uint64_t page = 0;
  Channel channel;
};

class EventBus : public std::enable_shared_from_this<EventBus> {
 public:
  // hold keeps a handle as a resource of the listening page and answers its id; the listener is
  // known by that id for as long as the handle lives.
  using Hold = std::function<Result<ResourceId>(std::shared_ptr<Resource> handle)>;
  Result<ResourceId> add(EventListener listener, const Hold& hold);
  bool has(std::uint64_t id, std::string_view event, std::uint64_t page) const;
  std::size_t count_for_page(std::uint64_t page) const;

  // {event, id, payload} to every listener of event. With to: only those whose target is to, or
  // that have no target and listen in the window to.
  void emit(std::string_view event, const Json& payload,
            std::optional<std::string_view> to = std::nullopt);

 private:
  friend class ListenerHandle;
  std::map<std::uint64_t, EventListener> listeners_;
};

}  // namespace shell::areas
