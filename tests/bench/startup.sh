#!/usr/bin/env bash
# Start-up figures of the real program beside a bare GTK + WebKitGTK window loading the same
# page from a custom scheme (bare_webview, the floor): time from process start to the page's
# load-finished (median of 5 launches), resident memory of the UI process after 5 s idle, and
# its CPU use over the next 10 s. Figures only, never pass/fail.
#   tests/bench/startup.sh [BUILD_DIR]   (default build/release)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

if [ "${1:-}" != "--inner" ]; then
  build=${1:-build/release}
  [ -d "$build" ] || build="$root/$build"
  # The program reports load-finished only in builds with test hooks; a release build without
  # them gets a twin that has them.
  if ! grep -q '^ORLUNE_TEST_HOOKS:BOOL=ON' "$build/CMakeCache.txt" 2>/dev/null; then
    twin="$root/build/bench-startup"
    echo "startup: building a release twin with test hooks in $twin"
    cmake -S "$root" -B "$twin" -DCMAKE_BUILD_TYPE=Release -DORLUNE_TEST_HOOKS=ON \
      -DORLUNE_BUILD_BENCHMARKS=ON >/dev/null
    build=$twin
  fi
  cmake --build "$build" -j "$(nproc)" --target orlune bare_webview >/dev/null
  page=$(sed -n 's/^ORLUNE_PAGE_DIR:PATH=//p' "$build/CMakeCache.txt")
  exec "$root/tests/support/harness.sh" --xvfb --bus --timeout 900 -- \
    bash "$0" --inner "$(cd "$build" && pwd)" "$page"
fi

build=$2 page=$3
runs=5

now_ns() { date +%s%N; }

# measure NAME COMMAND...: prints "start_ms rss_kb cpu_percent" for one launch.
measure() {
  local hooks=$1; shift
  rm -f "$hooks"
  local start pid loaded rss t0 t1
  start=$(now_ns)
  "$@" >/dev/null 2>&1 &
  pid=$!
  for _ in $(seq 3000); do
    loaded=$( (sed -n 's/^load-finished .* \([0-9]*\)$/\1/p; s/^load-finished \([0-9]*\)$/\1/p' "$hooks" 2>/dev/null || true) | head -n1)
    [ -n "$loaded" ] && break
    sleep 0.01
  done
  if [ -z "$loaded" ]; then echo "startup: no load-finished from $1" >&2; kill "$pid"; return 1; fi
  sleep 5
  rss=$(awk '/^VmRSS:/ {print $2}' "/proc/$pid/status")
  run_ns "$pid" >"$hooks.cpu0"
  sleep 10
  run_ns "$pid" >"$hooks.cpu1"
  kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null || true
  sleep 0.5
  echo "$(( (loaded - start) / 1000000 )) $rss $(awk 'NR == FNR {t0[$1] = $2; next} {d += $2 - t0[$1]} END {printf "%.3f", d / 1e9 * 10}' "$hooks.cpu0" "$hooks.cpu1")"
}

# run_ns PID: "tid nanoseconds-on-cpu" per thread. The clock ticks of /proc/PID/stat count
# 0.1 % of a core each over 10 s, too coarse for an idle program; a thread that ends within the
# window is left out.
run_ns() {
  local t
  for t in /proc/"$1"/task/*; do echo "${t##*/} $(cut -d' ' -f1 "$t/schedstat" 2>/dev/null || echo 0)"; done
}

median() { sort -n | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }

report() {
  local name=$1 file=$2
  printf '%-14s start-up %5s ms (median of %d; all: %s)  RSS after 5 s idle %6s KiB  idle CPU %s %% of one core (median; all: %s)\n' \
    "$name" "$(cut -d' ' -f1 "$file" | median)" "$runs" "$(cut -d' ' -f1 "$file" | paste -sd, -)" \
    "$(cut -d' ' -f2 "$file" | median)" "$(cut -d' ' -f3 "$file" | median)" "$(cut -d' ' -f3 "$file" | paste -sd, -)"
}

work=$ORLUNE_TEST_ROOT
: >"$work/orlune.txt"
: >"$work/bare.txt"
for _ in $(seq $runs); do
  # Alternate the two so that drift on the machine weighs on both alike.
  ORLUNE_TEST_ROOT=$work measure "$work/orlune-hooks.log" "$build/src/orlune" >>"$work/orlune.txt"
  measure "$work/bare-hooks.log" "$build/tests/bench/bare_webview" "$page" "$work/bare-hooks.log" >>"$work/bare.txt"
done
echo "page: $page"
report orlune "$work/orlune.txt"
report bare_webview "$work/bare.txt"
o=$(cut -d' ' -f1 "$work/orlune.txt" | median)
b=$(cut -d' ' -f1 "$work/bare.txt" | median)
awk -v o="$o" -v b="$b" 'BEGIN {printf "start-up ratio orlune / bare_webview: %.2f\n", o / b}'
