#!/bin/sh
# Runs a test program (with its arguments) inside a private session bus with
# a throw-away HOME and an unlocked gnome-keyring holding only the Secret
# Service, so tests never touch the user's own keyring.
if ! command -v dbus-run-session >/dev/null 2>&1 || ! command -v gnome-keyring-daemon >/dev/null 2>&1; then
  echo "Secret Service tests skipped: dbus-run-session or gnome-keyring-daemon not installed"
  exit 77
fi
home="$(mktemp -d)"
mkdir -p "$home/run" && chmod 700 "$home/run"
HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config" XDG_RUNTIME_DIR="$home/run" \
KYV_SECRET_STORE=secret-service \
  dbus-run-session -- sh -c '
    printf "kyv-test-keyring" | gnome-keyring-daemon --unlock --replace --daemonize --components=secrets >/dev/null || exit 1
    exec "$@"' kyv-secret-service "$@"
status=$?
rm -rf "$home"
exit $status
