#!/usr/bin/env bash
# tests/keystore_session.sh — runs the KeyStoreSession tests against a real Secret Service: a
# private D-Bus session with gnome-keyring unlocked by a throw-away password, and a temporary HOME.
# The keyring daemon ends with the session bus. Usage: keystore_session.sh <runtime test binary>
set -euo pipefail
binary="$1"
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" XDG_RUNTIME_DIR="$home/run"
mkdir -p "$XDG_RUNTIME_DIR" "$XDG_DATA_HOME"
chmod 700 "$XDG_RUNTIME_DIR"
unset DBUS_SESSION_BUS_ADDRESS DISPLAY WAYLAND_DISPLAY
timeout 90 dbus-run-session -- bash -c '
  printf %s zovra-test | gnome-keyring-daemon --unlock --components=secrets >"$HOME/keyring.log" 2>&1
  ZOVRA_KEYRING_SESSION=1 "$1" --gtest_filter="KeyStoreSession.*"' keystore-session "$binary" \
  || { status=$?; echo "--- gnome-keyring-daemon:"; cat "$home/keyring.log" 2>/dev/null; exit "$status"; }
