// Winsock's headers before windows.h, which would bring the old ones.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>

#include <ws2ipdef.h>

#include <iphlpapi.h>
#include <windows.h>

#include <utility>

#include "network_watch.hpp"

namespace shell::win32 {
namespace {

void CALLBACK on_address(PVOID context, PMIB_UNICASTIPADDRESS_ROW, MIB_NOTIFICATION_TYPE type) {
  static_cast<NetworkWatch*>(context)->address_changed(type);
}

}  // namespace

NetworkWatch::NetworkWatch(std::function<void(Task)> post, std::function<void()> back)
    : post_(std::move(post)), back_(std::move(back)) {
  HANDLE handle = nullptr;
  if (NotifyUnicastIpAddressChange(AF_UNSPEC, on_address, this, FALSE, &handle) == NO_ERROR) {
    handle_ = handle;
  }
}

NetworkWatch::~NetworkWatch() {
  // Waits for a report under way: none arrives after this.
  if (handle_ != nullptr) CancelMibChangeNotify2(handle_);
}

void NetworkWatch::address_changed(int type) {
  // A removed address is no way back; a changed one (a renewed lease) may be.
  if (type != MibAddInstance && type != MibParameterNotification) return;
  if (pending_->exchange(true)) return;
  post_([pending = pending_, back = back_] {
    pending->store(false);
    back();
  });
}

}  // namespace shell::win32
