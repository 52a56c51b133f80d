// What one status change costs: drawing the icon afresh, and the whole emit_status path
// (icon, tooltip, JSON payload) with a tray and page that only keep the last value.
#include <benchmark/benchmark.h>

#include <string>

#include "app/status.h"
#include "tray/tray.h"

namespace orlune {
namespace {

void BM_MakeIcon(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(tray::make_icon(tray::TrayStatus::Listening));
}
BENCHMARK(BM_MakeIcon);

void BM_EmitStatus(benchmark::State& state) {
  shell::RgbaImage icon;
  std::string tooltip;
  std::string payload;
  AppHandle app;
  app.main.is_current = [] { return true; };
  app.tray.set_icon = [&](std::string_view, const shell::RgbaImage& image) -> Status {
    icon = image;
    return {};
  };
  app.tray.set_tooltip = [&](std::string_view, std::string_view text) -> Status {
    tooltip = text;
    return {};
  };
  app.events.emit = [&](std::string_view, std::string json) { payload = std::move(json); };
  bool flip = false;
  for (auto _ : state) {
    flip = !flip;
    emit_status(app, flip ? "listening" : "idle", "Recording\xE2\x80\xA6 press the hotkey to stop");
    benchmark::DoNotOptimize(payload.data());
  }
}
BENCHMARK(BM_EmitStatus);

}  // namespace
}  // namespace orlune

BENCHMARK_MAIN();
