#!/usr/bin/env bash
# The whole hot update beside its lower bound, and the unpack beside Info-ZIP unzip, against
# nginx on loopback only.
#
#   bench/hotfix.sh [BUILD_DIR]
#   FILES=20000 AVG_KIB=7.75 WORKDIR=/var/tmp bench/hotfix.sh build
#
# A 3-patch chain 1.0 -> 1.1 -> 1.2 -> 1.3 of FILES new files in all (a third per patch) is
# built with `vexa patch` and served by nginx. Measured in the same run:
#   update       `vexa update` of a fresh install from 1.0 to 1.3 (control files, downloads with
#                MD5, unpack, version record)
#   lower bound  curl of the three archives one after the other, then each unpacked by 8
#                parallel `unzip` processes (the entries split between them)
#   unpack       one archive of all the files by the pipeline's unpacker (bench_hotfix unzip)
#                and by one `unzip`
set -euo pipefail

BUILD=${1:-build}
VEXA=$(realpath "$BUILD/tools/vexa/vexa")
DRIVER=$(realpath "$BUILD/bench/bench_hotfix")
FILES=${FILES:-20000}
AVG_KIB=${AVG_KIB:-7.75}
WORKDIR=${WORKDIR:-/dev/shm}
NGINX=${NGINX:-/usr/sbin/nginx}
for tool in "$NGINX" curl unzip zipinfo python3; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done

WORK=$(mktemp -d "$WORKDIR/vexa-bench-hotfix.XXXXXX")
NGINX_PID=
cleanup() {
  [ -n "$NGINX_PID" ] && kill "$NGINX_PID" 2>/dev/null && wait "$NGINX_PID" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

# ---- content: four versions, each adding a third of the files ----
python3 - "$WORK/trees" "$FILES" "$AVG_KIB" <<'PY'
import os, random, sys
root, files, avg = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
rng = random.Random(16)
base = os.path.join(root, "1.0")
os.makedirs(base)
with open(os.path.join(base, "main.lua"), "w") as f:
    f.write("print('1.0')\n")
per = (files + 2) // 3
prev = base
for k, v in enumerate(["1.1", "1.2", "1.3"]):
    d = os.path.join(root, v)
    os.system("cp -al '%s' '%s'" % (prev, d))
    for i in range(k * per, min(files, (k + 1) * per)):
        sub = os.path.join(d, "res", "g%03d" % (i % 200))
        os.makedirs(sub, exist_ok=True)
        size = int(rng.uniform(0.1, 1.9) * avg * 1024)
        with open(os.path.join(sub, "f%05d.bin" % i), "wb") as f:
            f.write(os.urandom(size))
    prev = d
PY
CDN=$WORK/cdn
for pair in "1.0 1.1" "1.1 1.2" "1.2 1.3"; do
  set -- $pair
  "$VEXA" patch "$WORK/trees/$1" "$WORK/trees/$2" --from "$1" --to "$2" --type force -o "$CDN" >/dev/null
done
ARCHIVES=("$CDN/1.0/1.0_1.1.zip" "$CDN/1.1/1.1_1.2.zip" "$CDN/1.2/1.2_1.3.zip")
TOTAL_MB=$(du -cm "${ARCHIVES[@]}" | tail -1 | cut -f1)

# ---- nginx on a free loopback port ----
source "$(dirname "$0")/lib/nginx.sh"
start_nginx "$CDN" "1.0/1.0.json"

# ---- the installed app at 1.0 ----
mkdir -p "$WORK/app/VexaSetting/BuildinSetting"
cp -r "$WORK/trees/1.0/." "$WORK/app/"
cat > "$WORK/app/VexaSetting/BuildinSetting/HotfixLocalConfig.json" <<JSON
{"serverUrls": ["$BASE"], "ver": "1.0", "openHotfix": true}
JSON
"$VEXA" pack "$WORK/app" -o "$WORK/app.apk" --build-id bench >/dev/null

now() { date +%s.%N; }
ratio() { python3 -c "import sys; print('%.2f' % (float(sys.argv[1]) / float(sys.argv[2])))" "$1" "$2"; }
same_tree() {  # every file of version 1.3 that is not in 1.0, byte for byte
  (cd "$WORK/trees/1.3/res" && find . -type f | sort) > "$WORK/want.txt"
  (cd "$1/res" && find . -type f | sort) > "$WORK/got.txt"
  cmp -s "$WORK/want.txt" "$WORK/got.txt" && diff -rq "$WORK/trees/1.3/res" "$1/res" >/dev/null
}

# ---- the whole update ----
sync
t0=$(now)
"$VEXA" update --app "$WORK/app.apk" --data "$WORK/data" --answer yes > "$WORK/update.log" 2>&1
t1=$(now)
UPDATE=$(echo "$t1 - $t0" | bc)
grep -q "version reached: 1.3" "$WORK/update.log" && same_tree "$WORK/data/OuterPackage" && UPDATE_OK=ok || UPDATE_OK=FAIL

# ---- its lower bound: curl the archives, then 8 unzip processes per archive ----
mkdir -p "$WORK/lb/dl" "$WORK/lb/out"
sync
t0=$(now)
for a in "${ARCHIVES[@]}"; do curl -sf -o "$WORK/lb/dl/$(basename "$a")" "$BASE/${a#$CDN/}"; done
for a in "${ARCHIVES[@]}"; do
  z=$WORK/lb/dl/$(basename "$a")
  n=$(zipinfo -1 "$z" | wc -l)
  # unzip processes race each other creating folders: make them first.
  zipinfo -1 "$z" | grep / | sed 's|/[^/]*$||' | sort -u | (cd "$WORK/lb/out" && xargs -d '\n' mkdir -p)
  zipinfo -1 "$z" | xargs -d '\n' -P 8 -n $(( (n + 7) / 8 )) unzip -qo "$z" -d "$WORK/lb/out"
done
t1=$(now)
LOWER=$(echo "$t1 - $t0" | bc)
same_tree "$WORK/lb/out" && LOWER_OK=ok || LOWER_OK=FAIL

# ---- unpack alone: one archive of all the files (1.0 -> 1.3 at once) ----
"$VEXA" patch "$WORK/trees/1.0" "$WORK/trees/1.3" --from 1.0 --to 1.3 --type force -o "$WORK/whole" >/dev/null
A=$WORK/whole/1.0/1.0_1.3.zip
N=$(zipinfo -1 "$A" | wc -l)
best_ours=; best_unzip=
for _ in 1 2 3; do
  rm -rf "$WORK/u1" "$WORK/u2"; sync
  t0=$(now); "$DRIVER" unzip "$A" "$WORK/u1"; t1=$(now)
  s=$(echo "$t1 - $t0" | bc); [ -z "$best_ours" ] || [ "$(echo "$s < $best_ours" | bc)" = 1 ] && best_ours=$s
  t0=$(now); unzip -qo "$A" -d "$WORK/u2"; t1=$(now)
  s=$(echo "$t1 - $t0" | bc); [ -z "$best_unzip" ] || [ "$(echo "$s < $best_unzip" | bc)" = 1 ] && best_unzip=$s
done
diff -rq "$WORK/u1" "$WORK/u2" >/dev/null && UNPACK_OK=ok || UNPACK_OK=FAIL

printf 'chain: 3 patches, %d files, %d MB of archives (nginx on 127.0.0.1, work folder %s, %d cores)\n' \
  "$FILES" "$TOTAL_MB" "$WORKDIR" "$(nproc)"
printf '%-44s %8s  %s\n' case wall_s check
printf '%-44s %8.2f  %s\n' "vexa update 1.0 -> 1.3" "$UPDATE" "$UPDATE_OK"
printf '%-44s %8.2f  %s\n' "lower bound: curl x3 + unzip x8 per archive" "$LOWER" "$LOWER_OK"
printf '%-44s %8s\n' "ratio update / lower bound (goal <= 1.2)" "$(ratio "$UPDATE" "$LOWER")"
printf '%-44s %8.3f  %s\n' "unpack $N files: vexa (best of 3)" "$best_ours" "$UNPACK_OK"
printf '%-44s %8.3f\n' "unpack $N files: unzip (best of 3)" "$best_unzip"
printf '%-44s %8s\n' "ratio unzip / vexa (goal >= 6)" "$(ratio "$best_unzip" "$best_ours")"
