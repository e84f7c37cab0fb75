#!/usr/bin/env bash
# Builds the program-file decoder fuzz target with clang 19 (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) and runs it for a bounded number of inputs from a fixed seed.
#
#   run_decoder_fuzz.sh <work-dir> [runs]
#
# Exits non-zero when the build fails or the fuzzer finds a crash, a leak or a failed check.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
work=${1:?usage: run_decoder_fuzz.sh <work-dir> [runs]}
runs=${2:-20000}
cxx=${FUZZ_CXX:-clang++-19}
launcher=""
if command -v ccache >/dev/null 2>&1; then launcher=ccache; fi

mkdir -p "$work/obj" "$work/seeds"
rm -rf "$work/corpus"
mkdir -p "$work/corpus"

export FUZZ_FLAGS="-std=c++23 -O1 -g -fno-omit-frame-pointer -fsanitize=fuzzer-no-link,address,undefined \
  -fno-sanitize-recover=undefined -I$root/quon-lang/compiler-backend/include -I$root/libs/basic-types/include \
  -I$root/platform/serde/include -I$root/platform/core/include"
export FUZZ_CXX_CMD="$launcher $cxx"
export FUZZ_OBJ="$work/obj"

compile_one() {
  local src=$1
  local obj="$FUZZ_OBJ/$(echo "$src" | tr '/' '_').o"
  # shellcheck disable=SC2086
  $FUZZ_CXX_CMD $FUZZ_FLAGS -c "$src" -o "$obj"
}
export -f compile_one

sources=$(find "$root/quon-lang/compiler-backend/src" "$root/platform/serde/src" "$root/libs/basic-types/src/types" \
  -name '*.cpp' | sort)
rm -f "$work/obj"/*.o "$work/libfuzzed.a"
printf '%s\n' $sources | xargs -P3 -I{} bash -c 'compile_one "$1"' _ {}
ar rcs "$work/libfuzzed.a" "$work/obj"/*.o
# shellcheck disable=SC2086
$FUZZ_CXX_CMD $FUZZ_FLAGS -fsanitize=fuzzer "$here/program_decoder_fuzz.cpp" "$work/libfuzzed.a" -lfmt \
  -o "$work/program_decoder_fuzz"

# Seeds: the empty program, an instruction, and a program with one operation of every kind.
/usr/bin/python3 - "$work/seeds" <<'PY'
import struct, sys, os
out = sys.argv[1]
u32 = lambda v: struct.pack('<I', v)
u64 = lambda v: struct.pack('<Q', v)
i64 = lambda v: struct.pack('<q', v)
text = lambda s: u64(len(s.encode())) + s.encode()
src = lambda n: text('main.py') + u32(n) + u32(0) + u32(1)
ty = lambda k: u32(k)
arr = lambda inner, n: u32(15) + inner + u64(n)
tup = lambda l, r: u32(16) + l + r
two = list(range(3, 13)) + [17, 18, 19, 28, 29, 30]
def op(kind, i):
    if kind in two: return i64(i) + i64(1) + i64(2) + ty(3) + src(i)
    return {
        0: i64(i) + i64(7) + i64(1) + i64(2) + ty(0) + src(i),
        1: i64(i) + i64(7) + i64(1) + arr(ty(0), 2) + src(i),
        2: i64(i) + i64(1) + tup(arr(ty(0), 2), arr(ty(2), 2)) + src(i),
        13: i64(i) + ty(2) + i64(1) + ty(0) + src(i),
        14: i64(i) + text('x') + ty(3) + src(i),
        15: i64(i) + text('c') + ty(0) + src(i),
        16: i64(i) + i64(7) + text('a') + ty(0) + src(i),
        20: i64(i) + i64(7) + ty(0) + src(i) + u64(2) + i64(1) + i64(2),
        21: i64(i) + u64(0) + i64(1) + ty(0) + src(i),
        22: i64(i) + u32(1) + i64(1) + ty(0) + src(i),
        23: i64(i) + tup(ty(0), ty(2)) + u64(2) + i64(1) + i64(2) + src(i),
        24: i64(i) + ty(3) + src(i),
        25: i64(i) + i64(1) + i64(2) + i64(2) + ty(3) + src(i),
        26: i64(i) + i64(1) + ty(0) + src(i),
        27: i64(i) + i64(1) + ty(2) + src(i),
    }[kind]
def instructions(kinds, first_id):
    body = b''.join(i64(first_id + n) + u32(k) + op(k, first_id + n) for n, k in enumerate(kinds))
    return u64(len(kinds)) + body
function = (i64(7) + u64(2) + text('a') + ty(0) + src(1) + text('b') + ty(0) + src(2) + text('f')
            + instructions([14, 4], 200) + i64(201) + ty(0) + src(7))
program = (u64(1) + function
           + u64(1) + text('Party1') + src(3)
           + u64(1) + ty(3) + text('Party1') + text('x') + text('doc') + src(4)
           + u64(1) + text('c') + text('5') + ty(0)
           + u64(1) + text('out') + i64(14) + text('Party1') + ty(3) + src(5)
           + instructions([k for k in range(31) if k not in (13, 16, 21, 22, 27)], 100)[0:0]
           + u64(3) + i64(1) + u32(14) + op(14, 1) + i64(2) + u32(15) + op(15, 2)
           + i64(14) + u32(4) + op(4, 14)
           + u64(1) + text('main.py') + text('print(1)\n'))
every_kind = bytes(40) + instructions(list(range(31)), 100) + u64(0)
example = bytes(40) + u64(1) + i64(1) + u32(14) + op(14, 1) + u64(0)
for name, data in [('empty', bytes(56)), ('example', example), ('every_kind', every_kind), ('program', program)]:
    with open(os.path.join(out, name), 'wb') as f:
        f.write(data)
PY

cd "$work"
./program_decoder_fuzz -runs="$runs" -seed=1 -max_len=4096 -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
  corpus seeds
