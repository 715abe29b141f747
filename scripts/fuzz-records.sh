#!/usr/bin/env bash
# Builds the record and event decoders with libFuzzer (clang, address and undefined-behaviour
# sanitizers) in build-fuzz/ and runs each target for N seconds (default 60): records_fuzz (the
# decoders, round trips) and records_diff_fuzz (the text codec against the tree codec). Exits
# non-zero on a crash, a sanitizer report or a failed check; the input that caused it is left in
# build-fuzz/.
#   scripts/fuzz-records.sh [seconds] [target...]   FUZZ_CXX=clang++-16 to pick another clang,
#                                                   FUZZ_KEEP_CORPUS=1 to go on from the last
#                                                   run's corpus
set -euo pipefail
secs="${1:-60}"
shift || true
targets=("$@")
((${#targets[@]})) || targets=(records_fuzz records_diff_fuzz)
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="$root/build-fuzz"
cxx="${FUZZ_CXX:-$(command -v clang++ || command -v clang++-14 || true)}"
if [[ -z "$cxx" ]]; then
  echo "fuzz-records: no clang++ found (scripts/install-deps.sh installs it)" >&2
  exit 1
fi

cmake -S "$root/tests/fuzz" -B "$out" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$out" --target "${targets[@]}"

# Seeds: every record of the round-trip fixtures, one file each. The corpus of earlier runs is
# started afresh (FUZZ_KEEP_CORPUS=1 keeps it), so that a run takes the time it is given.
mkdir -p "$out/seeds"
python3 - "$root/tests/unit/vnapiv1/fixtures" "$out/seeds" <<'PY'
import json, os, sys
src, dst = sys.argv[1], sys.argv[2]
n = 0
for name in sorted(os.listdir(src)):
    with open(os.path.join(src, name), encoding="utf-8") as f:
        for cases in json.load(f).values():
            for case in cases:
                with open(os.path.join(dst, "seed-%03d.json" % n), "w", encoding="utf-8") as o:
                    json.dump(case, o, separators=(",", ":"), ensure_ascii=False)
                n += 1
PY

cd "$out"
for t in "${targets[@]}"; do
  corpus="corpus-$t"
  [[ "${FUZZ_KEEP_CORPUS:-0}" == 1 ]] || rm -rf "$corpus"
  mkdir -p "$corpus"
  echo "== $t, ${secs}s"
  ASAN_OPTIONS="${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}" \
  UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}" \
    "./$t" -max_total_time="$secs" -timeout=10 -max_len=16384 -print_final_stats=1 \
    -dict="$root/tests/fuzz/records.dict" "$corpus" seeds
done
