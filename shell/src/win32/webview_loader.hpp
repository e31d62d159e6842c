// Where the web-view environment comes from: the SDK's loader DLL shipped beside the program,
// or, in tests, functions of the same shape linked into the process.
#pragma once

#include <memory>
#include <string>

#include "shell/result.hpp"
#include "webview2.hpp"

namespace shell::win32 {

// The loader's own name; it is looked for in the program's folder only.
inline constexpr const wchar_t* kWebViewLoaderDll = L"WebView2Loader.dll";

using CreateEnvironmentFn = HRESULT(STDAPICALLTYPE*)(
    PCWSTR browser_folder, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done);
using BrowserVersionFn = HRESULT(STDAPICALLTYPE*)(PCWSTR browser_folder, LPWSTR* version);

class WebViewLoader {
 public:
  virtual ~WebViewLoader() = default;
  // Starts creating an environment with the installed runtime; done is called on this thread.
  virtual HRESULT create_environment(
      PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
      ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) = 0;
  // The installed runtime's version; an error when none is installed.
  virtual Result<std::wstring> runtime_version() = 0;
};

// The loader DLL from the program's folder. An error names the DLL when it is missing there or
// lacks the entry points.
Result<std::unique_ptr<WebViewLoader>> load_webview_loader();

// A loader over functions already in this process.
std::unique_ptr<WebViewLoader> webview_loader_from(CreateEnvironmentFn create,
                                                   BrowserVersionFn version);

}  // namespace shell::win32
