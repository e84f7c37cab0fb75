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
# ThreadSanitizer: only the components whose tests exercise threads (and what they build on); every
# test of that partial build runs after the sanitizer tests. The fuzz targets are ASan builds of their
# own, made and run by the sanitizer build.
tsan_components="platform/core;platform/testkit;platform/runtime;libs/metrics;libs/actask;platform/p2p"
tsan_args=("-DCORVANE_COMPONENTS=$tsan_components" -DCORVANE_FUZZ=OFF)
# Benchmarks are built and run in Release (scripts/build.sh release); the test build leaves them out.
scripts/build.sh sanitize -DCORVANE_BENCHMARKS=OFF
# On a machine with cores to spare, the sanitizer tests leave most of them idle (they mostly wait on
# time-outs, peers and the local chain): the ThreadSanitizer build runs beside them, each of its
# compiles waiting for an idle core and free memory (scripts/spare-core), so the tests keep the
# cores they use. On a smaller machine it runs after them, as the tests need every core there.
tsan_beside=0
if [ "$(nproc)" -ge 8 ]; then tsan_beside=1; fi
tsan_build=
tsan_log=.cache/build-tsan.log
stop_tsan_build() { if [ -n "$tsan_build" ]; then kill -- "-$tsan_build" 2>/dev/null || true; fi; }
if [ "$tsan_beside" = 1 ]; then
  mkdir -p .cache
  trap stop_tsan_build EXIT
  set -m
  CORVANE_BUILD_JOBS=$(( $(nproc) / 2 )) scripts/build.sh tsan "${tsan_args[@]}" \
    "-DCORVANE_COMPILE_GATE=$PWD/scripts/spare-core" >"$tsan_log" 2>&1 &
  tsan_build=$!
  set +m
fi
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

if [ "$tsan_beside" = 1 ]; then
  tsan_status=0
  wait "$tsan_build" || tsan_status=$?
  tsan_build=
  cat "$tsan_log"
  if [ "$tsan_status" != 0 ]; then exit "$tsan_status"; fi
else
  scripts/build.sh tsan "${tsan_args[@]}"
fi
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/scripts/tsan.supp}
# The hostile-peer memory bounds are measured in the AddressSanitizer run above; ThreadSanitizer's own
# shadow memory would be counted against them here.
(cd build-tsan && ctest --output-on-failure --parallel "$(nproc)" --timeout 600 -LE fuzz -E '^Hostile\.(Million|Thousand)')
