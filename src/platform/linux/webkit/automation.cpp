#include "platform/linux/webkit/automation.h"

namespace orlune::platform::linux {

#ifdef ORLUNE_TEST_HOOKS

namespace {

// The driver asks for a browsing context when its session starts: the page already in the
// main window is the one under test, so it gets that view rather than a new window.
WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
  return WEBKIT_WEB_VIEW(static_cast<ShellState*>(data)->view);
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  connect_signal(session, "create-web-view", &on_create_web_view, data);
}

}  // namespace

bool automation_requested(const ShellState& shell) {
  return shell.command_line.automation;
}

void allow_automation(WebKitWebContext* context, ShellState& shell) {
  webkit_web_context_set_automation_allowed(context, TRUE);
  connect_signal(context, "automation-started", &on_automation_started, &shell);
}

#else

bool automation_requested(const ShellState&) {
  return false;
}
void allow_automation(WebKitWebContext*, ShellState&) {}

#endif

}  // namespace orlune::platform::linux
