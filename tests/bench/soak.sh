#!/usr/bin/env bash
# A thousand dictations in one run of the program: each is the record key (F9), a second of
# tone from a clocked source, F9 again, and the fake service's answer delivered (clipboard,
# paste, the recent transcripts). The program's resident memory (RSS and PSS, from
# /proc/PID/smaps_rollup), open descriptors and threads are printed after 10, 100, 200, …
# dictations; the goal is no growth after the first hundred. Takes about half an hour, mostly
# waiting. Usage: soak.sh BUILD_DIR [DICTATIONS]
set -euo pipefail
build=$(realpath "${1:?build dir}")
count=${2:-1000}
here=$(dirname "$(realpath "$0")")
ORLUNE_FAKE_SERVICE="$build/tests/orlune_fake_service" \
exec "$here/../support/harness.sh" --xvfb --bus --pulse --keyring --fake-service \
  --timeout $((600 + count * 6)) -- bash -c '
  set -euo pipefail
  build=$1 count=$2
  pactl load-module module-sine-source source_name=clocked rate=48000 >/dev/null
  pactl set-default-source clocked
  printf "%s" soak-token | secret-tool store --label=Orlune application app.orlune.desktop \
    key session_token
  data="$XDG_DATA_HOME/app.orlune.desktop"
  mkdir -p "$data"
  printf "{\"apiBaseUrl\": \"%s\"}" "$ORLUNE_TEST_API_URL" >"$data/settings.json"

  # With its window and page, which follow every status and new transcript; the paste lands in
  # the window, where no field has the focus.
  "$build/src/orlune" 2>"$ORLUNE_TEST_ROOT/orlune.err" &
  pid=$!
  trap "kill $pid 2>/dev/null; wait $pid 2>/dev/null" EXIT

  transcribed() { grep -c "\"target\":\"/v1/transcribe\"" "$ORLUNE_TEST_API_REQUESTS" 2>/dev/null || true; }
  clipboard() { xclip -o -selection clipboard 2>/dev/null || true; }
  # Each thread as name/kernel wait (hrtimer_nanosleep: a sleep, futex_wait_queue: a lock or
  # a condition, do_poll/do_sys_poll: a loop), counted.
  thread_kinds() {
    for t in /proc/$pid/task/*; do
      printf "%s/%s\n" "$(cat $t/comm 2>/dev/null)" "$(cat $t/wchan 2>/dev/null)"
    done | sort | uniq -c | awk "{printf \"%s%s×%s\", sep, \$2, \$1; sep=\" \"}"
  }
  sample() {
    local rss pss fds threads
    rss=$(awk "/^Rss:/ {print \$2}" /proc/$pid/smaps_rollup)
    pss=$(awk "/^Pss:/ {print \$2}" /proc/$pid/smaps_rollup)
    fds=$(ls /proc/$pid/fd | wc -l)
    threads=$(ls /proc/$pid/task | wc -l)
    printf "%6d  %8.1f  %8.1f  %4d  %4d  %4d  %5d  %s\n" "$1" "$(echo "$rss / 1024" | bc -l)" \
      "$(echo "$pss / 1024" | bc -l)" "$fds" "$threads" "$2" "$3" "$(thread_kinds)"
  }

  # The hotkeys are grabbed once the program has started; the first press must find them.
  sleep 5
  # thr: threads once settled; busy: right after the dictation; s: seconds since the start.
  printf "%6s  %8s  %8s  %4s  %4s  %4s  %5s  %s\n" run RSS_MB PSS_MB fds thr busy s threads
  for ((i = 1; i <= count; i++)); do
    text="soak $i"
    printf "%s" "$text" >"$ORLUNE_TEST_TRANSCRIBE_TEXT_FILE"
    before=$(transcribed)
    xdotool key F9
    sleep 1
    xdotool key F9
    # Done once the answer is on the clipboard and the paste and the history had their turn.
    for ((w = 0; w < 300; w++)); do
      [ "$(clipboard)" = "$text" ] && [ "$(transcribed)" -gt "$before" ] && break
      sleep 0.05
    done
    if [ "$(clipboard)" != "$text" ]; then
      echo "dictation $i did not finish" >&2
      cat "$ORLUNE_TEST_ROOT/orlune.err" >&2
      exit 1
    fi
    sleep 0.2
    if [ $i = 10 ] || [ $((i % 100)) = 0 ]; then
      # Settled: the threads a dictation starts for a while (below) have had time to end.
      busy=$(ls /proc/$pid/task | wc -l)
      sleep 3
      sample $i "$busy" "$SECONDS"
    fi
  done
  history="$XDG_STATE_HOME/orlune/history"
  echo "history: $(wc -l <"$history") entries, last: $(tail -n1 "$history")"
  if [ -s "$ORLUNE_TEST_ROOT/orlune.err" ]; then
    echo "standard error:"
    cat "$ORLUNE_TEST_ROOT/orlune.err"
  fi' _ "$build" "$count"
