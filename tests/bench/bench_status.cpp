// What one status change costs: drawing the icon afresh, and the whole emit_status path
// (icon, tooltip, JSON payload) with a tray and page that only keep the last value.
#include <benchmark/benchmark.h>

#include <string>

#include "app/status.h"
#include "support/fake_shell.h"
#include "tray/tray.h"

namespace orlune::app {
namespace {

void BM_MakeIcon(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(tray::make_icon(tray::TrayStatus::Listening));
}
BENCHMARK(BM_MakeIcon);

// A tray and a page that only keep the last value they were given.
struct LastTray final : shell::TrayHost {
  shell::RgbaImage icon;
  std::string tooltip;
  Status create(shell::TrayIconSpec) override { return {}; }
  Status set_icon(std::string_view, const shell::RgbaImage& image) override {
    icon = image;
    return {};
  }
  Status set_tooltip(std::string_view, std::string_view text) override {
    tooltip = text;
    return {};
  }
  Status set_menu_item_visible(std::string_view, std::string_view, bool) override { return {}; }
};
struct LastEvent final : shell::Events {
  std::string payload;
  void emit(std::string_view, nlohmann::ordered_json json) override { payload = json.dump(); }
};

void BM_EmitStatus(benchmark::State& state) {
  test::FakeShell shell;
  auto app = shell.handle();
  auto events = std::make_shared<LastEvent>();
  app.tray = std::make_shared<LastTray>();
  app.events = events;
  bool flip = false;
  for (auto _ : state) {
    flip = !flip;
    emit_status(app, flip ? DictationState::Listening : DictationState::Idle,
                "Recording\xE2\x80\xA6 press the hotkey to stop");
    benchmark::DoNotOptimize(events->payload.data());
  }
}
BENCHMARK(BM_EmitStatus);

}  // namespace
}  // namespace orlune::app

BENCHMARK_MAIN();
