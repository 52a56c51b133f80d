/*
 * Carries blocking portal calls over one private session bus connection: the calling thread packs
 * its arguments, a job queued on the portal thread's GLib context starts the D-Bus call there, and
 * a promise brings the outcome back. Plain calls finish with the method's own reply, while
 * requests finish with a later Response signal on a separate object. Since the portal thread must
 * run to fulfil each promise, these waiting methods must not be called from a signal handler,
 * which runs on that very thread. Connecting and registering happen before that thread starts, so
 * registration is the first portal call on the connection.
 */
#include "platform/linux/portal/portal_connection.h"

#include <gio/gunixfdlist.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <utility>

#include "page/manifest.h"
#include "platform/linux/protocol/portal_shortcuts.h"

namespace orlune::platform::linux {

namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
// Response signals come from a Request object with its own path, not from kPortalPath, so they are
// matched by this interface and the path worked out in request().
constexpr const char* kRequestInterface = "org.freedesktop.portal.Request";
// Bounds a portal that never answers; a consent dialog may rightly take a while.
constexpr auto kRequestLimit = std::chrono::seconds(90);
// Registering asks nothing of the user: a portal that is slower than this is not coming.
constexpr int kRegisterLimitMs = 10'000;

// Jobs travel as std::function, which must be copyable, while std::promise can only be moved;
// sharing the promise through a pointer lets a job capture it.
template <typename T>
using Promise = std::shared_ptr<std::promise<T>>;

// Runs `job` on the context's thread.
void invoke(GMainContext* context, std::function<void()> job) {
  // The job outlives this call, so it moves to the heap, and the destroy callback deletes it after
  // it has run. When the caller already is the portal thread, GLib runs the job at once instead of
  // queueing it.
  auto* heap = new std::function<void()>(std::move(job));
  g_main_context_invoke_full(
      context, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        // Ends the source after one run; continuing would start the same D-Bus call again.
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Names the program to the portal (xdg-desktop-portal 1.19 and later), which must come before
// any other portal call on the connection. A program the desktop did not start from its entry
// has no application id otherwise, and GNOME's shortcut provider discards its requests. Older
// portals lack the interface; they need nothing, so any failure is left at that.
void register_application(GDBusConnection* bus) {
  GError* raw = nullptr;
  // A synchronous call works here although the main loop is not running yet, because GDBus reads
  // replies on its own worker thread.
  GVariantPtr reply(g_dbus_connection_call_sync(
      bus, kPortalName, kPortalPath, "org.freedesktop.host.portal.Registry", "Register",
      g_variant_new("(s@a{sv})", std::string(page::app_manifest().identifier).c_str(),
                    g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)),
      nullptr, G_DBUS_CALL_FLAGS_NONE, kRegisterLimitMs, nullptr, &raw));
  // Takes ownership of the error only to free it; the outcome is not reported to the caller.
  GErrorPtr error(raw);
}

template <typename T>
Result<T> wait(std::future<Result<T>> answer, std::string_view what) {
  // Giving up here does not cancel the call. The callback still holds the shared promise, so a
  // late answer is stored where nobody reads it and then released.
  if (answer.wait_for(kRequestLimit) != std::future_status::ready)
    return std::unexpected("the portal did not answer " + std::string(what));
  return answer.get();
}

}  // namespace

// Owns what the portal thread runs on. The runner and the queued jobs use bare pointers to the
// context, loop and bus, so this object has to outlive them.
struct PortalConnection::Thread {
  CHandle<GMainContext, g_main_context_unref> context{g_main_context_new()};
  CHandle<GMainLoop, g_main_loop_unref> loop{g_main_loop_new(context.get(), FALSE)};
  GObjectPtr<GDBusConnection> bus;
  std::thread runner;
  // Signal handlers live as long as the connection.
  std::vector<std::unique_ptr<std::function<void(GVariant*)>>> handlers;

  ~Thread() {
    // Stops the loop and joins before anything is released, since the runner still uses both loop
    // and context. When shared() gives up on connecting, no runner was started and this step is
    // skipped.
    if (runner.joinable()) {
      g_main_loop_quit(loop.get());
      runner.join();
    }
    if (bus) g_dbus_connection_close_sync(bus.get(), nullptr, nullptr);
  }
};

PortalConnection::~PortalConnection() = default;

Result<std::shared_ptr<PortalConnection>> PortalConnection::shared() {
  static std::mutex mutex;
  static std::shared_ptr<PortalConnection> connection;
  // Held for the whole set-up, so two threads asking first at the same moment cannot open two
  // connections. A failed attempt stores nothing, and the next call tries again.
  std::lock_guard lock(mutex);
  if (connection) return connection;

  GErrorPtr error;
  GError* raw = nullptr;
  GCharPtr address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
  error.reset(raw);
  if (!address) return std::unexpected("no session bus: " + std::string(message_of(error)));
  auto thread = std::make_unique<Thread>();
  // The connection's signals are dispatched to the context that is the thread default while
  // subscribing: the portal thread's, as every subscription is made there.
  g_main_context_push_thread_default(thread->context.get());
  // Opens a connection of its own rather than GLib's shared one from g_bus_get, so closing it in
  // ~Thread does not disturb other users of the session bus in this process.
  thread->bus.reset(g_dbus_connection_new_for_address_sync(
      address.get(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &raw));
  g_main_context_pop_thread_default(thread->context.get());
  error.reset(raw);
  if (!thread->bus)
    return std::unexpected("cannot connect to the session bus: " + std::string(message_of(error)));
  // With this setting on, GDBus would raise SIGTERM in the process when the bus goes away.
  g_dbus_connection_set_exit_on_close(thread->bus.get(), FALSE);

  register_application(thread->bus.get());

  std::shared_ptr<PortalConnection> made(new PortalConnection());
  // The bus assigned this name during the connection's set-up; request() needs it to work out
  // where its Response will appear.
  made->unique_name_ = g_dbus_connection_get_unique_name(thread->bus.get());
  // Making the context this thread's default matters for the jobs: GDBus delivers an asynchronous
  // call's callback, and a subscription's signals, to the default context of the thread that made
  // them.
  thread->runner = std::thread([context = thread->context.get(), loop = thread->loop.get()] {
    g_main_context_push_thread_default(context);
    g_main_loop_run(loop);
    g_main_context_pop_thread_default(context);
  });
  made->thread_ = std::move(thread);
  connection = made;
  return connection;
}

// A method's reply and the descriptors that came with it.
struct PortalConnection::Reply {
  GVariantPtr values;
  GObjectPtr<GUnixFDList> fds;
};

// Shared by call() and call_for_fd(): starts the call on the portal thread and blocks for the
// reply. The job keeps `interface` and `method` as bare pointers, so they must stay valid until it
// has run, as string literals do.
Result<PortalConnection::Reply> PortalConnection::exchange(const char* interface,
                                                           const char* method,
                                                           GVariant* parameters) {
  auto done = std::make_shared<std::promise<Result<Reply>>>();
  auto answer = done->get_future();
  // Turns the floating reference into an owned one before crossing threads; the job drops it once
  // GDBus has taken what it needs for the message.
  g_variant_ref_sink(parameters);
  invoke(thread_->context.get(), [this, interface, method, parameters, done] {
    struct Pending {
      Promise<Result<Reply>> done;
    };
    g_dbus_connection_call_with_unix_fd_list(
        thread_->bus.get(), kPortalName, kPortalPath, interface, method, parameters, nullptr,
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
          GError* raw = nullptr;
          GUnixFDList* fds = nullptr;
          GVariantPtr reply(g_dbus_connection_call_with_unix_fd_list_finish(
              G_DBUS_CONNECTION(source), &fds, result, &raw));
          GErrorPtr error(raw);
          if (!reply) {
            // Removes the "GDBus.Error:<name>:" prefix, leaving the portal's own message for the
            // caller.
            g_dbus_error_strip_remote_error(error.get());
            pending->done->set_value(std::unexpected(std::string(message_of(error))));
          } else {
            // The descriptor list is null when the reply carried none, which call_for_fd() checks
            // for.
            pending->done->set_value(Reply{std::move(reply), GObjectPtr<GUnixFDList>(fds)});
          }
        },
        new Pending{done});
    g_variant_unref(parameters);
  });
  return wait(std::move(answer), method);
}

Status PortalConnection::call(const char* interface, const char* method, GVariant* parameters) {
  auto reply = exchange(interface, method, parameters);
  if (!reply) return std::unexpected(reply.error());
  return {};
}

Result<int> PortalConnection::call_for_fd(const char* interface, const char* method,
                                          GVariant* parameters) {
  auto reply = exchange(interface, method, parameters);
  if (!reply) return std::unexpected(reply.error());
  gint32 index = -1;
  // The type is checked first because g_variant_get requires a format that matches the value.
  if (!reply->fds || !g_variant_is_of_type(reply->values.get(), G_VARIANT_TYPE("(h)")))
    return std::unexpected("the portal's " + std::string(method) + " answered without a file");
  // An `h` value is a position in the descriptor list sent with the message, not a descriptor: 0
  // means the first one in the list.
  g_variant_get(reply->values.get(), "(h)", &index);
  GError* raw = nullptr;
  int fd = g_unix_fd_list_get(reply->fds.get(), index, &raw);  // a duplicate of ours to keep
  GErrorPtr error(raw);
  if (fd < 0) return std::unexpected(std::string(message_of(error)));
  return fd;
}

// Reads the interface's "version" property and discards the number, as a reply of any kind shows
// the interface is there. Every failure, a timeout included, is reported as a missing portal.
Status PortalConnection::check_interface(const char* interface, std::string_view name) {
  auto known =
      call("org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", interface, "version"));
  if (!known)
    return std::unexpected("the desktop has no " + std::string(name) + " portal (" +
                           std::string(interface) + ")");
  return {};
}

// Success means that a Response arrived, not that the user agreed: callers must look at its code,
// where 0 is granted and 1 is cancelled. By the portal's rule a connection named ":1.42" using
// token "t1" gets its Response at /org/freedesktop/portal/desktop/request/1_42/t1, so a token
// should not be reused while its request is open.
Result<PortalReply> PortalConnection::request(const char* interface, const char* method,
                                              GVariant* parameters, std::string_view handle_token) {
  // Subscribed before the call, on the path the portal derives from the token, so a Response
  // sent before the method's reply is not lost.
  std::string path =
      protocol::portal_object_path("request", unique_name_, std::string(handle_token));
  struct Pending {
    // A Response, a failed call and the time limit can each end the request, and setting a promise
    // twice throws. The first to arrive wins and also removes the subscription.
    std::once_flag once;
    std::promise<Result<PortalReply>> done;
    GDBusConnection* bus = nullptr;
    guint subscription = 0;
    void finish(Result<PortalReply> value) {
      std::call_once(once, [&] {
        if (subscription) g_dbus_connection_signal_unsubscribe(bus, subscription);
        subscription = 0;
        done.set_value(std::move(value));
      });
    }
  };
  // The waiting caller, the subscription and the method call each hold a share, so whichever ends
  // last frees it.
  auto pending = std::make_shared<Pending>();
  pending->bus = thread_->bus.get();
  auto answer = pending->done.get_future();
  g_variant_ref_sink(parameters);

  invoke(thread_->context.get(), [this, interface, method, parameters, path, pending] {
    using Holder = std::shared_ptr<Pending>;
    pending->subscription = g_dbus_connection_signal_subscribe(
        thread_->bus.get(), kPortalName, kRequestInterface, "Response", path.c_str(), nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
           GVariant* signal, gpointer data) {
          guint32 code = 2;
          GVariant* results = nullptr;
          // The `@` format hands over a new reference to the results, which the reply then owns.
          g_variant_get(signal, "(u@a{sv})", &code, &results);
          (*static_cast<Holder*>(data))->finish(PortalReply{code, GVariantPtr(results)});
        },
        new Holder(pending), [](gpointer data) { delete static_cast<Holder*>(data); });
    // The default time limit given by -1 covers only the method's own reply, which carries the
    // Request's path. The user's decision comes later by signal and is bounded by wait().
    g_dbus_connection_call(
        thread_->bus.get(), kPortalName, kPortalPath, interface, method, parameters,
        G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Holder> holder(static_cast<Holder*>(data));
          GError* raw = nullptr;
          GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw));
          GErrorPtr error(raw);
          // Only a failure ends the request here, since no Response will follow it. A successful
          // reply is left alone and the wait goes on.
          if (!reply) {
            g_dbus_error_strip_remote_error(error.get());
            (*holder)->finish(std::unexpected(std::string(message_of(error))));
          }
        },
        new Holder(pending));
    g_variant_unref(parameters);
  });
  auto reply = wait(std::move(answer), method);
  if (!reply) {
    // Leaves no subscription behind when the portal never answered.
    invoke(thread_->context.get(), [pending] { pending->finish(std::unexpected(std::string())); });
  }
  return reply;
}

// Has no counterpart to unsubscribe, so whatever `on_signal` captures stays until the connection
// is destroyed.
void PortalConnection::subscribe(const char* interface, const char* member,
                                 std::function<void(GVariant*)> on_signal) {
  auto handler = std::make_unique<std::function<void(GVariant*)>>(std::move(on_signal));
  // The callback gets this pointer, which stays valid when the vector grows because only the
  // owning unique_ptr moves.
  auto* raw = handler.get();
  std::promise<void> done;
  auto subscribed = done.get_future();
  invoke(thread_->context.get(), [this, interface, member, raw, &done] {
    g_dbus_connection_signal_subscribe(
        thread_->bus.get(), kPortalName, interface, member, kPortalPath, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
           GVariant* parameters,
           gpointer data) { (*static_cast<std::function<void(GVariant*)>*>(data))(parameters); },
        raw, nullptr);
    done.set_value();
  });
  // Waits until the job has run, which keeps `done` alive for it and puts the subscription ahead
  // of any portal call the caller makes next.
  subscribed.wait();
  thread_->handlers.push_back(std::move(handler));
}

}  // namespace orlune::platform::linux
