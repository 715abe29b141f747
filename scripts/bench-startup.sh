#!/usr/bin/env bash
# Start-up of commands that open nothing (no network, no D-Bus), side by side in one run with
# two anchors measured in the same run, the runs interleaved: /bin/true and a static hello
# compiled here. Prints the median times, the ratios to both anchors and the peak RSS; the
# targets are within 5x of /bin/true and a peak RSS of at most 8 MB. Not a test: it asserts
# nothing.
#
#   scripts/bench-startup.sh [path/to/vn-cli]        (default: build/vn-cli)
#   RUNS=300 scripts/bench-startup.sh
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bin="${1:-$here/build/vn-cli}"
bin="$(cd "$(dirname "$bin")" && pwd)/$(basename "$bin")"
runs="${RUNS:-300}"
command -v hyperfine >/dev/null || { echo "hyperfine is needed (scripts/install-deps.sh installs it)" >&2; exit 1; }
[[ -x /usr/bin/time ]] || { echo "bench-startup: /usr/bin/time is missing (Debian package 'time')" >&2; exit 1; }
[[ -x $bin ]] || { echo "bench-startup: no vn-cli at $bin" >&2; exit 1; }

work="$(mktemp -d "${TMPDIR:-/tmp}/vn-bench-startup.XXXXXX")"
trap 'rm -rf "$work"' EXIT
export HOME="$work/home"
mkdir -p "$HOME"

printf '#include <stdio.h>\nint main(void) { puts("hello"); return 0; }\n' >"$work/hello.c"
cc -O2 -static -o "$work/hello" "$work/hello.c" ||
  { echo "bench-startup: cannot build a static hello (is libc6-dev installed?)" >&2; exit 1; }

"$here/scripts/bench-interleaved.py" "$runs" \
  "/bin/true=/bin/true" "static hello=$work/hello" \
  "vn-cli --version=$bin --version" "vn-cli --help=$bin --help" "vn-cli __complete ''=$bin __complete ''" \
  >"$work/t.json"

python3 - "$work/t.json" "$runs" <<'PY'
import json, sys
res = json.load(open(sys.argv[1]))
true, hello = res["/bin/true"]["median"], res["static hello"]["median"]
print(f"start-up: median of {sys.argv[2]} interleaved runs, anchors measured in the same run")
print(f"{'':<24}{'median':>10}{'x /bin/true':>13}{'x static hello':>16}{'peak RSS':>11}")
for name, r in res.items():
    t, kib = r["median"], r["rss_kib"]
    line = f"{name:<24}{t*1000:>7.2f} ms{t/true:>12.2f}x{t/hello:>15.2f}x{kib/1024:>7.1f} MiB"
    if name in ("vn-cli --version", "vn-cli __complete ''"):
        ok = t / true <= 5 and kib * 1024 <= 8_000_000
        line += "  ok" if ok else "  MISSES the target (5x /bin/true, 8 MB)"
    print(line)
PY
