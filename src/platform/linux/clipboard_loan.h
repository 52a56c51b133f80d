#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/result.h"

// What the clipboards that lend the text to a paste (X11's through GTK, Wayland's through
// data-control or the Clipboard portal) agree on.
namespace orlune::platform::linux::clipboard_loan {

// How long the earlier owner may take to hand over its contents.
inline constexpr std::chrono::seconds kSaveLimit{2};
// The earlier contents return this long after the paste target's read: further reads of one
// paste (some targets ask for two types) come within it.
inline constexpr std::chrono::milliseconds kReadSettle{100};

// The types worth keeping: text, under its MIME and its X11 names.
inline bool is_text_type(std::string_view name) {
  return name.starts_with("text/") || name == "UTF8_STRING" || name == "STRING" || name == "TEXT" ||
         name == "COMPOUND_TEXT";
}

// One text type of what the clipboard held before a paste, served from memory afterwards.
struct SavedType {
  std::string mime;
  std::string bytes;
};

// What the clipboard held when a loan began.
struct SavedSelection {
  bool had_selection = false;    // false: nothing was on the clipboard
  std::vector<SavedType> types;  // its text types; empty when it held none
};

// What a loan does next.
enum class LoanStep {
  Wait,      // nothing due yet, or the loan is over
  GiveBack,  // the paste target has read the text: the earlier contents return now
  Keep,      // the text stays: another program set the clipboard, or nothing read it in time
};

// One paste's loan of the clipboard; its owner guards it with a lock of its own.
struct Loan {
  SavedSelection previous;
  bool armed = false;                                 // the paste's keys went out
  bool lost = false;                                  // another client set the clipboard
  bool finished = false;                              // given back, or left as it is
  std::optional<BootClock::time_point> give_back_at;  // a read came: the old contents return then
  std::optional<BootClock::time_point> limit_at;      // nothing read by then: the text stays

  // The paste's keys have gone out at `now`; the text stays if nothing reads it in `limit`.
  void arm(BootClock::time_point now, std::chrono::milliseconds limit) {
    armed = true;
    limit_at = now + limit;
  }
  // The text was read at `now`: only a read after the paste's keys is the target's.
  void read(BootClock::time_point now) {
    if (armed && !finished && !give_back_at) give_back_at = now + kReadSettle;
  }
  // When next() has something to do; none while it has nothing to wait for.
  std::optional<BootClock::time_point> due() const {
    if (finished) return std::nullopt;
    return give_back_at ? give_back_at : limit_at;
  }
  // Ends the loan when its time has come, saying how.
  LoanStep next(BootClock::time_point now) {
    if (finished) return LoanStep::Wait;
    if (give_back_at && now >= *give_back_at) {
      finished = true;
      // Another client's contents are the user's latest: they stay.
      return lost ? LoanStep::Keep : LoanStep::GiveBack;
    }
    if (!give_back_at && limit_at && now >= *limit_at) {
      // Not read in time: the paste went nowhere, or too late to tell.
      finished = true;
      return LoanStep::Keep;
    }
    return LoanStep::Wait;
  }
};

// Reads `fd` to its end by `deadline`, failing with `late` when the writer is too slow.
Result<std::string> read_to_end(int fd, BootClock::time_point deadline, std::string_view late);

}  // namespace orlune::platform::linux::clipboard_loan
