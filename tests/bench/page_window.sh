#!/usr/bin/env bash
# The real program's window under Xvfb, signed in against the fake service: how long from the
# launch until the dictation panel is on screen (median of several runs), and screenshots of
# every view kept in BUILD_DIR/page-screenshots for a person to look at.
#   tests/bench/page_window.sh BUILD_DIR [RUNS]
set -euo pipefail

if [ "${1:-}" != --inside ]; then
  build=$(cd "$1" && pwd)
  here=$(cd "$(dirname "$0")" && pwd)
  export ORLUNE_FAKE_SERVICE="$build/tests/orlune_fake_service"
  exec "$here/../support/harness.sh" --xvfb --bus --keyring --fake-service --timeout 300 -- \
    bash "$here/page_window.sh" --inside "$build" "${2:-5}"
fi

build=$2 runs=$3
out="$build/page-screenshots"
mkdir -p "$out"
data="$XDG_DATA_HOME/app.orlune.desktop"
mkdir -p "$data"
printf '{"apiBaseUrl":"%s"}\n' "$ORLUNE_TEST_API_URL" >"$data/settings.json"

app=""
stop_app() {
  if [ -n "$app" ]; then
    kill "$app" 2>/dev/null || true
    wait "$app" 2>/dev/null || true
    app=""
  fi
}
trap stop_app EXIT

window=""
launch() {
  "$build/src/orlune" >"$ORLUNE_TEST_ROOT/orlune.log" 2>&1 &
  app=$!
  window=""
  for _ in $(seq 200); do
    window=$(xdotool search --onlyvisible --name '^Orlune$' 2>/dev/null | head -n1) && [ -n "$window" ] && return 0
    sleep 0.05
  done
  echo "page_window: no window" >&2
  cat "$ORLUNE_TEST_ROOT/orlune.log" >&2
  exit 1
}

# Pixels of the accent colour where the record button's ring and microphone are drawn.
accent_pixels() {
  import -window "$window" png:- 2>/dev/null |
    convert png:- -crop 200x200+130+50 +repage -fuzz 6% -fill black +opaque "#c2652a" \
      -fill white -opaque "#c2652a" -format "%[fx:round(mean*w*h)]" info: 2>/dev/null || echo 0
}

wait_for_panel() {
  for _ in $(seq 400); do
    [ "$(accent_pixels)" -gt 400 ] && return 0
    sleep 0.02
  done
  echo "page_window: the dictation panel never appeared (see $out/failed.png)" >&2
  import -window "$window" "$out/failed.png" || true
  cat "$ORLUNE_TEST_ROOT/orlune.log" >&2
  exit 1
}

# The pointer leaves the tabs first: Xvfb draws their tooltips as black boxes.
shot() {
  xdotool mousemove --window "$window" 230 600
  sleep 0.6
  import -window "$window" "$out/$1.png"
}
click() { xdotool mousemove --window "$window" "$1" "$2" click 1; }

# Signed out: the sign-in view.
launch
sleep 2
shot signin-460x640
stop_app

printf '%s' test-session-token |
  secret-tool store --label="Orlune session" application app.orlune.desktop key session_token

# Launch to window, and window to dictation panel on screen, several times.
median() { printf '%s\n' "$@" | sort -n | sed -n "$((($# + 1) / 2))p"; }
to_window=() to_panel=()
for ((i = 0; i < runs; i++)); do
  start=$(date +%s%N)
  launch
  shown=$(date +%s%N)
  wait_for_panel
  drawn=$(date +%s%N)
  to_window+=($(((shown - start) / 1000000)))
  to_panel+=($(((drawn - shown) / 1000000)))
  [ "$i" -lt $((runs - 1)) ] && stop_app
done
echo "launch to window shown: median $(median "${to_window[@]}") ms (runs: ${to_window[*]})"
echo "window shown to signed-in dictation panel drawn: median $(median "${to_panel[@]}") ms (runs: ${to_panel[*]})"

# The views at the default width, then wider with the tab labels.
shot recorder-460x640
click 376 28 && shot usage-460x640
click 420 28 && shot settings-460x640
click 332 28 && sleep 0.3
xdotool windowsize "$window" 800 640
shot recorder-800x640
echo "screenshots in $out"
