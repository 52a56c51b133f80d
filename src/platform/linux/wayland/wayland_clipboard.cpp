#include "platform/linux/wayland/wayland_clipboard.h"

#include <poll.h>
#include <signal.h>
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
#include "wayland/wlr-data-control-client.h"

namespace orlune::platform::linux {

namespace {

// Limits a compositor that stops answering.
constexpr auto kAnswerLimit = std::chrono::seconds(10);

// The text types other clients ask for; GTK and Qt take the first, X programs through
// XWayland the others.
constexpr const char* kMimeTypes[] = {"text/plain;charset=utf-8", "text/plain", "UTF8_STRING",
                                      "TEXT", "STRING"};

// What one selection serves; freed when the compositor cancels it.
struct Payload {
  std::string text;
  zwlr_data_control_source_v1* source = nullptr;
};

void write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the reader went away
    done += static_cast<std::size_t>(n);
  }
}

void on_send(void* data, zwlr_data_control_source_v1*, const char*, int32_t fd) {
  write_all(fd, static_cast<Payload*>(data)->text);
  ::close(fd);
}

void on_cancelled(void* data, zwlr_data_control_source_v1* source) {
  zwlr_data_control_source_v1_destroy(source);
  delete static_cast<Payload*>(data);
}

constexpr zwlr_data_control_source_v1_listener kSourceListener{.send = on_send,
                                                               .cancelled = on_cancelled};

void on_data_offer(void*, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1*) {}
// The program never reads the clipboard: each offer is let go as soon as it is announced.
void on_selection(void*, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
  if (offer) zwlr_data_control_offer_v1_destroy(offer);
}
void on_finished(void* data, zwlr_data_control_device_v1*);

constexpr zwlr_data_control_device_v1_listener kDeviceListener{
    .data_offer = on_data_offer, .selection = on_selection, .finished = on_finished};

}  // namespace

struct WaylandClipboard::State {
  CHandle<wl_display, wl_display_disconnect> display;
  wl_seat* seat = nullptr;
  zwlr_data_control_manager_v1* manager = nullptr;
  zwlr_data_control_device_v1* device = nullptr;
  int wake = -1;
  std::thread dispatcher;

  std::mutex mutex;  // guards what follows and serialises set_text
  std::condition_variable answered;
  unsigned syncs_done = 0;
  bool finished = false;

  ~State() {
    if (dispatcher.joinable()) {
      eventfd_write(wake, 1);
      dispatcher.join();
    }
    if (wake >= 0) ::close(wake);
  }

  // Reads and dispatches the compositor's events until woken through `wake`.
  void dispatch() {
    // A reader that closes its pipe early must not end the program.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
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

void on_finished(void* data, zwlr_data_control_device_v1*) {
  auto* state = static_cast<WaylandClipboard::State*>(data);
  std::lock_guard lock(state->mutex);
  state->finished = true;
}

void on_global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
  auto* state = static_cast<WaylandClipboard::State*>(data);
  if (std::strcmp(interface, wl_seat_interface.name) == 0 && !state->seat)
    state->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
  else if (std::strcmp(interface, zwlr_data_control_manager_v1_interface.name) == 0)
    state->manager = static_cast<zwlr_data_control_manager_v1*>(
        wl_registry_bind(registry, name, &zwlr_data_control_manager_v1_interface, 1));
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
WaylandClipboard::~WaylandClipboard() = default;

Result<std::unique_ptr<WaylandClipboard>> WaylandClipboard::connect() {
  auto state = std::make_unique<State>();
  state->display.reset(wl_display_connect(nullptr));
  if (!state->display) return std::unexpected(std::string("cannot connect to the Wayland display"));
  wl_registry* registry = wl_display_get_registry(state->display.get());
  wl_registry_add_listener(registry, &kRegistryListener, state.get());
  if (wl_display_roundtrip(state->display.get()) < 0)
    return std::unexpected(std::string("the Wayland display closed the connection"));
  wl_registry_destroy(registry);
  if (!state->manager)
    return std::unexpected(std::string(
        "the compositor offers no data-control clipboard (zwlr_data_control_manager_v1)"));
  if (!state->seat) return std::unexpected(std::string("the compositor has no seat"));
  state->device = zwlr_data_control_manager_v1_get_data_device(state->manager, state->seat);
  zwlr_data_control_device_v1_add_listener(state->device, &kDeviceListener, state.get());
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
  auto* payload = new Payload{std::string(text)};
  payload->source = zwlr_data_control_manager_v1_create_data_source(s.manager);
  zwlr_data_control_source_v1_add_listener(payload->source, &kSourceListener, payload);
  for (const char* mime : kMimeTypes) zwlr_data_control_source_v1_offer(payload->source, mime);
  zwlr_data_control_device_v1_set_selection(s.device, payload->source);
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
