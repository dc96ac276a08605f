#!/usr/bin/env bash
# Builds the network decoder fuzzer with clang (address and undefined-behaviour checks on)
# and runs it for a bounded time. Usage: scripts/fuzz-net.sh [seconds] [build-dir]
set -euo pipefail
SECONDS_TO_RUN=${1:-60}
BUILD=${2:-build-fuzz}
cd "$(dirname "$0")/.."
CC=clang CXX=clang++ cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEXA_FUZZ=ON \
  -DVEXA_BUILD_TESTS=OFF -DVEXA_BUILD_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build "$BUILD" --target fuzz_net_decoder -j "${JOBS:-8}"
CORPUS="$BUILD/fuzz-corpus/net-decoder"
mkdir -p "$CORPUS"
# Seeds: a plain message, two merged ones, an empty body, a bad length.
printf '\x05\x03\x00\x00\x00\x03ABC' >"$CORPUS/abc"
printf '\x01\x01\x00\x00\x00\x01x\x00\x00\x00\x02yz' >"$CORPUS/two"
printf '\x02\x02\x00\x00\x00\x00' >"$CORPUS/empty"
printf '\x03\x01\xff\xff\xff\xff' >"$CORPUS/negative"
exec "$BUILD/src/net/fuzz/fuzz_net_decoder" -max_total_time="$SECONDS_TO_RUN" -max_len=70000 -rss_limit_mb=4096 "$CORPUS"
