#include "app/deep_link.h"

#include "base/stderr_line.h"
#include "base/text.h"
#include "base/url.h"
#include "settings/settings.h"

namespace orlune::app {

std::optional<std::string> param_from_deep_link(std::string_view url, std::string_view name) {
  auto question = url.find('?');
  if (question == std::string_view::npos) return std::nullopt;
  std::string_view query = url.substr(question + 1);
  while (true) {
    auto amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    if (piece.size() > name.size() && piece.starts_with(name) && piece[name.size()] == '=')
      return decode_utf8_lossy(percent_decode(piece.substr(name.size() + 1)));
    if (amp == std::string_view::npos) return std::nullopt;
    query.remove_prefix(amp + 1);
  }
}

namespace {

// Every way a sign-in ends says so, or the page's button would stay at "waiting" for good.
void end_sign_in_wait(shell::Events& events) {
  events.emit("auth-ended", nullptr);
}

}  // namespace

Status open_sign_in(const AppHandle& app, const std::string& address) {
  // Before the browser opens: its answer may come back at once.
  SignInStart start = app.state->sign_in->start();
  if (auto opened = app.opener->open_url(address); !opened) {
    app.state->sign_in->abandon(start);
    return opened;
  }
  // The timer holds the gate and the events alone: the UI thread's queue keeps it until then.
  app.main->post_at(start.attempt.started + kSignInWindow,
                    [gate = app.state->sign_in, events = app.events, id = start.attempt.id] {
                      if (gate->expire(id)) end_sign_in_wait(*events);
                    });
  return {};
}

void handle_deep_link(const AppHandle& app, const std::vector<std::string>& urls) {
  SignInGate& gate = *app.state->sign_in;
  for (const auto& url : urls) {
    if (auto token = param_from_deep_link(url, "token")) {
      // Any web page can open a link on the scheme: a token nobody asked for waits for the
      // user's word instead of signing the program in to someone else's account.
      if (!gate.take_answer()) {
        gate.hold(std::move(*token));
        app.events->emit("auth-confirm", nullptr);
        shell::show_main_window(app.windows);
        continue;
      }
      // A token that cannot be stored is not announced: the page would otherwise believe it
      // is signed in with a token the next start cannot find. The wait ends all the same.
      if (settings::save_token(app, *token)) {
        app.events->emit("auth", *token);
        shell::show_main_window(app.windows);
      }
      end_sign_in_wait(*app.events);
      continue;
    }
    // A failure nobody is waiting for has nothing to report; popping the window up for it
    // would let any web page do so at will.
    if (auto code = param_from_deep_link(url, "error"); code && gate.expecting_answer()) {
      app.events->emit("auth-error", *code);
      shell::show_main_window(app.windows);
      end_sign_in_wait(*app.events);
    }
  }
}

Status confirm_held_sign_in(const AppHandle& app, bool accept) {
  auto token = app.state->sign_in->take_held();
  if (!token) return std::unexpected("no sign-in link awaits confirmation");
  Status stored;
  if (accept) {
    stored = settings::save_token(app, *token);
    if (stored) app.events->emit("auth", *token);
  }
  end_sign_in_wait(*app.events);
  return stored;
}

std::vector<std::string> scheme_links(std::span<const std::string> given) {
  std::string prefix = std::string(kUrlScheme) + ":";
  std::vector<std::string> links;
  for (const auto& text : given) {
    auto url = normalize_url(text);
    if (url && url->starts_with(prefix)) links.push_back(std::move(*url));
  }
  return links;
}

void wire_deep_links(const AppHandle& app, shell::DeepLinkService& links) {
  links.register_all([](Status registered) {
    if (!registered) write_stderr_line("deep-link register_all failed: " + registered.error());
  });
  auto handle_links_among = [app](std::span<const std::string> given) {
    if (auto urls = scheme_links(given); !urls.empty()) handle_deep_link(app, urls);
  };
  links.listen(handle_links_among);
  if (auto launched = links.launch_arguments()) handle_links_among(*launched);
}

}  // namespace orlune::app
