// A stand-in for the web-view runtime, which Wine cannot run: the loader's entry points and the
// interfaces the shell uses, recording what the shell asks of them and letting a test play the
// page's part. Used in-process through the loader seam, or as WebView2Loader.dll beside a
// program, driven through files in the folder named by TARVOK_FAKE_WEBVIEW_DIR:
//   records.jsonl   one JSON object per line, appended by the fake (see Runtime::records)
//   commands.jsonl  one JSON object per line, appended by the test (see Runtime::command)
// With TARVOK_FAKE_WEBVIEW_MISSING set, it answers as a loader with no runtime installed.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "webview2.hpp"

namespace fake_webview {

using Json = nlohmann::json;

// The loader's entry points.
HRESULT STDAPICALLTYPE create_environment(
    PCWSTR browser_folder, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done);
HRESULT STDAPICALLTYPE browser_version(PCWSTR browser_folder, LPWSTR* version);

// What the shell did, in order. Each record has "kind" and, for a web view, "view" (its index
// in order of creation):
//   environment {arguments, user_data_folder, schemes [{name, secure, authority}]}
//   controller {view, window_title}
//   setting {view, name, value}                 script {view, text}
//   navigate {view, uri}      reload {view}     post {view, text}
//   navigate_to_string {view, text}
//   navigation {view, uri, cancelled}           new_window {view, uri, handled}
//   completed {view, status}                    (after the shell saw the navigation complete)
//   response {view, uri, status, content_type, body}   permission {view, uri, state}
//   screen_capture {view, uri, cancelled}
//   bounds {view, width, height}                closed {view}
std::vector<Json> records();
void clear_records();

// Plays the page or the engine, on the thread of the views' window. Commands, by "do":
//   message {view, source, text}  the top page posts text from the address source
//   navigate {view, uri}          the page starts a navigation (the shell may cancel it)
//   show {view, uri}              the view shows uri without a navigation the shell could judge
//   new_window {view, uri}        the page asks for a new window
//   request {view, uri}           the page requests a resource (through the shell's filter)
//   permission {view, uri, kind}  the page asks for a permission (a COREWEBVIEW2_PERMISSION_KIND)
//   screen_capture {view, uri}    a frame at uri starts capturing the screen
//   process_failed {view}         the page's process ends
//   fail_loads {view, status}     later loads of web addresses fail with that
//                                 COREWEBVIEW2_WEB_ERROR_STATUS (0: they succeed)
// Navigations that are not cancelled complete once the thread's messages are pumped.
// Answers false for an unknown command or view.
bool command(const Json& command);

// The number of web views created so far.
size_t view_count();

}  // namespace fake_webview
