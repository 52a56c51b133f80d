/*
 * Answers the page's commands: dispatch looks the name up in a table, runs the handler found there
 * and returns its single reply. The handlers share one signature, check their arguments first,
 * call the application's or the settings' routines and turn the outcome into JSON or an error
 * text. Lasting state is reached through the AppHandle, while transcription and the service's
 * requests go through the CommandIo passed in. Some outcomes come later as events, such as the end
 * of a sign-in or a changed list of microphones.
 */
#include "app/commands.h"

#include <array>
#include <exception>
#include <functional>
#include <string>
#include <utility>

#include "api/client.h"
#include "api/http.h"
#include "api/records.h"
#include "app/deep_link.h"
#include "app/desktop_integration.h"
#include "app/dictation.h"
#include "app/history.h"
#include "app/hotkeys.h"
#include "app/kept_recordings.h"
#include "app/recording.h"
#include "app/status.h"
#include "page/args.h"
#include "settings/preferences.h"
#include "settings/settings.h"
#include "settings/settings_json.h"

namespace orlune::app {

namespace {

using Json = nlohmann::json;
using Reply = page::CommandResult;

// A JSON null is a success with nothing to tell; it stays distinct from an error, which travels on
// the other side of the Result.
Reply null_reply() {
  return nlohmann::ordered_json(nullptr);
}

Reply done_or_error(const Status& status) {
  if (!status) return std::unexpected(status.error());
  return null_reply();
}

// ---- recording ------------------------------------------------------------------------------

Reply start(const AppHandle& app, const Json&, const CommandIo&) {
  // The reply is null however the start went, so it says only that the request was handled.
  start_recording(app);
  return null_reply();
}

// Replies only once finish_recording has returned the service's answer. Commands run one at a
// time, so the page's other commands wait until then.
Reply stop_and_transcribe(const AppHandle& app, const Json&, const CommandIo& io) {
  auto response = finish_recording(app, *app.state, io.dictation);
  if (!response) return std::unexpected(std::move(response.error()));
  return api::to_ordered_json(*response);
}

Reply cancel(const AppHandle& app, const Json&, const CommandIo&) {
  cancel_recording(app);
  return null_reply();
}

Reply recording(const AppHandle& app, const Json&, const CommandIo&) {
  return nlohmann::ordered_json(is_recording(app));
}

// The page asks once as it starts: it may start during a recording the hotkey began.
Reply get_status(const AppHandle& app, const Json&, const CommandIo&) {
  return current_status(app);
}

// Kept recordings: what did not become text, sent again or deleted by its id.
Reply kept_recordings(const AppHandle& app, const Json&, const CommandIo&) {
  return kept_recordings_list(app);
}

// Uses the same io.dictation as stop_and_transcribe and replies with the same record, so the page
// can treat a repeated transcription like a first one.
Reply retry_recording(const AppHandle& app, const Json& args, const CommandIo& io) {
  auto id = page::string_arg(args, "retry_recording", "id");
  if (!id) return std::unexpected(std::move(id.error()));
  auto response = retry_kept_recording(app, *id, io.dictation);
  if (!response) return std::unexpected(std::move(response.error()));
  return api::to_ordered_json(*response);
}

Reply discard_recording(const AppHandle& app, const Json& args, const CommandIo&) {
  auto id = page::string_arg(args, "discard_recording", "id");
  if (!id) return std::unexpected(std::move(id.error()));
  return done_or_error(discard_kept_recording(app, *id));
}

// Recent transcripts: the texts of the last runs, listed or all deleted.
Reply recent_transcripts(const AppHandle& app, const Json&, const CommandIo&) {
  return recent_transcripts_list(app);
}

Reply clear_history(const AppHandle& app, const Json&, const CommandIo&) {
  return done_or_error(forget_transcripts(app));
}

// ---- settings and token ---------------------------------------------------------------------

Reply get_settings(const AppHandle& app, const Json&, const CommandIo&) {
  return settings::settings_to_json(settings::load_settings(app));
}

// Nothing is saved unless the argument is present and converts to a settings record. A conversion
// error is wrapped with the argument's and the command's name, so the page's message tells which
// call was wrong.
Reply set_settings(const AppHandle& app, const Json& args, const CommandIo&) {
  constexpr std::string_view kCommand = "set_settings", kKey = "settings";
  auto value = page::required_arg(args, kCommand, kKey);
  if (!value) return std::unexpected(std::move(value.error()));
  auto record = settings::settings_from_json(value->get());
  if (!record) return std::unexpected(page::invalid_args(kKey, kCommand, record.error()));
  return done_or_error(settings::save_settings(app, *record));
}

Reply get_preferences(const AppHandle& app, const Json&, const CommandIo&) {
  return settings::preferences_to_json(settings::load_preferences(app));
}

// The autostart entry follows the preference before it is stored, so a stored "on" always
// has its entry.
Reply set_preferences(const AppHandle& app, const Json& args, const CommandIo&) {
  constexpr std::string_view kCommand = "set_preferences", kKey = "preferences";
  auto value = page::required_arg(args, kCommand, kKey);
  if (!value) return std::unexpected(std::move(value.error()));
  auto record = settings::preferences_from_json(value->get());
  if (!record) return std::unexpected(page::invalid_args(kKey, kCommand, record.error()));
  // A failure here ends the command before the save, so the stored preferences stay as they were.
  if (auto applied =
          apply_autostart(record->autostart, app.state->config_home, app.state->executable);
      !applied)
    return std::unexpected(applied.error());
  // The save comes before the history is touched, so a failed save deletes no transcripts. With
  // the history off, the reply is that of the deletion: it can be an error although the
  // preferences are already stored.
  if (auto saved = settings::save_preferences(app, *record); !saved)
    return std::unexpected(saved.error());
  // Turning the history off deletes what it kept.
  if (!record->history) return done_or_error(forget_transcripts(app));
  return null_reply();
}

// When load_token gives no token, the page gets null and not an error, so it can ask at any time
// whether one is stored.
Reply get_token(const AppHandle& app, const Json&, const CommandIo&) {
  auto token = settings::load_token(app);
  if (!token) return null_reply();
  return nlohmann::ordered_json(*token);
}

Reply set_token(const AppHandle& app, const Json& args, const CommandIo&) {
  auto token = page::string_arg(args, "set_token", "token");
  if (!token) return std::unexpected(std::move(token.error()));
  return done_or_error(settings::save_token(app, *token));
}

Reply clear_token(const AppHandle& app, const Json&, const CommandIo&) {
  return done_or_error(settings::clear_token(app));
}

// ---- sign-in and the service ----------------------------------------------------------------

Reply open_login(const AppHandle& app, const Json&, const CommandIo&) {
  // The address comes from the settings as they are loaded now, so a changed service address
  // applies to the next sign-in. A null reply means the browser was asked to open, not that anyone
  // signed in: that outcome reaches the page through the auth, auth-error and auth-ended events.
  std::string address =
      api::join_url(settings::load_settings(app).apiBaseUrl, "/auth/google/start");
  return done_or_error(open_sign_in(app, address));
}

// Lets a page that was not listening when auth-confirm was sent still find out that a link's token
// awaits the user's word.
Reply pending_sign_in(const AppHandle& app, const Json&, const CommandIo&) {
  return nlohmann::ordered_json(app.state->sign_in->holding());
}

// Refusing is a success too: with accept false nothing is stored, auth-ended is sent and the reply
// is null. The call fails when no token is held, or when an accepted one cannot be saved.
Reply confirm_sign_in(const AppHandle& app, const Json& args, const CommandIo&) {
  auto accept = page::bool_arg(args, "confirm_sign_in", "accept");
  if (!accept) return std::unexpected(std::move(accept.error()));
  return done_or_error(confirm_held_sign_in(app, *accept));
}

Reply service_reply(Result<Json> answer) {
  if (!answer) return std::unexpected(std::move(answer.error()));
  return nlohmann::ordered_json(*answer);  // keeps the sorted member order of the answer
}

Reply api_get(const AppHandle& app, const Json& args, const CommandIo& io) {
  auto path = page::string_arg(args, "api_get", "path");
  if (!path) return std::unexpected(std::move(path.error()));
  return service_reply(io.authed_request(app, "GET", *path, std::nullopt));
}

Reply api_post(const AppHandle& app, const Json& args, const CommandIo& io) {
  auto path = page::string_arg(args, "api_post", "path");
  if (!path) return std::unexpected(std::move(path.error()));
  std::optional<Json> body;
  // A missing body and an explicit null both send the request without one. Other values, an empty
  // object or false included, are passed on as they are.
  if (auto it = args.find("body"); it != args.end() && !it->is_null()) body = *it;
  return service_reply(io.authed_request(app, "POST", *path, body));
}

// ---- microphones ---------------------------------------------------------------------------

nlohmann::ordered_json microphones_json(const std::vector<shell::InputSource>& sources) {
  // Made an array explicitly: a default-constructed value is null, and with no inputs the page
  // would get null instead of an empty list.
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  // nlohmann reads a braced list of pairs that each begin with a string as an object, so every
  // input becomes one object with two members.
  for (const auto& source : sources)
    out.push_back({{"name", source.name}, {"description", source.description}});
  return out;
}

// The page asks when the settings view opens; from then on the list follows hot-plugging.
Reply list_microphones(const AppHandle& app, const Json&, const CommandIo&) {
  if (!app.state->microphones) return std::unexpected("the sound server's inputs cannot be listed");
  auto sources = app.state->microphones->list();
  if (!sources) return std::unexpected(std::move(sources.error()));
  // Reached only after the list was read, so a failed call sets up no watch. The callback captures
  // the events alone: capturing the whole app would make the input source hold, through the shared
  // state, a reference to itself. Each change sends the full list in the shape of the reply below,
  // so the page can simply replace what it shows.
  app.state->microphones->watch([events = app.events](std::vector<shell::InputSource> now) {
    events->emit(kMicrophonesEvent, microphones_json(now));
  });
  return microphones_json(*sources);
}

// ---- global hotkeys ---------------------------------------------------------------------------

Reply hotkeys_status(const AppHandle& app, const Json&, const CommandIo&) {
  return hotkey_status(app);
}

Reply add_shortcuts(const AppHandle& app, const Json&, const CommandIo&) {
  return done_or_error(add_desktop_shortcuts(app));
}

Reply remove_shortcuts(const AppHandle& app, const Json&, const CommandIo&) {
  return done_or_error(remove_desktop_shortcuts(app));
}

// A plain function pointer keeps the table constexpr; handlers therefore capture nothing and get
// what they need as parameters.
struct Command {
  std::string_view name;
  Reply (*run)(const AppHandle&, const Json& args, const CommandIo&);
};

// The size must match the number of rows. One row too many does not compile, but a row removed
// without lowering the size leaves an entry with an empty name and a null function, which a
// command with an empty name would then call.
constexpr std::array<Command, 26> kCommands{{
    {"start_recording", start},
    {"stop_and_transcribe", stop_and_transcribe},
    {"cancel_recording", cancel},
    {"is_recording", recording},
    {"get_status", get_status},
    {"kept_recordings", kept_recordings},
    {"retry_recording", retry_recording},
    {"discard_recording", discard_recording},
    {"recent_transcripts", recent_transcripts},
    {"clear_history", clear_history},
    {"get_settings", get_settings},
    {"set_settings", set_settings},
    {"get_preferences", get_preferences},
    {"set_preferences", set_preferences},
    {"list_microphones", list_microphones},
    {"get_token", get_token},
    {"set_token", set_token},
    {"clear_token", clear_token},
    {"open_login", open_login},
    {"pending_sign_in", pending_sign_in},
    {"confirm_sign_in", confirm_sign_in},
    {"api_get", api_get},
    {"api_post", api_post},
    {"hotkey_status", hotkeys_status},
    {"add_desktop_shortcuts", add_shortcuts},
    {"remove_desktop_shortcuts", remove_shortcuts},
}};

}  // namespace

CommandIo default_command_io() {
  return CommandIo{
      .dictation = default_dictation_io(),
      .authed_request = api::authed_request,
  };
}

// Puts the real service and clock together anew for each command.
std::optional<page::CommandResult> dispatch_command(const AppHandle& app, std::string_view name,
                                                    const nlohmann::json& args) {
  return dispatch_command_with(app, name, args, default_command_io());
}

// The outer optional says whether the name is known, the inner Result how the command went, so a
// failing command is never mistaken for an unknown one.
std::optional<page::CommandResult> dispatch_command_with(const AppHandle& app,
                                                         std::string_view name,
                                                         const nlohmann::json& args,
                                                         const CommandIo& io) {
  for (const auto& command : kCommands) {
    if (command.name != name) continue;
    // Answered exactly once, also when something below throws (an allocation, a fake).
    try {
      // Handlers report failures by return value; an exception derived from std::exception, such
      // as nlohmann's type errors, becomes an error reply with its own text.
      return command.run(app, args, io);
    } catch (const std::exception& error) {
      // std::unexpect selects the error side; a bare string could be taken for a successful reply
      // holding JSON text.
      return Reply{std::unexpect, error.what()};
    }
  }
  return std::nullopt;
}

}  // namespace orlune::app
