#!/usr/bin/env bash
# `vn-cli misc version` against `curl` sending the same request (GET /api/v1/version with the
# token, the session cookie and the same headers) to the fake factory on the loopback, the
# runs interleaved in one run. Prints both medians, the ratio (target: within 1.15x of curl)
# and the peak RSS of both. Not a test: it asserts nothing. Needs curl and hyperfine.
#
#   scripts/bench-version.sh [path/to/vn-cli]        (default: build/vn-cli)
#   RUNS=200 scripts/bench-version.sh
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bin="${1:-$here/build/vn-cli}"
bin="$(cd "$(dirname "$bin")" && pwd)/$(basename "$bin")"
runs="${RUNS:-200}"
[[ -x $bin ]] || { echo "bench-version: no vn-cli at $bin" >&2; exit 1; }
command -v curl >/dev/null || { echo "bench-version: curl is missing" >&2; exit 1; }
command -v hyperfine >/dev/null || { echo "hyperfine is needed (scripts/install-deps.sh installs it)" >&2; exit 1; }
[[ -x /usr/bin/time ]] || { echo "bench-version: /usr/bin/time is missing (Debian package 'time')" >&2; exit 1; }

work="$(mktemp -d "${TMPDIR:-/tmp}/vn-bench-version.XXXXXX")"
fake_pid=""
cleanup() {
  exec 3>&- 2>/dev/null || true # closing the fake's standard input stops it
  [[ -n $fake_pid ]] && wait "$fake_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

mkfifo "$work/in"
node "$here/tests/fakes/factory.mjs" --serve --exit-with-stdin <"$work/in" >"$work/port" &
fake_pid=$!
exec 3>"$work/in"
for _ in $(seq 200); do grep -q '^PORT ' "$work/port" 2>/dev/null && break; sleep 0.05; done
port="$(awk '/^PORT /{print $2}' "$work/port")"
[[ -n $port ]] || { echo "bench-version: the fake factory did not start" >&2; exit 1; }
root="http://127.0.0.1:$port"
token=vn-test-token

export HOME="$work/home"
cfg="$HOME/.velnora/vn-cli"
mkdir -p "$cfg/cookies"
printf '[{"alias":"default","serverurl":"%s","token":"%s","is_admin":false,"localbuilder_url":"","pkgsdir":"","sourcesdir":"","localbuilder_root_dir":""}]' \
  "$root" "$token" >"$cfg/access_token.json"
chmod 600 "$cfg/access_token.json"
# A first run saves the session cookies; curl then sends what vn-cli sends: the same cookies
# and the CSRF header named after the session id.
"$bin" misc version >/dev/null
IFS=$'\t' read -r cookies csrf_header < <(python3 -c '
import json, sys
c = json.load(open(sys.argv[1]))
sid = next(x["value"] for x in c if x["name"] == "vn-sid")
csrf = next((x["value"] for x in c if x["name"] == "CSRF-Token-" + sid[:5]), "")
print("; ".join(x["name"] + "=" + x["value"] for x in c) + "\t" + "X-Csrf-Token-" + sid[:5] + ": " + csrf)
' "$cfg/cookies/default_cookie_file.gb")

"$here/scripts/bench-interleaved.py" "$runs" \
  "vn-cli misc version=$bin misc version" \
  "curl=curl -sS --fail --http1.1 -H 'Authorization: Bearer $token' -H 'Content-Type: application/json' -H 'Connection: close' -H '$csrf_header' -b '$cookies' $root/api/v1/version" \
  >"$work/t.json"

python3 - "$work/t.json" "$runs" <<'PY'
import json, sys
res = json.load(open(sys.argv[1]))
ours, curl = res["vn-cli misc version"], res["curl"]
ratio = ours["median"] / curl["median"]
print(f"misc version on the fake factory: median of {sys.argv[2]} interleaved runs")
print(f"{'':<22}{'median':>10}{'peak RSS':>11}")
for name, r in res.items():
    print(f"{name:<22}{r['median']*1000:>7.2f} ms{r['rss_kib']/1024:>7.1f} MiB")
verdict = "ok" if ratio <= 1.15 else "MISSES the target (1.15x)"
print(f"ratio to curl: {ratio:.2f}x ({verdict})")
PY
