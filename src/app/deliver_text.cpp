#include "app/deliver_text.h"

#include <memory>
#include <string>

#include "app/dictation.h"
#include "app/paste.h"
#include "app/status.h"
#include "settings/preferences.h"
#include "settings/settings.h"
#include "shell/accelerator.h"

namespace orlune::app {

namespace {
// Lets the clipboard owner change settle before the focused application asks for it.
constexpr std::chrono::milliseconds kPasteDelay{150};
// How long a slow paste target may take to read the text before the earlier clipboard
// contents come back; one that has not read it by then keeps it on the clipboard.
constexpr std::chrono::milliseconds kRestoreLimit{5000};
}  // namespace

void deliver_text(const AppHandle& app, const settings::Settings& current, std::string_view text,
                  const DictationIo& io) {
  const auto preferences = settings::load_preferences(app);
  const bool pasting = current.autoPaste && !text.empty();
  // The earlier contents come back only after a paste; a clipboard that cannot keep them
  // takes the text alone.
  std::unique_ptr<shell::ClipboardLoan> loan;
  Status copied;
  if (pasting && preferences.restoreClipboard) {
    auto lent = app.clipboard->lend_text(text);
    if (lent)
      loan = std::move(*lent);
    else
      copied = app.clipboard->set_text(text);
  } else {
    copied = app.clipboard->set_text(text);
  }
  // Pasting after a failed write would type whatever the clipboard held before, perhaps a
  // password, into the user's field: the text is left to the page instead.
  if (!copied) {
    emit_status(app, DictationState::Error, "Clipboard error: " + copied.error());
    return;
  }

  std::string message;
  if (pasting) {
    io.pause(kPasteDelay);
    // The user may still hold the record hotkey's modifiers, which the paste must not carry.
    const auto hotkey = shell::parse_accelerator(current.hotkey);
    const bool typed =
        paste(app, preferences.pasteMethod, hotkey ? hotkey->modifiers : 0).has_value();
    if (typed && loan) loan->paste_sent(kRestoreLimit);
    // A paste the desktop withheld is no paste: the text is on the clipboard only.
    message = typed || !app.keys->failure_is_refusal() ? "Pasted: " : "Copied: ";
  } else {
    message = "Copied: ";
  }
  message += preview(text);
  emit_status(app, DictationState::Idle, message);
}

}  // namespace orlune::app
