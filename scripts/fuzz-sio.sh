#!/usr/bin/env bash
# Fuzzes the Engine.IO / socket.io packet parser with libFuzzer for a while (default 60 s).
#   scripts/fuzz-sio.sh [seconds]
# Needs clang with its runtime libraries (clang, libclang-rt-14-dev). Exits non-zero on a crash;
# the crashing input is left in build-ws-fuzz/ as crash-*.
set -euo pipefail
secs="${1:-60}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$here/build-ws-fuzz"
cxx="$(command -v clang++-14 || command -v clang++ || true)"
if [[ -z "$cxx" ]]; then
  echo "fuzz-sio: clang++ not found" >&2
  exit 2
fi
cmake -S "$here/tests/fuzz-sio" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" >/dev/null
mkdir -p "$build/corpus"
cd "$build"
# New inputs go to the build's corpus; the seeds in the repository are only read.
exec ./fuzz_sio -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 -max_len=8192 \
  -dict="$here/tests/fuzz-sio/sio.dict" -print_final_stats=1 "$build/corpus" "$here/tests/fuzz-sio/seeds"
