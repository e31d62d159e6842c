#include "window_policies.hpp"

#include <gio/gio.h>

#include <string>

#include "areas/media_permission.hpp"
#include "areas/navigation_policy.hpp"
#include "shell/url.hpp"

namespace shell::gtk {
namespace {

using areas::Navigation;

// The camera and microphone answers of this process, by origin.
areas::PermissionMemory& answers() {
  static areas::PermissionMemory memory;
  return memory;
}

// Per web view: the page it last committed, which a main-frame load is judged against.
struct ViewPolicy {
  WindowPolicy window;
  std::string committed;
  std::string shell_target;  // a load the shell itself started, until it commits
  std::string restored;      // the page last brought back after a stopped load
};

constexpr const char* kPolicyKey = "keel-view-policy";

void open_outside(const ViewPolicy& policy, const std::string& address) {
  // Nothing else to do when it fails: the window stays where it is.
  if (policy.window.open_outside) policy.window.open_outside(address);
}

std::string uri_of(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  return uri != nullptr ? uri : "";
}

// Frames and the main frame pass here alike, and WebKit does not say which one navigates. A
// navigation the user started (a click, a form, a gesture) is judged as the window's own: a link
// in a frame then opens outside too. A frame loading its own address is let through; a page's
// script that leaves without a gesture is caught when its load starts.
gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  auto* policy = static_cast<ViewPolicy*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* target = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string address = target != nullptr ? target : "";
  if (!policy->shell_target.empty() && address == policy->shell_target) return FALSE;
  areas::NavigationRequest request;
  request.target = address;
  request.current = policy->committed.empty() ? uri_of(view) : policy->committed;
  request.new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  request.main_frame =
      webkit_navigation_action_is_user_gesture(action) ||
      webkit_navigation_action_get_navigation_type(action) != WEBKIT_NAVIGATION_TYPE_OTHER;
  const Navigation decision_made = areas::decide_navigation(request, policy->window.rules);
  if (decision_made == Navigation::Allow) return FALSE;
  if (decision_made == Navigation::OpenOutside) open_outside(*policy, address);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// window.open: no web view is made here; an https address goes to the browser.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  auto* policy = static_cast<ViewPolicy*>(data);
  const char* target = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (target == nullptr) return nullptr;
  areas::NavigationRequest request;
  request.target = target;
  request.new_window = true;
  if (areas::decide_navigation(request, policy->window.rules) == Navigation::OpenOutside) {
    open_outside(*policy, target);
  }
  return nullptr;
}

// Main-frame loads only: the page that is about to replace the current one is judged before it
// commits, and stopped when it may not be shown here.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* policy = static_cast<ViewPolicy*>(data);
  const std::string address = uri_of(view);
  if (event == WEBKIT_LOAD_COMMITTED) {
    policy->committed = address;
    policy->shell_target.clear();
    return;
  }
  if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_REDIRECTED) return;
  if (!policy->shell_target.empty() && address == policy->shell_target) return;
  areas::NavigationRequest request;
  request.target = address;
  request.current = policy->committed;
  const Navigation decision = areas::decide_navigation(request, policy->window.rules);
  if (decision == Navigation::Allow) return;
  webkit_web_view_stop_loading(view);
  if (decision == Navigation::OpenOutside) open_outside(*policy, address);
  // A stopped load can leave an empty page behind: the page that was shown comes back, once, so
  // that a page which leaves as it loads cannot loop.
  if (!policy->committed.empty() && policy->restored != policy->committed) {
    policy->restored = policy->committed;
    struct Back {
      GObject* view;
      std::string address;
    };
    g_idle_add(
        [](gpointer data) -> gboolean {
          auto* back = static_cast<Back*>(data);
          shell_load(WEBKIT_WEB_VIEW(back->view), back->address);
          g_object_unref(back->view);
          delete back;
          return G_SOURCE_REMOVE;
        },
        new Back{G_OBJECT(g_object_ref(view)), policy->committed});
  }
}

void answer_request(WebKitPermissionRequest* request, bool allow) {
  if (allow) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
}

struct Prompt {
  WebKitPermissionRequest* request;
  std::string origin;
};

void on_prompt_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* prompt = static_cast<Prompt*>(data);
  const bool allow = response == GTK_RESPONSE_ACCEPT;
  answers().remember(prompt->origin, allow);
  answer_request(prompt->request, allow);
  g_object_unref(prompt->request);
  delete prompt;
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request,
                               gpointer data) {
  auto* policy = static_cast<ViewPolicy*>(data);
  areas::PermissionKind kind = areas::PermissionKind::Other;
  bool video = false;
  bool audio = false;
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    if (webkit_user_media_permission_is_for_display_device(media)) {
      kind = areas::PermissionKind::DisplayCapture;
    } else {
      kind = areas::PermissionKind::UserMedia;
      video = webkit_user_media_permission_is_for_video_device(media);
      audio = webkit_user_media_permission_is_for_audio_device(media);
    }
  }
  const std::string address = uri_of(view);
  const auto answer =
      areas::decide_permission(kind, address, policy->window.granted, policy->window.rules);
  if (answer != areas::PermissionAnswer::Ask) {
    answer_request(request, answer == areas::PermissionAnswer::Grant);
    return TRUE;
  }
  auto url = parse_url(address);
  const std::string origin = url ? url->origin() : address;
  if (auto remembered = answers().answer_for(origin)) {
    answer_request(request, *remembered);
    return TRUE;
  }
  std::string what = video && audio ? "your camera and microphone"
                     : video        ? "your camera"
                                    : "your microphone";
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
  GtkWidget* dialog = gtk_message_dialog_new(
      GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr, GTK_DIALOG_DESTROY_WITH_PARENT,
      GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s wants to use %s", origin.c_str(), what.c_str());
  gtk_dialog_add_buttons(GTK_DIALOG(dialog), "_Deny", GTK_RESPONSE_REJECT, "_Allow",
                         GTK_RESPONSE_ACCEPT, nullptr);
  gtk_window_set_modal(GTK_WINDOW(dialog), FALSE);
  gtk_widget_set_name(dialog, "keel-permission-prompt");
  auto* prompt = new Prompt{WEBKIT_PERMISSION_REQUEST(g_object_ref(request)), origin};
  g_signal_connect(dialog, "response", G_CALLBACK(on_prompt_response), prompt);
  gtk_widget_show_all(dialog);
  return TRUE;
}

}  // namespace

void install_window_policies(WebKitWebView* view, WindowPolicy window) {
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  // Set whatever the engine's defaults are: meetings need media streams, WebRTC (where the
  // engine is built with it) and media sources.
  webkit_settings_set_enable_media_stream(settings, TRUE);
  webkit_settings_set_enable_webrtc(settings, TRUE);
  webkit_settings_set_enable_mediasource(settings, TRUE);
  webkit_settings_set_enable_mock_capture_devices(settings, window.mock_capture_devices);
  auto* policy = new ViewPolicy{std::move(window), {}, {}, {}};
  g_object_set_data_full(G_OBJECT(view), kPolicyKey, policy,
                         [](gpointer data) { delete static_cast<ViewPolicy*>(data); });
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), policy);
  g_signal_connect(view, "create", G_CALLBACK(on_create), policy);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), policy);
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), policy);
}

void shell_load(WebKitWebView* view, const std::string& address) {
  if (auto* policy = static_cast<ViewPolicy*>(g_object_get_data(G_OBJECT(view), kPolicyKey))) {
    policy->shell_target = address;
  }
  webkit_web_view_load_uri(view, address.c_str());
}

}  // namespace shell::gtk
