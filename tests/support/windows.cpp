/*
 * Looks up and steers X windows by running desktop tools and picking values out of their printed
 * text. Nothing is cached, so each query shows the state at the time of the call. Window ids go
 * into the commands as they are, while titles are quoted for the shell. request_close() instead
 * sends its message over a short-lived xcb connection and reports trouble as a test failure.
 */
#include "support/windows.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <sstream>

#include "support/command.h"

namespace orlune::test {

namespace {

// atoi skips the blanks after the key and stops at the first non-digit, so "  Width: 640" with the
// key "Width:" gives 640. The search is case-sensitive, which keeps xwininfo's "Border width:"
// line from matching.
std::optional<int> number_after(const std::string& line, std::string_view key) {
  auto at = line.find(key);
  if (at == std::string::npos) return std::nullopt;
  return std::atoi(line.c_str() + at + key.size());
}

// The 0 lets the server create a name it does not know yet. Replies from xcb are malloc'ed, hence
// std::free.
xcb_atom_t atom(xcb_connection_t* c, std::string_view name) {
  std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
      xcb_intern_atom_reply(
          c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr),
      std::free);
  return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

}  // namespace

std::vector<std::string> visible_windows(std::string_view title) {
  // xdotool takes the name as a regular expression; the anchors keep "Main" from also finding
  // "Main 2".
  std::istringstream ids(run_command("xdotool search --onlyvisible --name " +
                                     shell_quoted("^" + std::string(title) + "$") + " 2>/dev/null")
                             .out);
  std::vector<std::string> out;
  for (std::string id; std::getline(ids, id);)
    if (!id.empty()) out.push_back(id);
  return out;
}

std::string visible_window(std::string_view title) {
  auto all = visible_windows(title);
  return all.empty() ? std::string() : all.front();
}

WindowGeometry geometry(const std::string& window) {
  // Values that are not found keep their defaults. For a window that is gone map_state stays
  // empty, so both is_viewable() and is_hidden() are false.
  WindowGeometry g;
  std::istringstream info(run_command("xwininfo -id " + window + " 2>/dev/null").out);
  for (std::string line; std::getline(info, line);) {
    if (auto v = number_after(line, "Absolute upper-left X:")) g.x = *v;
    if (auto v = number_after(line, "Absolute upper-left Y:")) g.y = *v;
    if (auto v = number_after(line, "Width:")) g.width = *v;
    if (auto v = number_after(line, "Height:")) g.height = *v;
    // 11 is the length of "Map State: ".
    if (auto at = line.find("Map State: "); at != std::string::npos)
      g.map_state = line.substr(at + 11);
  }
  return g;
}

bool is_viewable(const std::string& window) {
  return geometry(window).map_state == "IsViewable";
}

bool is_hidden(const std::string& window) {
  // A minimised window may be unmapped too; its WM_STATE property, which then says Iconic, tells
  // it from a withdrawn one.
  return geometry(window).map_state == "IsUnMapped" &&
         property(window, "WM_STATE").find("Iconic") == std::string::npos;
}

void minimise(const std::string& window) {
  run_command("xdotool windowminimize " + window);
}

void resize(const std::string& window, int width, int height) {
  run_command("xdotool windowsize " + window + " " + std::to_string(width) + " " +
              std::to_string(height));
}

void activate(const std::string& window) {
  run_command("xdotool windowactivate --sync " + window);
}

std::string active_window() {
  return command_output("xdotool getactivewindow 2>/dev/null");
}

void request_close(const std::string& window) {
  std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> c(xcb_connect(nullptr, nullptr),
                                                                 xcb_disconnect);
  // xcb_connect() returns a connection object even on failure, so the error has to be asked for;
  // the object is still released by xcb_disconnect.
  if (xcb_connection_has_error(c.get())) {
    ADD_FAILURE() << "cannot open the X display";
    return;
  }
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  // The id must be a decimal number: stoul throws on the empty string that visible_window()
  // returns for no match.
  event.window = static_cast<xcb_window_t>(std::stoul(window));
  event.type = atom(c.get(), "WM_PROTOCOLS");
  event.data.data32[0] = atom(c.get(), "WM_DELETE_WINDOW");
  event.data.data32[1] = XCB_CURRENT_TIME;
  // Checked, so the message has reached the server before the connection closes.
  std::unique_ptr<xcb_generic_error_t, decltype(&std::free)> error(
      xcb_request_check(c.get(),
                        xcb_send_event_checked(c.get(), 0, event.window, XCB_EVENT_MASK_NO_EVENT,
                                               reinterpret_cast<const char*>(&event))),
      std::free);
  if (error)
    ADD_FAILURE() << "WM_DELETE_WINDOW was refused, error " << static_cast<int>(error->error_code);
}

std::string property(const std::string& window, std::string_view name) {
  return command_output("xprop -id " + window + " " + std::string(name) + " 2>/dev/null");
}

}  // namespace orlune::test
