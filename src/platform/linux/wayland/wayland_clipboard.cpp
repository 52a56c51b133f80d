#include "platform/linux/wayland/wayland_clipboard.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <wayland-client.h>

#include <fcntl.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/c_handle.h"
#include "base/clock.h"
#include "base/files.h"
#include "platform/linux/clipboard_loan.h"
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
  using OfferListener = ext_data_control_offer_v1_listener;
  static constexpr const wl_interface* manager_interface = &ext_data_control_manager_v1_interface;
  static constexpr auto get_data_device = ext_data_control_manager_v1_get_data_device;
  static constexpr auto create_data_source = ext_data_control_manager_v1_create_data_source;
  static constexpr auto add_device_listener = ext_data_control_device_v1_add_listener;
  static constexpr auto set_selection = ext_data_control_device_v1_set_selection;
  static constexpr auto add_source_listener = ext_data_control_source_v1_add_listener;
  static constexpr auto offer = ext_data_control_source_v1_offer;
  static constexpr auto destroy_source = ext_data_control_source_v1_destroy;
  static constexpr auto destroy_offer = ext_data_control_offer_v1_destroy;
  static constexpr auto add_offer_listener = ext_data_control_offer_v1_add_listener;
  static constexpr auto receive = ext_data_control_offer_v1_receive;
  static constexpr auto destroy_manager = ext_data_control_manager_v1_destroy;
  static constexpr auto destroy_device = ext_data_control_device_v1_destroy;
};

struct WlrDataControl {
  using Manager = zwlr_data_control_manager_v1;
  using Device = zwlr_data_control_device_v1;
  using Source = zwlr_data_control_source_v1;
  using Offer = zwlr_data_control_offer_v1;
  using DeviceListener = zwlr_data_control_device_v1_listener;
  using SourceListener = zwlr_data_control_source_v1_listener;
  using OfferListener = zwlr_data_control_offer_v1_listener;
  static constexpr const wl_interface* manager_interface = &zwlr_data_control_manager_v1_interface;
  static constexpr auto get_data_device = zwlr_data_control_manager_v1_get_data_device;
  static constexpr auto create_data_source = zwlr_data_control_manager_v1_create_data_source;
  static constexpr auto add_device_listener = zwlr_data_control_device_v1_add_listener;
  static constexpr auto set_selection = zwlr_data_control_device_v1_set_selection;
  static constexpr auto add_source_listener = zwlr_data_control_source_v1_add_listener;
  static constexpr auto offer = zwlr_data_control_source_v1_offer;
  static constexpr auto destroy_source = zwlr_data_control_source_v1_destroy;
  static constexpr auto destroy_offer = zwlr_data_control_offer_v1_destroy;
  static constexpr auto add_offer_listener = zwlr_data_control_offer_v1_add_listener;
  static constexpr auto receive = zwlr_data_control_offer_v1_receive;
  static constexpr auto destroy_manager = zwlr_data_control_manager_v1_destroy;
  static constexpr auto destroy_device = zwlr_data_control_device_v1_destroy;
};

using clipboard_loan::SavedSelection;
using clipboard_loan::SavedType;

// One paste's loan of the clipboard, guarded by the state's mutex.
struct LoanState : clipboard_loan::Loan {
  unsigned selection_mark = 0;  // the selection events seen once the text was set
};

// A pipe's end that closes with its owner.
struct OwnedFd {
  int fd = -1;
  explicit OwnedFd(int f) : fd(f) {}
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  ~OwnedFd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

// The connection and its dispatching thread, whichever protocol the compositor offers.
struct WaylandClipboard::State {
  CHandle<wl_display, wl_display_disconnect> display;
  wl_seat* seat = nullptr;
  int wake = -1;
  std::atomic<bool> stopping{false};
  std::thread dispatcher;
  std::mutex writing;  // serialises set_text and lend_text

  std::mutex mutex;  // guards what follows
  std::condition_variable answered;
  unsigned syncs_done = 0;
  bool finished = false;
  unsigned selections = 0;  // selection events so far
  std::shared_ptr<LoanState> loan;
  std::set<void*> offered;  // the protocol's selections not cancelled yet, freed at the end

  virtual ~State() {
    stop();
    if (wake >= 0) ::close(wake);
  }

  void stop() {
    if (dispatcher.joinable()) {
      stopping = true;
      eventfd_write(wake, 1);
      dispatcher.join();
    }
  }

  // Binds the protocol's manager when the registry announces it.
  virtual bool bind(wl_registry* registry, uint32_t name, const char* interface) = 0;
  virtual bool bound() const = 0;
  virtual void get_device() = 0;
  // Offers `text`, or the `saved` types where given, as the selection; a read of `text` counts
  // for `lent`. The caller holds `mutex`.
  virtual void offer_selection(std::string text, std::vector<SavedType> saved,
                               std::shared_ptr<LoanState> lent) = 0;
  // Leaves the clipboard empty; the caller holds `mutex`.
  virtual void clear_selection() = 0;
  // Reads every text type of the current selection, each by `deadline`. Called without `mutex`:
  // the owner may be this program, whose dispatcher then serves the read.
  virtual Result<SavedSelection> save_selection(BootClock::time_point deadline) = 0;

  // Waits until the compositor has handled the requests so far; the caller holds `lock`.
  Status wait_for_compositor(std::unique_lock<std::mutex>& lock);

  bool armed(const LoanState& lent) {
    std::lock_guard lock(mutex);
    return lent.armed;
  }

  // The paste target read the loan's text.
  void text_read(LoanState& read) {
    std::lock_guard lock(mutex);
    read.read(BootClock::now());
  }

  // How long the dispatcher may sleep before the loan needs it; -1: no limit.
  int loan_due_in_ms() {
    std::lock_guard lock(mutex);
    const auto due = loan ? loan->due() : std::nullopt;
    if (!due) return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*due - BootClock::now());
    return static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 60'000));
  }

  // Gives the earlier contents back once the read has settled, or leaves the text after the
  // limit.
  void run_loan() {
    std::lock_guard lock(mutex);
    if (!loan || loan->next(BootClock::now()) != clipboard_loan::LoanStep::GiveBack) return;
    if (!loan->previous.types.empty())
      offer_selection({}, std::move(loan->previous.types), nullptr);
    else if (!loan->previous.had_selection)
      clear_selection();
    // A clipboard of other types only (an image) cannot come back: the text stays.
  }

  // Reads and dispatches the compositor's events, and runs the loan's timers, until stopped.
  void dispatch() {
    // A reader that closes its pipe early must not end the program.
    block_broken_pipe_signal();
    wl_display* d = display.get();
    while (true) {
      while (wl_display_prepare_read(d) != 0) wl_display_dispatch_pending(d);
      wl_display_flush(d);
      pollfd fds[] = {{wl_display_get_fd(d), POLLIN, 0}, {wake, POLLIN, 0}};
      int ready = ::poll(fds, 2, loan_due_in_ms());
      if (ready < 0 && errno == EINTR) {
        wl_display_cancel_read(d);
        continue;
      }
      if (ready < 0 || stopping) {
        wl_display_cancel_read(d);
        return;
      }
      if (fds[1].revents) {
        eventfd_t ignored = 0;
        eventfd_read(wake, &ignored);
      }
      if (fds[0].revents) {
        if (wl_display_read_events(d) < 0) return;
        if (wl_display_dispatch_pending(d) < 0) return;
      } else {
        wl_display_cancel_read(d);
      }
      run_loan();
    }
  }
};

namespace {

// What one selection serves; freed when the compositor cancels it.
template <typename P>
struct Payload {
  std::string text;
  std::vector<SavedType> saved;  // served instead of `text` when set
  std::shared_ptr<LoanState> loan;
  WaylandClipboard::State* state = nullptr;
  typename P::Source* source = nullptr;
};

template <typename P>
void on_send(void* data, typename P::Source*, const char* mime, int32_t fd) {
  auto* payload = static_cast<Payload<P>*>(data);
  // Only a read asked for once the paste's keys went out is the paste target's, however long
  // the write takes.
  const bool after_paste = payload->loan && payload->state->armed(*payload->loan);
  // Writes fail when the reader went away.
  if (payload->saved.empty()) {
    (void)write_all(fd, payload->text);
  } else {
    auto type = std::ranges::find(payload->saved, std::string_view(mime), &SavedType::mime);
    if (type != payload->saved.end()) (void)write_all(fd, type->bytes);
  }
  ::close(fd);
  if (after_paste) payload->state->text_read(*payload->loan);
}

template <typename P>
void on_cancelled(void* data, typename P::Source* source) {
  auto* payload = static_cast<Payload<P>*>(data);
  {
    std::lock_guard lock(payload->state->mutex);
    if (payload->loan) payload->loan->lost = true;
    payload->state->offered.erase(payload);
  }
  P::destroy_source(source);
  delete payload;
}

template <typename P>
constexpr
    typename P::SourceListener kSourceListener{.send = on_send<P>, .cancelled = on_cancelled<P>};

// Each offer keeps the types it lists as its user data until it is let go.
template <typename P>
void on_offer_type(void* data, typename P::Offer*, const char* mime) {
  static_cast<std::vector<std::string>*>(data)->emplace_back(mime);
}
template <typename P>
constexpr typename P::OfferListener kOfferListener{.offer = on_offer_type<P>};

template <typename P>
std::vector<std::string>& types_of(typename P::Offer* offer) {
  return *static_cast<std::vector<std::string>*>(
      wl_proxy_get_user_data(reinterpret_cast<wl_proxy*>(offer)));
}

template <typename P>
void let_go(typename P::Offer* offer) {
  if (!offer) return;
  delete &types_of<P>(offer);
  P::destroy_offer(offer);
}

template <typename P>
void on_data_offer(void*, typename P::Device*, typename P::Offer* offer) {
  P::add_offer_listener(offer, &kOfferListener<P>, new std::vector<std::string>);
}
// The program never reads the primary selection.
template <typename P>
void on_primary_selection(void*, typename P::Device*, typename P::Offer* offer) {
  let_go<P>(offer);
}

// Reads one type of `offer` through a pipe, by `deadline`.
template <typename P>
Result<std::string> receive_type(wl_display* display, typename P::Offer* offer,
                                 const std::string& mime, BootClock::time_point deadline) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0)
    return std::unexpected("pipe: " + std::string(std::strerror(errno)));
  OwnedFd reading(ends[0]);
  {
    OwnedFd writing(ends[1]);
    P::receive(offer, mime.c_str(), writing.fd);
    if (wl_display_flush(display) < 0 && errno != EAGAIN)
      return std::unexpected(std::string("the Wayland display closed the connection"));
  }
  return clipboard_loan::read_to_end(reading.fd, deadline,
                                     "the clipboard's owner did not hand over its contents");
}

template <typename P>
struct DataControl final : WaylandClipboard::State {
  typename P::Manager* manager = nullptr;
  typename P::Device* device = nullptr;
  typename P::Offer* current = nullptr;  // the selection as the compositor last announced it

  // Lets go of every protocol object still held while the display is connected: the last
  // offer, the selections the compositor never cancelled (the program's own text or the
  // earlier contents, still on the clipboard), the device, the manager and the seat.
  ~DataControl() override {
    stop();  // the dispatcher uses all of them
    let_go<P>(current);
    for (void* raw : offered) {
      auto* payload = static_cast<Payload<P>*>(raw);
      P::destroy_source(payload->source);
      delete payload;
    }
    if (device) P::destroy_device(device);
    if (manager) P::destroy_manager(manager);
    if (seat) wl_seat_destroy(seat);
  }

  static void on_finished(void* data, typename P::Device*) {
    auto* state = static_cast<DataControl*>(data);
    std::lock_guard lock(state->mutex);
    state->finished = true;
  }

  // Any selection after the loan's text is another client's: the compositor announces the
  // program's own before it answers the sync that follows the text.
  static void on_selection(void* data, typename P::Device*, typename P::Offer* offer) {
    auto* state = static_cast<DataControl*>(data);
    typename P::Offer* earlier = nullptr;
    {
      std::lock_guard lock(state->mutex);
      ++state->selections;
      if (state->loan && state->selections > state->loan->selection_mark) state->loan->lost = true;
      earlier = std::exchange(state->current, offer);
    }
    let_go<P>(earlier);
  }

  static constexpr typename P::DeviceListener device_listener() {
    typename P::DeviceListener listener{};
    listener.data_offer = on_data_offer<P>;
    listener.selection = on_selection;
    listener.finished = on_finished;
    // The ext protocol announces the primary selection too, from its first version.
    if constexpr (requires(typename P::DeviceListener l) { l.primary_selection; })
      listener.primary_selection = on_primary_selection<P>;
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

  void offer_selection(std::string text, std::vector<SavedType> saved,
                       std::shared_ptr<LoanState> lent) override {
    auto* payload = new Payload<P>{std::move(text), std::move(saved), std::move(lent), this};
    offered.insert(payload);
    payload->source = P::create_data_source(manager);
    P::add_source_listener(payload->source, &kSourceListener<P>, payload);
    if (payload->saved.empty()) {
      for (const char* mime : kMimeTypes) P::offer(payload->source, mime);
    } else {
      for (const SavedType& type : payload->saved) P::offer(payload->source, type.mime.c_str());
    }
    P::set_selection(device, payload->source);
  }

  void clear_selection() override { P::set_selection(device, nullptr); }

  Result<SavedSelection> save_selection(BootClock::time_point deadline) override {
    unsigned seen = 0;
    typename P::Offer* offer = nullptr;
    {
      std::lock_guard lock(mutex);
      seen = selections;
      offer = std::exchange(current, nullptr);
    }
    SavedSelection saved{.had_selection = offer != nullptr, .types = {}};
    Status read = {};
    if (offer) {
      for (const std::string& mime : types_of<P>(offer)) {
        if (!clipboard_loan::is_text_type(mime)) continue;
        auto bytes = receive_type<P>(display.get(), offer, mime, deadline);
        if (!bytes) {
          read = std::unexpected(std::move(bytes.error()));
          break;
        }
        saved.types.push_back({mime, std::move(*bytes)});
      }
    }
    {
      // The offer is still the selection unless a newer one came meanwhile.
      std::lock_guard lock(mutex);
      if (selections == seen && !current) offer = std::exchange(current, offer);
    }
    let_go<P>(offer);
    if (!read) return std::unexpected(std::move(read.error()));
    return saved;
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

// Waits until the compositor has taken the selection, so a reader right after this sees it.
Status WaylandClipboard::State::wait_for_compositor(std::unique_lock<std::mutex>& lock) {
  const unsigned target = syncs_done + 1;
  wl_callback_add_listener(wl_display_sync(display.get()), &kSyncListener, this);
  if (wl_display_flush(display.get()) < 0 && errno != EAGAIN)
    return std::unexpected(std::string("the Wayland display closed the connection"));
  if (!answered.wait_for(lock, kAnswerLimit, [&] { return syncs_done >= target; }))
    return std::unexpected(std::string("the compositor did not answer"));
  return {};
}

Status WaylandClipboard::set_text(std::string_view text) {
  State& s = *state_;
  std::lock_guard serial(s.writing);
  std::unique_lock lock(s.mutex);
  if (s.finished) return std::unexpected(std::string("the compositor withdrew the clipboard"));
  s.offer_selection(std::string(text), {}, nullptr);
  return s.wait_for_compositor(lock);
}

namespace {

class DataControlLoan final : public shell::ClipboardLoan {
 public:
  // The clipboard outlives its loans.
  DataControlLoan(std::shared_ptr<LoanState> loan, WaylandClipboard::State& state)
      : loan_(std::move(loan)), state_(state) {}

  void paste_sent(std::chrono::milliseconds limit) override {
    {
      std::lock_guard lock(state_.mutex);
      loan_->arm(BootClock::now(), limit);
    }
    eventfd_write(state_.wake, 1);  // the dispatcher now has a limit to keep
  }

 private:
  std::shared_ptr<LoanState> loan_;
  WaylandClipboard::State& state_;
};

}  // namespace

Result<std::unique_ptr<shell::ClipboardLoan>> WaylandClipboard::lend_text(std::string_view text) {
  State& s = *state_;
  std::lock_guard serial(s.writing);
  auto previous = s.save_selection(BootClock::now() + clipboard_loan::kSaveLimit);
  if (!previous) return std::unexpected(std::move(previous.error()));
  auto loan = std::make_shared<LoanState>();
  loan->previous = std::move(*previous);

  std::unique_lock lock(s.mutex);
  if (s.finished) return std::unexpected(std::string("the compositor withdrew the clipboard"));
  s.offer_selection(std::string(text), {}, loan);
  if (auto taken = s.wait_for_compositor(lock); !taken) return std::unexpected(taken.error());
  // An earlier paste's loan ends here: its text is gone.
  if (s.loan) s.loan->finished = true;
  loan->selection_mark = s.selections;
  s.loan = loan;
  return std::make_unique<DataControlLoan>(std::move(loan), s);
}

}  // namespace orlune::platform::linux
