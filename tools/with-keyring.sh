#!/usr/bin/env bash
# Runs COMMAND... inside a private D-Bus session with a freshly unlocked
# gnome-keyring (Secret Service only), under a fresh temporary HOME and XDG
# folders, and removes them afterwards. The command's exit status is returned.
#
# A keyring left over from an earlier run would stay locked under a new password,
# so every run starts from an empty HOME.
set -euo pipefail

if (($# == 0)); then
  echo "usage: $0 COMMAND [ARG...]" >&2
  exit 2
fi
for tool in dbus-run-session gnome-keyring-daemon; do
  if ! command -v "$tool" >/dev/null; then
    echo "$0: $tool is not installed (run tools/install-deps.sh)" >&2
    exit 2
  fi
done

root=$(mktemp -d "${TMPDIR:-/tmp}/lomarin-keyring-XXXXXX")
cleanup() {
  chmod -R u+rwx "$root" 2>/dev/null || true
  # The daemon may still be writing its keyring file while it shuts down.
  rm -rf "$root" 2>/dev/null || { sleep 0.2; rm -rf "$root" || true; }
}
trap cleanup EXIT

mkdir -p "$root/home" "$root/data" "$root/config" "$root/cache" "$root/runtime"
chmod 700 "$root/runtime"
export HOME="$root/home"
export XDG_DATA_HOME="$root/data"
export XDG_CONFIG_HOME="$root/config"
export XDG_CACHE_HOME="$root/cache"
export XDG_RUNTIME_DIR="$root/runtime"
# Nothing of the caller's desktop session may leak in.
unset DBUS_SESSION_BUS_ADDRESS GNOME_KEYRING_CONTROL SSH_AUTH_SOCK
# The password only unlocks this throw-away keyring; it lives as long as the run.
password=$(head -c 18 /dev/urandom | od -An -tx1 | tr -d ' \n')
export LOMARIN_KEYRING_PASSWORD="$password"
export LOMARIN_TEST_KEYRING=1

set +e
dbus-run-session -- sh -c '
  printf %s "$LOMARIN_KEYRING_PASSWORD" | gnome-keyring-daemon --unlock --components=secrets >/dev/null || exit 3
  unset LOMARIN_KEYRING_PASSWORD
  # The daemon claims its bus name shortly after it has detached; a client that
  # came first would have the bus start a second daemon.
  i=0
  while [ $i -lt 100 ]; do
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true" && break
    sleep 0.05
    i=$((i + 1))
  done
  exec "$@"' lomarin-keyring "$@"
status=$?
set -e
exit "$status"
