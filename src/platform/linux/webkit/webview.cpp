#include "platform/linux/webkit/webview.h"

#include <jsc/jsc.h>

#include <filesystem>
#include <random>
#include <string>

#include "page/permissions.h"
#include "platform/linux/test_hooks.h"
#include "platform/linux/webkit/asset_scheme.h"
#include "platform/linux/webkit/automation.h"

namespace orlune::platform::linux {

namespace {

constexpr const char* kMessageHandler = "orlune";

std::string page_origin(const page::Manifest& manifest) {
  if (manifest.page.use_dev_server) {
    std::string origin(manifest.page.dev_url);
    if (origin.empty() || origin.back() != '/') origin += '/';
    return origin;
  }
  return std::string(manifest.page.scheme) + "://localhost/";
}

bool on_page_origin(const page::Manifest& manifest, const char* uri) {
  return uri && std::string_view(uri).starts_with(page_origin(manifest));
}

// A secret for this launch, put into the bridge's script: WebKit offers the message handler to
// every frame and does not say which one posted, so a frame of another origin inside the page
// could post too. Only the page's own bridge knows the key.
std::string new_bridge_key() {
  std::random_device random;
  constexpr std::string_view kDigits = "0123456789abcdef";
  std::string key;
  for (int i = 0; i < 4; ++i)
    for (unsigned word = random(), n = 0; n < 8; ++n, word >>= 4) key += kDigits[word & 15];
  return key;
}

std::string bridge_script(std::string_view script, const std::string& key) {
  constexpr std::string_view kPlaceholder = "@BRIDGE_KEY@";
  std::string text(script);
  if (auto at = text.find(kPlaceholder); at != std::string::npos)
    text.replace(at, kPlaceholder.size(), key);
  return text;
}

// The page posts the key and JSON text; calls from any other document (a page navigated
// elsewhere, a frame) are dropped, so only the application's own page reaches the commands.
void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto& shell = *static_cast<ShellState*>(data);
  if (!shell.view || !shell.bridge) return;
  if (!on_page_origin(shell.manifest, webkit_web_view_get_uri(WEBKIT_WEB_VIEW(shell.view)))) return;
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!value || !jsc_value_is_string(value)) return;
  char* text = jsc_value_to_string(value);
  std::string message(text ? text : "");
  g_free(text);
  if (shell.bridge_key.empty() || !message.starts_with(shell.bridge_key)) return;
  message.erase(0, shell.bridge_key.size());
  // Which call, never its arguments: they may carry the session token.
  hook_note("page-call " + hook_timestamp() + " " + message.substr(0, message.find(",\"args\"")));
  ShellState* target = &shell;
  // A reply owed to a page that was released meanwhile would answer the new page's call of
  // the same number.
  page::handle_page_message(
      *shell.bridge, message, [target, number = shell.page_number](std::string script) {
        if (target->page_number != number) return;
        hook_note("page-reply " + hook_timestamp() + " " + script.substr(0, script.find(',')));
        evaluate_in_page(*target, script);
      });
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto& shell = *static_cast<ShellState*>(data);
  if (event == WEBKIT_LOAD_STARTED) {
    hook_note("load-started " + hook_timestamp());
  } else if (event == WEBKIT_LOAD_COMMITTED) {
    hook_note("load-committed " + hook_timestamp());
    // A new document: listener ids of the old one mean nothing now.
    shell.listeners->by_event.clear();
  } else if (event == WEBKIT_LOAD_FINISHED) {
    const char* uri = webkit_web_view_get_uri(view);
    hook_note("load-finished " + std::string(uri ? uri : "") + " " + hook_timestamp());
  }
}

void on_title(WebKitWebView* view, GParamSpec*, gpointer) {
  const char* title = webkit_web_view_get_title(view);
  hook_note("title " + std::string(title ? title : ""));
  hook_note("title-at " + hook_timestamp() + " " + std::string(title ? title : ""));
}

// A followed link goes to the desktop's browser when the user clicked it and the page may
// open its address; either way the window keeps the page.
void open_followed_link(ShellState& shell, WebKitNavigationAction* action,
                        std::string_view target) {
  nlohmann::json args{{"url", std::string(target)}};
  if (webkit_navigation_action_is_user_gesture(action) &&
      page::check_operation(shell.manifest.permissions, shell.manifest.main_window.label,
                            "opener.open_url", args) &&
      shell.services)
    (void)shell.services->opener->open_url(target);
}

std::string_view request_uri(WebKitNavigationAction* action) {
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  return uri ? std::string_view(uri) : std::string_view();
}

// Links the user follows to the web open in the desktop's browser; the window keeps the page.
// Local files (a dropped file, for one) never replace it.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto& shell = *static_cast<ShellState*>(data);
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(navigation);
  std::string target(request_uri(action));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      on_page_origin(shell.manifest, target.c_str()))
    return FALSE;
  bool followed =
      webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED ||
      type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  if (followed || target.starts_with("file:")) {
    webkit_policy_decision_ignore(decision);
    if (followed) open_followed_link(shell, action, target);
    return TRUE;
  }
  return FALSE;
}

// window.open asks for a new view rather than a policy decision: the program has one window,
// so an address opened on a click goes to the browser like a followed link, and no view is
// made.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  auto& shell = *static_cast<ShellState*>(data);
  std::string target(request_uri(action));
  if (!target.empty() && !target.starts_with("file:")) open_followed_link(shell, action, target);
  return nullptr;
}

std::string data_subdir(const char* base, const page::Manifest& manifest) {
  return (std::filesystem::path(base) / std::string(manifest.identifier) / "webview").string();
}

}  // namespace

Result<WebKitWebView*> create_web_view(ShellState& shell) {
  const page::Manifest& manifest = shell.manifest;
  const page::WindowConfig& window = manifest.main_window;

  WebKitWebsiteDataManager* data =
      window.incognito
          ? webkit_website_data_manager_new_ephemeral()
          : webkit_website_data_manager_new(
                "base-data-directory", data_subdir(g_get_user_data_dir(), manifest).c_str(),
                "base-cache-directory", data_subdir(g_get_user_cache_dir(), manifest).c_str(),
                nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  // One local page served from memory: no page cache, no memory cache beyond the document's.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  register_page_scheme(context, std::string(manifest.page.scheme).c_str());
  bool automated = automation_requested(shell);
  if (automated) allow_automation(context, shell);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  if (shell.bridge_key.empty()) shell.bridge_key = new_bridge_key();
  std::string script = bridge_script(manifest.shell_script, shell.bridge_key);
  WebKitUserScript* bridge_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, bridge_script);
  webkit_user_script_unref(bridge_script);
  if (auto extra = hook_script()) {
    WebKitUserScript* hook =
        webkit_user_script_new(extra->c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, hook);
    webkit_user_script_unref(hook);
  }
  if (!webkit_user_content_manager_register_script_message_handler(content, kMessageHandler)) {
    g_object_unref(content);
    g_object_unref(context);
    return std::unexpected("the web view refused the bridge's message handler");
  }
  connect_signal(content, "script-message-received::orlune", &on_message, &shell);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", content,
                                            "is-controlled-by-automation", automated, nullptr));
  g_object_unref(content);
  g_object_unref(context);

  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_javascript(settings, !window.script_disabled);
#ifdef NDEBUG
  bool devtools = window.devtools == "on";
#else
  bool devtools = window.devtools != "off";
#endif
  webkit_settings_set_enable_developer_extras(settings, devtools);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);

  connect_signal(view, "load-changed", &on_load_changed, &shell);
  connect_signal(view, "notify::title", &on_title, &shell);
  connect_signal(view, "decide-policy", &on_decide_policy, &shell);
  connect_signal(view, "create", &on_create, &shell);
  return view;
}

void load_page(ShellState& shell) {
  if (!shell.view) return;
  std::string uri = page_origin(shell.manifest);
  if (!shell.manifest.page.use_dev_server) uri += std::string(shell.manifest.main_window.content);
  // A page made again after its release opens where the released one was (the fragment
  // names its view).
  if (on_page_origin(shell.manifest, shell.page_uri.c_str())) uri = shell.page_uri;
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(shell.view), uri.c_str());
}

void evaluate_in_page(ShellState& shell, const std::string& script) {
  if (!shell.view) return;
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(shell.view), script.c_str(),
                                      static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

}  // namespace orlune::platform::linux
