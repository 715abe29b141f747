#!/usr/bin/env bash
# How long a clean build of the test programs takes with and without their precompiled headers,
# measured in the same run: two build trees of this checkout (build-bench-pch-on and -off, the
# libraries built first and left out of the time), then the test programs built from clean with
# ccache disabled, the two builds interleaved so that the load of the machine weighs on both
# alike. Prints wall and CPU time of each run. Not a test: it asserts nothing.
#   scripts/bench-test-build.sh [runs]            (default 2; JOBS=6 parallel compilations)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
runs="${1:-2}"
jobs="${JOBS:-6}"
[[ -x /usr/bin/time ]] || { echo "bench-test-build: /usr/bin/time is missing (Debian package 'time')" >&2; exit 1; }

for mode in on off; do
  b="$root/build-bench-pch-$mode"
  pch=$([[ $mode == on ]] && echo ON || echo OFF)
  cmake -S "$root" -B "$b" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVN_BUILD_BENCH=OFF -DVN_TEST_PCH="$pch" >/dev/null
done

targets_of() { cmake --build "$1" --target help | sed -n "s/^\\($2_[a-z0-9_]*\\): .*/\\1/p" | sort -u; }

once() {
  local b=$1 tests libs
  mapfile -t tests < <(targets_of "$b" unit)
  mapfile -t libs < <(targets_of "$b" vn)
  cmake --build "$b" -j "$jobs" --target "${libs[@]}" >/dev/null
  find "$b/tests/unit" \( -name '*.o' -o -name '*.gch' \) -delete
  for t in "${tests[@]}"; do rm -f "$b/tests/unit/$t"; done
  CCACHE_DISABLE=1 /usr/bin/time -f '%e %U %S' -o "$b/bench.time" \
    cmake --build "$b" -j "$jobs" --target "${tests[@]}" >"$b/bench.log" 2>&1 || { tail -30 "$b/bench.log" >&2; exit 1; }
  read -r wall user sys <"$b/bench.time"
  awk -v w="$wall" -v u="$user" -v s="$sys" -v m="$2" -v l="$(cut -d' ' -f1 /proc/loadavg)" \
    'BEGIN { printf "PCH %-3s  wall %7.1fs  cpu %7.1fs  (load %s)\n", m, w, u + s, l }'
}

echo "clean build of the test programs, -j$jobs, ccache disabled"
for _ in $(seq "$runs"); do
  once "$root/build-bench-pch-off" off
  once "$root/build-bench-pch-on" on
done
