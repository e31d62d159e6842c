// The page channel's module in the web process. The engine loads it into every web process of the
// shell's web context; it gives the relay's isolated world of each top frame one function that
// carries a call to the UI process and hands the reply straight to the relay's callbacks. No
// promise stands between the reply and the relay, so an answer reaches the page as soon as the
// engine's own message reply would; pages and frames never see the function.
#include <webkit2/webkit-web-extension.h>

#include <cstring>
#include <memory>
#include <string_view>

#include "channel_names.hpp"
#include "channel_text.hpp"

namespace {

using shell::gtk::ChannelText;

// The page a send function belongs to, weakly: a function may outlive its page.
struct PageRef {
  GWeakRef page;
  explicit PageRef(WebKitWebPage* p) { g_weak_ref_init(&page, p); }
  ~PageRef() { g_weak_ref_clear(&page); }
};

// A call on its way: the relay's callbacks and the call text that fail() is given.
struct Pending {
  JSCValue* deliver;
  JSCValue* fail;
  JSCValue* call;
  Pending(JSCValue* d, JSCValue* f, JSCValue* c)
      : deliver(JSC_VALUE(g_object_ref(d))),
        fail(JSC_VALUE(g_object_ref(f))),
        call(JSC_VALUE(g_object_ref(c))) {}
  Pending(const Pending&) = delete;
  Pending& operator=(const Pending&) = delete;
  ~Pending() {
    g_object_unref(deliver);
    g_object_unref(fail);
    g_object_unref(call);
  }
};

// The relay's callbacks report their own errors as the page's scripts do; none is left pending
// on the context.
void call_back(JSCValue* function, JSCValue* first, JSCValue* second = nullptr) {
  JSCValue* result = second != nullptr
                         ? jsc_value_function_call(function, JSC_TYPE_VALUE, first, JSC_TYPE_VALUE,
                                                   second, G_TYPE_NONE)
                         : jsc_value_function_call(function, JSC_TYPE_VALUE, first, G_TYPE_NONE);
  if (result != nullptr) g_object_unref(result);
  jsc_context_clear_exception(jsc_value_get_context(function));
}

void fail(const Pending& pending, std::string_view reason) {
  JSCValue* why = shell::gtk::channel_string(jsc_value_get_context(pending.fail), reason);
  call_back(pending.fail, pending.call, why);
  g_object_unref(why);
}

void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  GError* error = nullptr;
  WebKitUserMessage* reply =
      webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error);
  if (reply == nullptr) {
    fail(*pending, error != nullptr ? error->message : "the call was not answered");
    g_clear_error(&error);
    return;
  }
  std::string_view text =
      shell::gtk::read_channel_bytes(webkit_user_message_get_parameters(reply)).value_or("");
  if (std::strcmp(webkit_user_message_get_name(reply), shell::gtk::kChannelAnswer) == 0) {
    JSCValue* answer = shell::gtk::channel_string(jsc_value_get_context(pending->deliver), text);
    call_back(pending->deliver, answer);
    g_object_unref(answer);
  } else {
    fail(*pending, text);
  }
  g_object_unref(reply);
}

void send_call(JSCValue* message, JSCValue* deliver, JSCValue* fail_with, JSCValue* call,
               gpointer data) {
  if (!jsc_value_is_function(deliver) || !jsc_value_is_function(fail_with)) return;
  auto pending = std::make_unique<Pending>(deliver, fail_with, call);
  auto text = ChannelText::read(message);
  if (!text) {
    fail(*pending, "invalid page call: not a relay call");
    return;
  }
  auto* page = static_cast<WebKitWebPage*>(g_weak_ref_get(&static_cast<PageRef*>(data)->page));
  // The page is gone, and with it the document that would take the answer.
  if (page == nullptr) return;
  GVariant* params = g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, text->bytes(), TRUE);
  WebKitUserMessage* out = webkit_user_message_new(shell::gtk::kChannelCall, params);
  webkit_web_page_send_message_to_view(page, out, nullptr, on_reply, pending.release());
  g_object_unref(page);
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  JSCContext* js = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* send = jsc_value_new_function(
      js, nullptr, G_CALLBACK(send_call), new PageRef(page),
      [](gpointer data) { delete static_cast<PageRef*>(data); }, G_TYPE_NONE, 4, JSC_TYPE_VALUE,
      JSC_TYPE_VALUE, JSC_TYPE_VALUE, JSC_TYPE_VALUE);
  jsc_context_set_value(js, shell::gtk::kChannelSend, send);
  g_object_unref(send);
  g_object_unref(js);
}

}  // namespace

// The UI process passes the channel world's name, so that both name the same world.
extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(
    WebKitWebExtension*, const GVariant* data) {
  auto* name = const_cast<GVariant*>(data);
  if (name == nullptr || !g_variant_is_of_type(name, G_VARIANT_TYPE_STRING)) return;
  // Lives as long as the process.
  WebKitScriptWorld* world = webkit_script_world_new_with_name(g_variant_get_string(name, nullptr));
  g_signal_connect(world, "window-object-cleared", G_CALLBACK(on_window_object_cleared), nullptr);
}
