#!/usr/bin/env bash
# `images list` of a long list next to curl: 10,000 images served by the fake factory in 200
# pages of 50, read by `vn-cli images list --nopager` and `--rawoutput`, and by one curl fetching
# the same 200 pages with "Connection: close" (as vn-cli sends every request). Prints the times,
# their ratio to curl measured in the same run, and vn-cli's peak memory. Not a test: it asserts
# nothing. Needs /usr/bin/time (package "time"), curl and node.
#
#   scripts/bench-images.sh [path/to/vn-cli]        (default: build/vn-cli)
#   IMAGES=10000 RUNS=5 scripts/bench-images.sh
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bin="${1:-$here/build/vn-cli}"
bin="$(cd "$(dirname "$bin")" && pwd)/$(basename "$bin")"
count="${IMAGES:-10000}"
runs="${RUNS:-5}"
[[ -x /usr/bin/time ]] || { echo "bench-images: /usr/bin/time is missing (Debian package 'time')" >&2; exit 1; }
command -v curl >/dev/null || { echo "bench-images: curl is missing" >&2; exit 1; }

bench=bench-images
# shellcheck source=scripts/bench-fake.sh
source "$here/scripts/bench-fake.sh"

# A fake factory holding $count images (the one of its seed world included), half of them
# external, every other one linked to the project alpha.
serve_fake 3 "import { addImage } from '$here/tests/fakes/factory_routes/images.mjs';" "
  const alpha = { id: '11111111-1111-4111-8111-111111111111', slug: 'alpha' };
  for (let i = 2; i <= $count; i++)
    addImage(f.state, i % 2 ? alpha : null, { slug: 'bench-' + i, name: 'Bench image ' + i, type: i % 2 ? 'standard' : 'external', mkosi_profiles: ['core', 'minimal'] });"
port="$(port_of 3)"
[[ -n $port ]] || { echo "bench-images: the fake factory did not start" >&2; exit 1; }
home="$(home_for "$port")"
pages=$(((count + 49) / 50))
url="http://127.0.0.1:$port/api/v1/images?page=[1-$pages]&per_page=50&type=standard,external"

# Best time and largest peak RSS of each, the runs interleaved so that the load of the machine
# weighs on all alike.
best_table="" best_raw="" best_curl="" rss_table=0 rss_raw=0 rss_curl=0
for _ in $(seq "$runs"); do
  read -r t m < <(once "$((count + 1))" env HOME="$home" "$bin" images list --nopager)
  better "$best_table" "$t" && best_table=$t
  ((m > rss_table)) && rss_table=$m
  read -r t m < <(once "$pages" env HOME="$home" "$bin" images list --rawoutput)
  better "$best_raw" "$t" && best_raw=$t
  ((m > rss_raw)) && rss_raw=$m
  read -r t m < <(once 0 curl -sS -H 'Connection: close' -H 'Authorization: Bearer vn-test-token' "$url")
  better "$best_curl" "$t" && best_curl=$t
  ((m > rss_curl)) && rss_curl=$m
done

awk -v n="$count" -v pages="$pages" -v runs="$runs" \
  -v tt="$best_table" -v tr="$best_raw" -v tc="$best_curl" \
  -v mt="$rss_table" -v mr="$rss_raw" -v mc="$rss_curl" 'BEGIN {
  printf "images list of %d images (%d pages of 50) on loopback, best of %d runs\n", n, pages, runs
  printf "%-30s %9s %15s %14s\n", "", "time", "ratio to curl", "peak RSS"
  printf "%-30s %8.2fs %15.2f %10.1f MiB\n", "vn-cli images list --nopager", tt, tt/tc, mt/1024
  printf "%-30s %8.2fs %15.2f %10.1f MiB\n", "vn-cli images list --rawoutput", tr, tr/tc, mr/1024
  printf "%-30s %8.2fs %15.2f %10.1f MiB\n", "curl, the same pages", tc, 1, mc/1024
}'
