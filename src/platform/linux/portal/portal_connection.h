#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/linux/glib_handles.h"

namespace orlune::platform::linux {

// A Request's Response: its code and its results (a{sv}).
struct PortalReply {
  std::uint32_t code = 2;
  GVariantPtr results;
};

// A session bus connection of the program's own for the desktop portals, served by a thread
// with its own GLib context: portal calls and signals never wait on the UI loop, and the UI
// thread may block on a portal request without stalling it. Sessions a portal opens end when
// this connection closes, so one connection lives for the whole process.
class PortalConnection {
 public:
  ~PortalConnection();
  PortalConnection(const PortalConnection&) = delete;
  PortalConnection& operator=(const PortalConnection&) = delete;

  // The one connection of the process, opened on first use.
  static Result<std::shared_ptr<PortalConnection>> shared();

  const std::string& unique_name() const { return unique_name_; }

  // Fails with "the desktop has no <name> portal (<interface>)" when the portal does not
  // offer the interface.
  Status check_interface(const char* interface, std::string_view name);

  // A method whose options carry `handle_token`, answered through its Request's Response
  // signal. Takes the floating `parameters`.
  Result<PortalReply> request(const char* interface, const char* method, GVariant* parameters,
                              std::string_view handle_token);

  // A plain method call, waited for.
  Status call(const char* interface, const char* method, GVariant* parameters);

  // A method that answers with one file descriptor (`(h)`), waited for; the caller owns it.
  Result<int> call_for_fd(const char* interface, const char* method, GVariant* parameters);

  // Calls `on_signal` on the portal thread with each signal's parameters.
  void subscribe(const char* interface, const char* member,
                 std::function<void(GVariant* parameters)> on_signal);

 private:
  PortalConnection() = default;
  struct Reply;
  Result<Reply> exchange(const char* interface, const char* method, GVariant* parameters);
  struct Thread;
  std::unique_ptr<Thread> thread_;
  std::string unique_name_;
};

}  // namespace orlune::platform::linux
