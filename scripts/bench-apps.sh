#!/usr/bin/env bash
# `applications list` of a long list, and the completion of `applications get` over it, next to
# curl: 10,000 applications served by the fake factory in 200 pages of 50, read by `vn-cli
# applications list --nopager` and `--rawoutput` off a terminal, and by `vn-cli __complete
# applications get ''` (every slug, all pages), each next to one curl fetching the same pages
# with "Connection: close" (as vn-cli sends every request). Prints the times, their ratio to curl
# measured in the same run, and vn-cli's peak memory for lists of 1,000 and 10,000 applications
# (it should not grow with the list). Not a test: it asserts nothing.
# Needs /usr/bin/time (package "time"), curl and node.
#
#   scripts/bench-apps.sh [path/to/vn-cli]        (default: build/vn-cli)
#   APPS=10000 RUNS=5 scripts/bench-apps.sh
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bin="${1:-$here/build/vn-cli}"
bin="$(cd "$(dirname "$bin")" && pwd)/$(basename "$bin")"
count="${APPS:-10000}"
small=$((count / 10))
runs="${RUNS:-5}"
[[ -x /usr/bin/time ]] || { echo "bench-apps: /usr/bin/time is missing (Debian package 'time')" >&2; exit 1; }
command -v curl >/dev/null || { echo "bench-apps: curl is missing" >&2; exit 1; }

bench=bench-apps
# shellcheck source=scripts/bench-fake.sh
source "$here/scripts/bench-fake.sh"

# A fake factory holding n standard applications (the 2 of its seed world included), its
# standard input on file descriptor fd of this shell.
serve() {
  local n=$1 fd=$2
  serve_fake "$fd" "import { addApplication } from '$here/tests/fakes/factory_routes/applications.mjs';" "
    for (let i = 3; i <= $n; i++) addApplication(f.state, i % 2 ? 'alpha' : 'beta', { slug: 'bench-' + i, name: 'Bench application ' + i, package_name: 'bench-pkg-' + i, description: 'application number ' + i });"
}

serve "$count" 3
serve "$small" 4
port="$(port_of 3)"
port_small="$(port_of 4)"
[[ -n $port && -n $port_small ]] || { echo "bench-apps: the fake factory did not start" >&2; exit 1; }

home="$(home_for "$port")"
home_small="$(home_for "$port_small")"
pages=$(((count + 49) / 50))
api="http://127.0.0.1:$port/api/v1/applications"
list_url="$api?page=[1-$pages]&per_page=50&type=standard"
complete_url="$api?filters=slug~%3D%2A&page=[1-$pages]&per_page=50&type=standard,released,external"


# Best time and largest peak RSS of each (measure), the runs interleaved so that the load of
# the machine weighs on all alike.
for _ in $(seq "$runs"); do
  measure table "$((count + 1))" env HOME="$home" "$bin" applications list --nopager
  measure raw "$pages" env HOME="$home" "$bin" applications list --rawoutput
  measure curl_list 0 curl -sS -H 'Connection: close' -H 'Authorization: Bearer vn-test-token' "$list_url"
  # The slugs, then the directive line.
  measure complete "$((count + 1))" env HOME="$home" "$bin" __complete applications get ''
  measure curl_complete 0 curl -sS -H 'Connection: close' -H 'Authorization: Bearer vn-test-token' "$complete_url"
  measure small "$((small + 1))" env HOME="$home_small" "$bin" applications list --nopager
done

awk -v n="$count" -v pages="$pages" -v runs="$runs" -v small="$small" \
  -v tt="${best[table]}" -v tr="${best[raw]}" -v tc="${best[curl_list]}" \
  -v tk="${best[complete]}" -v tkc="${best[curl_complete]}" \
  -v mt="${rss[table]}" -v mr="${rss[raw]}" -v ms="${rss[small]}" -v mk="${rss[complete]}" -v mc="${rss[curl_list]}" 'BEGIN {
  printf "applications of %d (%d pages of 50) on loopback, best of %d runs\n", n, pages, runs
  printf "%-44s %9s %15s %14s\n", "", "time", "ratio to curl", "peak RSS"
  printf "%-44s %8.2fs %15.2f %10.1f MiB\n", "vn-cli applications list --nopager", tt, tt/tc, mt/1024
  printf "%-44s %8.2fs %15.2f %10.1f MiB\n", "vn-cli applications list --rawoutput", tr, tr/tc, mr/1024
  printf "%-44s %8.2fs %15.2f %10.1f MiB\n", "curl, the same pages", tc, 1, mc/1024
  printf "%-44s %8.2fs %15.2f %10.1f MiB\n", "vn-cli __complete applications get (slugs)", tk, tk/tkc, mk/1024
  printf "%-44s %8.2fs %15.2f\n", "curl, the same pages", tkc, 1
  printf "peak RSS of list --nopager: %.1f MiB for %d applications, %.1f MiB for %d\n", ms/1024, small, mt/1024, n
}'
