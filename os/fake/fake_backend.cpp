#include <algorithm>

#include "os/fake.hpp"

namespace os {
namespace {

HMONITOR handle_of(std::size_t index) {
  return reinterpret_cast<HMONITOR>(index + 1);
}

bool intersect(const RECT& a, const RECT& b, RECT* out) {
  const RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
               std::min(a.bottom, b.bottom)};
  if (r.left >= r.right || r.top >= r.bottom) return false;
  *out = r;
  return true;
}

}  // namespace

void FakeBackend::add_monitor(const Monitor& monitor) {
  std::lock_guard lock(mutex_);
  monitors_.push_back(monitor);
}

void FakeBackend::clear_monitors() {
  std::lock_guard lock(mutex_);
  monitors_.clear();
}

void FakeBackend::set_metric(int index, int value) {
  std::lock_guard lock(mutex_);
  metrics_[index] = value;
}

void FakeBackend::set_screen(int width, int height, RECT virtual_screen) {
  std::lock_guard lock(mutex_);
  metrics_[k::kSmCxScreen] = width;
  metrics_[k::kSmCyScreen] = height;
  metrics_[k::kSmXVirtualScreen] = virtual_screen.left;
  metrics_[k::kSmYVirtualScreen] = virtual_screen.top;
  metrics_[k::kSmCxVirtualScreen] = virtual_screen.right - virtual_screen.left;
  metrics_[k::kSmCyVirtualScreen] = virtual_screen.bottom - virtual_screen.top;
}

void FakeBackend::set_insert_limit(std::optional<UINT> limit) {
  std::lock_guard lock(mutex_);
  insert_limit_ = limit;
}

std::vector<std::vector<INPUT>> FakeBackend::batches() const {
  std::lock_guard lock(mutex_);
  return batches_;
}

std::vector<int> FakeBackend::sizes() const {
  std::lock_guard lock(mutex_);
  return sizes_;
}

void FakeBackend::clear_batches() {
  std::lock_guard lock(mutex_);
  batches_.clear();
  sizes_.clear();
}

BOOL FakeBackend::enum_display_monitors(HDC, const RECT* clip, MONITORENUMPROC proc, LPARAM data) {
  if (proc == nullptr) return 0;
  std::vector<Monitor> monitors;
  {
    std::lock_guard lock(mutex_);
    monitors = monitors_;
  }
  // The callback may call back into this backend, so it runs without the lock.
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    RECT rect = monitors[i].rect;
    if (clip != nullptr && !intersect(rect, *clip, &rect)) continue;
    if (proc(handle_of(i), nullptr, &rect, data) == 0) return 0;
  }
  return 1;
}

BOOL FakeBackend::get_monitor_info(HMONITOR monitor, MONITORINFO* info) {
  if (info == nullptr || info->cbSize != sizeof(MONITORINFO)) return 0;
  std::lock_guard lock(mutex_);
  const auto index = reinterpret_cast<std::uintptr_t>(monitor);
  if (index == 0 || index > monitors_.size()) return 0;
  const Monitor& m = monitors_[index - 1];
  if (m.info_fails) return 0;
  info->rcMonitor = m.rect;
  info->rcWork = m.work;
  info->dwFlags = m.primary ? k::kMonitorInfoPrimary : 0;
  return 1;
}

int FakeBackend::get_system_metrics(int index) {
  std::lock_guard lock(mutex_);
  const auto it = metrics_.find(index);
  return it == metrics_.end() ? 0 : it->second;
}

UINT FakeBackend::send_input(UINT count, const INPUT* inputs, int cb_size) {
  std::lock_guard lock(mutex_);
  sizes_.push_back(cb_size);
  if (inputs == nullptr) {
    batches_.emplace_back();
    return 0;
  }
  batches_.emplace_back(inputs, inputs + count);
  // Like SendInput: a wrong record size inserts nothing.
  if (cb_size != static_cast<int>(sizeof(INPUT))) return 0;
  return insert_limit_ ? std::min(count, *insert_limit_) : count;
}

}  // namespace os
