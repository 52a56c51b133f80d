#!/usr/bin/env bash
# Builds the page and photographs each view with headless Chromium against the page's fake
# shell (src/test/fake-bridge.ts), which scene.ts installs and drives to each scene:
#   ui/screenshots/capture.sh OUTDIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=$(mkdir -p "$1" && cd "$1" && pwd)
cd "$here/.."
npm run build --silent >/dev/null

site=$(mktemp -d)
profile=$(mktemp -d)
cp -r dist/. "$site/"
npx vite build --config screenshots/vite.config.ts --outDir "$site"
sed -i 's#<script type="module"#<script src="/scene.js"></script>\n    &#' "$site/index.html"

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
python3 -m http.server "$port" --bind 127.0.0.1 --directory "$site" >/dev/null 2>&1 &
server=$!
trap 'kill $server; rm -rf "$site" "$profile"' EXIT
for _ in $(seq 50); do curl -fs "http://127.0.0.1:$port/" >/dev/null && break; sleep 0.1; done

shot() {  # shot NAME WIDTH HEIGHT QUERY
  chromium --headless --no-sandbox --disable-gpu --no-first-run --disable-background-networking \
    --disable-component-update --disable-sync --hide-scrollbars=false --user-data-dir="$profile" \
    --window-size="$2,$3" --virtual-time-budget=4000 --screenshot="$out/$1.png" \
    "http://127.0.0.1:$port/index.html?$4" >/dev/null 2>&1
}

for size in 460x640 800x640; do
  w=${size%x*} h=${size#*x}
  shot "signin-$size" "$w" "$h" "scene=signin"
  shot "recorder-$size" "$w" "$h" "scene=recorder&update=1"
  shot "usage-$size" "$w" "$h" "scene=usage"
  shot "settings-$size" "$w" "$h" "scene=settings"
done
shot "signin-waiting-460x640" 460 640 "scene=signin&waiting=1"
shot "listening-460x640" 460 640 "scene=listening"
shot "payment-460x640" 460 640 "scene=payment"
shot "usage-subscribed-460x640" 460 640 "scene=usage&sub=1"
# Whole views, to look at what the window scrolls to.
shot "usage-full-460x1300" 460 1300 "scene=usage"
shot "settings-full-460x1300" 460 1300 "scene=settings&update=1"
ls "$out"
