#!/usr/bin/env bash
# Runs a command against a real, unlocked gnome-keyring on a private D-Bus session bus:
#   tests/unit/cmd/run-with-keyring.sh <program> [args...]
# The keyring lives in a fresh HOME that is removed afterwards; the command sees that HOME,
# DBUS_SESSION_BUS_ADDRESS of the private bus and VN_TEST_KEYRING=1. Needs no display and no
# standard input. The exit status is the command's.
set -euo pipefail

if [[ -z "${VN_KEYRING_BUS_STARTED:-}" ]]; then
  for tool in dbus-run-session dbus-send gnome-keyring-daemon; do
    command -v "$tool" >/dev/null || { echo "run-with-keyring: $tool is not installed" >&2; exit 1; }
  done
  # The bus (and with it the keyring daemon, which leaves when its bus goes) ends with the command.
  exec env VN_KEYRING_BUS_STARTED=1 dbus-run-session -- "$0" "$@" </dev/null
fi

HOME="$(mktemp -d "${TMPDIR:-/tmp}/vn-keyring-home-XXXXXX")"
export HOME
unset XDG_RUNTIME_DIR XDG_DATA_HOME XDG_CONFIG_HOME XDG_CACHE_HOME DISPLAY
trap 'rm -rf "$HOME"' EXIT

# Creates the login keyring with this password on the first run, and unlocks it.
eval "$(printf %s pass | gnome-keyring-daemon --unlock --components=secrets)"
export GNOME_KEYRING_CONTROL

owned=""
for _ in $(seq 1 200); do
  if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'; then
    owned=1
    break
  fi
  sleep 0.05
done
if [[ -z $owned ]]; then
  echo "run-with-keyring: the keyring daemon did not take org.freedesktop.secrets" >&2
  exit 1
fi

export VN_TEST_KEYRING=1
set +e
"$@"
rc=$?
set -e
exit "$rc"
