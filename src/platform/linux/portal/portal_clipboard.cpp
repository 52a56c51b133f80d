#include "platform/linux/portal/portal_clipboard.h"

#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "base/files.h"

namespace orlune::platform::linux {

namespace {

constexpr const char* kInterface = "org.freedesktop.portal.Clipboard";

// The text types other clients ask for, as the data-control clipboard offers them.
constexpr const char* kMimeTypes[] = {"text/plain;charset=utf-8", "text/plain", "UTF8_STRING",
                                      "TEXT", "STRING"};

GVariant* selection_options() {
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "mime_types",
                        g_variant_new_strv(kMimeTypes, std::size(kMimeTypes)));
  return g_variant_builder_end(&options);
}

}  // namespace

struct PortalClipboard::State {
  State(Ref<PortalRemoteSession> r, Ref<shell::Clipboard> f)
      : remote(std::move(r)), fallback(std::move(f)) {}
  Ref<PortalRemoteSession> remote;
  Ref<shell::Clipboard> fallback;
  std::once_flag listening;

  std::mutex mutex;  // guards what follows
  std::condition_variable wake;
  std::string session;              // set before the first transfer can come
  std::optional<std::string> text;  // what is served; none once another client owns it
  // SetSelection calls not yet answered: an owner change seen meanwhile may predate them.
  int setting = 0;
  std::deque<std::uint32_t> transfers;  // serials the compositor waits on
  bool closing = false;

  // Every text type the program offers is the same UTF-8 text, so the type asked for is not
  // looked at.
  void on_transfer(GVariant* parameters) {
    const gchar* from = nullptr;
    guint32 serial = 0;
    g_variant_get(parameters, "(&o&su)", &from, nullptr, &serial);
    {
      std::lock_guard lock(mutex);
      if (from != session) return;
      transfers.push_back(serial);
    }
    wake.notify_one();
  }

  void on_owner_changed(GVariant* parameters) {
    const gchar* from = nullptr;
    GVariant* options = nullptr;
    g_variant_get(parameters, "(&o@a{sv})", &from, &options);
    GVariantPtr owned(options);
    gboolean ours = FALSE;
    g_variant_lookup(options, "session_is_owner", "b", &ours);
    std::lock_guard lock(mutex);
    if (from == session && !ours && setting == 0) text.reset();
  }

  // Writes the text into the descriptor the portal hands over for each transfer.
  void serve() {
    block_broken_pipe_signal();
    std::unique_lock lock(mutex);
    while (true) {
      wake.wait(lock, [&] { return closing || !transfers.empty(); });
      if (closing) return;
      const std::uint32_t serial = transfers.front();
      transfers.pop_front();
      const std::optional<std::string> served = text;
      const std::string handle = session;
      lock.unlock();
      bool written = false;
      if (served) {
        if (auto fd = remote->connection().call_for_fd(
                kInterface, "SelectionWrite", g_variant_new("(ou)", handle.c_str(), serial))) {
          written = write_all(*fd, *served).has_value();
          written = ::close(*fd) == 0 && written;
        }
      }
      (void)remote->connection().call(
          kInterface, "SelectionWriteDone",
          g_variant_new("(oub)", handle.c_str(), serial, written ? TRUE : FALSE));
      lock.lock();
    }
  }

  Status set_through_portal(std::string_view new_text) {
    auto opened = remote->open();
    if (!opened) return std::unexpected(opened.error());
    if (!opened->clipboard) return std::unexpected(std::string(protocol::kNoClipboard));
    std::call_once(listening, [&] {
      {
        std::lock_guard lock(mutex);
        session = opened->session_handle;
      }
      // The connection keeps its handlers for the process; they hold the state weakly.
      std::weak_ptr<State> weak = self;
      remote->connection().subscribe(kInterface, "SelectionTransfer", [weak](GVariant* p) {
        if (auto state = weak.lock()) state->on_transfer(p);
      });
      remote->connection().subscribe(kInterface, "SelectionOwnerChanged", [weak](GVariant* p) {
        if (auto state = weak.lock()) state->on_owner_changed(p);
      });
    });
    {
      std::lock_guard lock(mutex);
      text = std::string(new_text);
      ++setting;
    }
    auto set = remote->connection().call(
        kInterface, "SetSelection",
        g_variant_new("(o@a{sv})", opened->session_handle.c_str(), selection_options()));
    std::lock_guard lock(mutex);
    --setting;
    if (!set) text.reset();
    return set;
  }

  std::weak_ptr<State> self;
};

PortalClipboard::PortalClipboard(Ref<PortalRemoteSession> remote, Ref<shell::Clipboard> fallback)
    : state_(std::make_shared<State>(std::move(remote), std::move(fallback))) {
  state_->self = state_;
  writer_ = std::thread([state = state_] { state->serve(); });
}

PortalClipboard::~PortalClipboard() {
  {
    std::lock_guard lock(state_->mutex);
    state_->closing = true;
  }
  state_->wake.notify_one();
  writer_.join();
}

Status PortalClipboard::set_text(std::string_view text) {
  auto through_portal = state_->set_through_portal(text);
  if (through_portal) return {};
  auto through_fallback = state_->fallback->set_text(text);
  if (through_fallback) return {};
  return std::unexpected(through_portal.error() + "; " + through_fallback.error());
}

}  // namespace orlune::platform::linux
