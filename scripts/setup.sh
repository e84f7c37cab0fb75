#!/usr/bin/env bash
# Installs everything the project needs on a Debian 12 machine. Safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."

sudo_() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

packages=(
  build-essential cmake ninja-build ccache pkg-config git clang-format
  libboost1.81-all-dev libsodium-dev libsecp256k1-dev libcrypto++-dev libssl-dev
  libprotobuf-dev protobuf-compiler nlohmann-json3-dev libtomlplusplus-dev libyaml-cpp-dev
  libspdlog-dev libfmt-dev libcurl4-openssl-dev libgmp-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang-19 libclang-rt-19-dev lld
  python3-dev python3-pytest python3-pytest-asyncio python3-cryptography
  python3-pip python3-setuptools python3-wheel python3-venv python3-mypy
  libthrift-dev thrift-compiler libgrpc++-dev protobuf-compiler-grpc
  python3-thrift python3-grpcio python3-protobuf
  linux-perf
  )
# Node.js (with npm) for the test tools; a machine may already carry its own build.
command -v npm >/dev/null 2>&1 || packages+=(nodejs npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_ apt-get update -qq
  DEBIAN_FRONTEND=noninteractive sudo_ apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Test-only tools (interop peers, local chain, oracles) from the committed lockfile.
if [ -f package-lock.json ]; then
  if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
    npm ci --no-audit --no-fund --loglevel=error
  fi
fi
