#!/usr/bin/env bash
# `projects list` of a long list next to curl: 10,000 projects served by the fake factory in
# 200 pages of 50, read by `vn-cli projects list --nopager` and `--rawoutput`, and by one curl
# fetching the same 200 pages with "Connection: close" (as vn-cli sends every request). Prints
# the times, their ratio to curl measured in the same run, and vn-cli's peak memory for lists of
# 1,000 and 10,000 projects (it should not grow with the list). Not a test: it asserts nothing.
# Needs /usr/bin/time (package "time"), curl and node.
#
#   scripts/bench-projects.sh [path/to/vn-cli]        (default: build/vn-cli)
#   PROJECTS=10000 RUNS=5 scripts/bench-projects.sh
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bin="${1:-$here/build/vn-cli}"
bin="$(cd "$(dirname "$bin")" && pwd)/$(basename "$bin")"
count="${PROJECTS:-10000}"
small=$((count / 10))
runs="${RUNS:-5}"
[[ -x /usr/bin/time ]] || { echo "bench-projects: /usr/bin/time is missing (Debian package 'time')" >&2; exit 1; }
command -v curl >/dev/null || { echo "bench-projects: curl is missing" >&2; exit 1; }

bench=bench-projects
# shellcheck source=scripts/bench-fake.sh
source "$here/scripts/bench-fake.sh"

# A fake factory holding n standard projects (the 2 of its seed world included), its standard
# input on file descriptor fd of this shell.
serve() {
  local n=$1 fd=$2
  serve_fake "$fd" "import { addProject } from '$here/tests/fakes/factory_routes/projects.mjs';" "
    for (let i = 3; i <= $n; i++) addProject(f.state, { slug: 'bench-' + i, name: 'Bench project ' + i, version: '1.' + (i % 7), description: 'project number ' + i });"
}

serve "$count" 3
serve "$small" 4
port="$(port_of 3)"
port_small="$(port_of 4)"
[[ -n $port && -n $port_small ]] || { echo "bench-projects: the fake factory did not start" >&2; exit 1; }

home="$(home_for "$port")"
home_small="$(home_for "$port_small")"
pages=$(((count + 49) / 50))
url="http://127.0.0.1:$port/api/v1/projects?page=[1-$pages]&per_page=50&type=standard"


# Best time and largest peak RSS of each, the runs interleaved so that the load of the machine
# weighs on all alike.
best_table="" best_raw="" best_curl="" rss_table=0 rss_raw=0 rss_small=0 rss_curl=0
for _ in $(seq "$runs"); do
  read -r t m < <(once "$((count + 1))" env HOME="$home" "$bin" projects list --nopager)
  better "$best_table" "$t" && best_table=$t
  ((m > rss_table)) && rss_table=$m
  read -r t m < <(once "$pages" env HOME="$home" "$bin" projects list --rawoutput)
  better "$best_raw" "$t" && best_raw=$t
  ((m > rss_raw)) && rss_raw=$m
  read -r t m < <(once 0 curl -sS -H 'Connection: close' -H 'Authorization: Bearer vn-test-token' "$url")
  better "$best_curl" "$t" && best_curl=$t
  ((m > rss_curl)) && rss_curl=$m
  read -r t m < <(once "$((small + 1))" env HOME="$home_small" "$bin" projects list --nopager)
  ((m > rss_small)) && rss_small=$m
done

awk -v n="$count" -v pages="$pages" -v runs="$runs" -v small="$small" \
  -v tt="$best_table" -v tr="$best_raw" -v tc="$best_curl" \
  -v mt="$rss_table" -v mr="$rss_raw" -v ms="$rss_small" -v mc="$rss_curl" 'BEGIN {
  printf "projects list of %d projects (%d pages of 50) on loopback, best of %d runs\n", n, pages, runs
  printf "%-32s %9s %15s %14s\n", "", "time", "ratio to curl", "peak RSS"
  printf "%-32s %8.2fs %15.2f %10.1f MiB\n", "vn-cli projects list --nopager", tt, tt/tc, mt/1024
  printf "%-32s %8.2fs %15.2f %10.1f MiB\n", "vn-cli projects list --rawoutput", tr, tr/tc, mr/1024
  printf "%-32s %8.2fs %15.2f %10.1f MiB\n", "curl, the same pages", tc, 1, mc/1024
  printf "peak RSS of --nopager: %.1f MiB for %d projects, %.1f MiB for %d\n", ms/1024, small, mt/1024, n
}'
