#!/usr/bin/env bash
# The main job: the sample town as a player gets it. Version 1.0 is packed into the app with a
# resource pack beside it, version 1.1 becomes a patch, a content server and a game server start
# on free loopback ports, and the client plays the start-up through the update screen, builds by
# taps, downloads the pack and talks to the server; a screenshot of the town is taken at the end.
#
#   scripts/demo.sh [VEXA] [OUT_DIR]
#
# OUT_DIR/data is the device's data folder and is kept, so a second run starts already updated
# with the town as it was saved. Everything stays on this machine.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
VEXA=$(realpath "${1:-build/tools/vexa/vexa}")
OUT=${2:-build/demo}
mkdir -p "$OUT"
OUT=$(realpath "$OUT")
V1=$ROOT/samples/town      # shipped in the app
V2_FILES=$ROOT/samples/town.v2   # what version 1.1 changes
say() { echo "demo: $*"; }

pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT
# A stop from outside (Ctrl-C, a time-out) ends the run and the servers too.
trap 'exit 143' TERM INT

# A server of ours on a free loopback port: starts it with its output in LOG and waits for the
# line that names the address. Sets $pid.
start_server() {  # LOG PATTERN NAME COMMAND...
  local log=$1 pattern=$2 name=$3
  shift 3
  "$@" > "$log" 2>&1 &
  pid=$!
  pids+=("$pid")
  for _ in $(seq 1 200); do
    grep -q "$pattern" "$log" && return 0
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  echo "demo: vexa $name did not start:" >&2
  cat "$log" >&2
  exit 1
}

# ---- content: the patch from 1.0 to 1.1 and the content server over it ----
v2=$OUT/town-1.1
cdn=$OUT/cdn
rm -rf "$v2" "$cdn"
cp -r "$V1" "$v2"
cp -r "$V2_FILES/." "$v2/"
say "patch 1.0 -> 1.1: $("$VEXA" patch "$V1" "$v2" --from 1.0 --to 1.1 --type force -o "$cdn" | head -n1)"

start_server "$OUT/serve.log" ' at http' serve "$VEXA" serve "$cdn" --host 127.0.0.1 --port 0
cdn_url=$(sed -n 's|.* at \(http://[^ ]*\)/$|\1|p' "$OUT/serve.log" | head -n1)
start_server "$OUT/echo.log" 'listening on' echo "$VEXA" echo --host 127.0.0.1 --port 0
read -r host port <<< "$(sed -n 's/.*listening on \([0-9.]*\):\([0-9]*\).*/\1 \2/p' "$OUT/echo.log" | head -n1)"
[ -n "$cdn_url" ] && [ -n "${port:-}" ] || { echo "demo: could not read the servers' addresses" >&2; exit 1; }
say "content server $cdn_url, game server $host:$port"

# ---- the app: version 1.0 with the servers it talks to and the harbour pack left out ----
# The shipped checksum index lists every file of the build, as a release build would. The build
# identifier follows the game's own content and packaging only, so new server ports are not an
# app update (which would clear the device's patches and saves).
checksums=$OUT/checksums.json
(cd "$V1" && find . -type f | sed 's|^\./||' | sort | while read -r f; do
  sub=false
  grep -q "\"$f\"" "$ROOT/samples/town.sub.json" && sub=true
  printf '{"path":"%s","md5":"%s","isSubPackage":%s}\n' "$f" "$(md5sum "$f" | cut -d' ' -f1)" "$sub"
done) | paste -sd, | sed 's/^/[/; s/$/]/' > "$checksums"
build_id="town-$(cat "$checksums" "$ROOT/samples/town.bundles.json" "$ROOT/samples/town.sub.json" | md5sum | cut -c1-12)"

stage=$OUT/content
rm -rf "$stage"
cp -r "$V1" "$stage"
mkdir -p "$stage/Config" "$stage/VexaSetting/BuildinSetting"
printf '{"host":"%s","port":%s}\n' "$host" "$port" > "$stage/Config/GameServer.json"
printf '{"urls":["%s"]}\n' "$cdn_url" > "$stage/Config/ContentServer.json"
printf '{"serverUrls":["%s"],"ver":"1.0","openHotfix":true}\n' "$cdn_url" \
  > "$stage/VexaSetting/BuildinSetting/HotfixLocalConfig.json"
say "app: $("$VEXA" pack "$stage" -o "$OUT/town.apk" --checksum-index "$checksums" --build-id "$build_id" \
  --bundles "$ROOT/samples/town.bundles.json" --subpackage "$ROOT/samples/town.sub.json" --cdn-dir "$cdn")"

# ---- play ----
data=$OUT/data
shot=$OUT/town.png
rm -f "$shot"
if [ -d "$data" ]; then
  say "playing on the kept data folder $data (rm -rf it to start as a fresh install)"
else
  say "playing a fresh install in $data"
fi
# The client runs in the background so that a stop reaches it while the script waits.
status=0
"$VEXA" run --app "$OUT/town.apk" --data "$data" --platform "$ROOT/samples/town.platform.json" --answer yes \
  --touch "$ROOT/samples/town.touch" --screenshot "830:$shot" --frames 1000 &
pids+=("$!")
wait "$!" || status=$?
cleanup
trap - EXIT
say "game server: $(tail -n1 "$OUT/echo.log")"
[ -f "$shot" ] && say "screenshot of the town screen: $shot"
if [ "$status" -eq 0 ]; then
  say "the data folder $data is kept: the next run starts already updated"
else
  say "the client failed (exit $status)" >&2
fi
exit "$status"
