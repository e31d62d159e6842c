/*
 * Builds the options object a web-view environment reads, as a hand-written COM object with its
 * own reference count, so no helper library is needed. The engine calls QueryInterface to reach
 * the fourth options interface, then reads each setting through a getter. Each getter returns its
 * string as a new CoTaskMemAlloc copy. The constructor turns every scheme name into a registration
 * held by the options object, and the registrations getter hands out counted pointers to them.
 * Setters that the program has no use for report E_NOTIMPL, and the argument, language and version
 * setters keep what they are given.
 */
#include "environment_options.hpp"

#include <atomic>
#include <cstring>
#include <utility>

namespace shell::win32 {
namespace {

// A copy of text that the caller frees with CoTaskMemFree, as COM string results are.
HRESULT com_string(const std::wstring& text, LPWSTR* out) {
  // A null out-pointer is refused before anything is allocated.
  if (out == nullptr) return E_POINTER;
  // The terminator is copied too: "abc" gives (3 + 1) * 2 = 8 bytes.
  const size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (copy == nullptr) return E_OUTOFMEMORY;
  std::memcpy(copy, text.c_str(), bytes);
  *out = copy;
  return S_OK;
}

// One custom scheme's registration: a secure scheme with a host part that no other origin may
// reach, fixed apart from its name.
class SchemeRegistration final : public ICoreWebView2CustomSchemeRegistration {
 public:
  // The count starts at 1 for the creator, so Attach takes that reference without an AddRef.
  explicit SchemeRegistration(std::wstring name) : name_(std::move(name)) {}

  HRESULT STDMETHODCALLTYPE get_SchemeName(LPWSTR* value) override {
    return com_string(name_, value);
  }
  HRESULT STDMETHODCALLTYPE get_TreatAsSecure(BOOL* value) override {
    if (value == nullptr) return E_POINTER;
    *value = TRUE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_TreatAsSecure(BOOL) override { return E_NOTIMPL; }
  // No other origin may fetch these pages.
  HRESULT STDMETHODCALLTYPE GetAllowedOrigins(UINT32* count, LPWSTR** origins) override {
    if (count == nullptr || origins == nullptr) return E_POINTER;
    *count = 0;
    *origins = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetAllowedOrigins(UINT32, LPCWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_HasAuthorityComponent(BOOL* value) override {
    if (value == nullptr) return E_POINTER;
    *value = TRUE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_HasAuthorityComponent(BOOL) override { return E_NOTIMPL; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (iid == __uuidof(IUnknown) || iid == __uuidof(ICoreWebView2CustomSchemeRegistration)) {
      *out = static_cast<ICoreWebView2CustomSchemeRegistration*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    // The last release deletes the object, so nothing may touch it afterwards.
    if (left == 0) delete this;
    return left;
  }

 private:
  std::wstring name_;
  // The count is atomic, so AddRef and Release may be called from any thread.
  std::atomic<ULONG> refs_{1};
};

class EnvironmentOptions final : public ICoreWebView2EnvironmentOptions,
                                 public ICoreWebView2EnvironmentOptions4 {
 public:
  // The scheme list is only read here, and its names are copied into the registrations.
  EnvironmentOptions(std::wstring arguments, const std::vector<std::wstring>& schemes)
      : arguments_(std::move(arguments)) {
    for (const auto& scheme : schemes) {
      ComPtr<ICoreWebView2CustomSchemeRegistration> registration;
      // Attach adopts the registration's initial reference, so schemes_ holds exactly one
      // reference to each.
      registration.Attach(new SchemeRegistration(scheme));
      schemes_.push_back(registration);
    }
  }

  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override {
    return com_string(arguments_, value);
  }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) override {
    // A null value is stored as an empty string.
    arguments_ = value ? value : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override {
    return com_string(language_, value);
  }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) override {
    language_ = value ? value : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
    return com_string(target_version_, value);
  }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) override {
    target_version_ = value ? value : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* value) override {
    if (value == nullptr) return E_POINTER;
    *value = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override {
    return E_NOTIMPL;
  }

  // The caller frees the array with CoTaskMemFree and releases each registration.
  HRESULT STDMETHODCALLTYPE GetCustomSchemeRegistrations(
      UINT32* count, ICoreWebView2CustomSchemeRegistration*** registrations) override {
    if (count == nullptr || registrations == nullptr) return E_POINTER;
    *count = 0;
    *registrations = nullptr;
    // With no schemes the result is a count of 0 and a null array, and nothing is allocated.
    if (schemes_.empty()) return S_OK;
    auto* array = static_cast<ICoreWebView2CustomSchemeRegistration**>(
        CoTaskMemAlloc(schemes_.size() * sizeof(ICoreWebView2CustomSchemeRegistration*)));
    if (array == nullptr) return E_OUTOFMEMORY;
    for (size_t i = 0; i < schemes_.size(); ++i) {
      array[i] = schemes_[i].Get();
      // Each entry carries its own reference, so the caller's Release leaves the options object's
      // reference intact.
      array[i]->AddRef();
    }
    *count = static_cast<UINT32>(schemes_.size());
    *registrations = array;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  SetCustomSchemeRegistrations(UINT32, ICoreWebView2CustomSchemeRegistration**) override {
    return E_NOTIMPL;
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    // IUnknown always maps to the first base, so both interfaces report the same identity.
    if (iid == __uuidof(IUnknown) || iid == __uuidof(ICoreWebView2EnvironmentOptions)) {
      *out = static_cast<ICoreWebView2EnvironmentOptions*>(this);
    } else if (iid == __uuidof(ICoreWebView2EnvironmentOptions4)) {
      *out = static_cast<ICoreWebView2EnvironmentOptions4*>(this);
    } else {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 private:
  std::wstring arguments_;
  std::wstring language_;
  // The oldest engine that knows custom schemes (the options' fourth interface); everything
  // newer that this program uses is asked for and done without when missing.
  std::wstring target_version_ = L"101.0.1210.39";
  // These references are dropped when the options object is deleted.
  std::vector<ComPtr<ICoreWebView2CustomSchemeRegistration>> schemes_;
  std::atomic<ULONG> refs_{1};
};

}  // namespace

ComPtr<ICoreWebView2EnvironmentOptions> make_environment_options(
    std::wstring browser_arguments, std::vector<std::wstring> local_schemes) {
  ComPtr<ICoreWebView2EnvironmentOptions> options;
  // The cast picks the first base for the ComPtr, which adopts the count of 1 set at construction.
  options.Attach(static_cast<ICoreWebView2EnvironmentOptions*>(
      new EnvironmentOptions(std::move(browser_arguments), local_schemes)));
  return options;
}

}  // namespace shell::win32
