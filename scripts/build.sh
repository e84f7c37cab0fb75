#!/usr/bin/env bash
# Configures and builds the project.
#   scripts/build.sh [release|debug|sanitize|tsan] [extra cmake arguments...]
# release: optimised, for benchmarks and use; debug: plain debug build (full debug information);
# sanitize: AddressSanitizer and UndefinedBehaviorSanitizer at -Og (what the tests run under; it
# compiles this template-heavy code in a quarter to a half less time than -O1),
# line tables only; tsan: ThreadSanitizer, lightly optimised, without benchmarks (CI runs the concurrent components' tests under it; pass
# -DCORVANE_COMPONENTS=... to build only those).
# CORVANE_BUILD_JOBS: parallel jobs of the build (default: one per core).
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-release}
shift || true
# The sanitizer builds keep line tables only (-g1: file:line in every report, no variables) and
# compress the debug sections (-gz): their objects are a fraction of a full debug build's.
lean_debug=("-DCMAKE_C_FLAGS_DEBUG=-g1 -gz" "-DCMAKE_CXX_FLAGS_DEBUG=-g1 -gz"
            "-DCMAKE_EXE_LINKER_FLAGS_DEBUG=-gz" "-DCMAKE_SHARED_LINKER_FLAGS_DEBUG=-gz")
case "$mode" in
  release) dir=build-release; args=(-DCMAKE_BUILD_TYPE=Release) ;;
  debug) dir=build-debug; args=(-DCMAKE_BUILD_TYPE=Debug) ;;
  sanitize) dir=build-sanitize; args=(-DCMAKE_BUILD_TYPE=Debug -DCORVANE_SANITIZE=ON "${lean_debug[@]}") ;;
  tsan)
    # Asio's reference counts (its type-erased executors among them) release with a decrement and an
    # acquire fence; ThreadSanitizer does not model fences and would report the delete after the last
    # decrement as a race with another thread's decrement. Without std::atomic Asio counts with
    # acquire-release decrements, which it does model, and leaves no fence in this code: g++ warns
    # (-Wtsan) should one come back.
    dir=build-tsan
    args=(-DCMAKE_BUILD_TYPE=Debug -DCORVANE_BENCHMARKS=OFF "${lean_debug[@]}"
          "-DCMAKE_CXX_FLAGS=-fsanitize=thread -fno-omit-frame-pointer -O1 -DBOOST_ASIO_DISABLE_STD_ATOMIC -Wno-maybe-uninitialized -Wno-mismatched-new-delete"
          "-DCMAKE_C_FLAGS=-fsanitize=thread -fno-omit-frame-pointer -O1"
          "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread" "-DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread") ;;
  *) echo "unknown build mode: $mode (release|debug|sanitize|tsan)" >&2; exit 2 ;;
esac
export CCACHE_DIR=${CCACHE_DIR:-$PWD/.cache/ccache}
cmake -S . -B "$dir" -G Ninja "${args[@]}" "$@" >/dev/null
cmake --build "$dir" --parallel "${CORVANE_BUILD_JOBS:-$(nproc)}"
echo "$dir"
