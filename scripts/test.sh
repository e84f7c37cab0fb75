#!/usr/bin/env bash
# Installs what the project needs, builds it with AddressSanitizer + UBSan and runs every test,
# then builds the concurrent components (runtime, actors, p2p) with ThreadSanitizer and runs their
# tests again. This is the project's test command on a fresh Debian 12 machine.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
# No library includes or links a layer above it (scripts/layers.txt); a second, before any build.
scripts/check-layers.py
# A compiler cache only pays off when it outlives the build: without an explicit CCACHE_DIR (a fresh
# clone, as on CI) compile without one rather than fill the disk with a cache nobody reads again.
if [ -z "${CCACHE_DIR:-}" ]; then export CCACHE_DISABLE=1; fi
# Benchmarks are built and run in Release (scripts/build.sh release); the test build leaves them out.
scripts/build.sh sanitize -DCORVANE_BENCHMARKS=OFF
export CORVANE_REQUIRE_ORACLES=1
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# Most tests wait on time-outs, peers and the local chain rather than compute: at least six run at
# once, so a two-core machine is not left waiting (on two cores the suite takes a third less time).
test_jobs=$(nproc)
if [ "$test_jobs" -lt 6 ]; then test_jobs=6; fi
(cd build-sanitize && ctest --output-on-failure --parallel "$test_jobs" --timeout 600)

# A throw-away checkout (CORVANE_DROP_BUILDS=1, set by CI) frees the first build's disk before the
# second one starts.
if [ "${CORVANE_DROP_BUILDS:-0}" = 1 ]; then rm -rf build-sanitize; fi

# ThreadSanitizer: only the components whose tests exercise threads (and what they build on); every
# test of that partial build runs.
tsan_components="platform/core;platform/testkit;platform/runtime;libs/metrics;libs/actask;platform/p2p"
# The fuzz targets are ASan builds of their own, made and run by the sanitizer build above.
scripts/build.sh tsan "-DCORVANE_COMPONENTS=$tsan_components" -DCORVANE_FUZZ=OFF
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/scripts/tsan.supp}
# The hostile-peer memory bounds are measured in the AddressSanitizer run above; ThreadSanitizer's own
# shadow memory would be counted against them here.
(cd build-tsan && ctest --output-on-failure --parallel "$(nproc)" --timeout 600 -LE fuzz -E '^Hostile\.(Million|Thousand)')
