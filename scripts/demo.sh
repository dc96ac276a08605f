#!/usr/bin/env bash
# The main job: pack the sample game, start a game-server stand-in on loopback, and run the
# client on both headless. Everything stays on this machine.
set -euo pipefail
VEXA=${1:-build/tools/vexa/vexa}
OUT=${2:-build/demo}
CONTENT=samples/town
mkdir -p "$OUT"

# The shipped checksum index lists every file of the build, as a release build would.
checksums="$OUT/checksums.json"
(cd "$CONTENT" && find . -type f | sed 's|^\./||' | sort | while read -r f; do
  printf '{"path":"%s","md5":"%s","isSubPackage":false}\n' "$f" "$(md5sum "$f" | cut -d' ' -f1)"
done) | paste -sd, | sed 's/^/[/; s/$/]/' > "$checksums"

# The game server: vexa echo on a free loopback port, stopped when the demo ends.
log="$OUT/echo.log"
"$VEXA" echo --host 127.0.0.1 --port 0 > "$log" 2>&1 &
echo_pid=$!
trap 'kill "$echo_pid" 2>/dev/null || true; wait "$echo_pid" 2>/dev/null || true' EXIT
for _ in $(seq 1 100); do
  grep -q 'listening on' "$log" && break
  sleep 0.05
done
addr=$(sed -n 's/.*listening on \([0-9.]*\):\([0-9]*\).*/\1 \2/p' "$log" | head -n1)
[ -n "$addr" ] || { echo "demo: the echo server did not start" >&2; cat "$log" >&2; exit 1; }
read -r host port <<< "$addr"

# The shipped game names its server in Config/GameServer.json. The build identifier follows the
# game's own content only, so a new server port is not an app update (which would clear saves).
stage="$OUT/content"
rm -rf "$stage"
cp -r "$CONTENT" "$stage"
mkdir -p "$stage/Config"
printf '{"host":"%s","port":%s}\n' "$host" "$port" > "$stage/Config/GameServer.json"
build_id="town-$(cut -c1-12 <<< "$(md5sum < "$checksums")")"
extra=()
[ -f "$CONTENT.bundles.json" ] && extra+=(--bundles "$CONTENT.bundles.json")
"$VEXA" pack "$stage" -o "$OUT/town.apk" --checksum-index "$checksums" --build-id "$build_id" "${extra[@]}"

"$VEXA" run --app "$OUT/town.apk" --data "$OUT/data" --frames 600 --platform "$CONTENT.platform.json"
kill "$echo_pid" 2>/dev/null || true
wait "$echo_pid" 2>/dev/null || true
echo "demo: game server: $(tail -n1 "$log")"
