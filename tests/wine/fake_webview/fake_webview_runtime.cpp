#include "fake_webview_runtime.hpp"

#include <wrl/client.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace fake_webview {
namespace {

using Microsoft::WRL::ComPtr;

// Every method the shell does not use answers E_NOTIMPL.
#define STUB(name, ...)                                  \
  HRESULT STDMETHODCALLTYPE name(__VA_ARGS__) override { \
    return E_NOTIMPL;                                    \
  }
#define STUB0(name)                           \
  HRESULT STDMETHODCALLTYPE name() override { \
    return E_NOTIMPL;                         \
  }

std::string utf8(const wchar_t* text) {
  if (text == nullptr || *text == 0) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n > 0 ? n - 1 : 0), '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring wide(const std::string& text) {
  if (text.empty()) return {};
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

HRESULT com_string(const std::wstring& text, LPWSTR* out) {
  if (out == nullptr) return E_POINTER;
  const size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  *out = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (*out == nullptr) return E_OUTOFMEMORY;
  std::memcpy(*out, text.c_str(), bytes);
  return S_OK;
}

HRESULT com_bool(BOOL value, BOOL* out) {
  if (out == nullptr) return E_POINTER;
  *out = value;
  return S_OK;
}

template <class I>
class Com : public I {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (iid == __uuidof(IUnknown) || iid == __uuidof(I)) {
      *out = static_cast<I*>(this);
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

 protected:
  virtual ~Com() = default;

 private:
  std::atomic<ULONG> refs_{1};
};

template <class T, class... A>
ComPtr<T> make(A&&... args) {
  ComPtr<T> p;
  p.Attach(new T(std::forward<A>(args)...));
  return p;
}

template <class H>
class Handlers {
 public:
  HRESULT add(H* handler, EventRegistrationToken* token) {
    if (handler == nullptr || token == nullptr) return E_POINTER;
    token->value = next_;
    map_[next_++] = handler;
    return S_OK;
  }
  HRESULT remove(EventRegistrationToken token) {
    map_.erase(token.value);
    return S_OK;
  }
  template <class S, class A>
  void fire(S* sender, A* args) {
    auto copy = map_;  // a handler may remove itself
    for (auto& [token, handler] : copy) handler->Invoke(sender, args);
  }

 private:
  std::map<INT64, ComPtr<H>> map_;
  INT64 next_ = 1;
};

class WebView;

struct State {
  std::mutex mutex;
  std::vector<Json> records;
  std::wstring dir;
  HWND ui = nullptr;  // message-only window of the thread that created the environment
  std::vector<ComPtr<WebView>> views;
  bool watching = false;
};

State& state() {
  static State* s = new State;  // outlives the views destroyed at exit
  return *s;
}

void record(Json entry) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (!s.dir.empty()) {
    const std::string line = entry.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
    if (FILE* f = _wfopen((s.dir + L"\\records.jsonl").c_str(), L"ab")) {
      std::fwrite(line.data(), 1, line.size(), f);
      std::fclose(f);
    }
  }
  s.records.push_back(std::move(entry));
}

constexpr UINT kRunTask = WM_APP + 7;

LRESULT CALLBACK ui_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kRunTask) {
    std::unique_ptr<std::function<void()>> task(reinterpret_cast<std::function<void()>*>(lparam));
    (*task)();
    return 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

void ensure_ui_window() {
  State& s = state();
  if (s.ui != nullptr) return;
  WNDCLASSW wc{};
  wc.lpfnWndProc = ui_proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"FakeWebViewRuntime";
  RegisterClassW(&wc);
  s.ui = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                         wc.hInstance, nullptr);
}

// Runs task later on the views' thread, as the engine calls back from its message loop.
void post(std::function<void()> task) {
  auto* boxed = new std::function<void()>(std::move(task));
  if (!PostMessageW(state().ui, kRunTask, 0, reinterpret_cast<LPARAM>(boxed))) delete boxed;
}

// '*' matches any run of characters, as in the engine's resource filters.
bool wildcard_match(const wchar_t* pattern, const wchar_t* text) {
  if (*pattern == 0) return *text == 0;
  if (*pattern == L'*') {
    for (const wchar_t* t = text;; ++t) {
      if (wildcard_match(pattern + 1, t)) return true;
      if (*t == 0) return false;
    }
  }
  return *pattern == *text && wildcard_match(pattern + 1, text + 1);
}

class Settings final : public Com<ICoreWebView2Settings> {
 public:
  explicit Settings(int view) : view_(view) {}

#define SETTING(Name, initial)                                                           \
  HRESULT STDMETHODCALLTYPE get_##Name(BOOL* value) override {                           \
    auto it = values_.find(#Name);                                                       \
    return com_bool(it == values_.end() ? initial : it->second, value);                  \
  }                                                                                      \
  HRESULT STDMETHODCALLTYPE put_##Name(BOOL value) override {                            \
    values_[#Name] = value;                                                              \
    record({{"kind", "setting"}, {"view", view_}, {"name", #Name}, {"value", !!value}}); \
    return S_OK;                                                                         \
  }
  SETTING(IsScriptEnabled, TRUE)
  SETTING(IsWebMessageEnabled, TRUE)
  SETTING(AreDefaultScriptDialogsEnabled, TRUE)
  SETTING(IsStatusBarEnabled, TRUE)
  SETTING(AreDevToolsEnabled, TRUE)
  SETTING(AreDefaultContextMenusEnabled, TRUE)
  SETTING(AreHostObjectsAllowed, TRUE)
  SETTING(IsZoomControlEnabled, TRUE)
  SETTING(IsBuiltInErrorPageEnabled, TRUE)
#undef SETTING

 private:
  int view_;
  std::map<std::string, BOOL> values_;
};

class MessageArgs final : public Com<ICoreWebView2WebMessageReceivedEventArgs> {
 public:
  MessageArgs(std::wstring source, std::wstring text)
      : source_(std::move(source)), text_(std::move(text)) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* out) override { return com_string(source_, out); }
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* out) override {
    return com_string(wide(Json(utf8(text_.c_str())).dump()), out);
  }
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* out) override {
    return com_string(text_, out);
  }

 private:
  std::wstring source_;
  std::wstring text_;
};

class NavigationArgs final : public Com<ICoreWebView2NavigationStartingEventArgs> {
 public:
  NavigationArgs(std::wstring uri, bool user, UINT64 id)
      : uri_(std::move(uri)), user_(user), id_(id) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override { return com_string(uri_, out); }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* out) override { return com_bool(user_, out); }
  HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* out) override { return com_bool(FALSE, out); }
  STUB(get_RequestHeaders, ICoreWebView2HttpRequestHeaders**)
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* out) override { return com_bool(cancel_, out); }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override {
    cancel_ = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* out) override {
    if (out == nullptr) return E_POINTER;
    *out = id_;
    return S_OK;
  }
  bool cancelled() const { return cancel_; }

 private:
  std::wstring uri_;
  BOOL user_;
  UINT64 id_;
  BOOL cancel_ = FALSE;
};

class NavigationCompletedArgs final : public Com<ICoreWebView2NavigationCompletedEventArgs> {
 public:
  NavigationCompletedArgs(UINT64 id, COREWEBVIEW2_WEB_ERROR_STATUS status)
      : id_(id), status_(status) {}
  HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* out) override {
    return com_bool(status_ == COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, out);
  }
  HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* out) override {
    if (out == nullptr) return E_POINTER;
    *out = status_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* out) override {
    if (out == nullptr) return E_POINTER;
    *out = id_;
    return S_OK;
  }

 private:
  UINT64 id_;
  COREWEBVIEW2_WEB_ERROR_STATUS status_;
};

class NewWindowArgs final : public Com<ICoreWebView2NewWindowRequestedEventArgs> {
 public:
  explicit NewWindowArgs(std::wstring uri) : uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override { return com_string(uri_, out); }
  STUB(put_NewWindow, ICoreWebView2*)
  STUB(get_NewWindow, ICoreWebView2**)
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
    handled_ = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* out) override { return com_bool(handled_, out); }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* out) override { return com_bool(TRUE, out); }
  STUB(GetDeferral, ICoreWebView2Deferral**)
  STUB(get_WindowFeatures, ICoreWebView2WindowFeatures**)
  bool handled() const { return handled_; }

 private:
  std::wstring uri_;
  BOOL handled_ = FALSE;
};

class PermissionArgs final : public Com<ICoreWebView2PermissionRequestedEventArgs> {
 public:
  PermissionArgs(std::wstring uri, COREWEBVIEW2_PERMISSION_KIND kind)
      : uri_(std::move(uri)), kind_(kind) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override { return com_string(uri_, out); }
  HRESULT STDMETHODCALLTYPE get_PermissionKind(COREWEBVIEW2_PERMISSION_KIND* out) override {
    if (out == nullptr) return E_POINTER;
    *out = kind_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* out) override { return com_bool(TRUE, out); }
  HRESULT STDMETHODCALLTYPE get_State(COREWEBVIEW2_PERMISSION_STATE* out) override {
    if (out == nullptr) return E_POINTER;
    *out = state_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_State(COREWEBVIEW2_PERMISSION_STATE value) override {
    state_ = value;
    return S_OK;
  }
  STUB(GetDeferral, ICoreWebView2Deferral**)
  COREWEBVIEW2_PERMISSION_STATE permission_state() const { return state_; }

 private:
  std::wstring uri_;
  COREWEBVIEW2_PERMISSION_KIND kind_;
  COREWEBVIEW2_PERMISSION_STATE state_ = COREWEBVIEW2_PERMISSION_STATE_DEFAULT;
};

class FrameInfo final : public Com<ICoreWebView2FrameInfo> {
 public:
  explicit FrameInfo(std::wstring source) : source_(std::move(source)) {}
  HRESULT STDMETHODCALLTYPE get_Name(LPWSTR* out) override { return com_string(L"", out); }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* out) override { return com_string(source_, out); }

 private:
  std::wstring source_;
};

class CaptureArgs final : public Com<ICoreWebView2ScreenCaptureStartingEventArgs> {
 public:
  explicit CaptureArgs(std::wstring source) : frame_(make<FrameInfo>(std::move(source))) {}
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* out) override { return com_bool(cancel_, out); }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override {
    cancel_ = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* out) override { return com_bool(handled_, out); }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
    handled_ = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_OriginalSourceFrameInfo(ICoreWebView2FrameInfo** out) override {
    if (out == nullptr) return E_POINTER;
    return frame_.CopyTo(out);
  }
  STUB(GetDeferral, ICoreWebView2Deferral**)
  bool cancelled() const { return cancel_ != FALSE; }

 private:
  ComPtr<FrameInfo> frame_;
  BOOL cancel_ = FALSE;
  BOOL handled_ = FALSE;
};

// The slot of a virtual method in its interface's table: with this compiler a pointer to a
// virtual member holds the slot's byte offset plus one.
template <class M>
size_t slot_of(M method) {
  struct Raw {
    std::uintptr_t ptr;
    std::ptrdiff_t adjust;
  } raw{};
  static_assert(sizeof(M) == sizeof(Raw));
  std::memcpy(&raw, &method, sizeof raw);
  return (raw.ptr - 1) / sizeof(void*);
}

// The newest web-view interface, reached only for its screen-capture event: a table of its
// twenty-odd versions' methods where all but that event and IUnknown's answer E_NOTIMPL, and
// IUnknown's are the view's own.
class CaptureFacet {
 public:
  explicit CaptureFacet(IUnknown* owner) : vtable_(table()), owner_(owner) {}
  ICoreWebView2_27* as_interface() { return reinterpret_cast<ICoreWebView2_27*>(this); }
  Handlers<ICoreWebView2ScreenCaptureStartingEventHandler>& handlers() { return handlers_; }

 private:
  static HRESULT STDMETHODCALLTYPE not_implemented() { return E_NOTIMPL; }
  static HRESULT STDMETHODCALLTYPE query(CaptureFacet* self, REFIID iid, void** out) {
    return self->owner_->QueryInterface(iid, out);
  }
  static ULONG STDMETHODCALLTYPE add_ref(CaptureFacet* self) { return self->owner_->AddRef(); }
  static ULONG STDMETHODCALLTYPE release(CaptureFacet* self) { return self->owner_->Release(); }
  static HRESULT STDMETHODCALLTYPE add(CaptureFacet* self,
                                       ICoreWebView2ScreenCaptureStartingEventHandler* h,
                                       EventRegistrationToken* t) {
    return self->handlers_.add(h, t);
  }
  static HRESULT STDMETHODCALLTYPE remove(CaptureFacet* self, EventRegistrationToken t) {
    return self->handlers_.remove(t);
  }
  static void** table() {
    static std::vector<void*> methods = [] {
      const size_t add_slot = slot_of(&ICoreWebView2_27::add_ScreenCaptureStarting);
      const size_t remove_slot = slot_of(&ICoreWebView2_27::remove_ScreenCaptureStarting);
      std::vector<void*> t(std::max(add_slot, remove_slot) + 1,
                           reinterpret_cast<void*>(&not_implemented));
      t[0] = reinterpret_cast<void*>(&query);
      t[1] = reinterpret_cast<void*>(&add_ref);
      t[2] = reinterpret_cast<void*>(&release);
      t[add_slot] = reinterpret_cast<void*>(&add);
      t[remove_slot] = reinterpret_cast<void*>(&remove);
      return t;
    }();
    return methods.data();
  }

  void** vtable_;  // first, where a COM caller looks for it
  IUnknown* owner_;
  Handlers<ICoreWebView2ScreenCaptureStartingEventHandler> handlers_;
};

class ProcessFailedArgs final : public Com<ICoreWebView2ProcessFailedEventArgs> {
 public:
  explicit ProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind) : kind_(kind) {}
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* out) override {
    if (out == nullptr) return E_POINTER;
    *out = kind_;
    return S_OK;
  }

 private:
  COREWEBVIEW2_PROCESS_FAILED_KIND kind_;
};

class Request final : public Com<ICoreWebView2WebResourceRequest> {
 public:
  explicit Request(std::wstring uri) : uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override { return com_string(uri_, out); }
  STUB(put_Uri, LPCWSTR)
  HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* out) override { return com_string(L"GET", out); }
  STUB(put_Method, LPCWSTR)
  HRESULT STDMETHODCALLTYPE get_Content(IStream** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    return S_OK;
  }
  STUB(put_Content, IStream*)
  STUB(get_Headers, ICoreWebView2HttpRequestHeaders**)

 private:
  std::wstring uri_;
};

class Response final : public Com<ICoreWebView2WebResourceResponse> {
 public:
  Response(IStream* content, int status, std::wstring reason, std::wstring headers)
      : content_(content),
        status_(status),
        reason_(std::move(reason)),
        headers_(std::move(headers)) {}
  HRESULT STDMETHODCALLTYPE get_Content(IStream** out) override {
    if (out == nullptr) return E_POINTER;
    *out = content_.Get();
    if (*out != nullptr) (*out)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Content(IStream* value) override {
    content_ = value;
    return S_OK;
  }
  STUB(get_Headers, ICoreWebView2HttpResponseHeaders**)
  HRESULT STDMETHODCALLTYPE get_StatusCode(int* out) override {
    if (out == nullptr) return E_POINTER;
    *out = status_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_StatusCode(int value) override {
    status_ = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* out) override {
    return com_string(reason_, out);
  }
  HRESULT STDMETHODCALLTYPE put_ReasonPhrase(LPCWSTR value) override {
    reason_ = value ? value : L"";
    return S_OK;
  }

  Json describe() const {
    std::string body;
    if (content_) {
      LARGE_INTEGER start{};
      content_->Seek(start, STREAM_SEEK_SET, nullptr);
      char buffer[4096];
      ULONG got = 0;
      while (SUCCEEDED(content_->Read(buffer, sizeof buffer, &got)) && got > 0) {
        body.append(buffer, got);
      }
    }
    return {{"status", status_},
            {"reason", utf8(reason_.c_str())},
            {"headers", utf8(headers_.c_str())},
            {"body", body}};
  }

 private:
  ComPtr<IStream> content_;
  int status_;
  std::wstring reason_;
  std::wstring headers_;
};

class ResourceArgs final : public Com<ICoreWebView2WebResourceRequestedEventArgs> {
 public:
  explicit ResourceArgs(std::wstring uri) : request_(make<Request>(std::move(uri))) {}
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** out) override {
    if (out == nullptr) return E_POINTER;
    return request_.CopyTo(out);
  }
  HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** out) override {
    if (out == nullptr) return E_POINTER;
    *out = response_.Get();
    if (*out != nullptr) (*out)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* value) override {
    response_ = value;
    return S_OK;
  }
  STUB(GetDeferral, ICoreWebView2Deferral**)
  HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* out) override {
    if (out == nullptr) return E_POINTER;
    *out = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT;
    return S_OK;
  }
  ICoreWebView2WebResourceResponse* response() const { return response_.Get(); }

 private:
  ComPtr<ICoreWebView2WebResourceRequest> request_;
  ComPtr<ICoreWebView2WebResourceResponse> response_;
};

class WebView final : public Com<ICoreWebView2> {
 public:
  explicit WebView(int index) : index_(index), settings_(make<Settings>(index)) {}

  int index() const { return index_; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out != nullptr && iid == __uuidof(ICoreWebView2_27)) {
      *out = capture_.as_interface();
      AddRef();
      return S_OK;
    }
    return Com<ICoreWebView2>::QueryInterface(iid, out);
  }

  // The page's side.
  void page_message(const std::wstring& source, const std::wstring& text) {
    auto args = make<MessageArgs>(source, text);
    messages_.fire(this, args.Get());
  }
  // A navigation that is not cancelled completes later: failed with the status set by
  // fail_loads when it is a web address, else successfully.
  void start_navigation(const std::wstring& uri, bool user) {
    const UINT64 id = ++navigations_;
    auto args = make<NavigationArgs>(uri, user, id);
    navigation_starting_.fire(this, args.Get());
    record({{"kind", "navigation"},
            {"view", index_},
            {"uri", utf8(uri.c_str())},
            {"cancelled", args->cancelled()}});
    if (args->cancelled()) return;
    source_ = uri;
    const bool web = uri.rfind(L"http", 0) == 0;
    const auto status = static_cast<COREWEBVIEW2_WEB_ERROR_STATUS>(web ? failing_status_ : 0);
    ComPtr<WebView> self(this);
    post([self, id, status] {
      auto done = make<NavigationCompletedArgs>(id, status);
      self->navigation_completed_.fire(self.Get(), done.Get());
      record(
          {{"kind", "completed"}, {"view", self->index()}, {"status", static_cast<int>(status)}});
    });
  }
  void fail_loads(int status) { failing_status_ = status; }
  // The engine puts uri on show with no navigation event of its own.
  void show(const std::wstring& uri) { source_ = uri; }
  void new_window(const std::wstring& uri) {
    auto args = make<NewWindowArgs>(uri);
    new_window_.fire(this, args.Get());
    record({{"kind", "new_window"},
            {"view", index_},
            {"uri", utf8(uri.c_str())},
            {"handled", args->handled()}});
  }
  void permission(const std::wstring& uri, int kind) {
    auto args = make<PermissionArgs>(uri, static_cast<COREWEBVIEW2_PERMISSION_KIND>(kind));
    permission_.fire(this, args.Get());
    record({{"kind", "permission"},
            {"view", index_},
            {"uri", utf8(uri.c_str())},
            {"state", static_cast<int>(args->permission_state())}});
  }
  void screen_capture(const std::wstring& source) {
    auto args = make<CaptureArgs>(source);
    capture_.handlers().fire(this, args.Get());
    record({{"kind", "screen_capture"},
            {"view", index_},
            {"uri", utf8(source.c_str())},
            {"cancelled", args->cancelled()}});
  }
  void request(const std::wstring& uri) {
    Json entry = {{"kind", "response"}, {"view", index_}, {"uri", utf8(uri.c_str())}};
    bool filtered = false;
    for (const auto& filter : filters_)
      filtered = filtered || wildcard_match(filter.c_str(), uri.c_str());
    if (filtered) {
      auto args = make<ResourceArgs>(uri);
      resources_.fire(this, args.Get());
      if (auto* response = static_cast<Response*>(args->response())) {
        entry.update(response->describe());
      } else {
        entry["status"] = 0;  // left to the network
      }
    } else {
      entry["status"] = -1;  // no filter of the shell's asked for it
    }
    record(std::move(entry));
  }
  void process_failed(int kind) {
    auto args = make<ProcessFailedArgs>(static_cast<COREWEBVIEW2_PROCESS_FAILED_KIND>(kind));
    process_failed_.fire(this, args.Get());
  }

  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** out) override {
    if (out == nullptr) return E_POINTER;
    return settings_.CopyTo(out);
  }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* out) override { return com_string(source_, out); }
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    if (uri == nullptr) return E_INVALIDARG;
    record({{"kind", "navigate"}, {"view", index_}, {"uri", utf8(uri)}});
    ComPtr<WebView> self(this);
    std::wstring target(uri);
    post([self, target] { self->start_navigation(target, false); });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR html) override {
    if (html == nullptr) return E_INVALIDARG;
    record({{"kind", "navigate_to_string"}, {"view", index_}, {"text", utf8(html)}});
    ComPtr<WebView> self(this);
    post([self] { self->start_navigation(L"about:blank", false); });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* h,
                                                   EventRegistrationToken* t) override {
    return navigation_starting_.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken t) override {
    return navigation_starting_.remove(t);
  }
  STUB(add_ContentLoading, ICoreWebView2ContentLoadingEventHandler*, EventRegistrationToken*)
  STUB(remove_ContentLoading, EventRegistrationToken)
  STUB(add_SourceChanged, ICoreWebView2SourceChangedEventHandler*, EventRegistrationToken*)
  STUB(remove_SourceChanged, EventRegistrationToken)
  STUB(add_HistoryChanged, ICoreWebView2HistoryChangedEventHandler*, EventRegistrationToken*)
  STUB(remove_HistoryChanged, EventRegistrationToken)
  HRESULT STDMETHODCALLTYPE add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* h,
                                                    EventRegistrationToken* t) override {
    return navigation_completed_.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_NavigationCompleted(EventRegistrationToken t) override {
    return navigation_completed_.remove(t);
  }
  STUB(add_FrameNavigationStarting, ICoreWebView2NavigationStartingEventHandler*,
       EventRegistrationToken*)
  STUB(remove_FrameNavigationStarting, EventRegistrationToken)
  STUB(add_FrameNavigationCompleted, ICoreWebView2NavigationCompletedEventHandler*,
       EventRegistrationToken*)
  STUB(remove_FrameNavigationCompleted, EventRegistrationToken)
  STUB(add_ScriptDialogOpening, ICoreWebView2ScriptDialogOpeningEventHandler*,
       EventRegistrationToken*)
  STUB(remove_ScriptDialogOpening, EventRegistrationToken)
  HRESULT STDMETHODCALLTYPE add_PermissionRequested(ICoreWebView2PermissionRequestedEventHandler* h,
                                                    EventRegistrationToken* t) override {
    return permission_.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_PermissionRequested(EventRegistrationToken t) override {
    return permission_.remove(t);
  }
  HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* h,
                                              EventRegistrationToken* t) override {
    return process_failed_.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_ProcessFailed(EventRegistrationToken t) override {
    return process_failed_.remove(t);
  }
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script,
      ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* done) override {
    if (script == nullptr) return E_INVALIDARG;
    record({{"kind", "script"}, {"view", index_}, {"text", utf8(script)}});
    if (done != nullptr) {
      ComPtr<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler> handler(done);
      const std::wstring id = std::to_wstring(++scripts_);
      post([handler, id] { handler->Invoke(S_OK, id.c_str()); });
    }
    return S_OK;
  }
  STUB(RemoveScriptToExecuteOnDocumentCreated, LPCWSTR)
  STUB(ExecuteScript, LPCWSTR, ICoreWebView2ExecuteScriptCompletedHandler*)
  STUB(CapturePreview, COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT, IStream*,
       ICoreWebView2CapturePreviewCompletedHandler*)
  HRESULT STDMETHODCALLTYPE Reload() override {
    record({{"kind", "reload"}, {"view", index_}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override {
    if (json == nullptr) return E_INVALIDARG;
    record({{"kind", "post_json"}, {"view", index_}, {"text", utf8(json)}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) override {
    if (text == nullptr) return E_INVALIDARG;
    record({{"kind", "post"}, {"view", index_}, {"text", utf8(text)}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* h,
                                                   EventRegistrationToken* t) override {
    return messages_.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken t) override {
    return messages_.remove(t);
  }
  STUB(CallDevToolsProtocolMethod, LPCWSTR, LPCWSTR,
       ICoreWebView2CallDevToolsProtocolMethodCompletedHandler*)
  STUB(get_BrowserProcessId, UINT32*)
  STUB(get_CanGoBack, BOOL*)
  STUB(get_CanGoForward, BOOL*)
  STUB0(GoBack)
  STUB0(GoForward)
  STUB(GetDevToolsProtocolEventReceiver, LPCWSTR, ICoreWebView2DevToolsProtocolEventReceiver**)
  STUB0(Stop)
  HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* h,
                                                   EventRegistrationToken* t) override {
    return new_window_.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventRegistrationToken t) override {
    return new_window_.remove(t);
  }
  STUB(add_DocumentTitleChanged, ICoreWebView2DocumentTitleChangedEventHandler*,
       EventRegistrationToken*)
  STUB(remove_DocumentTitleChanged, EventRegistrationToken)
  STUB(get_DocumentTitle, LPWSTR*)
  STUB(AddHostObjectToScript, LPCWSTR, VARIANT*)
  STUB(RemoveHostObjectFromScript, LPCWSTR)
  STUB0(OpenDevToolsWindow)
  STUB(add_ContainsFullScreenElementChanged,
       ICoreWebView2ContainsFullScreenElementChangedEventHandler*, EventRegistrationToken*)
  STUB(remove_ContainsFullScreenElementChanged, EventRegistrationToken)
  STUB(get_ContainsFullScreenElement, BOOL*)
  HRESULT STDMETHODCALLTYPE add_WebResourceRequested(
      ICoreWebView2WebResourceRequestedEventHandler* h, EventRegistrationToken* t) override {
    return resources_.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(EventRegistrationToken t) override {
    return resources_.remove(t);
  }
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(
      const LPCWSTR uri, const COREWEBVIEW2_WEB_RESOURCE_CONTEXT) override {
    if (uri == nullptr) return E_INVALIDARG;
    filters_.emplace_back(uri);
    record({{"kind", "filter"}, {"view", index_}, {"uri", utf8(uri)}});
    return S_OK;
  }
  STUB(RemoveWebResourceRequestedFilter, const LPCWSTR, const COREWEBVIEW2_WEB_RESOURCE_CONTEXT)
  STUB(add_WindowCloseRequested, ICoreWebView2WindowCloseRequestedEventHandler*,
       EventRegistrationToken*)
  STUB(remove_WindowCloseRequested, EventRegistrationToken)

 private:
  int index_;
  ComPtr<Settings> settings_;
  std::wstring source_ = L"about:blank";
  int scripts_ = 0;
  std::vector<std::wstring> filters_;
  Handlers<ICoreWebView2WebMessageReceivedEventHandler> messages_;
  Handlers<ICoreWebView2NavigationStartingEventHandler> navigation_starting_;
  Handlers<ICoreWebView2NavigationCompletedEventHandler> navigation_completed_;
  UINT64 navigations_ = 0;
  int failing_status_ = 0;
  Handlers<ICoreWebView2NewWindowRequestedEventHandler> new_window_;
  Handlers<ICoreWebView2PermissionRequestedEventHandler> permission_;
  CaptureFacet capture_{this};
  Handlers<ICoreWebView2ProcessFailedEventHandler> process_failed_;
  Handlers<ICoreWebView2WebResourceRequestedEventHandler> resources_;
};

class Controller final : public Com<ICoreWebView2Controller> {
 public:
  Controller(HWND parent, ComPtr<WebView> view) : parent_(parent), view_(std::move(view)) {}

  HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* out) override { return com_bool(visible_, out); }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL value) override {
    visible_ = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT* out) override {
    if (out == nullptr) return E_POINTER;
    *out = bounds_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT value) override {
    bounds_ = value;
    record({{"kind", "bounds"},
            {"view", view_->index()},
            {"width", value.right - value.left},
            {"height", value.bottom - value.top}});
    return S_OK;
  }
  STUB(get_ZoomFactor, double*)
  STUB(put_ZoomFactor, double)
  STUB(add_ZoomFactorChanged, ICoreWebView2ZoomFactorChangedEventHandler*, EventRegistrationToken*)
  STUB(remove_ZoomFactorChanged, EventRegistrationToken)
  STUB(SetBoundsAndZoomFactor, RECT, double)
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON) override { return S_OK; }
  STUB(add_MoveFocusRequested, ICoreWebView2MoveFocusRequestedEventHandler*,
       EventRegistrationToken*)
  STUB(remove_MoveFocusRequested, EventRegistrationToken)
  STUB(add_GotFocus, ICoreWebView2FocusChangedEventHandler*, EventRegistrationToken*)
  STUB(remove_GotFocus, EventRegistrationToken)
  STUB(add_LostFocus, ICoreWebView2FocusChangedEventHandler*, EventRegistrationToken*)
  STUB(remove_LostFocus, EventRegistrationToken)
  STUB(add_AcceleratorKeyPressed, ICoreWebView2AcceleratorKeyPressedEventHandler*,
       EventRegistrationToken*)
  STUB(remove_AcceleratorKeyPressed, EventRegistrationToken)
  HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* out) override {
    if (out == nullptr) return E_POINTER;
    *out = parent_;
    return S_OK;
  }
  STUB(put_ParentWindow, HWND)
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Close() override {
    record({{"kind", "closed"}, {"view", view_->index()}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** out) override {
    if (out == nullptr) return E_POINTER;
    *out = view_.Get();
    view_->AddRef();
    return S_OK;
  }

 private:
  HWND parent_;
  ComPtr<WebView> view_;
  BOOL visible_ = TRUE;
  RECT bounds_{};
};

class Environment final : public Com<ICoreWebView2Environment> {
 public:
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done) override {
    if (done == nullptr) return E_POINTER;
    if (!IsWindow(parent)) return HRESULT_FROM_WIN32(ERROR_INVALID_WINDOW_HANDLE);
    State& s = state();
    const int index = static_cast<int>(s.views.size());
    auto view = make<WebView>(index);
    s.views.push_back(view);
    wchar_t title[256] = {};
    GetWindowTextW(parent, title, 256);
    record({{"kind", "controller"}, {"view", index}, {"window_title", utf8(title)}});
    auto controller = make<Controller>(parent, view);
    ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> handler(done);
    post([handler, controller] { handler->Invoke(S_OK, controller.Get()); });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                            ICoreWebView2WebResourceResponse** out) override {
    if (out == nullptr) return E_POINTER;
    auto response = make<Response>(content, status, reason ? reason : L"", headers ? headers : L"");
    *out = response.Detach();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* out) override {
    return com_string(L"0.0.0.0 fake", out);
  }
  STUB(add_NewBrowserVersionAvailable, ICoreWebView2NewBrowserVersionAvailableEventHandler*,
       EventRegistrationToken*)
  STUB(remove_NewBrowserVersionAvailable, EventRegistrationToken)
};

bool runtime_missing() {
  return GetEnvironmentVariableW(L"TARVOK_FAKE_WEBVIEW_MISSING", nullptr, 0) > 0;
}

// Reads the test's commands as they are appended and runs each on the views' thread.
void watch_commands(std::wstring path) {
  std::string pending;
  long long offset = 0;
  for (;;) {
    if (FILE* f = _wfopen(path.c_str(), L"rb")) {
      _fseeki64(f, offset, SEEK_SET);
      char buffer[4096];
      size_t got = 0;
      while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
        pending.append(buffer, got);
        offset += static_cast<long long>(got);
      }
      std::fclose(f);
    }
    for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
      Json parsed = Json::parse(pending.substr(0, end), nullptr, false);
      pending.erase(0, end + 1);
      if (parsed.is_object()) post([parsed] { command(parsed); });
    }
    Sleep(20);
  }
}

}  // namespace

HRESULT STDAPICALLTYPE
create_environment(PCWSTR, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
                   ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
  if (runtime_missing()) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  if (done == nullptr) return E_POINTER;
  State& s = state();
  ensure_ui_window();
  if (!s.watching) {
    s.watching = true;
    wchar_t dir[MAX_PATH] = {};
    if (GetEnvironmentVariableW(L"TARVOK_FAKE_WEBVIEW_DIR", dir, MAX_PATH) > 0) {
      {
        std::lock_guard lock(s.mutex);
        s.dir = dir;
      }
      std::thread(watch_commands, std::wstring(dir) + L"\\commands.jsonl").detach();
    }
  }
  std::string arguments;
  if (options != nullptr) {
    LPWSTR text = nullptr;
    if (SUCCEEDED(options->get_AdditionalBrowserArguments(&text)) && text != nullptr) {
      arguments = utf8(text);
      CoTaskMemFree(text);
    }
  }
  Json schemes = Json::array();
  ComPtr<ICoreWebView2EnvironmentOptions4> with_schemes;
  if (options != nullptr &&
      SUCCEEDED(options->QueryInterface(__uuidof(ICoreWebView2EnvironmentOptions4),
                                        reinterpret_cast<void**>(with_schemes.GetAddressOf())))) {
    UINT32 count = 0;
    ICoreWebView2CustomSchemeRegistration** list = nullptr;
    if (SUCCEEDED(with_schemes->GetCustomSchemeRegistrations(&count, &list))) {
      for (UINT32 i = 0; i < count; ++i) {
        LPWSTR name = nullptr;
        BOOL secure = FALSE;
        BOOL authority = FALSE;
        list[i]->get_SchemeName(&name);
        list[i]->get_TreatAsSecure(&secure);
        list[i]->get_HasAuthorityComponent(&authority);
        schemes.push_back({{"name", utf8(name)}, {"secure", !!secure}, {"authority", !!authority}});
        CoTaskMemFree(name);
        list[i]->Release();
      }
      CoTaskMemFree(list);
    }
  }
  record({{"kind", "environment"},
          {"arguments", arguments},
          {"user_data_folder", utf8(user_data_folder)},
          {"schemes", schemes}});
  ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> handler(done);
  auto environment = make<Environment>();
  post([handler, environment] { handler->Invoke(S_OK, environment.Get()); });
  return S_OK;
}

HRESULT STDAPICALLTYPE browser_version(PCWSTR, LPWSTR* version) {
  if (version == nullptr) return E_POINTER;
  *version = nullptr;
  if (runtime_missing()) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  return com_string(L"0.0.0.0 fake", version);
}

std::vector<Json> records() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  return s.records;
}

void clear_records() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.records.clear();
}

size_t view_count() {
  return state().views.size();
}

bool command(const Json& c) {
  State& s = state();
  const std::string what = c.value("do", "");
  const int index = c.value("view", 0);
  if (index < 0 || static_cast<size_t>(index) >= s.views.size()) return false;
  WebView& view = *s.views[static_cast<size_t>(index)].Get();
  const std::wstring uri = wide(c.value("uri", ""));
  if (what == "message") {
    view.page_message(wide(c.value("source", "")), wide(c.value("text", "")));
  } else if (what == "navigate") {
    view.start_navigation(uri, true);
  } else if (what == "show") {
    view.show(uri);
  } else if (what == "new_window") {
    view.new_window(uri);
  } else if (what == "request") {
    view.request(uri);
  } else if (what == "permission") {
    view.permission(uri, c.value("kind", 0));
  } else if (what == "screen_capture") {
    view.screen_capture(uri);
  } else if (what == "process_failed") {
    view.process_failed(c.value("kind", 1));
  } else if (what == "fail_loads") {
    view.fail_loads(c.value("status", 0));
  } else {
    return false;
  }
  return true;
}

}  // namespace fake_webview
