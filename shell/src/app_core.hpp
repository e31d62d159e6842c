// The running application, whatever the platform: facilities and their "plugin:<name>|<command>"
// keys, the page-call path (call text -> relay stamp against the view's address -> access check
// -> call record -> dispatch -> reply), windows by label, start-up, exit and restart, push
// channels and resource handles. A Backend does the native part.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "backend.hpp"
#include "quit_signals.hpp"
#include "shell/access.hpp"
#include "shell/app_context.hpp"
#include "shell/builder.hpp"
#include "shell/invoke.hpp"
#include "shell/plugin.hpp"
#include "shell/state.hpp"
#include "window_recovery.hpp"

namespace shell {

namespace areas {
class EventBus;
}  // namespace areas

class AppCore final : public Application, private BackendEvents {
 public:
  AppCore(AppContext context, std::unique_ptr<Backend> backend,
          std::unique_ptr<StateRegistry> state, std::vector<std::unique_ptr<Plugin>> plugins,
          SetupHook setup, InvokeHandler handler);
  ~AppCore() override;

  // Facilities (a second launch ends inside here), then the backend; the configured windows
  // and the setup step follow once the event loop turns.
  Result<void> build();

  // AppHandle
  Window* get_window(std::string_view label) override;
  void exit(int code) override;
  const Image* default_window_icon() const override;
  StateRegistry& state() override { return *state_; }
  Result<Window*> create_window(const WindowDefinition& definition) override;
  Result<void> register_plugin(std::unique_ptr<Plugin> plugin) override;
  void restart() override;
  const AppContext* context() const override { return &context_; }
  void post(Task work) override;
  Result<void> open_url(const std::string& url) override;
  Result<Channel> channel(const Invoke& call, std::uint64_t channel_id) override;
  Result<ResourceId> add_resource(const Invoke& call, std::shared_ptr<Resource> object) override;
  Result<std::shared_ptr<Resource>> resource(const Invoke& call, ResourceId rid) override;
  Result<void> close_resource(const Invoke& call, ResourceId rid) override;

  // Application
  int run() override;
  std::optional<int> exit_code() const override { return exit_code_; }
  bool ready() const override { return ready_; }

  Backend& backend() const { return *backend_; }
  // Labels of the open windows, in order.
  std::vector<std::string> window_labels() const;
  // Closes the window of that label once the current work is done, as if the user had.
  Result<void> close_window(std::string_view label);
  // The listeners of named events; the core sends "keel://window-created" and
  // "keel://window-destroyed" {label} there.
  areas::EventBus& events() { return *events_; }
  // The native window of that label, or nullptr: tests and benchmarks reach their views so.
  NativeWindow* native_window(std::string_view label);

  // How answers and pushes made on other threads find the core; cut when it is destroyed.
  struct Link {
    std::mutex mutex;  // held while posting from another thread
    std::atomic<AppCore*> core = nullptr;
  };

 private:
  class CoreWindow;
  class PageChannelSink;
  struct PendingCall;
  // What a caller's address tells the checks: its page and the origin a relay must stamp.
  struct CallerReading {
    std::string address;
    CallerPage page;
    std::optional<std::string> origin;  // none for an address no call is taken from
  };
  struct View {
    std::string label;
    CoreWindow* window = nullptr;
    std::uint64_t page = 0;                   // the document shown now
    std::string document;                     // its relay's document id, once it has called
    std::shared_ptr<std::atomic<bool>> live;  // false once that document is gone
    std::string target;                       // the page the window shows or is to show
    std::string title;                        // its error page's title
    std::optional<CallerReading> caller;      // of the last call's address, while it is the same
    WindowRecovery recovery;
  };
  struct Held {
    std::uint64_t page;
    std::shared_ptr<Resource> object;
  };

  // BackendEvents
  void on_page_message(ViewId view, std::string_view address, std::string_view message,
                       std::unique_ptr<PageReply> reply) override;
  void on_page_gone(ViewId view) override;
  void on_window_closed(ViewId view) override;
  void on_load_failed(ViewId view, std::string_view address, LoadFailure failure) override;
  void on_page_shown(ViewId view, std::string_view address) override;
  void on_page_process_ended(ViewId view) override;
  void on_retry_asked(ViewId view) override;
  void on_network_back() override;

  void finish_start();
  void dispatch(Invoke& call);
  void release_plugins();
  std::string main_world_scripts() const;
  static CallerReading read_caller(std::string_view address);
  void new_page(View& view);
  void drop_page(View& view);
  void deliver(PendingCall& call, const std::string& answer);
  void push(std::uint64_t page, std::uint64_t channel, const std::string& text);
  View* view_of_page(std::uint64_t page);
  void recover(ViewId id, View& view, const WindowRecovery::Step& step);
  void load_target(View& view);
  void try_again(ViewId id, std::uint64_t attempt);

  AppContext context_;
  std::unique_ptr<Backend> backend_;
  std::unique_ptr<StateRegistry> state_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  SetupHook setup_;
  InvokeHandler handler_;
  std::shared_ptr<Link> link_;
  std::shared_ptr<areas::EventBus> events_;
  std::unique_ptr<QuitSignals> quit_signals_;
  std::map<std::string, std::unique_ptr<CoreWindow>, std::less<>> windows_;
  std::unordered_map<ViewId, View> views_;
  std::unordered_map<std::uint64_t, ViewId> page_views_;
  std::map<ResourceId, Held> resources_;
  ViewId next_view_ = 0;
  std::uint64_t next_page_ = 0;
  ResourceId next_resource_ = 0;
  std::optional<int> exit_code_;
  bool started_ = false;
  bool ready_ = false;
  bool released_ = false;
};

}  // namespace shell
