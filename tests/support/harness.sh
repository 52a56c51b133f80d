#!/usr/bin/env bash
# Runs one test command inside the real services it asks for, each private to this run:
#   harness.sh [--xvfb] [--wm] [--bus] [--bare-bus] [--pulse] [--keyring] [--fake-service]
#              [--local-service] [--wayland] [--none] [--timeout SECONDS] -- COMMAND...
# Gives the test a temporary HOME and XDG folders, records every PID it starts and stops
# exactly those when the test ends, fails or hangs. Only loopback and local sockets are used.
# --fake-service starts the fake Orlune service (orlune_fake_service beside COMMAND, or
# $ORLUNE_FAKE_SERVICE) and exports ORLUNE_TEST_API_URL, ORLUNE_TEST_TRANSCRIBE_TEXT_FILE (its
# content, when the file exists, is the text of every transcription) and ORLUNE_TEST_API_REQUESTS
# (one JSON line per request received). --local-service starts the local service
# (orlune-service in the build's service/ folder beside tests/, or $ORLUNE_LOCAL_SERVICE) on a free
# port with a private data folder and exports ORLUNE_TEST_LOCAL_SERVICE_URL and
# ORLUNE_TEST_LOCAL_SERVICE_DATA. --wayland starts a headless KDE session on a bare bus: KWin
# (--virtual), the permission store, the KDE portal backend and xdg-desktop-portal, and exports
# WAYLAND_DISPLAY and XDG_CURRENT_DESKTOP=KDE. --gnome starts a headless GNOME Shell session with
# its portals (see start_gnome_session below); the test then runs as an unprivileged user, and
# where no such session can be made the test runs alone with ORLUNE_TEST_SKIP saying why. --none
# asks for nothing. --bare-bus is a session bus that starts no service on demand (no keyring, no
# dconf appears behind the test's back).
set -u
all_args=("$@")

want_xvfb=0 want_wm=0 want_bus=0 want_bare_bus=0 want_pulse=0 want_keyring=0 want_fake_service=0
want_local_service=0 want_wayland=0 want_gnome=0
timeout_s=300
while [ $# -gt 0 ]; do
  case "$1" in
    --xvfb) want_xvfb=1 ;;
    --wm) want_wm=1; want_xvfb=1 ;;
    --bus) want_bus=1 ;;
    --bare-bus) want_bus=1; want_bare_bus=1 ;;
    --pulse) want_pulse=1 ;;
    --keyring) want_keyring=1; want_bus=1 ;;
    --fake-service) want_fake_service=1 ;;
    --local-service) want_local_service=1 ;;
    --wayland) want_wayland=1; want_bus=1; want_bare_bus=1 ;;
    --gnome) want_gnome=1; want_bus=1 ;;
    --none) ;;
    --timeout) timeout_s="$2"; shift ;;
    --) shift; break ;;
    *) echo "harness: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
[ $# -gt 0 ] || { echo "harness: no command" >&2; exit 2; }

children_of() {  # children_of PID: the process ids whose parent it is
  sed -n 's/^\([0-9]*\) (.*) [A-Za-z] \([0-9]*\) .*/\1 \2/p' /proc/[0-9]*/stat 2>/dev/null |
    awk -v parent="$1" '$2 == parent { print $1 }'
}

# The GNOME session's user, who runs the shell and the test (gnome-shell refuses root).
gnome_user=orlune-desktop
# Why no GNOME session can be made here; "" when one can.
gnome_unavailable() {
  local shell_version
  command -v gnome-shell >/dev/null || { echo "no gnome-shell (scripts/install-deps gnome)"; return; }
  [ -x /usr/libexec/xdg-desktop-portal-gnome ] || { echo "no xdg-desktop-portal-gnome"; return; }
  shell_version=$(gnome-shell --version 2>/dev/null | grep -o '[0-9]*' | head -n1)
  [ "${shell_version:-0}" -ge 48 ] ||
    { echo "gnome-shell ${shell_version:-?} has no GlobalShortcuts portal (48 or later)"; return; }
  # The session stands in for logind and the system bus: only where neither runs, as in the
  # Debian 13 system of scripts/test-debian13.
  [ ! -d /run/systemd/system ] || { echo "systemd runs here: the test session would disturb it"; return; }
  [ -n "${ORLUNE_HARNESS_GNOME_USER:-}" ] || [ "$(id -u)" = 0 ] ||
    { echo "making the session's user and system bus needs root"; return; }
}

if [ $want_gnome = 1 ] && [ -z "${ORLUNE_HARNESS_GNOME_USER:-}" ]; then
  reason=$(gnome_unavailable)
  if [ -n "$reason" ]; then
    echo "harness: no GNOME session: $reason" >&2
    ORLUNE_TEST_SKIP="no GNOME 48 session here: $reason" timeout --kill-after=5 "$timeout_s" "$@"
    exit $?
  fi
  # As root: what a logged-in desktop has around it. gnome-shell takes a present
  # /run/systemd/seats for logind, which is not running.
  id -u "$gnome_user" >/dev/null 2>&1 || useradd -m "$gnome_user" || exit 1
  rmdir /run/systemd/seats 2>/dev/null
  mkdir -p /run/dbus
  dbus-daemon --system --fork --nopidfile --print-pid=4 4>/run/dbus/orlune-harness.pid || exit 1
  system_bus=$(cat /run/dbus/orlune-harness.pid)
  # The test and every service run as the user, in a harness of their own.
  runuser -u "$gnome_user" -- env ORLUNE_HARNESS_GNOME_USER=1 "$0" "${all_args[@]}"
  status=$?
  # What the system bus started on demand (accounts-daemon, polkitd, colord ...), then the bus.
  for pid in $(children_of "$system_bus") "$system_bus"; do kill -TERM "$pid" 2>/dev/null; done
  rm -f /run/dbus/orlune-harness.pid /run/dbus/system_bus_socket
  exit $status
fi

root=$(mktemp -d /tmp/orlune-test.XXXXXX)
pids=()

stop_services() {
  local pid
  # What the session bus started on demand (the GNOME session's helpers): before the bus.
  [ $want_gnome = 0 ] || [ -z "${session_bus:-}" ] ||
    for pid in $(children_of "$session_bus"); do kill -TERM "$pid" 2>/dev/null; done
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    pid=${pids[i]}
    kill -TERM "$pid" 2>/dev/null
  done
  for pid in "${pids[@]}"; do
    for _ in $(seq 20); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null
  done
  [ -n "${KEEP_TEST_ROOT:-}" ] || rm -rf "$root"
}
trap stop_services EXIT
trap 'exit 130' INT TERM

# How long a service may take to answer: long enough for a loaded machine, it only bounds a hang.
start_limit=60
wait_for() {  # wait_for SECONDS COMMAND...: polls until COMMAND succeeds
  local limit=$(( $1 * 10 )); shift
  for ((n = 0; n < limit; n++)); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
  echo "harness: timed out waiting for: $*" >&2
  return 1
}

export HOME="$root/home" XDG_RUNTIME_DIR="$root/run" XDG_DATA_HOME="$root/home/.local/share"
export XDG_CONFIG_HOME="$root/home/.config" XDG_CACHE_HOME="$root/home/.cache"
export XDG_STATE_HOME="$root/home/.local/state" ORLUNE_TEST_ROOT="$root"
export LC_ALL=C.UTF-8
# No accessibility bus, except on GNOME, where it is how the test finds the dialogs' buttons.
[ $want_gnome = 1 ] || export NO_AT_BRIDGE=1 GTK_A11Y=none
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_STATE_HOME"
mkdir -m 700 -p "$XDG_RUNTIME_DIR"
unset DBUS_SESSION_BUS_ADDRESS DISPLAY WAYLAND_DISPLAY PULSE_SERVER

if [ $want_xvfb = 1 ]; then
  # Xvfb takes a free display itself and writes its number once it accepts connections:
  # choosing one here could race another run's server, and then talk to that one.
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$root/display" >"$root/xvfb.log" 2>&1 &
  pids+=($!)
  wait_for "$start_limit" grep -qx '[0-9][0-9]*' "$root/display" || { cat "$root/xvfb.log" >&2; exit 1; }
  export DISPLAY=":$(cat "$root/display")"
  # Xvfb has no GPU render node: WebKit's DMA-BUF renderer would leave web views unpainted.
  export WEBKIT_DISABLE_DMABUF_RENDERER=1
fi

if [ $want_bus = 1 ]; then
  bus_config=(--session)
  if [ $want_bare_bus = 1 ]; then
    cat >"$root/bus.conf" <<'CONF'
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
    bus_config=(--config-file="$root/bus.conf")
  fi
  dbus-daemon "${bus_config[@]}" --fork --nopidfile --print-address=3 --print-pid=4 \
    3>"$root/bus.addr" 4>"$root/bus.pid" || exit 1
  session_bus=$(cat "$root/bus.pid")
  pids+=("$session_bus")
  DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$root/bus.addr")
  export DBUS_SESSION_BUS_ADDRESS
fi

bus_has() {  # bus_has NAME: the name has an owner on the session bus
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner "string:$1" | grep -q "boolean true"
}

# Before any desktop: GNOME Shell would otherwise start a keyring of its own on demand, which
# asks for a password in a dialog before it stores anything.
if [ $want_keyring = 1 ]; then
  # Fed through a process substitution so that $! is the daemon itself, not a pipeline shell.
  gnome-keyring-daemon --foreground --unlock --components=secrets \
    < <(printf '%s' test-password) >"$root/keyring.log" 2>&1 &
  pids+=($!)
  wait_for "$start_limit" sh -c 'dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets | grep -q "boolean true"' || exit 1
fi

if [ $want_wayland = 1 ]; then
  # KWin's file capability cannot be granted here; a copy of the binary runs without it.
  cp "$(command -v kwin_wayland)" "$root/kwin_wayland" || exit 1
  # KWin offers its restricted globals (the screencast protocol the KDE RemoteDesktop portal
  # requires, fake input) only to a program whose desktop entry lists them, and finds the entry
  # through KDE's application index, which indexes only what an applications menu includes.
  # KF6 ships no menu (Plasma's own comes with plasma-workspace), so KWin 6 would find no entry
  # at all; KF5 ships kf5-applications.menu, which this one does not replace.
  mkdir -p "$XDG_CONFIG_HOME/menus"
  cat >"$XDG_CONFIG_HOME/menus/applications.menu" <<'MENU'
<!DOCTYPE Menu PUBLIC "-//freedesktop//DTD Menu 1.0//EN"
 "http://www.freedesktop.org/standards/menu-spec/1.0/menu.dtd">
<Menu>
  <Name>Applications</Name>
  <DefaultAppDirs/>
  <DefaultDirectoryDirs/>
  <Include><All/></Include>
</Menu>
MENU
  export XDG_CURRENT_DESKTOP=KDE QT_QPA_PLATFORM=wayland
  "$root/kwin_wayland" --virtual --no-lockscreen --socket wayland-orlune --width 1280 \
    --height 800 >"$root/kwin.log" 2>&1 &
  pids+=($!)
  wait_for "$start_limit" bus_has org.kde.KWin || { cat "$root/kwin.log" >&2; exit 1; }
  # No GPU render node here either: WebKit's DMA-BUF renderer would leave the view unpainted.
  export WAYLAND_DISPLAY=wayland-orlune GDK_BACKEND=wayland WEBKIT_DISABLE_DMABUF_RENDERER=1
  # Started by PID rather than on demand: on-demand helpers would outlive the harness, and the
  # KDE backend aborts without WAYLAND_DISPLAY in its environment.
  /usr/libexec/xdg-permission-store --replace >"$root/permission-store.log" 2>&1 &
  pids+=($!)
  wait_for "$start_limit" bus_has org.freedesktop.impl.portal.PermissionStore || exit 1
  /usr/lib/x86_64-linux-gnu/libexec/xdg-desktop-portal-kde >"$root/portal-kde.log" 2>&1 &
  pids+=($!)
  wait_for "$start_limit" bus_has org.freedesktop.impl.portal.desktop.kde ||
    { cat "$root/portal-kde.log" >&2; exit 1; }
  /usr/libexec/xdg-desktop-portal -r >"$root/portal.log" 2>&1 &
  pids+=($!)
  wait_for "$start_limit" bus_has org.freedesktop.portal.Desktop || { cat "$root/portal.log" >&2; exit 1; }
fi

# Headless GNOME Shell with a virtual monitor on the session bus, as the user: it answers on
# Mutter's own RemoteDesktop API (input without a consent dialog), and the portal with its GNOME
# backend, started on demand with the session's Wayland display in their environment.
if [ $want_gnome = 1 ]; then
  export XDG_CURRENT_DESKTOP=GNOME XDG_SESSION_TYPE=wayland XDG_SESSION_DESKTOP=gnome
  gnome-shell --headless --wayland --no-x11 --virtual-monitor 1280x800 >"$root/gnome-shell.log" 2>&1 &
  pids+=($!)
  wait_for "$start_limit" test -S "$XDG_RUNTIME_DIR/wayland-0" || { cat "$root/gnome-shell.log" >&2; exit 1; }
  wait_for "$start_limit" bus_has org.gnome.Mutter.RemoteDesktop || { cat "$root/gnome-shell.log" >&2; exit 1; }
  export WAYLAND_DISPLAY=wayland-0 GDK_BACKEND=wayland WEBKIT_DISABLE_DMABUF_RENDERER=1
  dbus-update-activation-environment WAYLAND_DISPLAY XDG_CURRENT_DESKTOP XDG_SESSION_TYPE \
    XDG_SESSION_DESKTOP XDG_RUNTIME_DIR XDG_DATA_HOME XDG_CONFIG_HOME HOME || exit 1
  # The portal names applications from their desktop entries here; it watches only folders that
  # exist when it starts.
  mkdir -p "$XDG_DATA_HOME/applications"
  /usr/libexec/xdg-desktop-portal -r >"$root/portal.log" 2>&1 &
  pids+=($!)
  wait_for "$start_limit" bus_has org.freedesktop.portal.Desktop || { cat "$root/portal.log" >&2; exit 1; }
fi

if [ $want_wm = 1 ]; then
  openbox --sm-disable >"$root/wm.log" 2>&1 &
  pids+=($!)
  wait_for "$start_limit" sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"' || exit 1
fi

if [ $want_pulse = 1 ]; then
  export ORLUNE_TEST_MIC_FIFO="$XDG_RUNTIME_DIR/mic.fifo"
  pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit \
    -L "module-native-protocol-unix auth-anonymous=1" \
    -L "module-null-sink sink_name=vsink" \
    -L "module-pipe-source source_name=mic file=$ORLUNE_TEST_MIC_FIFO format=s16le rate=16000 channels=1" \
    >"$root/pulse.log" 2>&1 &
  pids+=($!)
  wait_for "$start_limit" pactl info || { cat "$root/pulse.log" >&2; exit 1; }
  pactl set-default-source mic
fi


if [ $want_fake_service = 1 ]; then
  fake_service=${ORLUNE_FAKE_SERVICE:-$(dirname "$1")/orlune_fake_service}
  export ORLUNE_TEST_TRANSCRIBE_TEXT_FILE="$root/transcribe-text"
  export ORLUNE_TEST_API_REQUESTS="$root/api-requests.jsonl"
  "$fake_service" --url-file "$root/api.url" --text-file "$ORLUNE_TEST_TRANSCRIBE_TEXT_FILE" \
    --request-log "$ORLUNE_TEST_API_REQUESTS" >"$root/fake-service.log" 2>&1 &
  pids+=($!)
  wait_for "$start_limit" test -s "$root/api.url" || { cat "$root/fake-service.log" >&2; exit 1; }
  ORLUNE_TEST_API_URL=$(head -n1 "$root/api.url")
  export ORLUNE_TEST_API_URL
fi

if [ $want_local_service = 1 ]; then
  local_service=${ORLUNE_LOCAL_SERVICE:-$(dirname "$1")/../service/orlune-service}
  export ORLUNE_TEST_LOCAL_SERVICE_DATA="$root/local-service"
  "$local_service" --port 0 --data "$ORLUNE_TEST_LOCAL_SERVICE_DATA" >"$root/local-service.log" 2>&1 &
  pids+=($!)
  # Its first line names the port it took; loading the speech model takes about a second.
  wait_for 30 grep -q '^listening on http://127.0.0.1:' "$root/local-service.log" ||
    { cat "$root/local-service.log" >&2; exit 1; }
  ORLUNE_TEST_LOCAL_SERVICE_URL=$(sed -n 's/^listening on //p' "$root/local-service.log" | head -n1)
  export ORLUNE_TEST_LOCAL_SERVICE_URL
fi

timeout --kill-after=5 "$timeout_s" "$@"
status=$?
[ $status = 124 ] && echo "harness: test timed out after ${timeout_s}s" >&2
exit $status
