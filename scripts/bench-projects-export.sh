#!/usr/bin/env bash
# Project archives on loopback next to curl: `vn-cli projects export download` of an export
# archive and `vn-cli projects import start --nonblocking` (the multipart upload, then the import
# request) of an archive of the same size, through the fake factory; curl fetches and posts the
# same bytes in the same run. Prints throughput, the ratio to curl and vn-cli's peak memory at
# two sizes (an eighth and the whole), which should not grow with the archive. Not a test: it
# asserts nothing. Needs /usr/bin/time (package "time"), curl and node.
#
# 256 MiB by default: the fake factory holds an uploaded body in memory (twice, while it joins
# the pieces), which a loaded machine may not spare for 1 GiB. SIZE_MIB=1024 runs the full size.
#
#   scripts/bench-projects-export.sh [path/to/vn-cli]        (default: build/vn-cli)
#   SIZE_MIB=1024 RUNS=3 scripts/bench-projects-export.sh
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bin="${1:-$here/build/vn-cli}"
bin="$(cd "$(dirname "$bin")" && pwd)/$(basename "$bin")"
size_mib="${SIZE_MIB:-256}"
small_mib=$(((size_mib + 7) / 8))
runs="${RUNS:-3}"
[[ -x /usr/bin/time ]] || { echo "bench-projects-export: /usr/bin/time is missing (Debian package 'time')" >&2; exit 1; }
command -v curl >/dev/null || { echo "bench-projects-export: curl is missing" >&2; exit 1; }

bench=bench-projects-export
# shellcheck source=scripts/bench-fake.sh
source "$here/scripts/bench-fake.sh"

alpha=11111111-1111-4111-8111-111111111111

# A fake factory whose project "alpha" has a done export of n MiB of data, its standard input
# on file descriptor fd of this shell.
serve() {
  local mib=$1 fd=$2
  serve_fake "$fd" "" "
    const p = f.state.projects.get('alpha');
    f.state.exportDataBytes = $mib * 1048576;
    f.state.exports.set(p.id, { id: p.id, start_date: '', end_date: '', status: 'done', elapsed_at: '', error: '', archive: { project: p, shallow: false } });"
}
serve "$size_mib" 3
serve "$small_mib" 4
port="$(port_of 3)"
port_small="$(port_of 4)"
[[ -n $port && -n $port_small ]] || { echo "bench-projects-export: the fake factory did not start" >&2; exit 1; }

home="$(home_for "$port")"
home_small="$(home_for "$port_small")"
mkdir -p "$home/dl" "$home_small/dl"

# Archives to upload, accepted by the fake (its manifest line, then the data).
archive() {
  local mib=$1 out=$2
  printf '{"kind":"velnora-project-export","project":{"slug":"bench-import","name":"Bench import"}}\n' >"$out"
  head -c "$((mib * 1048576))" /dev/urandom >>"$out"
}
archive "$size_mib" "$work/big.zip"
archive "$small_mib" "$work/small.zip"

# One timed run: "<elapsed s> <peak RSS KiB>"; what it wrote is removed afterwards.
# The export runs check their files, not their lines: this once replaces the shared one.
once() {
  /usr/bin/time -f '%e %M' -o "$work/t" "$@" >"$work/out" 2>"$work/err" || { cat "$work/err" "$work/out" >&2; exit 1; }
  rm -f "$home"/dl/* "$home_small"/dl/* "$work/curl.zip"
  cat "$work/t"
}

auth='Authorization: Bearer vn-test-token'
dl_url="http://127.0.0.1:$port/api/v1/projects/$alpha/export/download"
up_url="http://127.0.0.1:$port/api/v1/projects/import"
vd="" cd="" vu="" cu="" vdm=0 vum=0 cdm=0 cum=0 sdm=0 sum=0
# Ours and curl's runs interleaved, so that the load of the machine weighs on both alike.
for _ in $(seq "$runs"); do
  read -r t m < <(once env HOME="$home" "$bin" projects export download alpha -d "$home/dl")
  better "$vd" "$t" && vd=$t
  ((m > vdm)) && vdm=$m
  read -r t m < <(once curl -sS -H "$auth" -o "$work/curl.zip" "$dl_url")
  better "$cd" "$t" && cd=$t
  ((m > cdm)) && cdm=$m
  read -r t m < <(once env HOME="$home" "$bin" projects import start -f "$work/big.zip" --nonblocking)
  better "$vu" "$t" && vu=$t
  ((m > vum)) && vum=$m
  read -r t m < <(once curl -sS -H "$auth" -H 'Expect:' -F "upload=@$work/big.zip" "$up_url")
  better "$cu" "$t" && cu=$t
  ((m > cum)) && cum=$m
  read -r t m < <(once env HOME="$home_small" "$bin" projects export download alpha -d "$home_small/dl")
  ((m > sdm)) && sdm=$m
  read -r t m < <(once env HOME="$home_small" "$bin" projects import start -f "$work/small.zip" --nonblocking)
  ((m > sum)) && sum=$m
done

awk -v mib="$size_mib" -v small="$small_mib" -v runs="$runs" -v vd="$vd" -v cd="$cd" -v vu="$vu" -v cu="$cu" \
  -v vdm="$vdm" -v cdm="$cdm" -v vum="$vum" -v cum="$cum" -v sdm="$sdm" -v sum="$sum" 'BEGIN {
  printf "project archive of %d MiB on loopback, best of %d runs\n", mib, runs
  printf "%-32s %12s %10s %14s %16s %14s\n", "", "vn-cli MiB/s", "curl MiB/s", "ratio to curl", "vn-cli peak RSS", "curl peak RSS"
  printf "%-32s %12.0f %10.0f %14.2f %12.1f MiB %10.1f MiB\n", "projects export download", mib/vd, mib/cd, cd/vd, vdm/1024, cdm/1024
  printf "%-32s %12.0f %10.0f %14.2f %12.1f MiB %10.1f MiB\n", "projects import start (upload)", mib/vu, mib/cu, cu/vu, vum/1024, cum/1024
  printf "vn-cli peak RSS for %d MiB / %d MiB: download %.1f / %.1f MiB, import %.1f / %.1f MiB\n", small, mib, sdm/1024, vdm/1024, sum/1024, vum/1024
}'
