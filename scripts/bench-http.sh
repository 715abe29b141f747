#!/usr/bin/env bash
# Loopback benchmark of the HTTP client next to curl: download and upload (multipart) of one
# file, 1 GiB by default, through the fake factory. Prints throughput, the ratio to curl and the
# peak memory of both. Not a test: it asserts nothing. Needs /usr/bin/time (package "time").
#
#   scripts/bench-http.sh [build dir]       (default: build/; builds its http_bench target)
#   SIZE_MIB=1024 RUNS=3 HTTP_BENCH=/path/to/http_bench scripts/bench-http.sh
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$here/build}"
size_mib="${SIZE_MIB:-1024}"
runs="${RUNS:-5}"
bench="${HTTP_BENCH:-}"
if [[ -z $bench ]]; then
  cmake --build "$build" --target http_bench >/dev/null
  bench="$build/bench/http_bench"
fi
[[ -x /usr/bin/time ]] || { echo "bench-http: /usr/bin/time is missing (Debian package 'time')" >&2; exit 1; }
command -v curl >/dev/null || { echo "bench-http: curl is missing" >&2; exit 1; }

work="$(mktemp -d)"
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
[[ -n $port ]] || { echo "bench-http: the fake factory did not start" >&2; exit 1; }
root="http://127.0.0.1:$port"
bytes=$((size_mib * 1048576))
head -c "$bytes" /dev/urandom >"$work/up.bin"

# One timed run: "<elapsed s> <peak RSS KiB>".
once() {
  /usr/bin/time -f '%e %M' -o "$work/t" "$@" >/dev/null 2>"$work/err" || { cat "$work/err" >&2; exit 1; }
  rm -f "$work/dl.bin"
  cat "$work/t"
}
# Best elapsed time and largest peak RSS over the runs, ours and curl's runs interleaved so
# that the load of the machine weighs on both alike. Sets <prefix>_t, <prefix>_m.
pair() {
  local name=$1 ours=$2 theirs=$3 t m
  local bo="" mo=0 bt="" mt=0
  for _ in $(seq "$runs"); do
    read -r t m < <(eval "$ours")
    if [[ -z $bo ]] || awk -v a="$t" -v b="$bo" 'BEGIN{exit !(a<b)}'; then bo=$t; fi
    ((m > mo)) && mo=$m
    read -r t m < <(eval "$theirs")
    if [[ -z $bt ]] || awk -v a="$t" -v b="$bt" 'BEGIN{exit !(a<b)}'; then bt=$t; fi
    ((m > mt)) && mt=$m
  done
  printf -v "${name}_vt" %s "$bo"
  printf -v "${name}_vm" %s "$mo"
  printf -v "${name}_ct" %s "$bt"
  printf -v "${name}_cm" %s "$mt"
}

pair dl 'once "$bench" download "$root/__fake/blob?size=$bytes" "$work/dl.bin"' \
  'once curl -sS -o "$work/dl.bin" "$root/__fake/blob?size=$bytes"'
pair up 'once "$bench" upload "$root" /__fake/sink "$work/up.bin"' \
  'once curl -sS -H "Expect:" -F "file=@$work/up.bin" "$root/__fake/sink"'
vd=$dl_vt vdm=$dl_vm cd=$dl_ct cdm=$dl_cm vu=$up_vt vum=$up_vm cu=$up_ct cum=$up_cm

awk -v mib="$size_mib" -v vd="$vd" -v cd="$cd" -v vu="$vu" -v cu="$cu" \
  -v vdm="$vdm" -v cdm="$cdm" -v vum="$vum" -v cum="$cum" -v runs="$runs" 'BEGIN {
  printf "%d MiB on loopback, best of %d runs\n", mib, runs
  printf "%-9s %14s %12s %14s %16s %14s\n", "", "vn-cli MiB/s", "curl MiB/s", "ratio to curl", "vn-cli peak RSS", "curl peak RSS"
  printf "%-9s %14.0f %12.0f %14.2f %13.1f MiB %10.1f MiB\n", "download", mib/vd, mib/cd, cd/vd, vdm/1024, cdm/1024
  printf "%-9s %14.0f %12.0f %14.2f %13.1f MiB %10.1f MiB\n", "upload", mib/vu, mib/cu, cu/vu, vum/1024, cum/1024
}'
