#!/usr/bin/env bash
# Times the file helpers against the usual tools on this machine:
#   - MD5 of a 1 GiB file: bench_files md5 versus md5sum
#   - extraction of a tar.gz of 10,000 small files: bench_files extract versus tar xzf
# The target is to stay within 1.2x of the tool. Not a test: it prints figures and the ratios.
#
# usage: scripts/bench-files.sh [path/to/bench_files]
# Without a path it builds the bench_files target in build/ (release preset).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bench="${1:-}"
if [[ -z $bench ]]; then
  cmake --preset release >/dev/null
  cmake --build "$here/build" --target bench_files >/dev/null
  bench="$here/build/tests/bench/bench_files"
fi
[[ -x $bench ]] || { echo "bench_files not found at $bench" >&2; exit 1; }
command -v hyperfine >/dev/null || { echo "hyperfine is needed (scripts/install-deps.sh installs it)" >&2; exit 1; }

work="$(mktemp -d "${TMPDIR:-/tmp}/vn-bench-files.XXXXXX")"
trap 'rm -rf "$work"' EXIT

echo "== data in $work"
head -c $((1 << 30)) /dev/urandom >"$work/big.bin"
mkdir -p "$work/tree"
(
  cd "$work/tree"
  for d in $(seq -w 0 99); do
    mkdir -p "dir$d"
    for f in $(seq -w 0 99); do printf 'file %s/%s\n%0200d\n' "$d" "$f" "$((10#$f))" >"dir$d/f$f.txt"; done
  done
)
tar czf "$work/small.tar.gz" -C "$work/tree" .

# The two digests must agree before timing means anything.
ours="$("$bench" md5 "$work/big.bin" | cut -d' ' -f1)"
theirs="$(md5sum "$work/big.bin" | cut -d' ' -f1)"
[[ $ours == "$theirs" ]] || { echo "digest mismatch: $ours vs $theirs" >&2; exit 1; }

# Both runs read the file from the page cache: one warm-up run first.
hyperfine -N --warmup 1 --runs 5 --export-json "$work/md5.json" \
  -n md5sum "md5sum $work/big.bin" \
  -n bench_files "$bench md5 $work/big.bin"

hyperfine --warmup 1 --runs 10 --export-json "$work/tar.json" \
  --prepare "rm -rf $work/out && mkdir $work/out" \
  -n 'tar xzf' "tar xzf $work/small.tar.gz -C $work/out" \
  -n bench_files "$bench extract $work/small.tar.gz $work/out"

diff -r "$work/tree" "$work/out" >/dev/null || { echo "extracted tree differs from the source" >&2; exit 1; }

python3 - "$work/md5.json" "$work/tar.json" <<'PY'
import json, sys
for path, label in zip(sys.argv[1:], ["md5 of 1 GiB", "extract 10,000 files"]):
    r = {x["command"]: x["mean"] for x in json.load(open(path))["results"]}
    ref, ours = list(r.values())
    ratio = ours / ref
    verdict = "ok" if ratio <= 1.2 else "SLOWER than 1.2x"
    print(f"{label}: tool {ref*1000:.0f} ms, ours {ours*1000:.0f} ms, ratio {ratio:.2f} ({verdict})")
PY
