#!/usr/bin/env bash
# Record shortcut to the first captured sample, with the real program (a build with test hooks,
# e.g. build/debug), on Xvfb (key grab, key sent with xdotool) and on the headless KWin session
# (portal shortcut, pressed through kglobalaccel). Each press starts a recording from a clocked
# source; F8 / the cancel shortcut ends it. Usage: shortcut_to_sample.sh BUILD_DIR [PRESSES]
set -euo pipefail
build=$(realpath "${1:?build dir}")
presses=${2:-15}
# The first captured sample is seen through the test hooks, which only the debug build has.
case $build in */release) [ -x "${build%/release}/debug/src/orlune" ] && build=${build%/release}/debug ;; esac
here=$(dirname "$(realpath "$0")")

measure='
  set -euo pipefail
  kind=$1 program=$2 presses=$3
  pactl load-module module-sine-source source_name=clocked rate=48000 >/dev/null
  pactl set-default-source clocked
  log=$ORLUNE_TEST_ROOT/orlune-hooks.log
  "$program" 2>"$ORLUNE_TEST_ROOT/orlune.err" &
  pid=$!
  trap "kill $pid 2>/dev/null" EXIT
  if [ "$kind" = wayland ]; then
    press() { gdbus call --session --dest org.kde.kglobalaccel --object-path /component/orlune \
      --method org.kde.kglobalaccel.Component.invokeShortcut "$1" >/dev/null; }
    record=record cancel=cancel
    ready() { gdbus call --session --dest org.kde.kglobalaccel --object-path /component/orlune \
      --method org.kde.kglobalaccel.Component.shortcutNames 2>/dev/null | grep -q record; }
  else
    press() { xdotool key "$1"; }
    record=F9 cancel=F8
    ready() { grep -q "^load-finished" "$log" 2>/dev/null; }
  fi
  for _ in $(seq 300); do ready && break; sleep 0.1; done
  sleep 1
  figures=()
  for _ in $(seq "$presses"); do
    before=$(grep -c "^first-sample" "$log" || true)
    start=$(date +%s%N)
    press $record
    for _ in $(seq 500); do
      [ "$(grep -c "^first-sample" "$log" || true)" -gt "$before" ] && break
      sleep 0.005
    done
    sample=$(grep "^first-sample" "$log" | tail -n1 | cut -d" " -f2)
    if [ -z "$sample" ]; then
      echo "$kind: no first-sample note; the program needs its test hooks (a debug build)"
      exit 0
    fi
    figures+=($(( (sample - start) / 1000 )))
    sleep 0.3
    press $cancel
    sleep 0.5
  done
  printf "%s\n" "${figures[@]}" | sort -n | awk -v kind="$kind" "
    { v[NR] = \$1 } END { printf \"%-8s shortcut -> first sample: median %.1f ms, min %.1f ms, max %.1f ms (%d presses)\n\",
      kind, v[int((NR + 1) / 2)] / 1000, v[1] / 1000, v[NR] / 1000, NR }"
'
"$here/../support/harness.sh" --xvfb --bus --pulse --timeout 300 -- \
  bash -c "$measure" _ x11 "$build/src/orlune" "$presses"
"$here/../support/harness.sh" --wayland --pulse --timeout 300 -- \
  bash -c "$measure" _ wayland "$build/src/orlune" "$presses"
