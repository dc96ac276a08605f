#!/usr/bin/env bash
# A whole resource-pack tag run (download and split) beside aria2c fetching the same chunks,
# and the latency of urgent bundles while the run is busy, against nginx on loopback only.
#
#   bench/subpackage.sh [BUILD_DIR]
#   BUNDLES=2000 CHUNKS=100 BUNDLE_KIB=100 THREADS=8 URGENT=5 TARGETS="/dev/shm /var/tmp" bench/subpackage.sh build
#
# Prints per target: the run's time beside aria2c's wall time (and their ratio), and each
# urgent bundle's time from request to callback.
set -euo pipefail

BUILD=${1:-build}
DRIVER=$(realpath "$BUILD/bench/bench_subpackage")
BUNDLES=${BUNDLES:-2000}
CHUNKS=${CHUNKS:-100}
BUNDLE_KIB=${BUNDLE_KIB:-100}
THREADS=${THREADS:-8}
URGENT=${URGENT:-5}
TARGETS=${TARGETS:-"/dev/shm /var/tmp"}
NGINX=${NGINX:-/usr/sbin/nginx}
for tool in "$NGINX" curl aria2c /usr/bin/time python3; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done

WORK=$(mktemp -d /dev/shm/vexa-bench-sub.XXXXXX)
NGINX_PID=
cleanup() {
  [ -n "$NGINX_PID" ] && kill "$NGINX_PID" 2>/dev/null && wait "$NGINX_PID" 2>/dev/null || true
  rm -rf "$WORK"
  for t in $TARGETS; do rm -rf "$t/vexa-bench-sub-out.$$"; done
}
trap cleanup EXIT

# ---- the pack: BUNDLES bundles of BUNDLE_KIB KiB in CHUNKS chunks ----
echo "packing: $("$DRIVER" pack "$WORK/content" "$WORK/app.apk" "$WORK/cdn" "$BUNDLES" "$CHUNKS" "$BUNDLE_KIB")"
ls "$WORK/cdn" | grep '\.bundleChunk$' > "$WORK/chunks.txt"

# ---- nginx on a free loopback port ----
source "$(dirname "$0")/lib/nginx.sh"
start_nginx "$WORK/cdn" "$(head -1 "$WORK/chunks.txt")"
sed "s|^|$BASE/|" "$WORK/chunks.txt" > "$WORK/urls.txt"

wall() {  # command... -> wall seconds on stdout, the command's stdout in $WORK/last.out
  local tf; tf=$(mktemp)
  /usr/bin/time -f '%e' -o "$tf" "$@" > "$WORK/last.out" 2> "$WORK/last.err" || { cat "$WORK/last.err" >&2; rm -f "$tf"; return 1; }
  tail -1 "$tf"; rm -f "$tf"
}

printf '%-8s %-28s %9s  %s\n' target case wall_s notes
for T in $TARGETS; do
  OUT=$T/vexa-bench-sub-out.$$
  tname=$( [ "$T" = /dev/shm ] && echo tmpfs || echo disk )
  fresh() { rm -rf "$OUT"; mkdir -p "$OUT"; sync; }

  fresh
  a=$(wall aria2c -q -j"$THREADS" --file-allocation=none --allow-overwrite=true -d "$OUT/aria2c" -i "$WORK/urls.txt")
  n=$(ls "$OUT/aria2c" | wc -l)
  printf '%-8s %-28s %9.2f  %s\n' "$tname" "aria2c -j$THREADS (no split)" "$a" "$n chunks"

  fresh
  wall "$DRIVER" run "$WORK/app.apk" "$BASE" "$OUT/data" "$THREADS" 0 > /dev/null
  # The run's own time, from the request to the Complete report (start-up and the final
  # checksum pass of the driver are not part of it).
  v=$(awk '{print $2}' "$WORK/last.out")
  printf '%-8s %-28s %9.2f  %s\n' "$tname" "vexa tag run x$THREADS" "$v" "ratio to aria2c $(echo "scale=2; $v / $a" | bc)"

  fresh
  wall "$DRIVER" run "$WORK/app.apk" "$BASE" "$OUT/data" "$THREADS" "$URGENT" > /dev/null
  u=$(awk '{print $2}' "$WORK/last.out")
  printf '%-8s %-28s %9.2f  %s\n' "$tname" "vexa run + $URGENT urgent" "$u" \
    "urgent ms: $(cut -d' ' -f4- "$WORK/last.out")"
done
