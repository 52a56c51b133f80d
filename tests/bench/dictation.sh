#!/usr/bin/env bash
# Dictation latencies by hotkey, on a private X server and a private headless PulseAudio whose
# default source is a clocked generator (it delivers in real time like a microphone).
# Usage: dictation.sh BUILD_DIR
set -euo pipefail
build=$(realpath "${1:?build dir}")
here=$(dirname "$(realpath "$0")")
exec "$here/../support/harness.sh" --xvfb --pulse --timeout 600 -- bash -c '
  pactl load-module module-sine-source source_name=clocked rate=48000 >/dev/null
  pactl set-default-source clocked
  "$1/tests/bench/bench_dictation"' _ "$build"
