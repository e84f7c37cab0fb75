#!/usr/bin/env bash
# Installs what the project needs, builds it with AddressSanitizer + UBSan and runs every test.
# This is the project's test command on a fresh Debian 12 machine.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh sanitize
export CORVANE_REQUIRE_ORACLES=1
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
cd build-sanitize
ctest --output-on-failure --parallel "$(nproc)" --timeout 600
