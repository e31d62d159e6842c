// What the shell's own command areas need of the running application: its windows by label,
// their native state and geometry, the monitors, the pointer and the user's directories. The
// application core implements it, over what its backend can tell (a Desktop, and each native
// window's AreaWindow).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "areas/directories.hpp"
#include "areas/event_bus.hpp"
#include "shell/json.hpp"
#include "shell/plugin.hpp"
#include "shell/result.hpp"
#include "shell/window_definition.hpp"

namespace shell {
struct AppContext;
}  // namespace shell

namespace shell::areas {

class WindowMenus;
class TrayCanvas;

// Physical pixels.
struct PixelPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
};
struct PixelSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct Monitor {
  std::string name;
  PixelPoint position;
  PixelSize size;
  PixelPoint work_position;
  PixelSize work_size;
  double scale_factor = 1;
};

// {name, position: {x, y}, size: {width, height}, workArea: {position, size}, scaleFactor}
Json monitor_json(const Monitor& monitor);
Json point_json(PixelPoint point);
Json size_json(PixelSize size);

enum class WindowFlag {
  Visible,
  Focused,
  Maximized,
  Minimized,
  Fullscreen,
  Decorated,
  Resizable,
  Maximizable,
  Minimizable,
  Closable,
  Enabled,
  AlwaysOnTop,
};

// The native state of one window and its web view; owned by the backend's window.
class AreaWindow {
 public:
  virtual ~AreaWindow() = default;
  virtual std::string title() const = 0;
  virtual bool dark() const = 0;
  virtual double scale_factor() const = 0;
  virtual PixelPoint inner_position() const = 0;
  virtual PixelPoint outer_position() const = 0;
  virtual PixelSize inner_size() const = 0;
  virtual PixelSize outer_size() const = 0;
  virtual bool flag(WindowFlag flag) const = 0;
  virtual Result<void> show() = 0;
  virtual Result<void> hide() = 0;
  virtual Result<void> set_focus() = 0;
  virtual Result<void> toggle_maximize() = 0;
  virtual std::optional<Monitor> current_monitor() const = 0;
  // The web view inside the window, relative to the window's client area.
  virtual PixelPoint webview_position() const = 0;
  virtual PixelSize webview_size() const = 0;
  virtual bool devtools_enabled() const = 0;
  virtual Result<void> toggle_devtools() = 0;
};

// An image decoded from PNG, JPEG, ICO... bytes: RGBA, one byte per channel, rows from the top.
struct DecodedImage {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The screen and the user, as a backend knows them.
class Desktop {
 public:
  virtual ~Desktop() = default;
  // Errors: bytes that are no image the platform reads, or sides beyond max_side.
  virtual Result<DecodedImage> decode_image(const std::vector<std::uint8_t>& bytes,
                                            std::uint32_t max_side) const = 0;
  virtual std::vector<Monitor> monitors() const = 0;
  virtual std::optional<Monitor> primary_monitor() const = 0;
  virtual PixelPoint cursor_position() const = 0;
  virtual SystemDirectories directories() const = 0;
};

class AreaHost {
 public:
  virtual ~AreaHost() = default;
  virtual std::vector<std::string> window_labels() const = 0;
  // Errors: no window of that label, or no native side for it in this program.
  virtual Result<AreaWindow*> window(std::string_view label) = 0;
  virtual Result<void> create_window(const WindowDefinition& definition) = 0;
  // Closes the window once the current call is answered; its page's resources, channels and
  // listeners go with it.
  virtual Result<void> close_window(std::string_view label) = 0;
  virtual Result<const Desktop*> desktop() const = 0;
  virtual std::string working_directory() const = 0;
  // The web application's origins: those of the configured windows' https addresses.
  virtual std::vector<std::string> home_origins() const = 0;
  // The listeners of named events, the shell's own events among them.
  virtual EventBus& events() = 0;

  // What draws the page's menus in a window, and the page's trays. Errors: no such window, or a
  // backend that draws none.
  virtual Result<WindowMenus*> window_menus(std::string_view label) {
    return make_error("no menus for the window " + std::string(label) + " here");
  }
  virtual Result<TrayCanvas*> trays() { return make_error("no trays here"); }
  // Runs work once the current call is answered.
  virtual void post(std::function<void()> work) { work(); }
  // The program's context, or nullptr.
  virtual const AppContext* context() const { return nullptr; }
  // Ends the application the ordinary way.
  virtual void exit(int code) { (void)code; }
};

struct AreaLimits {
  std::size_t page_windows = 8;  // "meeting-*" windows open at once
};

// The facilities "app", "event", "path", "window" and "webview", serving the calling page through
// host.
std::vector<std::unique_ptr<Plugin>> make_area_plugins(std::shared_ptr<AreaHost> host,
                                                       AreaLimits limits = {});

}  // namespace shell::areas
