#!/usr/bin/env bash
# Fuzzes the Engine.IO / socket.io packet parser with libFuzzer for a while (default 60 s). The
# target (sio_fuzz) is built in build-fuzz/ beside the record targets, with their sanitizers.
#   scripts/fuzz-sio.sh [seconds]
# Needs clang with its runtime libraries (clang, libclang-rt-14-dev). Exits non-zero on a crash;
# the crashing input is left in build-fuzz/ as crash-*.
set -euo pipefail
secs="${1:-60}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$here/build-fuzz"
cxx="${FUZZ_CXX:-$(command -v clang++ || command -v clang++-14 || true)}"
if [[ -z "$cxx" ]]; then
  echo "fuzz-sio: clang++ not found (scripts/install-deps.sh installs it)" >&2
  exit 2
fi
cmake -S "$here/tests/fuzz" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target sio_fuzz >/dev/null
mkdir -p "$build/sio-corpus"
cd "$build"
# New inputs go to the build's corpus; the seeds in the repository are only read.
ASAN_OPTIONS="${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}" \
UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}" \
  exec ./sio_fuzz -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 -max_len=8192 \
  -dict="$here/tests/fuzz-sio/sio.dict" -print_final_stats=1 "$build/sio-corpus" "$here/tests/fuzz-sio/seeds"
