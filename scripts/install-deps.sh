#!/usr/bin/env bash
# Installs the Debian packages the project needs, only those missing. Safe to run again.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config git clang-format
  libluajit-5.1-dev luajit lua-cjson-dev lua-lpeg-dev lua-socket-dev
  libflatbuffers-dev flatbuffers-compiler
  libzip-dev zlib1g-dev libdeflate-dev
  libcurl4-openssl-dev libssl-dev
  nlohmann-json3-dev libfmt-dev libglm-dev libcli11-dev libcpp-httplib-dev
  libconcurrentqueue-dev libstb-dev
  # the interface: text shaping and the headless renderer, with the default font
  libfreetype-dev libharfbuzz-dev libcairo2-dev fonts-dejavu-core fonts-wqy-microhei
  # the engine's 3D side: colliders, triggers, raycasts and rigid bodies
  libbullet-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  nginx curl zip unzip
  # scripts/gen-lua-api (the script reference)
  python3
  # benchmark comparisons only
  libphysfs-dev aria2
  # make fuzz only (libFuzzer)
  clang libclang-rt-14-dev
)

missing=()
for p in "${PACKAGES[@]}"; do
  [[ "$p" == \#* ]] && continue
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "install-deps: need root or sudo to install: ${missing[*]}" >&2; exit 1; }
  SUDO="sudo"
fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
