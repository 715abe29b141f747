#!/usr/bin/env bash
# Median start-up time of a few commands that open nothing (no network, no D-Bus).
# Usage: scripts/bench-startup.sh [path/to/vn-cli]
set -euo pipefail
bin="${1:-build/vn-cli}"
bin="$(cd "$(dirname "$bin")" && pwd)/$(basename "$bin")"
command -v hyperfine >/dev/null || { echo "hyperfine is needed (scripts/install-deps.sh installs it)" >&2; exit 1; }
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
export HOME="$home"
out="$(mktemp)"
hyperfine -N --warmup 20 --runs 200 --export-json "$out" \
  "$bin --version" "$bin --help" "$bin __complete ''" >/dev/null
python3 - "$out" <<'PY'
import json, sys
for r in json.load(open(sys.argv[1]))["results"]:
    print(f"{r['command']:<60} median {r['median']*1000:6.2f} ms")
PY
rm -f "$out"
