#!/usr/bin/env bash
# The terminal relay against `cat`, measured in the same run: 100 MiB relayed by
# `vn-cli local exec` to a pseudo-terminal (wall and CPU time) and the keystroke round trip,
# through the fake agent. Usage: scripts/bench-relay.sh [path/to/vn-cli] [MiB] [runs]
set -euo pipefail
bin="${1:-build/vn-cli}"
bin="$(cd "$(dirname "$bin")" && pwd)/$(basename "$bin")"
here="$(cd "$(dirname "$0")/.." && pwd)"
command -v python3 >/dev/null || { echo "python3 is needed for the pseudo-terminal driver" >&2; exit 1; }
cd "$here/tests"
[ -d node_modules/socket.io ] || npm ci --silent
exec node bench/relay_bench.mjs "$bin" "${2:-100}" "${3:-3}"
