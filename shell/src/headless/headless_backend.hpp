// A backend in memory, for unit tests: windows are records, the page side is the test. It drives
// the core's whole page-call path (relay stamp, access check, dispatch, reply, pushes, resources)
// without a display.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "areas/menu_canvas.hpp"
#include "backend.hpp"

namespace shell::headless {

// What a drawn menu shows (MenuStore::describe), and clicks on its items by their ids.
class DrawnMenu {
 public:
  void draw(const areas::MenuStore& store, std::optional<areas::MenuNodeId> root,
            areas::MenuActivation activate);
  // Follows the store; a root that is gone is taken away.
  void redraw(const areas::MenuStore& store);
  bool shown() const { return root_.has_value(); }
  const Json& shows() const { return shows_; }
  // Activates the shown item of that id as a click would; false when none is shown.
  bool click(std::string_view id) const;

 private:
  std::optional<areas::MenuNodeId> root_;
  Json shows_;
  std::map<std::string, areas::MenuNodeId, std::less<>> ids_;
  areas::MenuActivation activate_;
};

class HeadlessMenus final : public areas::WindowMenus {
 public:
  Result<void> set_menu_bar(const areas::MenuStore& store, std::optional<areas::MenuNodeId> menu,
                            areas::MenuActivation activate) override {
    menu_bar_.draw(store, menu, std::move(activate));
    return {};
  }
  Result<void> popup(const areas::MenuStore& store, areas::MenuNodeId menu,
                     std::optional<areas::PixelPoint> at, areas::MenuActivation activate) override {
    popup_.draw(store, menu, std::move(activate));
    popup_at_ = at;
    ++popups_;
    return {};
  }
  void redraw(const areas::MenuStore& store) override {
    menu_bar_.redraw(store);
    popup_.redraw(store);
  }
  Result<void> act(areas::PredefinedItem item, std::string_view name,
                   std::string_view version) override {
    acts_.push_back({item, std::string(name) + " " + std::string(version)});
    return {};
  }

  struct Act {
    areas::PredefinedItem item;
    std::string about;  // "<name> <version>"
  };
  const DrawnMenu& menu_bar() const { return menu_bar_; }
  const DrawnMenu& last_popup() const { return popup_; }
  const std::optional<areas::PixelPoint>& popup_at() const { return popup_at_; }
  int popups() const { return popups_; }
  const std::vector<Act>& acts() const { return acts_; }

 private:
  DrawnMenu menu_bar_;
  DrawnMenu popup_;
  std::optional<areas::PixelPoint> popup_at_;
  int popups_ = 0;
  std::vector<Act> acts_;
};

class HeadlessTrays final : public areas::TrayCanvas {
 public:
  struct Shown {
    areas::TrayLook look;
    DrawnMenu menu;
  };
  Result<void> show(const areas::MenuStore& store, const areas::TrayLook& look,
                    areas::MenuActivation activate) override;
  void remove(std::string_view id) override;
  void redraw(const areas::MenuStore& store) override;

  const std::map<std::string, Shown, std::less<>>& shown() const { return shown_; }
  void fail_next(std::string message) { failure_ = std::move(message); }

 private:
  std::map<std::string, Shown, std::less<>> shown_;
  std::optional<std::string> failure_;
};

// What a relay got back for one message.
struct ReplyRecord {
  std::optional<std::string> answer;   // the reply text "[id, ok, value]"
  std::optional<std::string> refusal;  // the error message its promise rejects with
  int settlements = 0;                 // answers and refusals together; more than one is a fault
  bool settled() const { return answer || refusal; }
};

class HeadlessWindow final : public NativeWindow {
 public:
  HeadlessWindow(class HeadlessBackend& backend, WindowDefinition definition, PageScripts scripts,
                 ViewId view);
  ~HeadlessWindow() override;

  void show() override { visible_ = true; }
  void hide() override { visible_ = false; }
  void focus() override { ++focused_; }
  bool visible() const override { return visible_; }
  areas::WindowMenus* menus() override { return &menus_; }
  // Loading is instant: the address is the page's at once (the core reports nothing for it).
  void navigate(const std::string& address) override {
    address_ = address;
    error_page_.reset();
    ++navigations_;
  }
  void push(std::string_view document, std::string_view text) override {
    pushes_.push_back({std::string(document), std::string(text)});
  }
  // The address stays the failed one, as an engine shows it.
  void show_error_page(const std::string& html, const std::string& failed_address) override {
    error_page_ = html;
    address_ = failed_address;
  }

  struct Push {
    std::string document;
    std::string text;
  };
  const WindowDefinition& definition() const { return definition_; }
  const PageScripts& scripts() const { return scripts_; }
  ViewId view() const { return view_; }
  const std::string& address() const { return address_; }
  int focused() const { return focused_; }
  const std::vector<Push>& pushes() const { return pushes_; }
  // The error page shown now, if it is.
  const std::optional<std::string>& error_page() const { return error_page_; }
  // How many loads the core asked for.
  int navigations() const { return navigations_; }
  const HeadlessMenus& drawn_menus() const { return menus_; }

 private:
  class HeadlessBackend& backend_;
  WindowDefinition definition_;
  PageScripts scripts_;
  ViewId view_;
  std::string address_;
  bool visible_ = false;
  int focused_ = 0;
  std::vector<Push> pushes_;
  std::optional<std::string> error_page_;
  int navigations_ = 0;
  HeadlessMenus menus_;
};

class HeadlessBackend final : public Backend {
 public:
  HeadlessBackend();
  ~HeadlessBackend() override;

  Result<void> start(const AppContext& context, BackendEvents& events) override;
  Result<std::unique_ptr<NativeWindow>> create_window(const WindowDefinition& definition,
                                                      const PageScripts& scripts,
                                                      ViewId view) override;
  // Runs posted work until quit().
  void run() override;
  void quit() override;
  void post(Task work) override;
  // Waits for advance(): the clock is the test's.
  void post_after(std::chrono::milliseconds delay, Task work) override;
  std::chrono::steady_clock::time_point now() const override { return clock_; }
  bool on_main_thread() const override { return std::this_thread::get_id() == main_thread_; }
  Result<void> open_url(const std::string& url) override;
  areas::TrayCanvas* trays() override { return &trays_; }

  // ---- driving it from a test, on the main thread ----

  // Runs the work posted so far and what it posts in turn; answers how many ran.
  std::size_t run_pending();
  // Runs posted work (from any thread) until cond holds; false when the deadline passed first.
  bool run_until(const std::function<bool()>& cond,
                 std::chrono::milliseconds limit = std::chrono::seconds(10));

  // The window of that label, or nullptr.
  HeadlessWindow* window(std::string_view label) const;
  // The page in that window sends a message, as its relay would ("<origin>\n<document>\n<call>").
  std::shared_ptr<ReplyRecord> send(std::string_view label, std::string_view message);
  // The same, with the relay's stamp made from the window's address (or the one given).
  std::shared_ptr<ReplyRecord> call(std::string_view label, std::string_view call_text,
                                    std::string_view document = "doc-1",
                                    std::optional<std::string> stamp = std::nullopt);
  // The window's web view leaves its document for address.
  void navigate_page(std::string_view label, const std::string& address);
  // The user closes the window.
  void close(std::string_view label);
  // The window's load of address fails.
  void fail_load(std::string_view label, const std::string& address, LoadFailure failure);
  // The page process of the window ends.
  void end_process(std::string_view label);
  // The user presses Retry on the window's error page.
  void press_retry(std::string_view label);
  // The desktop reports the network back.
  void network_back();
  // Moves the clock on, then runs what is due and what it posts.
  void advance(std::chrono::milliseconds by);
  // The pauses still waiting, from now.
  std::vector<std::chrono::milliseconds> waiting_pauses() const;

  const std::vector<std::string>& opened_urls() const { return opened_urls_; }
  void fail_open_url(std::string message) { open_url_failure_ = std::move(message); }
  bool started() const { return events_ != nullptr; }
  // The page's trays as they would be shown.
  HeadlessTrays& page_trays() { return trays_; }

 private:
  friend class HeadlessWindow;
  std::thread::id main_thread_;
  BackendEvents* events_ = nullptr;
  std::map<std::string, HeadlessWindow*, std::less<>> windows_;
  std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<Task> queue_;
  struct Delayed {
    std::chrono::steady_clock::time_point due;
    Task work;
  };
  std::vector<Delayed> delayed_;  // main thread only
  std::chrono::steady_clock::time_point clock_{};
  bool quit_ = false;
  std::vector<std::string> opened_urls_;
  std::optional<std::string> open_url_failure_;
  HeadlessTrays trays_;
};

}  // namespace shell::headless
