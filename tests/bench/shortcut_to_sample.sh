#!/usr/bin/env bash
# Record shortcut to the first captured sample, with the real program (a build with test hooks,
# e.g. build/debug), on Xvfb (key grab, key sent with xdotool), on the headless KWin session
# (portal shortcut, pressed through kglobalaccel) and, where the harness can make one (the Debian
# 13 system of scripts/test-debian13, as root), on headless GNOME Shell (portal shortcut, the key
# typed through Mutter's RemoteDesktop API by tests/support/gnome_dialogs.py, which also adds the
# shortcuts in GNOME's dialog). Each press starts a recording from a clocked source; F8 / the
# cancel shortcut ends it. Each session runs twice, with the start/stop sounds on (the default)
# and off, to show the sound never holds the microphone back.
# Usage: shortcut_to_sample.sh BUILD_DIR [PRESSES] [SESSION...]
# (SESSION: x11 wayland gnome; all three by default)
set -euo pipefail
build=$(realpath "${1:?build dir}")
presses=${2:-15}
sessions=("${@:3}")
[ ${#sessions[@]} -gt 0 ] || sessions=(x11 wayland gnome)
# The first captured sample is seen through the test hooks, which only the debug build has.
case $build in */release) [ -x "${build%/release}/debug/src/orlune" ] && build=${build%/release}/debug ;; esac
here=$(dirname "$(realpath "$0")")

measure='
  set -euo pipefail
  kind=$1 program=$2 presses=$3 dialogs=$4 sounds=$5
  if [ -n "${ORLUNE_TEST_SKIP:-}" ]; then echo "$kind: skipped: $ORLUNE_TEST_SKIP"; exit 0; fi
  mkdir -p "$XDG_DATA_HOME/app.orlune.desktop"
  printf "{\"sounds\": %s}" "$( [ "$sounds" = on ] && echo true || echo false)" \
    >"$XDG_DATA_HOME/app.orlune.desktop/settings.json"
  pactl load-module module-sine-source source_name=clocked rate=48000 >/dev/null
  pactl set-default-source clocked
  log=$ORLUNE_TEST_ROOT/orlune-hooks.log
  "$program" 2>"$ORLUNE_TEST_ROOT/orlune.err" &
  pid=$!
  trap "kill $pid 2>/dev/null" EXIT
  if [ "$kind" = gnome ]; then
    # GNOME names the application from its desktop entry before it binds the shortcuts.
    mkdir -p "$XDG_DATA_HOME/applications"
    printf "[Desktop Entry]\nType=Application\nName=Orlune\nExec=%s\n" "$program" \
      >"$XDG_DATA_HOME/applications/app.orlune.desktop"
    keys=$ORLUNE_TEST_ROOT/keys
    mkfifo "$keys"
    python3 "$dialogs" --keys "$keys" "$ORLUNE_TEST_ROOT/dialogs.log" \
      "Add Keyboard Shortcuts=Add" 2>>"$ORLUNE_TEST_ROOT/dialogs.log" &
    trap "kill $pid $! 2>/dev/null" EXIT
    press() { echo "$1" >"$keys"; }
    record=F9 cancel=F8
    ready() { grep -q "^load-finished" "$log" 2>/dev/null &&
      grep -q "answered .Add Keyboard Shortcuts" "$ORLUNE_TEST_ROOT/dialogs.log"; }
  elif [ "$kind" = wayland ]; then
    # The component is named after the session token on Plasma 5.27 and after the application
    # id on Plasma 6: the one with the record shortcut.
    component=
    press() { gdbus call --session --dest org.kde.kglobalaccel --object-path "$component" \
      --method org.kde.kglobalaccel.Component.invokeShortcut "$1" >/dev/null; }
    record=record cancel=cancel
    ready() {
      for c in $(gdbus call --session --dest org.kde.kglobalaccel --object-path /kglobalaccel \
        --method org.kde.KGlobalAccel.allComponents 2>/dev/null | grep -o "/component/[A-Za-z0-9_]*"); do
        gdbus call --session --dest org.kde.kglobalaccel --object-path "$c" \
          --method org.kde.kglobalaccel.Component.shortcutNames 2>/dev/null | grep -q "'record'" &&
          { component=$c; return 0; }
      done
      return 1
    }
  else
    press() { xdotool key "$1"; }
    record=F9 cancel=F8
    ready() { grep -q "^load-finished" "$log" 2>/dev/null; }
  fi
  for _ in $(seq 600); do ready && break; sleep 0.1; done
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
  printf "%s\n" "${figures[@]}" | sort -n | awk -v kind="$kind, sounds $sounds" "
    { v[NR] = \$1 } END { printf \"%-18s shortcut -> first sample: median %.1f ms, min %.1f ms, max %.1f ms (%d presses)\n\",
      kind, v[int((NR + 1) / 2)] / 1000, v[1] / 1000, v[NR] / 1000, NR }"
'
dialogs=$here/../support/gnome_dialogs.py
for session in "${sessions[@]}"; do
  case $session in
    x11) services=(--xvfb --bus) ;;
    wayland) services=(--wayland) ;;
    gnome) services=(--gnome) ;;
    *) echo "shortcut_to_sample: unknown session $session" >&2; exit 2 ;;
  esac
  for sounds in on off; do
    "$here/../support/harness.sh" "${services[@]}" --pulse --timeout 300 -- \
      bash -c "$measure" _ "$session" "$build/src/orlune" "$presses" "$dialogs" "$sounds"
  done
done
