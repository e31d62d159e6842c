// The common frame of the shell's own command areas: platform-only keys answered first, then the
// area's commands, each answering a JSON value or an error text.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "areas/area_host.hpp"
#include "shell/invoke.hpp"
#include "shell/plugin.hpp"

namespace shell::areas {

using Answer = Result<Json>;

inline Answer answer(Json value) {
  return Answer(std::move(value));
}

class AreaPlugin : public Plugin {
 public:
  AreaPlugin(std::string name, std::shared_ptr<AreaHost> host)
      : name_(std::move(name)), host_(std::move(host)) {}
  std::string_view name() const override { return name_; }
  bool handle(std::string_view command, Invoke& call) final;

 protected:
  // None: not a command of this area.
  virtual std::optional<Answer> serve(std::string_view command, Invoke& call) = 0;
  AreaHost& host() { return *host_; }
  // The window a call acts on, or an error when it is gone or not the call's to reach.
  Result<AreaWindow*> target_window(const Invoke& call);

 private:
  std::string name_;
  std::shared_ptr<AreaHost> host_;
};

// The listener commands of the event and app areas: "event", "handler" (a channel id) and, with
// with_target, an optional "target" label; the answer is the listener's id.
Answer listen_for_events(AreaHost& host, const Invoke& call, bool with_target);
// Removes the page's listener whose id is under id_key, for "event".
Answer stop_listening(AreaHost& host, const Invoke& call, std::string_view id_key);

std::unique_ptr<Plugin> make_image_area(std::shared_ptr<AreaHost> host);
std::unique_ptr<Plugin> make_event_area(std::shared_ptr<AreaHost> host);
std::unique_ptr<Plugin> make_app_area(std::shared_ptr<AreaHost> host);
std::unique_ptr<Plugin> make_path_area(std::shared_ptr<AreaHost> host);
std::unique_ptr<Plugin> make_window_area(std::shared_ptr<AreaHost> host);
std::unique_ptr<Plugin> make_webview_area(std::shared_ptr<AreaHost> host, AreaLimits limits);

}  // namespace shell::areas
