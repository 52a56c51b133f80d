/*
 * Grabs key combinations on the X root window and turns the key events they bring into hotkey
 * press and release events. The factory opens the connection, finds the root window and modifier
 * masks, and starts a reader thread last, so the thread sees finished state. Registering
 * translates a hotkey to keycodes and modifier bits, grabs them and records them in a map; the
 * reader looks each key press up in that map and sends the hotkey's id into a channel, which
 * receive() drains. The map and the symbol table are shared between threads under one mutex.
 */
#include "platform/linux/x11/xcb_hotkeys.h"

#include <sys/socket.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

// xcb/xkb.h names a struct member "explicit"; keep the keyword out of its way.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/c_handle.h"
#include "base/channel.h"
#include "shell/accelerator.h"

namespace orlune::platform::linux {

namespace {

constexpr xcb_keysym_t kNumLock = 0xff7f;
constexpr xcb_keysym_t kAltL = 0xffe9, kAltR = 0xffea, kMetaL = 0xffe7, kMetaR = 0xffe8;
constexpr xcb_keysym_t kSuperL = 0xffeb, kSuperR = 0xffec;
constexpr std::uint8_t kBadAccess = 10;

// xcb's replies are plain malloc'ed memory.
template <typename T>
using XcbPtr = CHandle<T, std::free>;

using HotkeyChannel = Channel<shell::HotkeyEvent>;

// The modifier bits that tell hotkeys apart; the lock bits are grabbed in every variant and
// ignored when matching.
constexpr std::uint16_t kRealModifiers = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL |
                                         XCB_MOD_MASK_1 | XCB_MOD_MASK_2 | XCB_MOD_MASK_3 |
                                         XCB_MOD_MASK_4 | XCB_MOD_MASK_5;

// Modifier bits that depend on the server's keyboard setup. The initial values stand when the
// server's mapping names no such key; a num_lock of 0 means no bit is treated as NumLock.
struct ModifierMasks {
  std::uint16_t num_lock = 0;
  std::uint16_t alt = XCB_MOD_MASK_1;
  std::uint16_t super = XCB_MOD_MASK_4;
};

// State shared by the service and its reader thread. The thread holds a plain pointer to it, so it
// must stay at one address and outlive the thread.
struct XcbHotkeys {
  // Declared first so that it is destroyed last, after the symbol table that was allocated on it.
  CHandle<xcb_connection_t, xcb_disconnect> connection;
  xcb_window_t root = 0;
  // Like root, set before the reader starts and only read afterwards, so it needs no lock.
  ModifierMasks masks;

  std::mutex mutex;  // guards symbols and grabs; the reader and registering threads share them
  CHandle<xcb_key_symbols_t, xcb_key_symbols_free> symbols;
  // Keyed by keycode and modifiers without lock bits: one entry stands for all the lock variants
  // grabbed on the server.
  std::map<std::pair<xcb_keycode_t, std::uint16_t>, std::uint32_t> grabs;  // -> hotkey id

  HotkeyChannel::Receiver events;
  std::thread reader;

  XcbHotkeys() = default;
  XcbHotkeys(const XcbHotkeys&) = delete;
  XcbHotkeys& operator=(const XcbHotkeys&) = delete;
  ~XcbHotkeys() {
    // Wakes the reader out of xcb_wait_for_event; the connection is closed only after it left.
    if (reader.joinable()) {
      ::shutdown(xcb_get_file_descriptor(connection.get()), SHUT_RDWR);
      reader.join();
    }
  }

  // Reduces an event's state to the form used as a key in grabs. CapsLock and the pointer button
  // bits fall outside kRealModifiers, and NumLock is masked off: with NumLock on 0x10, Control
  // plus NumLock (0x14) becomes 0x04.
  std::uint16_t lock_free(std::uint16_t state) const {
    return state & kRealModifiers & static_cast<std::uint16_t>(~masks.num_lock);
  }
};

ModifierMasks find_modifier_masks(xcb_connection_t* c, xcb_key_symbols_t* symbols) {
  ModifierMasks masks;
  XcbPtr<xcb_get_modifier_mapping_reply_t> reply(
      xcb_get_modifier_mapping_reply(c, xcb_get_modifier_mapping(c), nullptr));
  if (!reply) return masks;
  const xcb_keycode_t* keycodes = xcb_get_modifier_mapping_keycodes(reply.get());
  const int per_modifier = reply->keycodes_per_modifier;
  bool alt_found = false, super_found = false;
  // Rows 0-2 are Shift, Lock and Control; Mod1..Mod5 follow.
  for (int row = 3; row < 8; ++row) {
    // The row number is the bit number: row 3 gives 0x08 (Mod1), row 6 gives 0x40 (Mod4).
    const auto mask = static_cast<std::uint16_t>(1u << row);
    for (int i = 0; i < per_modifier; ++i) {
      xcb_keycode_t keycode = keycodes[row * per_modifier + i];
      // Rows have a fixed width; unused places hold 0.
      if (keycode == 0) continue;
      // Both the unshifted and the shifted symbol count, as Meta may sit on the shifted level of
      // an Alt key.
      for (int column = 0; column < 2; ++column) {
        xcb_keysym_t sym = xcb_key_symbols_get_keysym(symbols, keycode, column);
        if (sym == kNumLock) masks.num_lock = mask;
        // The first row with an Alt or Meta key wins, so a later row that also has one does not
        // move the mask.
        if (!alt_found && (sym == kAltL || sym == kAltR || sym == kMetaL || sym == kMetaR)) {
          masks.alt = mask;
          alt_found = true;
        }
        if (!super_found && (sym == kSuperL || sym == kSuperR)) {
          masks.super = mask;
          super_found = true;
        }
      }
    }
  }
  return masks;
}

// Without this the server repeats a held key as release/press pairs, and holding the record
// key would start and stop recordings in a loop. With it, repeats are presses only.
void ask_for_detectable_auto_repeat(xcb_connection_t* c) {
  // This reply belongs to the connection's cache and must not be freed, unlike the ones held in
  // XcbPtr below.
  const xcb_query_extension_reply_t* xkb = xcb_get_extension_data(c, &xcb_xkb_id);
  if (!xkb || !xkb->present) return;
  // The server expects this version handshake before any other XKB request from a client.
  XcbPtr<xcb_xkb_use_extension_reply_t> use(xcb_xkb_use_extension_reply(
      c, xcb_xkb_use_extension(c, XCB_XKB_MAJOR_VERSION, XCB_XKB_MINOR_VERSION), nullptr));
  if (!use || !use->supported) return;
  XcbPtr<xcb_xkb_per_client_flags_reply_t> flags(xcb_xkb_per_client_flags_reply(
      c,
      xcb_xkb_per_client_flags(c, XCB_XKB_ID_USE_CORE_KBD,
                               XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT,
                               XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT, 0, 0, 0),
      nullptr));
}

std::uint16_t x_modifiers(std::uint32_t modifiers, const ModifierMasks& masks) {
  std::uint16_t out = 0;
  if (modifiers & shell::kModControl) out |= XCB_MOD_MASK_CONTROL;
  if (modifiers & shell::kModShift) out |= XCB_MOD_MASK_SHIFT;
  if (modifiers & shell::kModAlt) out |= masks.alt;
  if (modifiers & shell::kModSuper) out |= masks.super;
  return out;
}

// The same grab once for each state of NumLock and CapsLock, so the hotkey fires whatever
// the locks are.
std::vector<std::uint16_t> lock_variants(std::uint16_t modifiers, const ModifierMasks& masks) {
  // For Control (0x04) with NumLock on 0x10 the result is 0x04, 0x06, 0x14 and 0x16. Without a
  // NumLock bit the last two repeat the first two and are dropped.
  std::vector<std::uint16_t> out;
  for (std::uint16_t locks : {std::uint16_t{0}, std::uint16_t{XCB_MOD_MASK_LOCK}, masks.num_lock,
                              static_cast<std::uint16_t>(masks.num_lock | XCB_MOD_MASK_LOCK)}) {
    auto variant = static_cast<std::uint16_t>(modifiers | locks);
    bool seen = false;
    for (auto v : out) seen = seen || v == variant;
    if (!seen) out.push_back(variant);
  }
  return out;
}

// Hex with at least four digits: leading zeros are skipped only above the low 16 bits, so 0x76
// gives "0x0076" and 0x1008ff13 is written in full.
std::string keysym_text(std::uint32_t keysym) {
  constexpr char kHex[] = "0123456789abcdef";
  std::string out = "0x";
  for (int shift = 28; shift >= 0; shift -= 4) {
    if (out.size() == 2 && shift > 12 && ((keysym >> shift) & 0xf) == 0) continue;
    out += kHex[(keysym >> shift) & 0xf];
  }
  return out;
}

Status register_hotkey(XcbHotkeys& self, const shell::Hotkey& hotkey) {
  xcb_connection_t* c = self.connection.get();
  const std::uint32_t id = shell::hotkey_id(hotkey);
  // Held until the grabs are recorded: a press that arrives right after the server accepts a grab
  // waits in the reader and then finds its entry.
  std::lock_guard lock(self.mutex);

  std::vector<xcb_keycode_t> keycodes;
  if (XcbPtr<xcb_keycode_t> found{xcb_key_symbols_get_keycode(self.symbols.get(), hotkey.keysym)})
    for (const xcb_keycode_t* k = found.get(); *k != XCB_NO_SYMBOL; ++k) keycodes.push_back(*k);
  if (keycodes.empty())
    return std::unexpected("no key on this keyboard produces keysym " + keysym_text(hotkey.keysym));

  const std::uint16_t modifiers = x_modifiers(hotkey.modifiers, self.masks);
  struct Pending {
    xcb_keycode_t keycode;
    std::uint16_t modifiers;
    xcb_void_cookie_t cookie;
  };
  // All grabs are sent before any answer is awaited, so the variants do not cost a round trip
  // each.
  std::vector<Pending> pending;
  for (auto keycode : keycodes) {
    if (self.grabs.contains({keycode, modifiers})) continue;  // already ours
    for (auto variant : lock_variants(modifiers, self.masks))
      pending.push_back({keycode, variant,
                         xcb_grab_key_checked(c, 1, self.root, variant, keycode,
                                              XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC)});
  }

  std::string failure;
  for (const auto& p : pending) {
    // Every cookie is checked even after a failure, so no error is left unclaimed on the
    // connection; the first one gives the message.
    XcbPtr<xcb_generic_error_t> error(xcb_request_check(c, p.cookie));
    if (!error || !failure.empty()) continue;
    failure =
        error->error_code == kBadAccess
            ? "the key combination is already taken by another program"
            : "the X server refused the key grab (error " + std::to_string(error->error_code) + ")";
  }
  if (!failure.empty()) {
    // All or nothing: a hotkey that works only with some lock states would be a trap.
    for (const auto& p : pending) xcb_ungrab_key(c, p.keycode, self.root, p.modifiers);
    // Ungrabbing waits for no reply, so without a flush the requests could sit in the output
    // buffer.
    xcb_flush(c);
    return std::unexpected(failure);
  }
  for (auto keycode : keycodes) self.grabs.try_emplace({keycode, modifiers}, id);
  return {};
}

// Turns the connection's key events into hotkey events until the connection closes.
void read_events(XcbHotkeys& self, HotkeyChannel::Sender out) {
  xcb_connection_t* c = self.connection.get();
  std::map<xcb_keycode_t, std::uint32_t> held;  // keys pressed as hotkeys and not yet released
  // A null event means the connection failed or was shut down by the destructor; the loop ends and
  // the sender goes with it.
  while (XcbPtr<xcb_generic_event_t> event{xcb_wait_for_event(c)}) {
    // The top bit only marks events sent by another client with SendEvent.
    switch (event->response_type & 0x7f) {
      case XCB_KEY_PRESS: {
        const auto* key = reinterpret_cast<const xcb_key_press_event_t*>(event.get());
        std::uint32_t id = 0;
        {
          std::lock_guard lock(self.mutex);
          auto it = self.grabs.find({key->detail, self.lock_free(key->state)});
          if (it == self.grabs.end()) break;
          id = it->second;
        }
        // Press, repeat, repeat, release thus yields one press event and one release event.
        if (!held.try_emplace(key->detail, id).second) break;  // auto-repeat of a held key
        out.send({id, true, key->time});
        break;
      }
      case XCB_KEY_RELEASE: {
        // Matched by key alone: the modifiers may already be up when the key comes up.
        const auto* key = reinterpret_cast<const xcb_key_release_event_t*>(event.get());
        auto it = held.find(key->detail);
        if (it == held.end()) break;
        // The id comes from the press, so both events name the same hotkey even if the modifiers
        // changed in between.
        out.send({it->second, false, key->time});
        held.erase(it);
        break;
      }
      case XCB_MAPPING_NOTIFY: {
        std::lock_guard lock(self.mutex);
        // Later registrations look their keys up in the refreshed table; grabs already made stay
        // on their keycodes.
        xcb_refresh_keyboard_mapping(self.symbols.get(),
                                     reinterpret_cast<xcb_mapping_notify_event_t*>(event.get()));
        break;
      }
      default:
        break;
    }
  }
}

class XcbHotkeyService final : public shell::HotkeyService {
 public:
  explicit XcbHotkeyService(std::unique_ptr<XcbHotkeys> self) : self_(std::move(self)) {}
  Status register_hotkey(const shell::Hotkey& hotkey) override {
    // Qualified because the bare name would find this member function instead of the free one.
    return platform::linux::register_hotkey(*self_, hotkey);
  }
  Result<shell::HotkeyEvent> receive() override {
    if (auto event = self_->events.recv()) return *event;
    return std::unexpected(std::string("the X connection for hotkeys is closed"));
  }
  shell::ShortcutRoute route() override { return shell::ShortcutRoute::KeyGrabs; }

 private:
  std::unique_ptr<XcbHotkeys> self_;
};

}  // namespace

Result<std::unique_ptr<shell::HotkeyService>> XcbHotkeyServiceFactory::create() {
  auto self = std::make_unique<XcbHotkeys>();
  int screen_number = 0;
  self->connection.reset(xcb_connect(nullptr, &screen_number));
  // xcb_connect reports failure through the connection's error state, not a null pointer, and a
  // failed connection still has to be disconnected, which the handle does.
  if (xcb_connection_has_error(self->connection.get())) {
    const char* display = std::getenv("DISPLAY");
    return std::unexpected(std::string("cannot open X display ") +
                           (display && *display ? display : "(DISPLAY is not set)"));
  }
  xcb_connection_t* c = self->connection.get();
  auto screens = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < screen_number && screens.rem > 0; ++i) xcb_screen_next(&screens);
  if (screens.rem == 0) return std::unexpected(std::string("the X display has no screen"));
  self->root = screens.data->root;

  self->symbols.reset(xcb_key_symbols_alloc(c));
  if (!self->symbols) return std::unexpected(std::string("cannot read the keyboard mapping"));
  self->masks = find_modifier_masks(c, self->symbols.get());
  ask_for_detectable_auto_repeat(c);

  auto [tx, rx] = HotkeyChannel::make();
  self->events = std::move(rx);
  // Started last, after the fields it reads are set. The raw pointer stays valid when self moves
  // into the service, as only the owning pointer moves.
  self->reader = std::thread(
      [raw = self.get(), out = std::move(tx)]() mutable { read_events(*raw, std::move(out)); });

  return std::make_unique<XcbHotkeyService>(std::move(self));
}

}  // namespace orlune::platform::linux
