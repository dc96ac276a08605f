#!/usr/bin/env bash
# Builds every libFuzzer target with clang (address and undefined-behaviour checks on) and runs
# each for a bounded time: the session decoder, pb and serialize. A finding stops the script
# with the fuzzer's exit status and leaves the crashing input in the build folder.
# Usage: scripts/fuzz.sh [seconds-per-target] [build-dir]
set -euo pipefail
SECONDS_PER_TARGET=${1:-30}
BUILD=${2:-build-fuzz}
cd "$(dirname "$0")/.."
command -v clang++ >/dev/null || { echo "fuzz: clang++ is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }
# shellcheck disable=SC2086
CC=clang CXX=clang++ cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEXA_FUZZ=ON \
  -DVEXA_BUILD_TESTS=OFF -DVEXA_BUILD_BENCH=OFF ${CMAKE_FLAGS:-} \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
TARGETS=(fuzz_net_decoder fuzz_lua_pb fuzz_lua_serialize)
cmake --build "$BUILD" --target "${TARGETS[@]}" -j "${JOBS:-8}"

seed() { mkdir -p "$(dirname "$1")"; printf "$2" >"$1"; }
CORPUS="$BUILD/fuzz-corpus"
# Decoder seeds (two bytes choose the chunking): a message, two merged ones, an empty body, a bad length.
seed "$CORPUS/net-decoder/abc" '\x05\x03\x00\x00\x00\x03ABC'
seed "$CORPUS/net-decoder/two" '\x01\x01\x00\x00\x00\x01x\x00\x00\x00\x02yz'
seed "$CORPUS/net-decoder/empty" '\x02\x02\x00\x00\x00\x00'
seed "$CORPUS/net-decoder/negative" '\x03\x01\xff\xff\xff\xff'
# pb seeds: a description (count, then number/name/type/label per field) and wire data.
seed "$CORPUS/pb/scalars" '\x02\x00\x00\x00\x00\x01\x01\x0e\x00\x08\x96\x01\x12\x02hi'
seed "$CORPUS/pb/repeated-clash" '\x02\x00\x00\x00\x00\x01\x00\x00\x01\x08\x05\x10\x01'
seed "$CORPUS/pb/nested" '\x01\x00\x00\x10\x01\x0a\x04\x0a\x02\x08\x01'
# serialize seeds: a table with an array part and a key, nested tables, a double.
seed "$CORPUS/serialize/table" '\x06\x02\x01\x03\x02\x05\x01a\x05\x01k\x02'
seed "$CORPUS/serialize/nested" '\x06\x01\x00\x06\x01\x00\x06\x00\x00'
seed "$CORPUS/serialize/double" '\x04\x00\x00\x00\x00\x00\x00\xf0\x3f'

run() {
  local target=$1 corpus=$2 dir=$3
  shift 3
  echo "fuzz: $target for ${SECONDS_PER_TARGET}s"
  (cd "$BUILD" && "src/$dir/fuzz/$target" -max_total_time="$SECONDS_PER_TARGET" -max_len=70000 -rss_limit_mb=2048 \
    -print_final_stats=1 "$@" "fuzz-corpus/$corpus")
}
run fuzz_net_decoder net-decoder net
# The Lua state lives across inputs, and LuaJIT keeps its references tagged inside 64-bit values,
# where the leak checker cannot see them: it would call every live Lua object a leak. Memory is
# bounded by the state's own cap (FuzzState) and -rss_limit_mb instead.
run fuzz_lua_pb pb lua -detect_leaks=0
run fuzz_lua_serialize serialize lua -detect_leaks=0
echo "fuzz: every target ran ${SECONDS_PER_TARGET}s without a finding"
