#!/usr/bin/env bash
# Times the package status engine (walk, .gitignore, md5sum.json, trimmed digests) on a gitpkg
# directory of 10,000 files with a 50-line .gitignore, against md5sum over the same tracked
# files, both measured in this run from the page cache. Not a test: it prints figures and the
# ratio (target: within 1.2x of md5sum).
#
# usage: scripts/bench-local-status.sh [path/to/bench_local_status]
# The tree is 1 GiB; BENCH_LOCAL_MIB=<n> picks another size, and a disk with less than 3 GiB
# free gets 256 MiB (the script says so).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bench="${1:-}"
if [[ -z $bench ]]; then
  cmake --preset release >/dev/null
  cmake --build "$here/build" --target bench_local_status >/dev/null
  bench="$here/build/tests/bench/bench_local_status"
fi
[[ -x $bench ]] || { echo "bench_local_status not found at $bench" >&2; exit 1; }
command -v hyperfine >/dev/null || { echo "hyperfine is needed (scripts/install-deps.sh installs it)" >&2; exit 1; }

work="$(mktemp -d "${TMPDIR:-/tmp}/vn-bench-status.XXXXXX")"
trap 'rm -rf "$work"' EXIT

mib="${BENCH_LOCAL_MIB:-1024}"
free_mib=$(($(df -Pk "$work" | awk 'NR==2 {print $4}') / 1024))
if [[ -z ${BENCH_LOCAL_MIB:-} && $free_mib -lt 3072 ]]; then
  mib=256
  echo "== only ${free_mib} MiB free: using a ${mib} MiB tree instead of 1 GiB"
fi
dirs=100
per_dir=100
files=$((dirs * per_dir))
bytes_per_file=$((mib * 1024 * 1024 / files))

pkg="$work/pkgs/prj/pkg"
echo "== $files files of $bytes_per_file bytes ($mib MiB) in $pkg"
for d in $(seq -w 0 $((dirs - 1))); do
  mkdir -p "$pkg/dir$d"
  head -c $((bytes_per_file * per_dir)) /dev/urandom | split -b "$bytes_per_file" -d -a 3 - "$pkg/dir$d/f"
  : >"$pkg/dir$d/scratch.o"  # ignored, never hashed
done
mkdir -p "$pkg/results_pkg" "$pkg/.zorvik" "$pkg/build"
echo log >"$pkg/results_pkg/build.log"
echo cfg >"$pkg/.zorvik/mock.cfg"
echo obj >"$pkg/build/a.out"
{
  echo "# generated: 50 lines of the kinds a package carries"
  printf '%s\n' '*.o' '*.a' '*.so' '*.tmp' '*.swp' '*~' '*.orig' '*.rej' '*.bak' '*.log' \
    '/build' '/dist/' 'node_modules/' '__pycache__/' '*.py[cod]' '.cache/**' '**/tmp/*.part' \
    'docs/_build/' '[Dd]ebug/' '[Rr]elease/' '*.tar.gz' '*.rpm' '!keep.rpm' 'core.[0-9]*' '.DS_Store' \
    'Thumbs.db' '*.iml' '.idea/' '.vscode/' 'coverage/' '*.gcda' '*.gcno' '/vendor/**/test/' \
    'out-*/' '*.pyo' 'a/**/b' '\#*#' '.#*' '*.kate-swp' '/TAGS' 'GPATH' 'GRTAGS' 'GTAGS' 'cscope.*' \
    '*.lock' '!Cargo.lock' '*.min.js' 'target/' 'zz-never-*'
} >"$pkg/.gitignore"
[[ $(wc -l <"$pkg/.gitignore") -eq 50 ]] || { echo ".gitignore should have 50 lines" >&2; exit 1; }

mkdir -p "$pkg/.vn-cli"
"$bench" checksums "$pkg"
"$bench" list "$pkg" >"$work/list"
tracked=$(tr -cd '\0' <"$work/list" | wc -c)
[[ $tracked -eq $((files + 1)) ]] || { echo "expected $((files + 1)) tracked files, got $tracked" >&2; exit 1; }
"$bench" status "$pkg"

# One warm-up run each: both read the files from the page cache.
hyperfine -N --warmup 1 --runs 5 --export-json "$work/status.json" \
  -n md5sum "xargs -0 -a $work/list md5sum" \
  -n 'status engine' "$bench status $pkg"

python3 - "$work/status.json" "$files" "$mib" <<'PY'
import json, sys
r = {x["command"]: x["mean"] for x in json.load(open(sys.argv[1]))["results"]}
ref, ours = r["md5sum"], r["status engine"]
ratio = ours / ref
verdict = "ok" if ratio <= 1.2 else "SLOWER than 1.2x"
print(f"status of {sys.argv[2]} files ({sys.argv[3]} MiB): md5sum {ref*1000:.0f} ms, "
      f"status engine {ours*1000:.0f} ms, ratio {ratio:.2f} ({verdict})")
PY
