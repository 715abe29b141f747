#!/usr/bin/env bash
# Throughput of the record codec on a page of 50 full project records (about 180 KB): decoding
# the text into records and encoding them back, next to nlohmann's parse and dump and to a bare
# simdjson parse of the same page, measured in the same run; prints the ratios. Not a test: it
# asserts nothing beyond the page reading back byte for byte.
#   scripts/bench-records.sh [build dir] [rounds]    (default: build/, 15 rounds)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$here/build}"
cmake --build "$build" --target records_bench >/dev/null
"$build/bench/records_bench" "${2:-15}"
