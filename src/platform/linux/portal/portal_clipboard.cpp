#include "platform/linux/portal/portal_clipboard.h"

#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/files.h"
#include "platform/linux/clipboard_loan.h"

namespace orlune::platform::linux {

namespace {

using clipboard_loan::Loan;
using clipboard_loan::SavedSelection;
using clipboard_loan::SavedType;

constexpr const char* kInterface = "org.freedesktop.portal.Clipboard";

// The text types other clients ask for, as the data-control clipboard offers them.
constexpr const char* kMimeTypes[] = {"text/plain;charset=utf-8", "text/plain", "UTF8_STRING",
                                      "TEXT", "STRING"};

// SetSelection's options: the types offered; none clears the program's own selection.
GVariant* selection_options(const std::vector<std::string>& types) {
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  if (!types.empty()) {
    std::vector<const char*> names;
    for (const std::string& type : types) names.push_back(type.c_str());
    g_variant_builder_add(&options, "{sv}", "mime_types",
                          g_variant_new_strv(names.data(), static_cast<gssize>(names.size())));
  }
  return g_variant_builder_end(&options);
}

std::vector<std::string> text_types() {
  return {std::begin(kMimeTypes), std::end(kMimeTypes)};
}

// Who holds the selection, as the portal last said.
enum class Holder { Unknown, Nobody, Program, Other };

}  // namespace

struct PortalClipboard::State {
  State(Ref<PortalRemoteSession> r, Ref<shell::Clipboard> f)
      : remote(std::move(r)), fallback(std::move(f)) {}
  Ref<PortalRemoteSession> remote;
  Ref<shell::Clipboard> fallback;
  std::once_flag listening;
  std::mutex writing;  // serialises set_text and lend_text

  // What the program serves while it owns the selection.
  struct Served {
    std::string text;              // for every type asked
    std::vector<SavedType> saved;  // or, when set, the earlier contents type by type
    std::shared_ptr<Loan> lent;    // a read of `text` counts for this loan
  };
  struct Transfer {
    std::uint32_t serial = 0;
    std::string mime;
    // Asked for once the paste's keys had gone out: the paste target's read, not a clipboard
    // manager's answered late.
    bool after_paste = false;
  };

  std::mutex mutex;  // guards what follows
  std::condition_variable wake;
  std::string session;           // set before the first transfer can come
  std::optional<Served> served;  // none once another client owns the selection
  // SetSelection calls not yet answered: an owner change seen meanwhile may predate them.
  int setting = 0;
  std::deque<Transfer> transfers;  // the requests the compositor waits on
  Holder holder = Holder::Unknown;
  std::vector<std::string> other_types;  // what another client's selection offers
  std::shared_ptr<Loan> loan;            // the newest paste's
  bool closing = false;

  void on_transfer(GVariant* parameters) {
    const gchar* from = nullptr;
    const gchar* mime = nullptr;
    guint32 serial = 0;
    g_variant_get(parameters, "(&o&su)", &from, &mime, &serial);
    {
      std::lock_guard lock(mutex);
      if (from != session) return;
      transfers.push_back({serial, mime, served && served->lent && served->lent->armed});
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
    const gchar** types = nullptr;
    const bool has_owner = g_variant_lookup(options, "mime_types", "^a&s", &types);
    std::lock_guard lock(mutex);
    if (from != session) {
      g_free(types);
      return;
    }
    if (!has_owner) {
      holder = Holder::Nobody;
    } else if (ours) {
      holder = Holder::Program;
    } else {
      holder = Holder::Other;
      other_types.clear();
      for (const gchar** type = types; *type; ++type) other_types.emplace_back(*type);
    }
    g_free(types);
    if (!ours && setting == 0) {
      served.reset();
      if (loan) loan->lost = true;
    }
  }

  // The bytes of `mime` in what is served; none where it is not offered.
  static std::optional<std::string> bytes_of(const Served& served, const std::string& mime) {
    if (served.saved.empty()) return served.text;
    auto type = std::ranges::find(served.saved, mime, &SavedType::mime);
    if (type == served.saved.end()) return std::nullopt;
    return type->bytes;
  }

  // Writes what is served into the descriptor the portal hands over for each transfer, and
  // gives a loan's earlier contents back when its time has come.
  void serve() {
    block_broken_pipe_signal();
    std::unique_lock lock(mutex);
    while (true) {
      const auto due = loan ? loan->due() : std::nullopt;
      const auto woken = [&] {
        return closing || !transfers.empty() || (due && BootClock::now() >= *due);
      };
      if (due)
        wake.wait_for(lock, *due - BootClock::now(), woken);
      else
        wake.wait(lock, woken);
      if (closing) return;
      if (loan && loan->next(BootClock::now()) == clipboard_loan::LoanStep::GiveBack) {
        SavedSelection previous = std::move(loan->previous);
        lock.unlock();
        give_back(std::move(previous));
        lock.lock();
        continue;
      }
      if (transfers.empty()) continue;
      const Transfer transfer = transfers.front();
      transfers.pop_front();
      const std::optional<Served> serving = served;
      const std::string handle = session;
      lock.unlock();
      const std::optional<std::string> bytes =
          serving ? bytes_of(*serving, transfer.mime) : std::nullopt;
      bool written = false;
      if (bytes) {
        if (auto fd = remote->connection().call_for_fd(
                kInterface, "SelectionWrite",
                g_variant_new("(ou)", handle.c_str(), transfer.serial))) {
          written = write_all(*fd, *bytes).has_value();
          written = ::close(*fd) == 0 && written;
        }
      }
      (void)remote->connection().call(
          kInterface, "SelectionWriteDone",
          g_variant_new("(oub)", handle.c_str(), transfer.serial, written ? TRUE : FALSE));
      lock.lock();
      if (written && transfer.after_paste && serving->lent) serving->lent->read(BootClock::now());
    }
  }

  // Offers `offered`'s types as the selection, or clears the program's own selection when it
  // is none.
  Status offer(std::optional<Served> offered, const std::string& handle) {
    std::vector<std::string> types;
    if (offered && offered->saved.empty()) types = text_types();
    if (offered)
      for (const SavedType& type : offered->saved) types.push_back(type.mime);
    {
      std::lock_guard lock(mutex);
      served = std::move(offered);
      ++setting;
    }
    auto set = remote->connection().call(
        kInterface, "SetSelection",
        g_variant_new("(o@a{sv})", handle.c_str(), selection_options(types)));
    std::lock_guard lock(mutex);
    --setting;
    if (!set) served.reset();
    return set;
  }

  // The earlier contents return where they were text; an empty clipboard is emptied again;
  // one of other types only (an image) cannot come back, so the text stays.
  void give_back(SavedSelection previous) {
    std::string handle;
    {
      std::lock_guard lock(mutex);
      handle = session;
    }
    if (!previous.types.empty())
      (void)offer(Served{{}, std::move(previous.types), nullptr}, handle);
    else if (!previous.had_selection)
      (void)offer(std::nullopt, handle);
  }

  Result<std::string> open_and_listen() {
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
    return opened->session_handle;
  }

  // Reads one type of another client's selection, by `deadline`.
  Result<std::string> read_type(const std::string& handle, const std::string& mime,
                                BootClock::time_point deadline) {
    auto fd = remote->connection().call_for_fd(kInterface, "SelectionRead",
                                               g_variant_new("(os)", handle.c_str(), mime.c_str()));
    if (!fd) return std::unexpected("reading the clipboard: " + fd.error());
    auto bytes = clipboard_loan::read_to_end(
        *fd, deadline, "the clipboard's owner did not hand over its contents");
    ::close(*fd);
    return bytes;
  }

  // What the clipboard holds now: the program's own contents from memory, another client's
  // text types through the portal. Fails where it cannot tell; the text is then set alone.
  Result<SavedSelection> save(const std::string& handle) {
    const auto deadline = BootClock::now() + clipboard_loan::kSaveLimit;
    std::vector<std::string> types;
    bool probing = false;
    {
      std::lock_guard lock(mutex);
      if (holder == Holder::Nobody) return SavedSelection{};
      if (served && holder != Holder::Other) {
        SavedSelection own{.had_selection = true, .types = served->saved};
        if (own.types.empty())
          for (const std::string& type : text_types()) own.types.push_back({type, served->text});
        return own;
      }
      // Before the portal has said anything of the selection, the usual text types are asked;
      // those the owner does not offer read as nothing.
      probing = holder != Holder::Other;
      types = probing ? text_types() : other_types;
    }
    SavedSelection saved{.had_selection = true, .types = {}};
    for (const std::string& type : types) {
      if (!clipboard_loan::is_text_type(type)) continue;
      auto bytes = read_type(handle, type, deadline);
      if (!bytes) return std::unexpected(std::move(bytes.error()));
      if (!probing || !bytes->empty()) saved.types.push_back({type, std::move(*bytes)});
    }
    return saved;
  }

  Status set_through_portal(std::string_view new_text, std::shared_ptr<Loan> lent) {
    auto handle = open_and_listen();
    if (!handle) return std::unexpected(handle.error());
    return offer(Served{std::string(new_text), {}, std::move(lent)}, *handle);
  }

  std::weak_ptr<State> self;
};

namespace {

class PortalLoan final : public shell::ClipboardLoan {
 public:
  PortalLoan(std::shared_ptr<Loan> loan, std::shared_ptr<PortalClipboard::State> state)
      : loan_(std::move(loan)), state_(std::move(state)) {}

  void paste_sent(std::chrono::milliseconds limit) override {
    {
      std::lock_guard lock(state_->mutex);
      loan_->arm(BootClock::now(), limit);
    }
    state_->wake.notify_one();  // the writer now has a limit to keep
  }

 private:
  std::shared_ptr<Loan> loan_;
  std::shared_ptr<PortalClipboard::State> state_;
};

}  // namespace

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
  std::lock_guard serial(state_->writing);
  auto through_portal = state_->set_through_portal(text, nullptr);
  if (through_portal) return {};
  auto through_fallback = state_->fallback->set_text(text);
  if (through_fallback) return {};
  return std::unexpected(through_portal.error() + "; " + through_fallback.error());
}

Result<std::unique_ptr<shell::ClipboardLoan>> PortalClipboard::lend_text(std::string_view text) {
  State& s = *state_;
  std::lock_guard serial(s.writing);
  auto handle = s.open_and_listen();
  if (!handle) return std::unexpected(handle.error());
  auto previous = s.save(*handle);
  if (!previous) return std::unexpected(std::move(previous.error()));
  auto loan = std::make_shared<Loan>();
  loan->previous = std::move(*previous);
  if (auto set = s.offer(State::Served{std::string(text), {}, loan}, *handle); !set)
    return std::unexpected(set.error());
  {
    std::lock_guard lock(s.mutex);
    // An earlier paste's loan ends here: its text is gone.
    if (s.loan) s.loan->finished = true;
    s.loan = loan;
  }
  return std::make_unique<PortalLoan>(std::move(loan), state_);
}

}  // namespace orlune::platform::linux
