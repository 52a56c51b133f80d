#include "platform/linux/wayland/wayland_clipboard.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "base/c_handle.h"
#include "base/files.h"
#include "wayland/ext-data-control-v1-client.h"
#include "wayland/wlr-data-control-unstable-v1-client.h"

namespace orlune::platform::linux {

namespace {

// Limits a compositor that stops answering.
constexpr auto kAnswerLimit = std::chrono::seconds(10);

// The text types other clients ask for; GTK and Qt take the first, X programs through
// XWayland the others.
constexpr const char* kMimeTypes[] = {"text/plain;charset=utf-8", "text/plain", "UTF8_STRING",
                                      "TEXT", "STRING"};

// The ext protocol is the wlr one under a new namespace, request for request: the client
// below is written once against these names. The ext one is preferred where both exist, as
// compositors keep the wlr one only for older clients.
struct ExtDataControl {
  using Manager = ext_data_control_manager_v1;
  using Device = ext_data_control_device_v1;
  using Source = ext_data_control_source_v1;
  using Offer = ext_data_control_offer_v1;
  using DeviceListener = ext_data_control_device_v1_listener;
  using SourceListener = ext_data_control_source_v1_listener;
  static constexpr const wl_interface* manager_interface = &ext_data_control_manager_v1_interface;
  static constexpr auto get_data_device = ext_data_control_manager_v1_get_data_device;
  static constexpr auto create_data_source = ext_data_control_manager_v1_create_data_source;
  static constexpr auto add_device_listener = ext_data_control_device_v1_add_listener;
  static constexpr auto set_selection = ext_data_control_device_v1_set_selection;
  static constexpr auto add_source_listener = ext_data_control_source_v1_add_listener;
  static constexpr auto offer = ext_data_control_source_v1_offer;
  static constexpr auto destroy_source = ext_data_control_source_v1_destroy;
  static constexpr auto destroy_offer = ext_data_control_offer_v1_destroy;
  static constexpr auto destroy_manager = ext_data_control_manager_v1_destroy;
};

struct WlrDataControl {
  using Manager = zwlr_data_control_manager_v1;
  using Device = zwlr_data_control_device_v1;
  using Source = zwlr_data_control_source_v1;
  using Offer = zwlr_data_control_offer_v1;
  using DeviceListener = zwlr_data_control_device_v1_listener;
  using SourceListener = zwlr_data_control_source_v1_listener;
  static constexpr const wl_interface* manager_interface = &zwlr_data_control_manager_v1_interface;
  static constexpr auto get_data_device = zwlr_data_control_manager_v1_get_data_device;
  static constexpr auto create_data_source = zwlr_data_control_manager_v1_create_data_source;
  static constexpr auto add_device_listener = zwlr_data_control_device_v1_add_listener;
  static constexpr auto set_selection = zwlr_data_control_device_v1_set_selection;
  static constexpr auto add_source_listener = zwlr_data_control_source_v1_add_listener;
  static constexpr auto offer = zwlr_data_control_source_v1_offer;
  static constexpr auto destroy_source = zwlr_data_control_source_v1_destroy;
  static constexpr auto destroy_offer = zwlr_data_control_offer_v1_destroy;
  static constexpr auto destroy_manager = zwlr_data_control_manager_v1_destroy;
};

// What one selection serves; freed when the compositor cancels it.
template <typename P>
struct Payload {
  std::string text;
  typename P::Source* source = nullptr;
};

template <typename P>
void on_send(void* data, typename P::Source*, const char*, int32_t fd) {
  (void)write_all(fd, static_cast<Payload<P>*>(data)->text);  // fails when the reader went away
  ::close(fd);
}

template <typename P>
void on_cancelled(void* data, typename P::Source* source) {
  P::destroy_source(source);
  delete static_cast<Payload<P>*>(data);
}

template <typename P>
constexpr
    typename P::SourceListener kSourceListener{.send = on_send<P>, .cancelled = on_cancelled<P>};

template <typename P>
void on_data_offer(void*, typename P::Device*, typename P::Offer*) {}
// The program never reads the clipboard: each offer is let go as soon as it is announced.
template <typename P>
void on_selection(void*, typename P::Device*, typename P::Offer* offer) {
  if (offer) P::destroy_offer(offer);
}

}  // namespace

// The connection and its dispatching thread, whichever protocol the compositor offers.
struct WaylandClipboard::State {
  CHandle<wl_display, wl_display_disconnect> display;
  wl_seat* seat = nullptr;
  int wake = -1;
  std::thread dispatcher;

  std::mutex mutex;  // guards what follows and serialises set_text
  std::condition_variable answered;
  unsigned syncs_done = 0;
  bool finished = false;

  virtual ~State() {
    stop();
    if (wake >= 0) ::close(wake);
  }

  void stop() {
    if (dispatcher.joinable()) {
      eventfd_write(wake, 1);
      dispatcher.join();
    }
  }

  // Binds the protocol's manager when the registry announces it.
  virtual bool bind(wl_registry* registry, uint32_t name, const char* interface) = 0;
  virtual bool bound() const = 0;
  virtual void get_device() = 0;
  // Offers `text` as the selection; the caller holds `mutex`.
  virtual void offer_selection(std::string text) = 0;

  // Reads and dispatches the compositor's events until woken through `wake`.
  void dispatch() {
    // A reader that closes its pipe early must not end the program.
    block_broken_pipe_signal();
    wl_display* d = display.get();
    while (true) {
      while (wl_display_prepare_read(d) != 0) wl_display_dispatch_pending(d);
      wl_display_flush(d);
      pollfd fds[] = {{wl_display_get_fd(d), POLLIN, 0}, {wake, POLLIN, 0}};
      int ready = ::poll(fds, 2, -1);
      if (ready < 0 && errno == EINTR) {
        wl_display_cancel_read(d);
        continue;
      }
      if (ready < 0 || fds[1].revents) {
        wl_display_cancel_read(d);
        return;
      }
      if (wl_display_read_events(d) < 0) return;
      if (wl_display_dispatch_pending(d) < 0) return;
    }
  }
};

namespace {

template <typename P>
struct DataControl final : WaylandClipboard::State {
  typename P::Manager* manager = nullptr;
  typename P::Device* device = nullptr;

  // A manager bound but not taken (the other protocol won, or the seat is missing).
  ~DataControl() override {
    if (manager && !device) P::destroy_manager(manager);
  }

  static void on_finished(void* data, typename P::Device*) {
    auto* state = static_cast<DataControl*>(data);
    std::lock_guard lock(state->mutex);
    state->finished = true;
  }

  static constexpr typename P::DeviceListener device_listener() {
    typename P::DeviceListener listener{};
    listener.data_offer = on_data_offer<P>;
    listener.selection = on_selection<P>;
    listener.finished = on_finished;
    // The ext protocol announces the primary selection too, from its first version.
    if constexpr (requires(typename P::DeviceListener l) { l.primary_selection; })
      listener.primary_selection = on_selection<P>;
    return listener;
  }
  static constexpr typename P::DeviceListener kDeviceListener = device_listener();

  bool bind(wl_registry* registry, uint32_t name, const char* interface) override {
    if (std::strcmp(interface, P::manager_interface->name) != 0) return false;
    manager = static_cast<typename P::Manager*>(
        wl_registry_bind(registry, name, P::manager_interface, 1));
    return true;
  }
  bool bound() const override { return manager != nullptr; }

  void get_device() override {
    device = P::get_data_device(manager, seat);
    P::add_device_listener(device, &kDeviceListener, this);
  }

  void offer_selection(std::string text) override {
    auto* payload = new Payload<P>{std::move(text)};
    payload->source = P::create_data_source(manager);
    P::add_source_listener(payload->source, &kSourceListener<P>, payload);
    for (const char* mime : kMimeTypes) P::offer(payload->source, mime);
    P::set_selection(device, payload->source);
  }
};

// What the registry announces: the seat and the managers of both protocols.
struct Globals {
  wl_seat* seat = nullptr;
  WaylandClipboard::State* ext = nullptr;
  WaylandClipboard::State* wlr = nullptr;
};

void on_global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
  auto* globals = static_cast<Globals*>(data);
  if (std::strcmp(interface, wl_seat_interface.name) == 0 && !globals->seat)
    globals->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
  else if (!globals->ext->bind(registry, name, interface))
    globals->wlr->bind(registry, name, interface);
}
void on_global_remove(void*, wl_registry*, uint32_t) {}
constexpr wl_registry_listener kRegistryListener{.global = on_global,
                                                 .global_remove = on_global_remove};

void on_sync_done(void* data, wl_callback* callback, uint32_t) {
  auto* state = static_cast<WaylandClipboard::State*>(data);
  wl_callback_destroy(callback);
  {
    std::lock_guard lock(state->mutex);
    ++state->syncs_done;
  }
  state->answered.notify_all();
}
constexpr wl_callback_listener kSyncListener{.done = on_sync_done};

}  // namespace

WaylandClipboard::WaylandClipboard(std::unique_ptr<State> state) : state_(std::move(state)) {}
// The dispatcher stops before the protocol's objects go.
WaylandClipboard::~WaylandClipboard() {
  state_->stop();
}

Result<std::unique_ptr<WaylandClipboard>> WaylandClipboard::connect() {
  CHandle<wl_display, wl_display_disconnect> display(wl_display_connect(nullptr));
  if (!display) return std::unexpected(std::string("cannot connect to the Wayland display"));
  auto ext = std::make_unique<DataControl<ExtDataControl>>();
  auto wlr = std::make_unique<DataControl<WlrDataControl>>();
  Globals globals{.ext = ext.get(), .wlr = wlr.get()};
  wl_registry* registry = wl_display_get_registry(display.get());
  wl_registry_add_listener(registry, &kRegistryListener, &globals);
  if (wl_display_roundtrip(display.get()) < 0)
    return std::unexpected(std::string("the Wayland display closed the connection"));
  wl_registry_destroy(registry);

  std::unique_ptr<State> state;
  if (ext->bound()) {
    state = std::move(ext);
    wlr.reset();  // lets the other manager go while the display is still connected
  } else if (wlr->bound()) {
    state = std::move(wlr);
  } else {
    return std::unexpected(
        std::string("the compositor offers no data-control clipboard (ext_data_control_manager_v1 "
                    "or zwlr_data_control_manager_v1)"));
  }
  state->display = std::move(display);
  state->seat = globals.seat;
  if (!state->seat) return std::unexpected(std::string("the compositor has no seat"));
  state->get_device();
  if (wl_display_roundtrip(state->display.get()) < 0)
    return std::unexpected(std::string("the Wayland display closed the connection"));

  state->wake = eventfd(0, EFD_CLOEXEC);
  if (state->wake < 0) return std::unexpected("eventfd: " + std::string(std::strerror(errno)));
  state->dispatcher = std::thread([raw = state.get()] { raw->dispatch(); });
  return std::unique_ptr<WaylandClipboard>(new WaylandClipboard(std::move(state)));
}

Status WaylandClipboard::set_text(std::string_view text) {
  State& s = *state_;
  std::unique_lock lock(s.mutex);
  if (s.finished) return std::unexpected(std::string("the compositor withdrew the clipboard"));
  s.offer_selection(std::string(text));
  // Waits until the compositor has taken the selection, so a reader right after this sees it.
  const unsigned target = s.syncs_done + 1;
  wl_callback_add_listener(wl_display_sync(s.display.get()), &kSyncListener, &s);
  if (wl_display_flush(s.display.get()) < 0 && errno != EAGAIN)
    return std::unexpected(std::string("the Wayland display closed the connection"));
  if (!s.answered.wait_for(lock, kAnswerLimit, [&] { return s.syncs_done >= target; }))
    return std::unexpected(std::string("the compositor did not answer"));
  return {};
}

}  // namespace orlune::platform::linux
