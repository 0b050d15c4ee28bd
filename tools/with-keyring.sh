#!/usr/bin/env bash
# Runs COMMAND... inside a private D-Bus session with a freshly unlocked
# gnome-keyring (Secret Service only), under a fresh temporary HOME and XDG
# folders, and removes them afterwards. The command's exit status is returned.
#
# With --display, the run also gets a private X display (Xvfb, no TCP) where the
# keyring shows its unlock prompt, and the command keeps the keyring's password
# in LOMARIN_KEYRING_PASSWORD so that it can answer that prompt as a user would.
#
# A keyring left over from an earlier run would stay locked under a new password,
# so every run starts from an empty HOME.
set -euo pipefail

with_display=0
if [[ "${1:-}" == "--display" ]]; then
  with_display=1
  shift
fi
if (($# == 0)); then
  echo "usage: $0 [--display] COMMAND [ARG...]" >&2
  exit 2
fi
tools=(dbus-run-session gnome-keyring-daemon)
((with_display)) && tools+=(Xvfb)
for tool in "${tools[@]}"; do
  if ! command -v "$tool" >/dev/null; then
    echo "$0: $tool is not installed (run tools/install-deps.sh)" >&2
    exit 2
  fi
done

root=$(mktemp -d "${TMPDIR:-/tmp}/lomarin-keyring-XXXXXX")
xvfb_pid=
cleanup() {
  if [[ -n "$xvfb_pid" ]]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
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

if ((with_display)); then
  # -displayfd picks a free display number and writes it once the server listens;
  # the bus started below hands DISPLAY on to the prompter it activates.
  Xvfb -displayfd 3 -nolisten tcp -noreset -screen 0 1024x768x24 3>"$root/display" >/dev/null 2>&1 &
  xvfb_pid=$!
  for ((i = 0; i < 600; i++)); do
    [[ -s "$root/display" ]] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  if [[ ! -s "$root/display" ]]; then
    echo "$0: Xvfb did not start" >&2
    exit 2
  fi
  export DISPLAY=":$(head -n1 "$root/display")"
  export LOMARIN_TEST_DISPLAY=1
else
  unset LOMARIN_TEST_DISPLAY
fi

set +e
dbus-run-session -- sh -c '
  printf %s "$LOMARIN_KEYRING_PASSWORD" | gnome-keyring-daemon --unlock --components=secrets >/dev/null || exit 3
  [ -n "${LOMARIN_TEST_DISPLAY:-}" ] || unset LOMARIN_KEYRING_PASSWORD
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
