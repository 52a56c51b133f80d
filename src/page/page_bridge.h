#pragma once

#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/channel.h"
#include "page/bridge.h"
#include "page/manifest.h"
#include "shell/main_thread.h"
#include "shell/services.h"

namespace orlune::page {

// The application's command table, bound to the application: nothing for a name it does not
// know. Runs on the command thread.
using CommandDispatch =
    std::function<std::optional<CommandResult>(std::string_view name, const nlohmann::json& args)>;

// A shell operation the page may call (after the permission check): runs on the UI thread and
// answers exactly once through `reply`, which may be called later from any thread.
using OperationReply = std::function<void(CommandResult)>;
using Operation = std::function<void(const nlohmann::json& args, OperationReply reply)>;
using Operations = std::map<std::string, Operation, std::less<>>;

// One call from the page, as posted by window.__ORLUNE__ (docs/bridge.md).
struct PageCall {
  enum class Kind { Invoke, Plugin };
  nlohmann::json id;  // a number, echoed back in the reply
  Kind kind = Kind::Invoke;
  std::string name;
  nlohmann::json args;  // an object; {} when the page sent none
  // The first argument member the message gave twice ("settings.hotkey"): a parsed object keeps
  // one copy only, so such a call is refused rather than run with a guess.
  std::optional<std::string> repeated_arg;
  friend bool operator==(const PageCall&, const PageCall&) = default;
};

// Nothing for a message that is not a call: without an id there is no one to answer.
std::optional<PageCall> parse_page_call(std::string_view message);

using ReplyValue = CommandResult::value_type;

// JavaScript that hands a reply or an event to the page. Any text is safe to embed: values are
// written as ASCII-only JSON, invalid UTF-8 is replaced.
std::string reply_script(const nlohmann::json& id, const CommandResult& result);
// Keeps the payload's members in the order they were written (the "status" event's are).
std::string event_script(std::string_view name, const nlohmann::ordered_json& payload);

// Which events the page listens to. Listener ids are per page load. UI thread only.
struct EventListeners {
  std::map<std::string, std::set<std::int64_t>, std::less<>> by_event;
  std::int64_t next_id = 1;
};

// The command thread: runs queued work one item at a time, in the order it was queued.
using CommandQueue = Channel<std::function<void()>>::Sender;
// Starts the thread; it ends once every sender of the queue is gone. Fails only when the
// thread cannot be created.
Result<CommandQueue> start_command_thread();

// Everything the bridge needs to answer the page in one window.
struct PageBridge {
  Ref<shell::MainThread> main;
  CommandDispatch dispatch;
  Operations operations;
  PermissionSet permissions;
  std::string window;  // the label of the window whose page this is
  CommandQueue commands;
};

// Evaluates a script in the page. UI thread.
using Deliver = std::function<void(std::string script)>;

// Answers one message from the page: commands run on the command thread, shell operations on
// the calling (UI) thread after the permission check; replies reach `deliver` on the UI thread.
void handle_page_message(const PageBridge& bridge, std::string_view message, Deliver deliver);

// The shell's own operations: the application version, event listening, the link opener and
// restart.
Operations builtin_operations(const Manifest& manifest, std::shared_ptr<EventListeners> listeners,
                              const shell::Services& services);

}  // namespace orlune::page
