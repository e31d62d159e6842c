// Scripts run in a real web view's page from a test, and the main loop run while they settle.
#pragma once

#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace testsupport {

// Runs whatever the main loop has pending until cond holds; false when the timeout passes first.
// The default bounds a wait for a page or a program on a loaded machine.
inline bool run_until(const std::function<bool()>& cond,
                      std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
    if (cond()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

struct ScriptResult {
  bool done = false;
  std::string text;  // the value as a string, or "JS error: ..."
};

// Starts an async function body in the page's main world; the result arrives with the main loop.
inline std::shared_ptr<ScriptResult> start_script(WebKitWebView* view, const std::string& body) {
  auto out = std::make_shared<ScriptResult>();
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::shared_ptr<ScriptResult>> holder(
            static_cast<std::shared_ptr<ScriptResult>*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &error);
        if (value != nullptr) {
          gchar* s = jsc_value_to_string(value);
          (*holder)->text = s;
          g_free(s);
          g_object_unref(value);
        } else {
          (*holder)->text = std::string("JS error: ") + error->message;
          g_error_free(error);
        }
        (*holder)->done = true;
      },
      new std::shared_ptr<ScriptResult>(out));
  return out;
}

// The script's result, or "timeout": a script lost to a navigation never answers.
inline std::string eval(WebKitWebView* view, const std::string& body,
                        std::chrono::milliseconds timeout) {
  auto result = start_script(view, body);
  if (!run_until([&] { return result->done; }, timeout)) return "timeout";
  return result->text;
}

}  // namespace testsupport
