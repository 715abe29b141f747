#!/usr/bin/env bash
# `projects members list` of a long member list next to curl: 10,000 members of one project
# served by the fake factory in 200 pages of 50, read by `vn-cli projects members list --nopager`
# (one header per page), and by one curl fetching the same 200 pages with "Connection: close" (as
# vn-cli sends every request). Prints the best times, their ratio to curl measured in the same
# run, and vn-cli's peak memory for lists of 1,000 and 10,000 members (it should not grow with
# the list). Not a test: it asserts nothing but the length of the output.
# Needs /usr/bin/time (package "time"), curl and node.
#
#   scripts/bench-members.sh [path/to/vn-cli]        (default: build/vn-cli)
#   MEMBERS=10000 RUNS=5 scripts/bench-members.sh
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bin="${1:-$here/build/vn-cli}"
bin="$(cd "$(dirname "$bin")" && pwd)/$(basename "$bin")"
count="${MEMBERS:-10000}"
small=$((count / 10))
runs="${RUNS:-5}"
[[ -x /usr/bin/time ]] || { echo "bench-members: /usr/bin/time is missing (Debian package 'time')" >&2; exit 1; }
command -v curl >/dev/null || { echo "bench-members: curl is missing" >&2; exit 1; }

bench=bench-members
# shellcheck source=scripts/bench-fake.sh
source "$here/scripts/bench-fake.sh"

project=11111111-1111-4111-8111-111111111111 # the seed project "alpha"

# A fake factory whose project alpha has n members, its standard input on file descriptor fd.
serve() {
  local n=$1 fd=$2
  serve_fake "$fd" "import { memberOf } from '$here/tests/fakes/factory_routes/members.mjs';" "
    const reader = f.state.roles.find((r) => r.label === 'reader' && r.object === 'project');
    const list = [];
    for (let i = 0; i < $n; i++) {
      const u = { id: '66666666-0000-4000-8000-' + String(i).padStart(12, '0'), pseudo: 'member' + i, firstname: 'First' + i, lastname: 'Last' + i };
      list.push(memberOf(u, 'project', '$project', [reader], i % 3 ? 'accepted' : 'pending'));
    }
    f.state.members.set('projects/$project', list);"
}

serve "$count" 3
serve "$small" 4
port="$(port_of 3)"
port_small="$(port_of 4)"
[[ -n $port && -n $port_small ]] || { echo "bench-members: the fake factory did not start" >&2; exit 1; }

home="$(home_for "$port")"
home_small="$(home_for "$port_small")"
pages=$(((count + 49) / 50))
pages_small=$(((small + 49) / 50))
url="http://127.0.0.1:$port/api/v1/projects/$project/members?page=[1-$pages]&per_page=50"


# Best time and largest peak RSS of each, the runs interleaved so that the load of the machine
# weighs on all alike. vn-cli resolves the project first (one list request) and prints a header
# on every page.
best_table="" best_curl="" rss_table=0 rss_small=0 rss_curl=0
for _ in $(seq "$runs"); do
  read -r t m < <(once "$((count + pages))" env HOME="$home" "$bin" projects members list alpha --nopager)
  better "$best_table" "$t" && best_table=$t
  ((m > rss_table)) && rss_table=$m
  read -r t m < <(once 0 curl -sS -H 'Connection: close' -H 'Authorization: Bearer vn-test-token' "$url")
  better "$best_curl" "$t" && best_curl=$t
  ((m > rss_curl)) && rss_curl=$m
  read -r t m < <(once "$((small + pages_small))" env HOME="$home_small" "$bin" projects members list alpha --nopager)
  ((m > rss_small)) && rss_small=$m
done

awk -v n="$count" -v pages="$pages" -v runs="$runs" -v small="$small" \
  -v tt="$best_table" -v tc="$best_curl" -v mt="$rss_table" -v ms="$rss_small" -v mc="$rss_curl" 'BEGIN {
  printf "projects members list of %d members (%d pages of 50) on loopback, best of %d runs\n", n, pages, runs
  printf "%-42s %9s %15s %14s\n", "", "time", "ratio to curl", "peak RSS"
  printf "%-42s %8.2fs %15.2f %10.1f MiB\n", "vn-cli projects members list --nopager", tt, tt/tc, mt/1024
  printf "%-42s %8.2fs %15.2f %10.1f MiB\n", "curl, the same pages", tc, 1, mc/1024
  printf "peak RSS of --nopager: %.1f MiB for %d members, %.1f MiB for %d\n", ms/1024, small, mt/1024, n
}'
