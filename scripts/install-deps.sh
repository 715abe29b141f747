#!/usr/bin/env bash
# Installs what is needed to build vn-cli on a fresh Debian machine; with --tests, also the npm
# packages of the test fakes (tests/node_modules).
#
# Quick and silent when everything is there already: one dpkg query, and npm runs only when
# tests/node_modules is missing or package.json / package-lock.json changed since it last ran.
# Whatever an installation prints goes to standard error, so that `make run ... | jq` sees only
# the program's output.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

tests=0
for a in "$@"; do
  case $a in
    --tests) tests=1 ;;
    *) echo "usage: $0 [--tests]" >&2; exit 2 ;;
  esac
done

packages=(
  build-essential cmake ninja-build ccache pkg-config clang clang-format libclang-rt-14-dev
  libcurl4-openssl-dev libboost-dev nlohmann-json3-dev libsimdjson-dev libfmt-dev
  libre2-dev libarchive-dev libssl-dev libutf8proc-dev libsecret-1-dev libglib2.0-dev
  libgtest-dev libgmock-dev
  nodejs npm
  bash zsh fish python3 tmux git diffutils unzip tar gzip time openssl strace
  dbus dbus-x11 gnome-keyring libsecret-tools
  hyperfine
)

# One query for the whole list: a package dpkg does not know at all is reported on stderr and
# missing from the output, so it counts as missing too.
declare -A installed=()
while read -r name status; do
  [[ $status == installed ]] && installed[$name]=1
done < <(dpkg-query -W -f='${Package} ${db:Status-Status}\n' "${packages[@]}" 2>/dev/null || true)

missing=()
for p in "${packages[@]}"; do
  [[ -n ${installed[$p]+x} ]] || missing+=("$p")
done
# Node and npm may come from elsewhere than Debian on developer machines.
if command -v node >/dev/null && command -v npm >/dev/null; then
  filtered=()
  for p in "${missing[@]+"${missing[@]}"}"; do [[ $p == nodejs || $p == npm ]] || filtered+=("$p"); done
  missing=("${filtered[@]+"${filtered[@]}"}")
fi

if ((${#missing[@]})); then
  echo "install-deps: installing ${missing[*]}" >&2
  sudo=""
  [[ $(id -u) -eq 0 ]] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  {
    $sudo apt-get update -qq
    $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
  } >&2
fi

if ((tests)) && [[ -f "$here/tests/package.json" ]]; then
  modules="$here/tests/node_modules"
  stamp="$modules/.vn-installed"
  if [[ ! -f $stamp || "$here/tests/package.json" -nt $stamp ||
        ( -f "$here/tests/package-lock.json" && "$here/tests/package-lock.json" -nt $stamp ) ]]; then
    echo "install-deps: installing the npm packages of the test fakes" >&2
    (
      cd "$here/tests"
      if [[ -f package-lock.json ]]; then
        npm ci --no-audit --no-fund --loglevel=error
      else
        npm install --no-audit --no-fund --loglevel=error
      fi
    ) >&2
    touch "$stamp"
  fi
fi
