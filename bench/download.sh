#!/usr/bin/env bash
# Download throughput beside curl and aria2c, against nginx on loopback only.
#
#   bench/download.sh [BUILD_DIR]
#   BIG_MIB=1024 SETS="50x10240 200x256 2000x4" TARGETS="/dev/shm /var/tmp" bench/download.sh build
#   RUNS=3 CASES=sets SETS=2000x4 TARGETS=/dev/shm bench/download.sh build
#
# CASES picks "big" (one file), "sets" (file lists) or both. With RUNS=n every case runs n
# times, the tools taking turns, and each ratio is given per run and as a range: on a shared
# machine one run says little.
#
# For every case: wall time, user+system CPU, peak memory, and whether the output matches;
# then the ratios of the goals (vexa's wall time over the other tool's, lower is better).
set -euo pipefail

BUILD=${1:-build}
VEXA=$(realpath "$BUILD/tools/vexa/vexa")
BIG_MIB=${BIG_MIB:-1024}
SETS=${SETS:-"50x10240 200x256 2000x4"}   # count x KiB
TARGETS=${TARGETS:-"/dev/shm /var/tmp"}
CASES=${CASES:-"big sets"}
RUNS=${RUNS:-1}
NGINX=${NGINX:-/usr/sbin/nginx}
for tool in "$NGINX" curl aria2c /usr/bin/time python3; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done

WORK=$(mktemp -d /dev/shm/vexa-bench.XXXXXX)
NGINX_PID=
cleanup() {
  [ -n "$NGINX_PID" ] && kill "$NGINX_PID" 2>/dev/null && wait "$NGINX_PID" 2>/dev/null || true
  rm -rf "$WORK"
  for t in $TARGETS; do rm -rf "$t/vexa-bench-out.$$"; done
}
trap cleanup EXIT

# ---- content ----
SRV=$WORK/srv
mkdir -p "$SRV/sets"
[[ " ${CASES:-big sets} " == *" big "* ]] || BIG_MIB=0
head -c $((BIG_MIB * 1024 * 1024)) /dev/urandom > "$SRV/big.bin"
[[ " $CASES " == *" sets "* ]] || SETS=
for s in $SETS; do
  n=${s%x*}; kib=${s#*x}
  mkdir -p "$SRV/sets/$s"
  python3 - "$SRV/sets/$s" "$n" "$kib" <<'PY'
import os, sys
d, n, kib = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
for i in range(n):
    with open(os.path.join(d, "f%05d.bin" % i), "wb") as f:
        f.write(os.urandom(kib * 1024))
PY
done
read -r BIG_CRC BIG_MD5 < <(python3 - "$SRV/big.bin" <<'PY'
import hashlib, sys, zlib
crc, md5 = 0, hashlib.md5()
with open(sys.argv[1], "rb") as f:
    while True:
        b = f.read(1 << 22)
        if not b: break
        crc = zlib.crc32(b, crc); md5.update(b)
print(crc, md5.hexdigest())
PY
)

# ---- nginx on a free loopback port ----
source "$(dirname "$0")/lib/nginx.sh"
start_nginx "$SRV" "big.bin"

# ---- measuring ----
printf '%-34s %-9s %3s %9s %9s %9s  %s\n' case target run wall_s cpu_s peak_MiB check
declare -A WALL
measure() {  # name target check-command -- command...
  local name=$1 target=$2 check=$3; shift 4
  local tf; tf=$(mktemp)
  local t0; t0=$(date +%s%N)  # time(1) has 10 ms steps, too coarse for a set of small files
  if /usr/bin/time -f '%e %U %S %M' -o "$tf" "$@" >/dev/null 2>"$tf.err"; then :; else echo "  ($name failed: $(tail -1 "$tf.err"))"; fi
  local wall; wall=$(echo "($(date +%s%N) - $t0) / 1000000000" | bc -l)
  read -r _ user sys rss < <(tail -1 "$tf")
  local ok=FAIL; eval "$check" && ok=ok
  printf '%-34s %-9s %3s %9.3f %9.2f %9.1f  %s\n' "$name" "$target" "$RUN" "$wall" "$(echo "$user + $sys" | bc)" "$(echo "$rss / 1024" | bc -l)" "$ok"
  WALL["$target|$name|$RUN"]=$wall
  rm -f "$tf" "$tf.err"
}
ratio() {  # label target numerator-case denominator-case: per run, then the range
  local r a b list=() lo hi
  for r in $(seq "$RUNS"); do
    a=${WALL["$2|$3|$r"]:-} b=${WALL["$2|$4|$r"]:-}
    [ -n "$a" ] && [ -n "$b" ] || return 0
    list+=("$(printf '%.2f' "$(echo "$a / ($b + 0.0001)" | bc -l)")")
  done
  read -r lo hi < <(printf '%s\n' "${list[@]}" | sort -n | sed -n '1p;$p' | paste -sd' ')
  if [ "$RUNS" -gt 1 ]; then
    printf '%-58s %-6s %6sx..%sx  (%s)\n' "$1" "$2" "$lo" "${hi:-$lo}" "${list[*]}"
  else
    printf '%-58s %-6s %6sx\n' "$1" "$2" "$lo"
  fi
}

for T in $TARGETS; do
  OUT=$T/vexa-bench-out.$$
  tname=$( [ "$T" = /dev/shm ] && echo tmpfs || echo disk )
  fresh() { rm -rf "$OUT"; mkdir -p "$OUT"; sync; }
  same_big="cmp -s $SRV/big.bin $OUT/big.bin"
  for RUN in $(seq "$RUNS"); do
    if [[ " $CASES " == *" big "* ]]; then
      fresh; measure "curl 1 file" "$tname" "$same_big" -- curl -sf -o "$OUT/big.bin" "$BASE/big.bin"
      for k in 1 4 16; do
        fresh; measure "vexa get -c$k 1 file" "$tname" "$same_big" -- "$VEXA" get "$BASE/big.bin" -o "$OUT/big.bin" --connections $k --quiet
        fresh; measure "aria2c -x$k 1 file" "$tname" "$same_big" -- aria2c -q -x$k -s$k -k1M --file-allocation=none --allow-overwrite=true -d "$OUT" -o big.bin "$BASE/big.bin"
      done
      fresh; measure "vexa get -c1 --crc32" "$tname" "$same_big" -- "$VEXA" get "$BASE/big.bin" -o "$OUT/big.bin" --crc32 "$BIG_CRC" --quiet
      fresh; measure "vexa get -c1 --md5" "$tname" "$same_big" -- "$VEXA" get "$BASE/big.bin" -o "$OUT/big.bin" --md5 "$BIG_MD5" --quiet
      fresh; measure "vexa get -c4 --crc32" "$tname" "$same_big" -- "$VEXA" get "$BASE/big.bin" -o "$OUT/big.bin" --connections 4 --crc32 "$BIG_CRC" --quiet
      fresh; measure "vexa get -c4 --md5" "$tname" "$same_big" -- "$VEXA" get "$BASE/big.bin" -o "$OUT/big.bin" --connections 4 --md5 "$BIG_MD5" --quiet
    fi

    for s in $SETS; do
      list=$WORK/list-$s.txt; cfg=$WORK/curl-$s.cfg; md5list=$WORK/md5-$s.txt
      ls "$SRV/sets/$s" | sed "s|^|$BASE/sets/$s/|" > "$list"
      (cd "$SRV/sets/$s" && md5sum -- *) | awk -v b="$BASE/sets/$s" '{print b "/" $2 " " $1}' > "$md5list"
      ls "$SRV/sets/$s" | awk -v b="$BASE/sets/$s" -v o="$OUT" '{print "url = " b "/" $1 "\noutput = " o "/" $1}' > "$cfg"
      same_set="diff -rq $SRV/sets/$s $OUT >/dev/null"
      fresh; measure "curl serial $s" "$tname" "$same_set" -- curl -sf --config "$cfg"
      fresh; measure "curl -Z --parallel-max 8 $s" "$tname" "$same_set" -- curl -sf -Z --parallel-max 8 --config "$cfg"
      fresh; measure "aria2c -j8 -i $s" "$tname" "$same_set" -- aria2c -q -j8 --file-allocation=none --allow-overwrite=true -d "$OUT" -i "$list"
      fresh; measure "vexa get -i --parallel 8 $s" "$tname" "$same_set" -- "$VEXA" get --input-file "$list" --dir "$OUT" --parallel 8 --quiet
      fresh; measure "vexa get -i --parallel 8 --md5 $s" "$tname" "$same_set" -- "$VEXA" get --input-file "$md5list" --dir "$OUT" --parallel 8 --md5-check --quiet
    done
  done
done

# ---- the goals as ratios (wall time over wall time) ----
echo
for T in $TARGETS; do
  tname=$( [ "$T" = /dev/shm ] && echo tmpfs || echo disk )
  ratio "vexa get -c1 / curl (1 file)" "$tname" "vexa get -c1 1 file" "curl 1 file"
  ratio "vexa get -c4 / vexa get -c1 (1 file)" "$tname" "vexa get -c4 1 file" "vexa get -c1 1 file"
  ratio "vexa get -c4 / curl (1 file)" "$tname" "vexa get -c4 1 file" "curl 1 file"
  ratio "vexa get -c1 --crc32 / curl (1 file)" "$tname" "vexa get -c1 --crc32" "curl 1 file"
  ratio "vexa get -c4 --md5 / vexa get -c1 --md5" "$tname" "vexa get -c4 --md5" "vexa get -c1 --md5"
  for s in $SETS; do
    ratio "vexa get -i --parallel 8 / curl -Z --parallel-max 8 ($s)" "$tname" "vexa get -i --parallel 8 $s" "curl -Z --parallel-max 8 $s"
    ratio "vexa get -i --parallel 8 / aria2c -j8 ($s)" "$tname" "vexa get -i --parallel 8 $s" "aria2c -j8 -i $s"
    ratio "  with --md5-check / curl -Z --parallel-max 8 ($s)" "$tname" "vexa get -i --parallel 8 --md5 $s" "curl -Z --parallel-max 8 $s"
  done
done
