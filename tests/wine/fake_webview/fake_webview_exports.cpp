// The fake runtime as WebView2Loader.dll: the loader's entry points, forwarded.
#include "fake_webview_runtime.hpp"

extern "C" {

__declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browser_folder, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
  return fake_webview::create_environment(browser_folder, user_data_folder, options, done);
}

__declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2Environment(
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
  return fake_webview::create_environment(nullptr, nullptr, nullptr, done);
}

__declspec(dllexport) HRESULT STDAPICALLTYPE
    GetAvailableCoreWebView2BrowserVersionString(PCWSTR browser_folder, LPWSTR* version) {
  return fake_webview::browser_version(browser_folder, version);
}
}
