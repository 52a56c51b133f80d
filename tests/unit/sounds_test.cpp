#include "app/sounds.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

#include "app/dictation_io.h"
#include "app/recording.h"
#include "app/status.h"
#include "audio/worker.h"
#include "settings/preferences.h"
#include "support/eventually.h"
#include "support/fake_capture.h"
#include "support/fake_shell.h"

namespace orlune::app {
namespace {

using shell::SoundEvent;

// The sounds asked for, in order; `on_play` runs inside play, on the caller's thread.
struct HeardSounds final : shell::EventSounds {
  std::mutex mutex;
  std::vector<SoundEvent> played;
  std::function<void(SoundEvent)> on_play;
  void play(SoundEvent event) override {
    if (on_play) on_play(event);
    std::lock_guard lock(mutex);
    played.push_back(event);
  }
  std::vector<SoundEvent> heard() {
    std::lock_guard lock(mutex);
    return played;
  }
};

// A dictation on the real audio worker with a scripted microphone, signed out so the run ends
// in an error after the recording.
struct SoundsRig {
  test::FakeShell shell;
  std::shared_ptr<test::FakeCapture> capture = std::make_shared<test::FakeCapture>();
  std::shared_ptr<HeardSounds> sounds = std::make_shared<HeardSounds>();
  std::shared_ptr<std::atomic<bool>> recording = std::make_shared<std::atomic<bool>>(false);
  AppHandle app = shell.handle(make_state());

  std::shared_ptr<AppState> make_state() {
    auto [tx, rx] = audio::AudioChannel::make();
    EXPECT_TRUE(
        audio::spawn_audio_worker(std::move(rx), recording, test::fake_capture_host(capture)));
    auto state = std::make_shared<AppState>(AppState{std::move(tx), recording});
    state->sounds = sounds;
    return state;
  }
  void set_sounds(bool on) {
    settings::Preferences preferences;
    preferences.sounds = on;
    ASSERT_TRUE(settings::save_preferences(app, preferences));
  }
};

TEST(Sounds, StartStopAndErrorOnlyWhileThePreferenceIsOn) {
  for (bool on : {true, false}) {
    SoundsRig rig;
    rig.set_sounds(on);
    start_recording(rig.app);
    ASSERT_TRUE(test::eventually([&] { return rig.recording->load(); }));
    DictationIo io = default_dictation_io();
    auto ended = finish_recording(rig.app, *rig.app.state, io);
    ASSERT_FALSE(ended);
    EXPECT_EQ(ended.error(), "not signed in");
    EXPECT_EQ(rig.sounds->heard(),
              on ? (std::vector<SoundEvent>{SoundEvent::RecordStart, SoundEvent::RecordStop,
                                            SoundEvent::Error})
                 : std::vector<SoundEvent>{})
        << on;
  }
}

// The start sound comes once the microphone captures: however long the sound server keeps
// play busy, the recording is already running.
TEST(Sounds, TheStartSoundNeverHoldsTheMicrophoneBack) {
  SoundsRig rig;
  std::promise<void> playing, release;
  auto released = release.get_future().share();
  // The future by value: the worker may still be leaving wait() as the test ends.
  rig.sounds->on_play = [&playing, released](SoundEvent) {
    playing.set_value();
    released.wait();
  };
  auto started = std::async(std::launch::async, [&] { start_recording(rig.app); });
  playing.get_future().wait();
  EXPECT_TRUE(test::eventually([&] { return rig.recording->load(); }))
      << "the microphone waited for the sound";
  release.set_value();
  started.wait();
  // Out of play before the test's promises go.
  EXPECT_TRUE(test::eventually([&] { return rig.sounds->heard().size() == 1; }));
}

}  // namespace
}  // namespace orlune::app
