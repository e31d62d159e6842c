// The loader seam: the DLL is taken from the program's folder only, a missing runtime is an
// error at once, and the environment options carry the engine switches.
#include <gtest/gtest.h>

#include "com_handler.hpp"
#include "environment_options.hpp"
#include "fake_webview_runtime.hpp"
#include "pump.hpp"
#include "webview_loader.hpp"

namespace {

using shell::win32::ComPtr;

// Keeps a single-threaded COM apartment for the scope of a test; the handlers and the environment
// are created inside it.
struct ComApartment {
  ComApartment() { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
  ~ComApartment() { CoUninitialize(); }
};

// Sets TARVOK_FAKE_WEBVIEW_MISSING to "1" for its lifetime and removes the variable again on
// destruction. The first test shows the fake checks it on each call, because the same loader
// answers differently once it is set.
struct MissingRuntime {
  MissingRuntime() { SetEnvironmentVariableW(L"TARVOK_FAKE_WEBVIEW_MISSING", L"1"); }
  ~MissingRuntime() { SetEnvironmentVariableW(L"TARVOK_FAKE_WEBVIEW_MISSING", nullptr); }
};

TEST(WebViewLoader, TheDllBesideTheProgramAnswersWithItsRuntime) {
  // The loader found beside the program; it answers with the fake runtime's version.
  auto loader = shell::win32::load_webview_loader();
  ASSERT_TRUE(loader.ok()) << loader.message();
  auto version = (*loader)->runtime_version();
  ASSERT_TRUE(version.ok()) << version.message();
  EXPECT_EQ(*version, L"0.0.0.0 fake");

  // With the variable set, the same loader's version query fails, and the message must include
  // that hexadecimal code.
  MissingRuntime missing;
  auto none = (*loader)->runtime_version();
  ASSERT_FALSE(none.ok());
  EXPECT_NE(none.message().find("0x80070002"), std::string::npos) << none.message();
}

TEST(WebViewLoader, EnvironmentCreationFailsAtOnceWithoutARuntime) {
  ComApartment com;
  MissingRuntime missing;
  // Builds the loader straight from the fake's functions instead of loading a DLL.
  auto loader = shell::win32::webview_loader_from(fake_webview::create_environment,
                                                  fake_webview::browser_version);
  bool called = false;
  auto done =
      shell::win32::make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
          [&](HRESULT, ICoreWebView2Environment*) {
            called = true;
            return S_OK;
          });
  // The error is the return value of create_environment itself, and the completion handler is
  // never called.
  EXPECT_EQ(loader->create_environment(nullptr, nullptr, done.Get()),
            HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(called);
}

TEST(WebViewLoader, TheEnvironmentReceivesTheEngineSwitchesTheDataFolderAndTheLocalScheme) {
  ComApartment com;
  // Clearing first makes the environment record the first one, at index 0.
  fake_webview::clear_records();
  auto loader = shell::win32::webview_loader_from(fake_webview::create_environment,
                                                  fake_webview::browser_version);
  const std::wstring switches = L"--disable-features=A,B --disable-renderer-backgrounding";
  auto options = shell::win32::make_environment_options(switches, {L"keel"});
  ComPtr<ICoreWebView2Environment> environment;
  HRESULT result = E_PENDING;
  auto done =
      shell::win32::make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
          [&](HRESULT hr, ICoreWebView2Environment* env) {
            result = hr;
            environment = env;
            return S_OK;
          });
  // Creation is asynchronous: S_OK only means it started. result stays E_PENDING until the handler
  // runs during message pumping.
  ASSERT_EQ(loader->create_environment(L"C:\\data\\EBWebView", options.Get(), done.Get()), S_OK);
  ASSERT_TRUE(wine_test::pump_until([&] { return result != E_PENDING; }));
  EXPECT_EQ(result, S_OK);
  EXPECT_TRUE(environment);

  const auto records = fake_webview::records();
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records[0]["kind"], "environment");
  // The switches reach the engine unchanged, as one argument string.
  EXPECT_EQ(records[0]["arguments"], "--disable-features=A,B --disable-renderer-backgrounding");
  EXPECT_EQ(records[0]["user_data_folder"], "C:\\data\\EBWebView");
  // The program's own pages: a secure scheme with a host part.
  EXPECT_EQ(records[0]["schemes"],
            fake_webview::Json::parse(R"([{"name":"keel","secure":true,"authority":true}])"))
      << records[0].dump();
}

}  // namespace
