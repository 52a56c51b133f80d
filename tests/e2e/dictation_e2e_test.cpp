// services: xvfb wm bus pulse keyring fake-service
// The dictation by hotkey with the real program: F9 records from the PulseAudio source, a
// second F9 uploads to the fake service, the text lands on the clipboard and in the focused
// field of another window; F8 cancels; Control+Alt+S brings the window back; a bad or taken
// record hotkey still leaves the others working.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/command.h"
#include "support/dictation_page.h"
#include "support/files.h"
#include "support/harness.h"
#include "support/main_loop.h"
#include "support/program.h"
#include "support/service_requests.h"
#include "support/windows.h"
#include "support/xkeys.h"

namespace orlune::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* kText = "Xin chào từ Orlune, đây là bản ghi thử.";

// The test owns a window (the paste target), so every wait keeps its main loop running.
class Dictation : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    auto target = show_paste_target();
    target_ = target.window;
    entry_ = target.entry;
  }

  void SetUp() override {
    fs::create_directories(data_dir);
    write_settings(json::object());
    write_file(harness_env("ORLUNE_TEST_TRANSCRIBE_TEXT_FILE"), kText);
    ASSERT_TRUE(store_session_token());
  }

  void write_settings(json extra) {
    extra["apiBaseUrl"] = harness_env("ORLUNE_TEST_API_URL");
    write_file(data_dir / "settings.json", extra.dump());
  }

  // A hotkey that starts a recording: "listening" comes at once, the microphone opens after.
  testing::AssertionResult press_to_record(const Program& app) {
    if (!page_sees_recording(app, false)) return testing::AssertionFailure() << "still recording";
    keyboard.press("F9");
    if (!page_shows(app, kListening))
      return testing::AssertionFailure()
             << "no listening status: " << testing::PrintToString(page_statuses(app)) << app.err();
    if (!page_sees_recording(app, true))
      return testing::AssertionFailure() << "the microphone did not open: " << app.err();
    return testing::AssertionSuccess();
  }

  testing::AssertionResult press_to_cancel(const Program& app) {
    keyboard.press("F8");
    if (!page_shows(app, kCancelled))
      return testing::AssertionFailure()
             << "not cancelled: " << testing::PrintToString(page_statuses(app));
    return testing::AssertionSuccess();
  }

  // A second of sound into the open microphone.
  void speak_for_a_second() {
    const int before = microphone.accepted();
    EXPECT_TRUE(pump_until([&] { return microphone.accepted() >= before + 10; }));
  }

  void focus_paste_target() { ASSERT_TRUE(test::focus_paste_target({target_, entry_})); }

  fs::path data_dir = fs::path(harness_env("XDG_DATA_HOME")) / "app.orlune.desktop";
  Keyboard keyboard;
  ToneMicrophone microphone;

  static inline GtkWidget* target_ = nullptr;
  static inline GtkWidget* entry_ = nullptr;
};

TEST_F(Dictation, HotkeysRecordUploadPasteCancelAndShowTheWindow) {
  Program app(with_status_probe("main"));
  ASSERT_TRUE(page_ready(app)) << app.hooks().log() << app.err();
  focus_paste_target();

  // First press: recording, the tray turns amber.
  ASSERT_TRUE(press_to_record(app));
  EXPECT_TRUE(pump_until([&] {
    return tray_tooltip(app).find("Orlune — listening…") != std::string::npos;
  })) << tray_tooltip(app);
  speak_for_a_second();

  // Second press: the WAV goes up as a multipart upload, the text comes back and is pasted
  // into the field that has the focus.
  keyboard.press("F9");
  ASSERT_TRUE(page_shows(app, {"idle", std::string("Pasted: ") + kText}))
      << testing::PrintToString(page_statuses(app)) << app.err();
  auto all = page_statuses(app);
  ASSERT_GE(all.size(), 3u);
  EXPECT_EQ(all[all.size() - 2], (Status{"transcribing", "Transcribing…"}));
  auto sent = transcriptions_received();
  EXPECT_EQ(sent.size(), 1u);
  ASSERT_FALSE(sent.empty());
  const json& upload = sent.back();
  bool has_wav = false;
  for (const auto& part : upload["parts"])
    if (part["name"] == "audio" && part["contentType"] == "audio/wav" && part.value("size", 0) > 44)
      has_wav = true;
  EXPECT_TRUE(has_wav) << upload.dump();
  bool bearer = false;
  for (const auto& header : upload["headers"])
    if (header[1] == "Bearer e2e-token") bearer = true;
  EXPECT_TRUE(bearer) << upload.dump();

  EXPECT_EQ(off_main([] { return run_command("xclip -o -selection clipboard").out; }), kText);
  EXPECT_TRUE(pump_until([] {
    return std::string(gtk_entry_get_text(GTK_ENTRY(entry_))) == kText;
  })) << gtk_entry_get_text(GTK_ENTRY(entry_));

  // F8 during a recording throws it away: nothing is uploaded and the next F9 starts afresh.
  ASSERT_TRUE(press_to_record(app));
  ASSERT_TRUE(press_to_cancel(app));
  ASSERT_TRUE(press_to_record(app));
  EXPECT_EQ(transcriptions_received().size(), 1u);
  ASSERT_TRUE(press_to_cancel(app));

  // Control+Alt+S brings the minimised window back.
  auto window = visible_window("Orlune");
  ASSERT_FALSE(window.empty());
  off_main([&] { minimise(window); });
  // Only once the program has turned the minimise into a hide: a show before it would race it.
  ASSERT_TRUE(pump_until([&] { return is_hidden(window); }));
  keyboard.press("ctrl+alt+s");
  EXPECT_TRUE(pump_until([&] { return visible_window("Orlune") == window; }));

  EXPECT_EQ(app.err().find("failed to register"), std::string::npos) << app.err();
}

TEST_F(Dictation, AnUnparsableRecordHotkeyStillRecordsWithF9) {
  write_settings({{"hotkey", "Ctrl+Nope+"}, {"cancelHotkey", "Shift+"}});
  Program app(with_status_probe("unparsable"));
  ASSERT_TRUE(page_ready(app)) << app.err();
  EXPECT_TRUE(press_to_record(app));
  EXPECT_TRUE(press_to_cancel(app));
  EXPECT_EQ(app.err(), "");
}

TEST_F(Dictation, ARecordKeyHeldElsewhereIsReportedAndCancelStillWorks) {
  KeyHolder holder;
  ASSERT_TRUE(holder.grab(0xffc6));  // F9
  // The page starts the recording, as F9 cannot.
  Program app(with_status_probe(
      "taken",
      "record.start = await b.invoke('start_recording').then(() => 'ok', (e) => e); publish();"));
  ASSERT_TRUE(page_ready(app)) << app.err();
  ASSERT_TRUE(page_shows(app, kListening))
      << testing::PrintToString(page_statuses(app)) << app.err();
  ASSERT_TRUE(page_sees_recording(app, true)) << app.err();
  EXPECT_TRUE(press_to_cancel(app));
  EXPECT_EQ(app.err(),
            "failed to register record hotkey F9: the key combination is already taken by "
            "another program\n");
}

}  // namespace
}  // namespace orlune::test
