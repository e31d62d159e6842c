/*
 * Wraps the two entry points of the web-view loader behind WebViewLoader. load_webview_loader
 * looks them up in the DLL, loaded from the application folder only. webview_loader_from wraps
 * functions already linked into the process. Both give the same FunctionLoader, which passes
 * nullptr as the browser folder on every call.
 */
#include "webview_loader.hpp"

#include <cstdio>
#include <string>

namespace shell::win32 {
namespace {

class FunctionLoader final : public WebViewLoader {
 public:
  // The loader DLL, if any, stays loaded: environments it created may still call into it.
  FunctionLoader(CreateEnvironmentFn create, BrowserVersionFn version)
      : create_(create), version_(version) {}

  HRESULT create_environment(
      PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
      ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) override {
    // The HRESULT only reports whether creation started; the environment itself arrives later
    // through done.
    return create_(nullptr, user_data_folder, options, done);
  }

  Result<std::wstring> runtime_version() override {
    LPWSTR version = nullptr;
    // The callee allocates the version string with COM task memory. It is freed on every path,
    // including a failure that still set a string.
    const HRESULT hr = version_(nullptr, &version);
    if (FAILED(hr) || version == nullptr) {
      if (version != nullptr) CoTaskMemFree(version);
      return make_error("no web-view runtime is installed (" + hresult_text(hr) + ")");
    }
    std::wstring text(version);
    CoTaskMemFree(version);
    return text;
  }

  static std::string hresult_text(HRESULT hr) {
    char buffer[16];
    // Eight upper-case hex digits, so E_FAIL reads "0x80004005".
    std::snprintf(buffer, sizeof buffer, "0x%08lX", static_cast<unsigned long>(hr));
    return buffer;
  }

 private:
  CreateEnvironmentFn create_;
  BrowserVersionFn version_;
};

}  // namespace

Result<std::unique_ptr<WebViewLoader>> load_webview_loader() {
  // The application folder only: a loader found on the search path could be anyone's.
  HMODULE module = LoadLibraryExW(kWebViewLoaderDll, nullptr, LOAD_LIBRARY_SEARCH_APPLICATION_DIR);
  if (module == nullptr) {
    return make_error("WebView2Loader.dll is missing from the program's folder (error " +
                      std::to_string(GetLastError()) + ")");
  }
  // Going through void* avoids casting one function-pointer type straight to another.
  auto create = reinterpret_cast<CreateEnvironmentFn>(
      reinterpret_cast<void*>(GetProcAddress(module, "CreateCoreWebView2EnvironmentWithOptions")));
  auto version = reinterpret_cast<BrowserVersionFn>(reinterpret_cast<void*>(
      GetProcAddress(module, "GetAvailableCoreWebView2BrowserVersionString")));
  if (create == nullptr || version == nullptr) {
    // This is the only path that frees the module: a DLL without both entry points is of no use.
    FreeLibrary(module);
    return make_error("WebView2Loader.dll lacks the web-view entry points");
  }
  return std::unique_ptr<WebViewLoader>(new FunctionLoader(create, version));
}

std::unique_ptr<WebViewLoader> webview_loader_from(CreateEnvironmentFn create,
                                                   BrowserVersionFn version) {
  return std::make_unique<FunctionLoader>(create, version);
}

}  // namespace shell::win32
