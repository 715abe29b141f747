#!/usr/bin/env bash
# Runs end-to-end tests against the sanitized binary (build-asan/vn-cli) and fails on any address,
# leak or undefined-behaviour report. The tests hand the program a clean environment, so the
# sanitizer options travel in a small wrapper that takes the binary's place; every report goes to
# a file, since a test that expects a failure and reads only the "Error:" lines would not see one
# on standard error.
#   scripts/asan-e2e.sh [test files...]        (default: e2e/hardening_*.test.mjs, from tests/)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
real="$root/build-asan/vn-cli"
[[ -x "$real" ]] || { echo "asan-e2e: $real is missing (make PRESET=asan build)" >&2; exit 1; }
work="$root/build-asan/asan-e2e"
reports="$work/reports"
rm -rf "$work"
mkdir -p "$reports"
cat >"$work/vn-cli" <<WRAP
#!/bin/sh
ASAN_OPTIONS="log_path=$reports/asan:detect_leaks=1:abort_on_error=0" \\
UBSAN_OPTIONS="log_path=$reports/ubsan:print_stacktrace=1:halt_on_error=1" \\
  exec "$real" "\$@"
WRAP
chmod +x "$work/vn-cli"

cd "$root/tests"
if (($# == 0)); then set -- e2e/hardening_*.test.mjs; fi
status=0
VN_CLI_BIN="$work/vn-cli" node --test --test-concurrency="${E2E_JOBS:-6}" "$@" || status=$?
shopt -s nullglob
found=("$reports"/*)
if ((${#found[@]})); then
  echo "asan-e2e: ${#found[@]} sanitizer report(s):" >&2
  for f in "${found[@]}"; do echo "== $f" >&2; head -40 "$f" >&2; done
  exit 1
fi
((status == 0)) && echo "asan-e2e: no sanitizer report"
exit "$status"
