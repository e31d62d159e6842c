/*
 * Adapts the application core to the AreaHost interface that the shell's command areas use. Each
 * call forwards to the core or to its backend. A null pointer from the backend or from a window
 * becomes an error worded by unavailable_text. The host holds the core by reference, so the core
 * must outlive every copy of the shared pointer that make_core_area_host returns.
 */
#include "core_area_host.hpp"

#include <filesystem>
#include <system_error>

#include "app_core.hpp"
#include "areas/menu_canvas.hpp"
#include "areas/navigation_policy.hpp"

namespace shell {
namespace {

class CoreAreaHost final : public areas::AreaHost {
 public:
  explicit CoreAreaHost(AppCore& core) : core_(core) {}

  std::vector<std::string> window_labels() const override { return core_.window_labels(); }

  // Two failures differ: no window under the label, or a window whose backend keeps no state for
  // it.
  Result<areas::AreaWindow*> window(std::string_view label) override {
    NativeWindow* native = core_.native_window(label);
    if (native == nullptr) return make_error("no window with the label " + std::string(label));
    areas::AreaWindow* area = native->area();
    if (area == nullptr) return make_error(core_.backend().unavailable_text("the window's state"));
    return area;
  }

  Result<void> create_window(const WindowDefinition& definition) override {
    auto created = core_.create_window(definition);
    // Only success or the error is passed on; the created window itself is dropped here.
    if (!created) return created.error();
    return {};
  }

  Result<void> close_window(std::string_view label) override { return core_.close_window(label); }

  Result<const areas::Desktop*> desktop() const override {
    const areas::Desktop* desktop = core_.backend().desktop();
    if (desktop == nullptr) {
      return make_error(core_.backend().unavailable_text("the desktop's monitors and directories"));
    }
    return desktop;
  }

  std::string working_directory() const override {
    std::error_code error;
    auto cwd = std::filesystem::current_path(error);
    // When the current directory cannot be read, the root is answered instead of an error.
    return error ? std::string("/") : cwd.string();
  }

  areas::EventBus& events() override { return core_.events(); }

  Result<areas::WindowMenus*> window_menus(std::string_view label) override {
    NativeWindow* native = core_.native_window(label);
    if (native == nullptr) return make_error("no window with the label " + std::string(label));
    areas::WindowMenus* menus = native->menus();
    if (menus == nullptr) return make_error(core_.backend().unavailable_text("a window menu"));
    return menus;
  }

  Result<areas::TrayCanvas*> trays() override {
    areas::TrayCanvas* trays = core_.backend().trays();
    if (trays == nullptr) return make_error(core_.backend().unavailable_text("a tray icon"));
    return trays;
  }

  void post(std::function<void()> work) override { core_.post(std::move(work)); }

  const AppContext* context() const override { return core_.context(); }

  void exit(int code) override { core_.exit(code); }

  std::vector<std::string> home_origins() const override {
    const AppContext* context = core_.context();
    // Without a context there are no home origins.
    return context != nullptr ? areas::navigation_rules(*context).home_origins
                              : std::vector<std::string>{};
  }

 private:
  AppCore& core_;
};

}  // namespace

std::shared_ptr<areas::AreaHost> make_core_area_host(AppCore& core) {
  return std::make_shared<CoreAreaHost>(core);
}

}  // namespace shell
