#!/usr/bin/env bash
# Memory of everything the program runs (the program, its web process, its network process) when
# started hidden and never shown (also after a dictation), and the time of its first show; with
# the window shown, hidden with the page still kept, and hidden after the page was released; and
# the time from the show hotkey to the page's first frame with its content, with the page kept,
# with it released, and with it released and then made ahead by a recording the record hotkey
# started PREPARED_LEAD seconds before the show, or by the tray menu opened MENU_LEAD seconds
# before it (median and max of RUNS each). Signed in against the fake service, so the
# content is the signed-in layout. Figures only, never pass/fail; the machine's load goes with
# each figure.
#   tests/bench/page_release.sh [BUILD_DIR] [RUNS]   (default build/release, 20)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

if [ "${1:-}" != "--inner" ]; then
  build=${1:-build/release}
  [ -d "$build" ] || build="$root/$build"
  # The figures come from the test hooks (the page's title with its time, the release note); a
  # release build without them gets the start-up benchmark's twin that has them.
  if ! grep -q '^ORLUNE_TEST_HOOKS:BOOL=ON' "$build/CMakeCache.txt" 2>/dev/null; then
    twin="$root/build/bench-startup"
    echo "page_release: building a release twin with test hooks in $twin"
    cmake -S "$root" -B "$twin" -DCMAKE_BUILD_TYPE=Release -DORLUNE_TEST_HOOKS=ON \
      -DORLUNE_BUILD_BENCHMARKS=ON >/dev/null
    build=$twin
  fi
  cmake --build "$build" -j 2 --target orlune orlune_fake_service >/dev/null
  export ORLUNE_FAKE_SERVICE="$build/tests/orlune_fake_service"
  exec "$root/tests/support/harness.sh" --wm --bus --pulse --keyring --fake-service --timeout 1800 -- \
    bash "$0" --inner "$(cd "$build" && pwd)" "${2:-20}"
fi

build=$2 runs=$3
work=$ORLUNE_TEST_ROOT
hooks=$work/orlune-hooks.log
# Long enough to measure the hidden window with its page, short enough for 20 releases.
release_ms=6000

data="$XDG_DATA_HOME/app.orlune.desktop"
mkdir -p "$data"
printf '{"apiBaseUrl":"%s"}\n' "$ORLUNE_TEST_API_URL" >"$data/settings.json"
printf '%s' bench-token | secret-tool store --label=Orlune application app.orlune.desktop key session_token

# The page reports its first frame with content as its title "shown N": once the signed-in
# layout is in the document and two animation frames have passed (the second one runs after
# the first was painted), at start and whenever the window becomes visible again.
probe='(() => {
  let n = 0;
  const content = () => document.querySelector(".nav-link[aria-current=page]");
  const report = () =>
    requestAnimationFrame(() => requestAnimationFrame(() => { document.title = "shown " + ++n; }));
  const whenContent = () => {
    if (content()) return report();
    const watch = new MutationObserver(() => {
      if (content()) { watch.disconnect(); report(); }
    });
    watch.observe(document.documentElement, { childList: true, subtree: true });
  };
  if (document.visibilityState === "visible") whenContent();
  document.addEventListener("visibilitychange", () => {
    if (document.visibilityState === "visible") whenContent();
  });
})();'

now_ns() { date +%s%N; }
load() { uptime | sed 's/.*load average: /load /'; }

app=""
stop_app() {
  if [ -n "$app" ]; then kill "$app" 2>/dev/null || true; wait "$app" 2>/dev/null || true; fi
}
trap stop_app EXIT

# The program and every process under it.
family() {
  local queue=("$1") pid
  while [ ${#queue[@]} -gt 0 ]; do
    pid=${queue[0]}; queue=("${queue[@]:1}")
    echo "$pid"
    for child in $(pgrep -P "$pid" 2>/dev/null || true); do queue+=("$child"); done
  done
}

# pss LABEL: the PSS of each process and their sum, then what the program's own is made of.
pss() {
  local total=0 kb name
  printf '%-34s' "$1:"
  for pid in $(family "$app"); do
    kb=$(awk '/^Pss:/ {print $2}' "/proc/$pid/smaps_rollup" 2>/dev/null || echo 0)
    name=$(cat "/proc/$pid/comm" 2>/dev/null || echo gone)
    printf ' %s %d MB,' "$name" $((kb / 1024))
    total=$((total + kb))
  done
  printf ' total %d MB (%s)\n' $((total / 1024)) "$(load)"
  awk '
    /^[0-9a-f]+-[0-9a-f]+ / { name = $6; kind = name == "" ? "anonymous" : name ~ /\.so/ ? "libraries" : name == "[heap]" ? "heap" : name ~ /^\[/ ? name : "other files" }
    /^Pss:/ { sum[kind] += $2 }
    END { printf "%34s", "program by mapping:"; for (k in sum) printf " %s %.1f MB,", k, sum[k] / 1024; print "" }
  ' "/proc/$app/smaps"
}

wait_for() {  # wait_for SECONDS COMMAND...
  local end=$(( $(date +%s) + $1 )); shift
  until "$@"; do [ "$(date +%s)" -lt "$end" ] || return 1; sleep 0.01; done
}
count() { local n; n=$(grep -c "$1" "$hooks" 2>/dev/null) || true; echo "${n:-0}"; }
shown_count() { count '^title-at [0-9]* shown '; }
released_count() { count '^page-released '; }
window_visible() { xdotool search --onlyvisible --name '^Orlune$' >/dev/null 2>&1; }
window_hidden() { ! window_visible; }
more_shown() { [ "$(shown_count)" -gt "$1" ]; }
more_released() { [ "$(released_count)" -gt "$1" ]; }
more_prepared() { [ "$(count '^page-preparing ')" -gt "$1" ]; }

# show: the show hotkey, then the milliseconds until the next "shown" title.
show() {
  local before t0 at
  before=$(shown_count)
  t0=$(now_ns)
  xdotool key ctrl+alt+s
  wait_for 10 more_shown "$before" || { echo "no frame"; return; }
  at=$(grep '^title-at [0-9]* shown ' "$hooks" | tail -n1 | cut -d' ' -f2)
  echo $(( (at - t0) / 1000000 ))
}

hide() {
  xdotool windowminimize "$(xdotool search --onlyvisible --name '^Orlune$' | head -n1)"
  wait_for 10 window_hidden
}

# Hides the window and waits until its page has been released again.
hide_until_released() {
  local before
  before=$(released_count)
  hide
  wait_for 30 more_released "$before"
}

stats() { sort -n | awk '{a[NR] = $1} END {printf "median %d ms, max %d ms (of %d; all sorted: ", a[int((NR + 1) / 2)], a[NR], NR; for (i = 1; i <= NR; i++) printf "%s%d", (i > 1 ? "," : ""), a[i]; print ")"}'; }

# Started hidden (the session's autostart): the page, and WebKit with it, are made only when the
# window is first asked for, and a dictation by hotkey changes nothing. Then that first show, from
# a fresh start each time (a quarter of RUNS).
echo "$release_ms" >"$work/orlune-page-release-ms"
first_shows=$work/first-shows.txt
: >"$first_shows"
for run in $(seq $(( (runs + 3) / 4 ))); do
  rm -f "$hooks"
  printf '%s' "$probe" >"$work/orlune-inject.js"
  "$build/src/orlune" --hidden >"$work/orlune-hidden.log" 2>&1 &
  app=$!
  wait_for 30 grep -q '^deep-link registered' "$hooks" || { echo "page_release: no start" >&2; exit 1; }
  sleep 5
  if [ "$run" = 1 ]; then
    pss "hidden from the start (+5 s)"
    xdotool key F9
    sleep 2
    xdotool key F9
    sleep 5
    pss "hidden from the start, one dictation"
  fi
  show >>"$first_shows"
  stop_app
  app=""
done
echo "first show after a hidden start: $(grep -v '^no ' "$first_shows" | stats); $(load)"

rm -f "$hooks"
printf '%s' "$probe" >"$work/orlune-inject.js"
"$build/src/orlune" >"$work/orlune.log" 2>&1 &
app=$!
wait_for 30 more_shown 0 || { echo "page_release: the page never showed" >&2; exit 1; }
sleep 5
pss "shown"
hide
sleep 3
pss "hidden, page kept (3 s)"
wait_for 30 more_released 0 || { echo "page_release: no release" >&2; exit 1; }
sleep 5
pss "hidden, page released (+5 s)"
sleep 25
pss "hidden, page released (+30 s)"
# PAGE_RELEASE_SMAPS=FILE keeps what the released program's PSS is made of, file by file.
if [ -n "${PAGE_RELEASE_SMAPS:-}" ]; then
  awk '
    /^[0-9a-f]+-[0-9a-f]+ / { name = $6 == "" ? "[anonymous]" : $6 }
    /^Pss:/ { sum[name] += $2 }
    END { for (n in sum) if (sum[n] >= 256) printf "%8.1f MB  %s\n", sum[n] / 1024, n }
  ' "/proc/$app/smaps" | sort -rn >"$PAGE_RELEASE_SMAPS"
fi

# released_shows NAME LEAD BEFORE AFTER LABEL: RUNS shows from the window hidden with its page
# released, each LEAD seconds after the command BEFORE (which notes "no ..." in $work/NAME.txt
# when its work did not happen), with AFTER once the window is up; then the figures under LABEL.
released_shows() {
  local name=$1 lead=$2 before=$3 after=$4 label=$5 file=$work/$1.txt
  if window_visible; then
    hide_until_released
  fi
  : >"$file"
  for _ in $(seq "$runs"); do
    printf '%s' "$probe" >"$work/orlune-inject.js"
    $before "$file"
    sleep "$lead"
    show >>"$file"
    $after
    sleep 1
    hide_until_released
    sleep 1
  done
  echo "$label $(grep -v '^no ' "$file" | stats) $(grep -c '^no ' "$file" || true) without a frame or the page made ahead; $(load)"
}

# A recording (F9) makes the page ahead while the window stays hidden.
record_ahead() {
  local prepared
  prepared=$(count '^page-preparing ')
  xdotool key F9
  wait_for 10 more_prepared "$prepared" || echo "no page made ahead" >>"$1"
}
# The tray menu opens (AboutToShow, as a tray host asks before it shows the menu).
open_menu() {
  gdbus call --session --dest "org.kde.StatusNotifierItem-$app-1" --object-path /MenuBar \
    --method com.canonical.dbusmenu.AboutToShow 0 >/dev/null
}

# PAGE_RELEASE_CASES picks the show cases measured (default: released kept prepared menu).
cases=" ${PAGE_RELEASE_CASES:-released kept prepared menu} "
if [[ $cases == *" released "* ]]; then
  released_shows released 0 : : "show, page released:"
fi

# The page kept: shown, then hidden again well before the release delay.
if [[ $cases == *" kept "* ]]; then
printf '%s' "$probe" >"$work/orlune-inject.js"
show >/dev/null
sleep 2
: >"$work/kept.txt"
for _ in $(seq "$runs"); do
  hide
  sleep 0.5
  show >>"$work/kept.txt"
  sleep 0.5
done
echo "show, page kept:      $(grep -v 'no frame' "$work/kept.txt" | stats) $(grep -c 'no frame' "$work/kept.txt" || true) without a frame; $(load)"
fi

# The show comes a short dictation after the recording that made the page ahead, and F8 cancels
# the recording once the window is up.
if [[ $cases == *" prepared "* ]]; then
  lead=${PREPARED_LEAD:-3}
  released_shows prepared "$lead" record_ahead "xdotool key F8" "show, made ahead ${lead} s before:"
fi

# "Show window" comes the time of a move to the item after the menu opened.
if [[ $cases == *" menu "* ]]; then
  lead=${MENU_LEAD:-0.5}
  released_shows menu "$lead" open_menu : "show, tray menu opened ${lead} s before:"
fi

# PAGE_RELEASE_HOOKS=FILE keeps the hook log (every note with its time) for a closer look.
if [ -n "${PAGE_RELEASE_HOOKS:-}" ]; then cp "$hooks" "$PAGE_RELEASE_HOOKS"; fi
