/*
 * Puts text on the desktop clipboard, either to stay or as a loan that brings the earlier text
 * contents back after a paste. A loan first saves the text types on offer, then owns the selection
 * through callbacks, which reveal when the text is read. The first read after paste_sent schedules
 * the return; if the time limit passes first or another owner takes over, nothing is given back.
 * GTK is used on the UI thread only, while the public calls wait for it, and LoanState links the
 * loan object, the served selection and the delayed tasks.
 */
#include "platform/linux/gtk/gtk_clipboard.h"

#include <gtk/gtk.h>

#include <chrono>
#include <climits>
#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/clipboard_loan.h"
#include "platform/linux/glib_handles.h"

namespace orlune::platform::linux {

namespace {

bool a_window_is_active() {
  GList* windows = gtk_window_list_toplevels();
  bool active = false;
  for (GList* w = windows; w; w = w->next)
    active = active || gtk_window_is_active(GTK_WINDOW(w->data));
  // GTK hands over the list but not references to the windows, so only the list is freed.
  g_list_free(windows);
  return active;
}

Status set_text_here(const std::string& text, GtkClipboard::Reach reach) {
  if (!gdk_display_get_default()) return std::unexpected(std::string("no display"));
  if (reach == GtkClipboard::Reach::WhileFocused && !a_window_is_active())
    return std::unexpected(
        std::string("the desktop lets no program set the clipboard without the keyboard focus"));
  // GTK takes the length as a gint, so a larger size would not survive the cast below.
  if (text.size() > static_cast<std::size_t>(INT_MAX))
    return std::unexpected(std::string("text too long for the clipboard"));
  ::GtkClipboard* clipboard = gtk_clipboard_get(gdk_atom_intern_static_string("CLIPBOARD"));
  if (!clipboard) return std::unexpected(std::string("no clipboard"));
  gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
  return {};
}

using clipboard_loan::is_text_type;
using clipboard_loan::kReadSettle;
using clipboard_loan::kSaveLimit;

// One text type of what the clipboard held: the target asked for and the answer's type,
// format and bytes.
struct SavedTarget {
  std::string target;
  // Can differ from the target: an owner asked for TEXT may answer with UTF8_STRING. Both are kept
  // so the answer can be repeated exactly.
  std::string type;
  // Bits per unit of the data: 8, 16 or 32.
  int format = 8;
  std::string bytes;
};

std::string atom_name(GdkAtom atom) {
  GCharPtr name(gdk_atom_name(atom));
  return name ? std::string(name.get()) : std::string();
}

// Reads every text type the clipboard offers, on the UI thread, one answer at a time. A type
// the owner does not answer for is left out.
struct Reading {
  ::GtkClipboard* clipboard = nullptr;
  std::vector<std::string> targets;
  std::size_t next_target = 0;
  std::vector<SavedTarget> saved;
  // Fulfilled once, after the last target. That may be after lend_text stopped waiting, which is
  // harmless: the promise does not need its future to exist.
  std::promise<std::vector<SavedTarget>> done;

  static void on_contents(::GtkClipboard*, GtkSelectionData* data, gpointer raw) {
    // Takes back the ownership that read_next released into the callback's pointer.
    std::unique_ptr<Reading> reading(static_cast<Reading*>(raw));
    const gint length = data ? gtk_selection_data_get_length(data) : -1;
    // A negative length means no answer; zero is a valid, empty one and is saved.
    if (length >= 0) {
      const auto* bytes = reinterpret_cast<const char*>(gtk_selection_data_get_data(data));
      reading->saved.push_back({reading->targets[reading->next_target],
                                atom_name(gtk_selection_data_get_data_type(data)),
                                gtk_selection_data_get_format(data),
                                std::string(bytes, static_cast<std::size_t>(length))});
    }
    // Advances after a refusal too, or the same target would be asked for forever. With three
    // targets and the second refused, this reaches 3 while `saved` holds two.
    ++reading->next_target;
    read_next(std::move(reading));
  }

  static void read_next(std::unique_ptr<Reading> reading) {
    // Also true at once when no text type was offered, which yields an empty result.
    if (reading->next_target == reading->targets.size()) {
      reading->done.set_value(std::move(reading->saved));
      return;
    }
    ::GtkClipboard* clipboard = reading->clipboard;
    // Worked out before the call, because arguments have no fixed evaluation order and release()
    // empties `reading`.
    const GdkAtom target = gdk_atom_intern(reading->targets[reading->next_target].c_str(), FALSE);
    gtk_clipboard_request_contents(clipboard, target, on_contents, reading.release());
  }
};

std::future<std::vector<SavedTarget>> read_text_targets() {
  auto starting = std::make_unique<Reading>();
  ::GtkClipboard* clipboard = gtk_clipboard_get(gdk_atom_intern_static_string("CLIPBOARD"));
  starting->clipboard = clipboard;
  // Taken now, since `starting` is empty once the request below is made.
  auto future = starting->done.get_future();
  // The owner passes to GTK with the call; nothing reads `starting` after it.
  gtk_clipboard_request_targets(
      clipboard,
      [](::GtkClipboard*, GdkAtom* atoms, gint count, gpointer raw) {
        std::unique_ptr<Reading> reading(static_cast<Reading*>(raw));
        // When the owner gives no answer there are no atoms, so the loop is skipped and the result
        // is empty.
        for (gint i = 0; i < count; ++i)
          if (auto name = atom_name(atoms[i]); is_text_type(name))
            reading->targets.push_back(std::move(name));
        Reading::read_next(std::move(reading));
      },
      starting.release());
  return future;
}

// What the loan tracks, on the UI thread only.
struct LoanState {
  std::vector<SavedTarget> previous;
  // Reads before this is set, such as a clipboard manager's, get the text but do not start the
  // return.
  bool armed = false;      // the paste's keys went out
  bool lost = false;       // another owner took the clipboard
  bool finished = false;   // given back, or left as it is
  bool restoring = false;  // a read came; the earlier contents follow shortly
};

// A selection the program serves: the dictated text (with its loan) or the earlier contents.
struct Offer {
  std::string text;
  std::vector<SavedTarget> saved;  // served instead of `text` when set
  // Null for the earlier contents, so serving those never schedules another return.
  std::shared_ptr<LoanState> loan;
  Ref<shell::MainThread> main;
};

// Declared ahead because serve schedules it, while it calls own, which passes serve to GTK.
void give_back(const std::shared_ptr<LoanState>& loan, Ref<shell::MainThread> main);

void serve(::GtkClipboard*, GtkSelectionData* data, guint info, gpointer raw) {
  auto* offer = static_cast<Offer*>(raw);
  if (!offer->saved.empty()) {
    // `info` is the index that own registered with each saved target.
    const SavedTarget& saved = offer->saved[info];
    gtk_selection_data_set(data, gdk_atom_intern(saved.type.c_str(), FALSE), saved.format,
                           reinterpret_cast<const guchar*>(saved.bytes.data()),
                           static_cast<gint>(saved.bytes.size()));
    return;
  }
  // GTK converts the text to whichever text target was requested.
  gtk_selection_data_set_text(data, offer->text.data(), static_cast<gint>(offer->text.size()));
  auto& loan = offer->loan;
  // Only the first read after arming schedules the return; later ones during the delay are still
  // served the text.
  if (loan && loan->armed && !loan->finished && !loan->restoring) {
    loan->restoring = true;
    // The delay lets the reader make further requests before the contents change. The task holds
    // the loan and not the offer, which drop may delete in the meantime.
    offer->main->post_at(BootClock::now() + kReadSettle,
                         [loan, main = offer->main] { give_back(loan, main); });
  }
}

// GTK calls this when the selection is replaced or cleared, by this program as well; it is where
// an offer GTK accepted is freed.
void drop(::GtkClipboard*, gpointer raw) {
  auto* offer = static_cast<Offer*>(raw);
  if (offer->loan) offer->loan->lost = true;
  delete offer;
}

// Takes the selection with `offer`'s targets; false when GTK refused it.
bool own(std::unique_ptr<Offer> offer) {
  ::GtkClipboard* clipboard = gtk_clipboard_get(gdk_atom_intern_static_string("CLIPBOARD"));
  GtkTargetList* list = gtk_target_list_new(nullptr, 0);
  if (offer->saved.empty()) {
    gtk_target_list_add_text_targets(list, 0);
  } else {
    // Each target's index becomes the `info` that serve receives.
    for (std::size_t i = 0; i < offer->saved.size(); ++i)
      gtk_target_list_add(list, gdk_atom_intern(offer->saved[i].target.c_str(), FALSE), 0,
                          static_cast<guint>(i));
  }
  gint count = 0;
  GtkTargetEntry* entries = gtk_target_table_new_from_list(list, &count);
  gtk_target_list_unref(list);
  // On success GTK holds this pointer until it calls drop, so no smart pointer may keep it.
  Offer* raw = offer.release();
  const gboolean owned =
      gtk_clipboard_set_with_data(clipboard, entries, static_cast<guint>(count), serve, drop, raw);
  gtk_target_table_free(entries, count);
  if (!owned) delete raw;  // GTK calls neither function then
  return owned;
}

void give_back(const std::shared_ptr<LoanState>& loan, Ref<shell::MainThread> main) {
  if (loan->finished) return;
  // Set before the selection changes below: that change runs drop for the lent text, which marks
  // this same loan lost.
  loan->finished = true;
  // Another program's contents are the user's latest: they stay.
  if (loan->lost) return;
  // No text was saved, so the lent text is removed and nothing takes its place.
  if (loan->previous.empty()) {
    gtk_clipboard_clear(gtk_clipboard_get(gdk_atom_intern_static_string("CLIPBOARD")));
    return;
  }
  (void)own(std::make_unique<Offer>(Offer{
      .text = {}, .saved = std::move(loan->previous), .loan = nullptr, .main = std::move(main)}));
}

// The posted tasks share the state, so this object may be destroyed while they are pending. If
// paste_sent is never called, the loan is never armed and the text stays.
class GtkClipboardLoan final : public shell::ClipboardLoan {
 public:
  GtkClipboardLoan(std::shared_ptr<LoanState> state, Ref<shell::MainThread> main)
      : state_(std::move(state)), main_(std::move(main)) {}
  void paste_sent(std::chrono::milliseconds limit) override {
    main_->post([state = state_] { state->armed = true; });
    // Not read in time: the paste went nowhere, or too late to tell; the text stays.
    main_->post_at(BootClock::now() + limit, [state = state_] {
      // A return already scheduled must still run. With a limit of 500 ms and a read at 490 ms,
      // finishing here at 500 would make give_back stop early and leave the lent text in place.
      if (!state->restoring) state->finished = true;
    });
  }

 private:
  std::shared_ptr<LoanState> state_;
  Ref<shell::MainThread> main_;
};

}  // namespace

Result<std::unique_ptr<shell::ClipboardLoan>> GtkClipboard::lend_text(std::string_view text) {
  if (reach_ == Reach::WhileFocused)
    return std::unexpected(std::string("this clipboard cannot give earlier contents back"));
  // Returns once the request is made, not once it is answered. The answers arrive through the UI
  // thread's loop, so this method must be called from another thread or the wait below would block
  // them.
  auto saving = shell::run_on_main_and_wait(*main_, [] { return read_text_targets(); });
  // Giving up here leaves the clipboard as it was, because nothing has been taken yet.
  if (saving.wait_for(kSaveLimit) != std::future_status::ready)
    return std::unexpected(std::string("the clipboard's owner did not hand over its contents"));
  auto state = std::make_shared<LoanState>(LoanState{.previous = saving.get()});
  // Ownership is taken only after saving is complete, since it replaces the contents being saved.
  const bool owned = shell::run_on_main_and_wait(
      *main_,
      [offer =
           Offer{.text = std::string(text), .saved = {}, .loan = state, .main = main_}]() mutable {
        return gdk_display_get_default() && own(std::make_unique<Offer>(std::move(offer)));
      });
  if (!owned) return std::unexpected(std::string("no clipboard"));
  return std::make_unique<GtkClipboardLoan>(std::move(state), main_);
}

// Saves nothing and tracks no reads: the text stays until something replaces it.
Status GtkClipboard::set_text(std::string_view text) {
  return shell::run_on_main_and_wait(
      *main_, [copy = std::string(text), reach = reach_] { return set_text_here(copy, reach); });
}

}  // namespace orlune::platform::linux
