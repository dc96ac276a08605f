#!/usr/bin/env bash
# The main job: pack the sample game and run the client on it headless.
set -euo pipefail
VEXA=${1:-build/tools/vexa/vexa}
OUT=${2:-build/demo}
mkdir -p "$OUT"
if "$VEXA" --help 2>/dev/null | grep -q '^ *run'; then
  if "$VEXA" --help | grep -q '^ *pack'; then
    "$VEXA" pack samples/town -o "$OUT/town.apk"
  fi
  exec "$VEXA" run --app "$OUT/town.apk" --data "$OUT/data" --frames 600
fi
echo "demo: this build has no 'run' command yet; the runtime offers:"
"$VEXA" --help
"$VEXA" version
