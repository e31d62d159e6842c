// A programmable backend for tests: monitors and metrics as set, every send_input call recorded.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "os/os.hpp"

namespace os {

class FakeBackend final : public Backend {
 public:
  struct Monitor {
    RECT rect{};
    RECT work{};
    bool primary = false;
    bool info_fails = false;  // get_monitor_info answers 0 for this one
  };

  void add_monitor(const Monitor& monitor);
  void clear_monitors();
  // Metrics not set answer 0.
  void set_metric(int index, int value);
  // Sets SM_CXSCREEN/SM_CYSCREEN and the virtual-screen metrics in one go.
  void set_screen(int width, int height, RECT virtual_screen);
  // From now on each send_input call inserts at most this many records (nullopt: all).
  void set_insert_limit(std::optional<UINT> limit);

  // Every send_input call so far, one batch per call, records as given.
  std::vector<std::vector<INPUT>> batches() const;
  // The cbSize of every call, in order.
  std::vector<int> sizes() const;
  void clear_batches();

  BOOL enum_display_monitors(HDC dc, const RECT* clip, MONITORENUMPROC proc, LPARAM data) override;
  BOOL get_monitor_info(HMONITOR monitor, MONITORINFO* info) override;
  int get_system_metrics(int index) override;
  UINT send_input(UINT count, const INPUT* inputs, int cb_size) override;

 private:
  mutable std::mutex mutex_;
  std::vector<Monitor> monitors_;
  std::map<int, int> metrics_;
  std::optional<UINT> insert_limit_;
  std::vector<std::vector<INPUT>> batches_;
  std::vector<int> sizes_;
};

}  // namespace os
