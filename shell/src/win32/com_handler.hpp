// COM completion and event handlers made from C++ callables. Every handler interface of the
// web-view SDK has one method, Invoke; its parameters are taken from the interface itself.
#pragma once

#include <wrl/client.h>

#include <atomic>
#include <functional>
#include <utility>

#include "webview2.hpp"

namespace shell::win32 {

using Microsoft::WRL::ComPtr;

template <class Interface, class Method>
class ComHandler;

template <class Interface, class... Args>
class ComHandler<Interface, HRESULT (STDMETHODCALLTYPE Interface::*)(Args...)> final
    : public Interface {
 public:
  template <class F>
  explicit ComHandler(F&& f) : f_(std::forward<F>(f)) {}

  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return f_(args...); }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (iid == __uuidof(IUnknown) || iid == __uuidof(Interface)) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 private:
  std::function<HRESULT(Args...)> f_;
  std::atomic<ULONG> refs_{1};
};

// A handler of the interface I that calls f with Invoke's arguments.
template <class I, class F>
ComPtr<I> make_handler(F&& f) {
  ComPtr<I> handler;
  handler.Attach(new ComHandler<I, decltype(&I::Invoke)>(std::forward<F>(f)));
  return handler;
}

}  // namespace shell::win32
