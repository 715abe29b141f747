#!/usr/bin/env bash
# Installs everything needed to build vn-cli and run its tests on a fresh Debian machine.
# Safe to run again: apt and npm skip what is already there.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

packages=(
  build-essential cmake ninja-build ccache pkg-config clang clang-format libclang-rt-14-dev
  libcurl4-openssl-dev libboost-dev nlohmann-json3-dev libsimdjson-dev libfmt-dev
  libre2-dev libarchive-dev libssl-dev libutf8proc-dev libsecret-1-dev libglib2.0-dev
  libgtest-dev libgmock-dev
  nodejs npm
  bash zsh fish python3 tmux git diffutils unzip tar gzip time openssl
  dbus dbus-x11 gnome-keyring libsecret-tools
  hyperfine
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
# Node and npm may come from elsewhere than Debian on developer machines.
if command -v node >/dev/null && command -v npm >/dev/null; then
  filtered=()
  for p in "${missing[@]}"; do [[ $p == nodejs || $p == npm ]] || filtered+=("$p"); done
  missing=("${filtered[@]+"${filtered[@]}"}")
fi

if ((${#missing[@]})); then
  sudo=""
  [[ $(id -u) -eq 0 ]] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if [[ -f "$here/tests/package.json" ]]; then
  (cd "$here/tests" && if [[ -f package-lock.json ]]; then npm ci --no-audit --no-fund --loglevel=error; else npm install --no-audit --no-fund --loglevel=error; fi)
fi
