#include "headless_backend.hpp"

#include "shell/page_channel.hpp"
#include "shell/url.hpp"

namespace shell::headless {
namespace {

class RecordingReply final : public PageReply {
 public:
  explicit RecordingReply(std::shared_ptr<ReplyRecord> record) : record_(std::move(record)) {}
  void answer(std::string_view text) override {
    ++record_->settlements;
    record_->answer.emplace(text);
  }
  void refuse(std::string_view message) override {
    ++record_->settlements;
    record_->refusal.emplace(message);
  }

 private:
  std::shared_ptr<ReplyRecord> record_;
};

void collect_ids(const areas::MenuStore& store, areas::MenuNodeId node,
                 std::map<std::string, areas::MenuNodeId, std::less<>>& out) {
  const areas::MenuNode* n = store.find(node);
  if (n == nullptr) return;
  out[n->id] = node;
  for (areas::MenuNodeId child : n->items) collect_ids(store, child, out);
}

}  // namespace

void DrawnMenu::draw(const areas::MenuStore& store, std::optional<areas::MenuNodeId> root,
                     areas::MenuActivation activate) {
  root_ = root;
  activate_ = std::move(activate);
  redraw(store);
}

void DrawnMenu::redraw(const areas::MenuStore& store) {
  if (root_ && store.find(*root_) == nullptr) root_.reset();
  ids_.clear();
  shows_ = root_ ? store.describe(*root_) : Json(nullptr);
  if (root_) collect_ids(store, *root_, ids_);
}

bool DrawnMenu::click(std::string_view id) const {
  auto it = ids_.find(id);
  if (it == ids_.end() || !activate_) return false;
  activate_(it->second);
  return true;
}

Result<void> HeadlessTrays::show(const areas::MenuStore& store, const areas::TrayLook& look,
                                 areas::MenuActivation activate) {
  if (failure_) {
    std::string why = std::move(*failure_);
    failure_.reset();
    return make_error(why);
  }
  Shown& shown = shown_[look.id];
  shown.look = look;
  shown.menu.draw(store, look.menu, std::move(activate));
  return {};
}

void HeadlessTrays::remove(std::string_view id) {
  if (auto it = shown_.find(id); it != shown_.end()) shown_.erase(it);
}

void HeadlessTrays::redraw(const areas::MenuStore& store) {
  for (auto& [id, shown] : shown_) shown.menu.redraw(store);
}

HeadlessWindow::HeadlessWindow(HeadlessBackend& backend, WindowDefinition definition,
                               PageScripts scripts, ViewId view)
    : backend_(backend),
      definition_(std::move(definition)),
      scripts_(std::move(scripts)),
      view_(view) {
  backend_.windows_[definition_.label] = this;
}

HeadlessWindow::~HeadlessWindow() {
  auto it = backend_.windows_.find(definition_.label);
  if (it != backend_.windows_.end() && it->second == this) backend_.windows_.erase(it);
}

HeadlessBackend::HeadlessBackend() : main_thread_(std::this_thread::get_id()) {}

HeadlessBackend::~HeadlessBackend() = default;

Result<void> HeadlessBackend::start(const AppContext&, BackendEvents& events) {
  events_ = &events;
  return {};
}

Result<std::unique_ptr<NativeWindow>> HeadlessBackend::create_window(
    const WindowDefinition& definition, const PageScripts& scripts, ViewId view) {
  return std::unique_ptr<NativeWindow>(
      std::make_unique<HeadlessWindow>(*this, definition, scripts, view));
}

void HeadlessBackend::run() {
  for (;;) {
    Task work;
    {
      std::unique_lock lock(mutex_);
      posted_.wait(lock, [&] { return quit_ || !queue_.empty(); });
      if (quit_) {
        quit_ = false;
        return;
      }
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    work();
  }
}

void HeadlessBackend::quit() {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  posted_.notify_all();
}

void HeadlessBackend::post(Task work) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(work));
  }
  posted_.notify_all();
}

void HeadlessBackend::post_after(std::chrono::milliseconds delay, Task work) {
  delayed_.push_back({clock_ + delay, std::move(work)});
}

void HeadlessBackend::advance(std::chrono::milliseconds by) {
  clock_ += by;
  run_pending();
  for (;;) {
    auto due = delayed_.end();
    for (auto it = delayed_.begin(); it != delayed_.end(); ++it) {
      if (it->due <= clock_ && (due == delayed_.end() || it->due < due->due)) due = it;
    }
    if (due == delayed_.end()) break;
    Task work = std::move(due->work);
    delayed_.erase(due);
    work();
    run_pending();
  }
}

std::vector<std::chrono::milliseconds> HeadlessBackend::waiting_pauses() const {
  std::vector<std::chrono::milliseconds> out;
  for (const auto& d : delayed_) {
    out.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(d.due - clock_));
  }
  return out;
}

Result<void> HeadlessBackend::open_url(const std::string& url) {
  if (open_url_failure_) return make_error(*open_url_failure_);
  opened_urls_.push_back(url);
  return {};
}

std::size_t HeadlessBackend::run_pending() {
  std::size_t ran = 0;
  for (;;) {
    Task work;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty()) return ran;
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    work();
    ++ran;
  }
}

bool HeadlessBackend::run_until(const std::function<bool()>& cond,
                                std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    run_pending();
    if (cond()) return true;
    std::unique_lock lock(mutex_);
    if (!posted_.wait_until(lock, deadline, [&] { return !queue_.empty(); })) {
      lock.unlock();
      run_pending();
      return cond();
    }
  }
}

HeadlessWindow* HeadlessBackend::window(std::string_view label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

std::shared_ptr<ReplyRecord> HeadlessBackend::send(std::string_view label,
                                                   std::string_view message) {
  auto record = std::make_shared<ReplyRecord>();
  HeadlessWindow* w = window(label);
  if (w == nullptr || events_ == nullptr) {
    record->refusal = "no such window";
    return record;
  }
  events_->on_page_message(w->view(), w->address(), message,
                           std::make_unique<RecordingReply>(record));
  return record;
}

std::shared_ptr<ReplyRecord> HeadlessBackend::call(std::string_view label,
                                                   std::string_view call_text,
                                                   std::string_view document,
                                                   std::optional<std::string> stamp) {
  if (!stamp) {
    HeadlessWindow* w = window(label);
    std::string address = w != nullptr ? w->address() : "";
    stamp = caller_origin(address, kAssetScheme).value_or("null");
  }
  std::string message = *stamp + "\n" + std::string(document) + "\n" + std::string(call_text);
  return send(label, message);
}

void HeadlessBackend::navigate_page(std::string_view label, const std::string& address) {
  HeadlessWindow* w = window(label);
  if (w == nullptr) return;
  w->navigate(address);
  if (events_ == nullptr) return;
  events_->on_page_gone(w->view());
  events_->on_page_shown(w->view(), address);
}

void HeadlessBackend::fail_load(std::string_view label, const std::string& address,
                                LoadFailure failure) {
  HeadlessWindow* w = window(label);
  if (w != nullptr && events_ != nullptr) events_->on_load_failed(w->view(), address, failure);
}

void HeadlessBackend::end_process(std::string_view label) {
  HeadlessWindow* w = window(label);
  if (w != nullptr && events_ != nullptr) events_->on_page_process_ended(w->view());
}

void HeadlessBackend::press_retry(std::string_view label) {
  HeadlessWindow* w = window(label);
  if (w != nullptr && events_ != nullptr) events_->on_retry_asked(w->view());
}

void HeadlessBackend::network_back() {
  if (events_ != nullptr) events_->on_network_back();
}

void HeadlessBackend::close(std::string_view label) {
  HeadlessWindow* w = window(label);
  if (w != nullptr && events_ != nullptr) events_->on_window_closed(w->view());
}

}  // namespace shell::headless
