#!/bin/sh
# Runs a test binary inside a private D-Bus session with an unlocked GNOME Keyring (Secret
# Service), in a scratch HOME, so the user's real keyring is never touched. When the tools are
# missing the binary still runs, told why, and its Secret Service tests skip with that reason.
set -u
scratch=$(mktemp -d "${TMPDIR:-/tmp}/tandrel-keyring-XXXXXX")
trap 'rm -rf "$scratch"' EXIT INT TERM
export HOME="$scratch"
export XDG_CONFIG_HOME="$scratch/config"
export XDG_DATA_HOME="$scratch/data"
export XDG_CACHE_HOME="$scratch/cache"
unset XDG_RUNTIME_DIR
for tool in dbus-run-session gnome-keyring-daemon; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    unset DBUS_SESSION_BUS_ADDRESS
    TANDREL_NO_SECRET_SERVICE="$tool is not installed" "$@"
    exit $?
  fi
done
dbus-run-session -- sh -c '
  # The keyring daemon answers on this session bus and ends with it.
  printf "%s" "tandrel-test-keyring" | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
  exec "$@"
' sh "$@"
