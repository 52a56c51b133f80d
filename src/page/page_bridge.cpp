/*
 * Carries calls from the page into native code and turns the answers into script text.
 * handle_page_message parses a message, then either queues a command for the command thread or
 * checks permissions and runs a shell operation directly. Both routes end in the same answer
 * callback, which posts the reply script to the main thread. The built-in operations share one
 * listener table, which records who listens to which event.
 */
#include "page/page_bridge.h"

#include <system_error>
#include <thread>

#include "base/json_reader.h"
#include "page/args.h"
#include "page/permissions.h"

namespace orlune::page {

namespace {

using nlohmann::json;

// The true argument escapes non-ASCII characters, and the replace handler substitutes invalid
// UTF-8, which would otherwise make dump throw.
template <typename Json>
std::string to_script_json(const Json& value) {
  return value.dump(-1, ' ', true, json::error_handler_t::replace);
}

}  // namespace

std::optional<PageCall> parse_page_call(std::string_view message) {
  auto read = parse_json(message);
  if (!read) return std::nullopt;
  const json& parsed = read->value;
  if (!parsed.is_object()) return std::nullopt;
  auto id = parsed.find("id");
  if (id == parsed.end() || !id->is_number()) return std::nullopt;
  PageCall call;
  // Kept as JSON so that the reply echoes the page's number unchanged.
  call.id = *id;
  auto kind = parsed.find("kind");
  auto name = parsed.find("name");
  if (kind == parsed.end() || !kind->is_string() || name == parsed.end() || !name->is_string())
    return std::nullopt;
  if (*kind == "invoke")
    call.kind = PageCall::Kind::Invoke;
  else if (*kind == "plugin")
    call.kind = PageCall::Kind::Plugin;
  else
    return std::nullopt;
  call.name = name->get<std::string>();
  auto args = parsed.find("args");
  // Absent and null args both become an empty object, so a reader reports a missing key.
  call.args = (args == parsed.end() || args->is_null()) ? json::object() : *args;
  // Only the first repeated path under args is kept, without its prefix: "args.options.name" is
  // stored as "options.name".
  for (const auto& path : read->repeated) {
    if (path.starts_with("args.")) {
      call.repeated_arg = path.substr(5);
      break;
    }
  }
  return call;
}

// The boolean tells the page which kind of value follows: id 7 with the error "no" gives
// window.__ORLUNE__.__reply(7, false, "no");.
std::string reply_script(const json& id, const CommandResult& result) {
  std::string script = "window.__ORLUNE__.__reply(" + to_script_json(id);
  if (result)
    script += ", true, " + to_script_json(*result);
  else
    script += ", false, " + to_script_json(json(result.error()));
  return script + ");";
}

std::string event_script(std::string_view name, const nlohmann::ordered_json& payload) {
  return "window.__ORLUNE__.__event(" + to_script_json(json(name)) + ", " +
         to_script_json(payload) + ");";
}

Result<CommandQueue> start_command_thread() {
  auto [tx, rx] = Channel<std::function<void()>>::make();
  try {
    // One thread takes all the work, so queued commands never overlap. It is detached, and its
    // loop ends when recv yields nothing.
    std::thread([rx = std::move(rx)]() mutable {
      while (auto work = rx.recv()) (*work)();
    }).detach();
  } catch (const std::system_error& error) {
    return std::unexpected(std::string("cannot start the command thread: ") + error.what());
  }
  return std::move(tx);
}

void handle_page_message(const PageBridge& bridge, std::string_view message, Deliver deliver) {
  auto call = parse_page_call(message);
  // Without a parsed call there is no id to answer, so the message is dropped.
  if (!call) return;

  // Replies are posted, never run inline, so a reply can never overtake an earlier one.
  auto answer = [main = bridge.main, deliver, id = call->id](const CommandResult& result) {
    main->post([deliver, script = reply_script(id, result)] { deliver(script); });
  };

  // For "options.name" the error names the key options and the duplicate field name. A path
  // without a dot, such as "url", serves as both, since rfind returns npos and adding 1 wraps to
  // 0.
  if (call->repeated_arg) {
    const std::string& path = *call->repeated_arg;
    answer(std::unexpected(
        invalid_args(path.substr(0, path.find('.')), call->name,
                     "duplicate field `" + path.substr(path.rfind('.') + 1) + "`")));
    return;
  }

  if (call->kind == PageCall::Kind::Invoke) {
    // The work may run after this function has returned, so it captures its own copies of the
    // dispatcher, the call and the answer callback. An empty optional from dispatch means the name
    // is unknown.
    bool queued = bridge.commands.send([dispatch = bridge.dispatch, call = *call, answer] {
      std::optional<CommandResult> result = dispatch(call.name, call.args);
      answer(result ? std::move(*result)
                    : CommandResult(std::unexpected(command_not_found(call.name))));
    });
    if (!queued) answer(std::unexpected("the command thread has ended"));
    return;
  }

  // Checked before the lookup, so a refused operation gets the permission error whether or not it
  // exists.
  if (auto allowed = check_operation(bridge.permissions, bridge.window, call->name, call->args);
      !allowed) {
    answer(std::unexpected(allowed.error()));
    return;
  }
  auto op = bridge.operations.find(call->name);
  if (op == bridge.operations.end()) {
    answer(std::unexpected(call->name + " is not available"));
    return;
  }
  op->second(call->args, answer);
}

Operations builtin_operations(const Manifest& manifest, std::shared_ptr<EventListeners> listeners,
                              const shell::Services& services) {
  Operations ops;
  ops["app.version"] = [version = std::string(manifest.version)](
                           const json&, OperationReply reply) { reply(ReplyValue(version)); };
  ops["event.listen"] = [listeners](const json& args, OperationReply reply) {
    auto event = string_arg(args, "event.listen", "event");
    if (!event) return reply(std::unexpected(event.error()));
    // One counter serves all events, so listeners of different events never share an id.
    auto id = listeners->next_id++;
    listeners->by_event[*event].insert(id);
    reply(ReplyValue(id));
  };
  ops["event.unlisten"] = [listeners](const json& args, OperationReply reply) {
    auto event = string_arg(args, "event.unlisten", "event");
    if (!event) return reply(std::unexpected(event.error()));
    auto id = integer_arg(args, "event.unlisten", "id");
    if (!id) return reply(std::unexpected(id.error()));
    // An unknown event or id is not an error: nothing is erased and the reply is still null.
    // Dropping empty sets leaves no entry behind once an event's last listener is gone.
    if (auto it = listeners->by_event.find(*event); it != listeners->by_event.end()) {
      it->second.erase(*id);
      if (it->second.empty()) listeners->by_event.erase(it);
    }
    reply(ReplyValue(nullptr));
  };
  ops["opener.open_url"] = [opener = services.opener](const json& args, OperationReply reply) {
    auto url = string_arg(args, "opener.open_url", "url");
    if (!url) return reply(std::unexpected(url.error()));
    auto opened = opener->open_url(*url);
    reply(opened ? CommandResult(ReplyValue(nullptr))
                 : CommandResult(std::unexpected(opened.error())));
  };
  ops["process.restart"] = [control = services.control](const json&, OperationReply reply) {
    control->restart();  // only returns when the restart could not happen
    reply(std::unexpected("the application could not restart"));
  };
  return ops;
}

}  // namespace orlune::page
