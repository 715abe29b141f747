#!/usr/bin/env bash
# Builds the cookie-file reader and the Set-Cookie and engine-line readers of the cookie store
# with libFuzzer (clang, address and undefined-behaviour sanitizers) in build-fuzz/ and runs them
# for N seconds (default 60). Exits non-zero on a crash, a sanitizer report or a failed check; the
# input that caused it is left in build-fuzz/.
#   scripts/fuzz-cookies.sh [seconds]      FUZZ_CXX=clang++-16 to pick another clang,
#                                          FUZZ_KEEP_CORPUS=1 to go on from the last run's corpus
set -euo pipefail
secs="${1:-60}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="$root/build-fuzz"
cxx="${FUZZ_CXX:-$(command -v clang++ || command -v clang++-14 || true)}"
if [[ -z "$cxx" ]]; then
  echo "fuzz-cookies: no clang++ found (scripts/install-deps.sh installs it)" >&2
  exit 1
fi

cmake -S "$root/tests/fuzz" -B "$out" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$out" --target cookies_fuzz

[[ "${FUZZ_KEEP_CORPUS:-0}" == 1 ]] || rm -rf "$out/cookies-corpus"
mkdir -p "$out/cookies-corpus" "$out/cookies-seeds"
# Seeds: a cookie file as the program writes it, Set-Cookie values, engine lines.
printf '[\n\t{\n\t\t"name": "vn-sid",\n\t\t"value": "abc"\n\t},\n\t{\n\t\t"name": "CSRF-Token-abcde",\n\t\t"value": "t"\n\t}\n]' \
  >"$out/cookies-seeds/file.json"
printf '[{"name":"a","value":"1"},{"name":"a","value":"2"},{"name":"b","value":""}]' >"$out/cookies-seeds/dup.json"
printf 'vn-sid=abc; Path=/; HttpOnly' >"$out/cookies-seeds/set-cookie"
printf 'n="quoted"; Secure; Max-Age=0' >"$out/cookies-seeds/set-cookie-quoted"
printf '#HttpOnly_factory.example\tFALSE\t/\tFALSE\t0\tvn-sid\tabc\n.example\tTRUE\t/api\tTRUE\t1\tx\ty\n' \
  >"$out/cookies-seeds/engine-lines"

cd "$out"
ASAN_OPTIONS="${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}" \
UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}" \
  ./cookies_fuzz -max_total_time="$secs" -timeout=10 -max_len=16384 -print_final_stats=1 \
  -dict="$root/tests/fuzz/cookies.dict" cookies-corpus cookies-seeds
