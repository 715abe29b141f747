#!/usr/bin/env bash
# Checks the package edges of src/: every `#include "pkg/..."` of a file in package A must name A
# itself or a package A may use (the table below, taken transitively); src/CMakeLists.txt must
# add the packages in dependency order; and each package's vn_package(... DEPS ...) must name
# exactly the packages its files include. Prints every offence as file:line and fails on any.
#   scripts/check-includes.sh [SRC_DIR]      (default: src beside this script)
set -euo pipefail
src="${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/src}"

# The packages each package may include directly; what they may include follows. "main" is
# src/main.cpp.
declare -A uses=(
  [core]=""
  [utils]="core"
  [vnutils]="utils"
  [vnapiv1]="core"
  [vnhttp]="vnapiv1 utils vnutils"
  [vnwss]="vnapiv1 utils vnutils"
  [vnconnect]="vnhttp vnwss"
  [vnxxxapi]="vnconnect"
  [signals]="core"
  [cli]="core"
  [config]="cli utils"
  [printer]="utils"
  [cmd]="vnxxxapi cli config printer signals"
  [main]="cmd"
)

declare -A allowed=()  # "a b" -> 1 when a may include b
closure() {            # closure <pkg> <via>: marks everything <via> reaches as usable by <pkg>
  local b
  for b in ${uses[$2]}; do
    [[ -n ${allowed["$1 $b"]:-} ]] && continue
    allowed["$1 $b"]=1
    closure "$1" "$b"
  done
}
for p in "${!uses[@]}"; do closure "$p" "$p"; done

failed=0
offence() {
  echo "$1" >&2
  failed=1
}

# 1. Every include edge.
declare -A included=()  # "a b" -> 1 when a file of a includes b
while IFS= read -r file; do
  rel="${file#"$src"/}"
  pkg="${rel%%/*}"
  [[ $rel == */* ]] || pkg=main
  if [[ -z ${uses[$pkg]+x} ]]; then
    offence "src/$rel: package $pkg is not in the table of scripts/check-includes.sh"
    continue
  fi
  while IFS=: read -r line text; do
    inc=""
    [[ $text =~ \"([^\"]*)\" ]] && inc="${BASH_REMATCH[1]}"
    if [[ $inc != */* ]]; then
      offence "src/$rel:$line: \"$inc\" does not name its package"
      continue
    fi
    dep="${inc%%/*}"
    [[ $dep == "$pkg" ]] && continue
    if [[ -z ${uses[$dep]+x} ]]; then
      offence "src/$rel:$line: $pkg -> $dep: no such package"
    elif [[ -z ${allowed["$pkg $dep"]:-} ]]; then
      offence "src/$rel:$line: $pkg -> $dep: runs upward or across (\"$inc\")"
    fi
    included["$pkg $dep"]=1
  done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" || true)
done < <(find "$src" -type f \( -name '*.h' -o -name '*.cpp' \) | LC_ALL=C sort)

# 2. The order of src/CMakeLists.txt: each package after every package it may include.
declare -A position=()
n=0
while read -r p; do
  position[$p]=$((n++))
done < <(sed -nE 's/^[[:space:]]*add_subdirectory\(([A-Za-z0-9_]+)\).*/\1/p' "$src/CMakeLists.txt")
for p in "${!uses[@]}"; do
  [[ $p == main ]] && continue
  if [[ -z ${position[$p]+x} ]]; then
    offence "src/CMakeLists.txt: package $p is not added"
    continue
  fi
  for key in "${!allowed[@]}"; do
    [[ ${key%% *} == "$p" ]] || continue
    b="${key#* }"
    if [[ -n ${position[$b]+x} && ${position[$b]} -gt ${position[$p]} ]]; then
      offence "src/CMakeLists.txt: $p is added before $b, which it may use"
    fi
  done
done

# 3. DEPS: exactly the packages the files include.
for p in "${!uses[@]}"; do
  [[ $p == main ]] && continue
  cm="$src/$p/CMakeLists.txt"
  [[ -f $cm ]] || continue
  declared=" $(tr '\n' ' ' <"$cm" | sed -nE "s/.*vn_package\($p[[:space:]]+DEPS([^)]*)\).*/\1/p") "
  for key in "${!included[@]}"; do
    [[ ${key%% *} == "$p" ]] || continue
    b="${key#* }"
    [[ $declared == *" vn_$b "* ]] || offence "src/$p/CMakeLists.txt: DEPS lack vn_$b, which its files include"
  done
  for d in $declared; do
    [[ $d == vn_* ]] || continue
    [[ -n ${included["$p ${d#vn_}"]:-} ]] || offence "src/$p/CMakeLists.txt: DEPS name $d, which no file includes"
  done
done

if ((failed)); then
  echo "check-includes: package edges broken (allowed edges: the table in scripts/check-includes.sh)" >&2
  exit 1
fi
echo "check-includes: every include edge runs downward"
