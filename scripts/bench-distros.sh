#!/usr/bin/env bash
# `distributions packages list` of a large repository off a terminal, and the build matrix of a
# project with many builds over many distributions: PKGS packages (10,000 by default) in the
# repository of the fake factory's distribution, read by `vn-cli distributions packages list
# --nopager` (200 pages of 50), and BUILDS last builds (1,000) spread over DISTROS selected
# distributions (50), read by `vn-cli projects builds matrix`. Prints the best times and peak
# memory of RUNS runs. Not a test: it asserts nothing.
# Needs /usr/bin/time (package "time") and node.
#
#   scripts/bench-distros.sh [path/to/vn-cli]        (default: build/vn-cli)
#   PKGS=10000 BUILDS=1000 DISTROS=50 RUNS=5 scripts/bench-distros.sh
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bin="${1:-$here/build/vn-cli}"
bin="$(cd "$(dirname "$bin")" && pwd)/$(basename "$bin")"
pkgs="${PKGS:-10000}"
builds="${BUILDS:-1000}"
distros="${DISTROS:-50}"
runs="${RUNS:-5}"
[[ -x /usr/bin/time ]] || { echo "bench-distros: /usr/bin/time is missing (Debian package 'time')" >&2; exit 1; }

bench=bench-distros
# shellcheck source=scripts/bench-fake.sh
source "$here/scripts/bench-fake.sh"

serve_fake 3 "
  import { IDS, NIL } from '$here/tests/fakes/factory_routes/_lib.mjs';
  import { rpm } from '$here/tests/fakes/factory_routes/projects.mjs';
  import { addPackages } from '$here/tests/fakes/factory_routes/distributions.mjs';
  import { newBuild } from '$here/tests/fakes/factory_routes/builds.mjs';
  import { randomUUID } from 'node:crypto';" "
  f.state.repos.get(IDS.distroVelnora).set('velnora-9', []);
  addPackages(f.state, IDS.distroVelnora, 'velnora-9', Array.from({ length: $pkgs }, (_, i) => rpm('bench-pkg-' + i, 'x86_64')));
  const alpha = f.state.projects.get(IDS.projectAlpha);
  alpha.distros = Array.from({ length: $distros }, (_, i) => ({ id: randomUUID(), slug: 'distro-' + String(i).padStart(2, '0'), name: 'd' + i, version: '1', sub_version: '', set: true, mandatory: false, description: '', arches: [], nb_rpms_per_arch: {} }));
  const apps = Array.from({ length: Math.ceil($builds / $distros) }, () => randomUUID());
  f.state.builds.items.length = 0;
  for (let i = 0; i < $builds; i++) {
    const app = Math.floor(i / $distros);
    newBuild(f.state, { package_name: 'bench-app-' + app, status: i % 7 ? 'done' : 'failed', distribution_slug: alpha.distros[i % $distros].slug, parent: { srpm_id: 0, application_id: apps[app], application_slug: 'bench-app-' + app, project_id: alpha.id, project_slug: 'alpha', env_name: 'default', image_id: NIL, image_slug: '' } });
  }"
port="$(port_of 3)"
[[ -n $port ]] || { echo "bench-distros: the fake factory did not start" >&2; exit 1; }
home="$(home_for "$port")"
rows=$(((builds + distros - 1) / distros))

for _ in $(seq "$runs"); do
  measure list "$((pkgs + 1))" env HOME="$home" "$bin" distributions packages list velnora-9 --nopager
  measure matrix "$((rows + 1))" env HOME="$home" "$bin" projects builds matrix alpha
  measure matrix_raw 1 env HOME="$home" "$bin" projects builds matrix alpha --rawoutput
done

awk -v n="$pkgs" -v b="$builds" -v d="$distros" -v runs="$runs" \
  -v tl="${best[list]}" -v tm="${best[matrix]}" -v tr="${best[matrix_raw]}" \
  -v ml="${rss[list]}" -v mm="${rss[matrix]}" -v mr="${rss[matrix_raw]}" 'BEGIN {
  printf "best of %d runs on loopback\n", runs
  printf "%-58s %8.2fs %10.1f MiB\n", "distributions packages list (" n " packages, --nopager)", tl, ml/1024
  printf "%-58s %8.2fs %10.1f MiB\n", "projects builds matrix (" b " builds, " d " distributions)", tm, mm/1024
  printf "%-58s %8.2fs %10.1f MiB\n", "projects builds matrix --rawoutput", tr, mr/1024
}'
