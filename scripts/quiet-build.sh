#!/usr/bin/env bash
# Builds one target of a CMake preset with nothing on standard output, for `make run`: the build's
# lines go to a log; standard error gets one line when something is rebuilt (a first build takes
# minutes, and silence would look like a hang) and the whole log when the build fails. An
# up-to-date build prints nothing at all.
set -uo pipefail
preset=$1 target=$2 log=$3

: >"$log" || exit 1
announced=0
cmake --build --preset "$preset" --target "$target" 2>&1 | while IFS= read -r line; do
  printf '%s\n' "$line" >>"$log"
  # "[0/n]" is ninja's check of the globbed directories, run every time; "[1/n]" on is work.
  if ((!announced)) && [[ $line =~ ^\[[1-9][0-9]*/ ]]; then
    echo "make run: building $target (log: $log)" >&2
    announced=1
  fi
done
status=${PIPESTATUS[0]}
if ((status != 0)); then
  cat "$log" >&2
  exit "$status"
fi
