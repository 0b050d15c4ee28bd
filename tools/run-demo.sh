#!/usr/bin/env bash
# Runs PROGRAM against the stand-in vendor service with its demo account, on the loopback
# interface, in a profile folder of its own (build/demo-profile): the user's real profile and the
# product's built-in server are never touched. Prints the demo account's sign-in first.
#
# On a desktop the program uses the session's keyring; headless it runs under xvfb-run with a
# throw-away keyring (tools/with-keyring.sh).
set -euo pipefail

if (($# != 1)); then
  echo "usage: $0 PROGRAM" >&2
  exit 2
fi
program=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
profile="$root/build/demo-profile"
mkdir -p "$profile/data/app.lomarin.desktop" "$profile/config" "$profile/cache"

log=$(mktemp "${TMPDIR:-/tmp}/lomarin-standin-XXXXXX")
node "$root/tools/standin/server.mjs" --port 0 --demo >"$log" &
standin=$!
cleanup() {
  kill "$standin" 2>/dev/null || true
  wait "$standin" 2>/dev/null || true
  rm -f "$log"
}
trap cleanup EXIT

# The service's first two lines: its address, then the demo account.
for _ in $(seq 1 200); do
  if [ "$(wc -l <"$log")" -ge 2 ]; then break; fi
  if ! kill -0 "$standin" 2>/dev/null; then
    echo "the stand-in service did not start" >&2
    exit 1
  fi
  sleep 0.1
done
read_field() { node -e 'const [file, event, key] = process.argv.slice(1);
  for (const line of require("fs").readFileSync(file, "utf8").split("\n")) {
    if (!line) continue; const record = JSON.parse(line);
    if (record.event === event) { console.log(record[key]); break; }
  }' "$log" "$1" "$2"; }
url=$(read_field standin.listening url)
email=$(read_field standin.demo_account email)
password=$(read_field standin.demo_account password)
if [ -z "$url" ] || [ -z "$email" ]; then
  echo "the stand-in service did not name its address and demo account" >&2
  exit 1
fi

# The demo profile's settings point at this run's service (its port changes every run).
cat >"$profile/data/app.lomarin.desktop/settings.json" <<JSON
{
  "apiBaseUrl": "$url",
  "motion": "system",
  "keepInTray": false,
  "notifications": { "watch": true, "canary": true, "mailSecurity": true }
}
JSON

cat <<TEXT

  Lomarin demo (stand-in service at $url)
    E-mail:   $email
    Password: $password
  Profile folder: $profile

TEXT

demo_env=(XDG_DATA_HOME="$profile/data" XDG_CONFIG_HOME="$profile/config" XDG_CACHE_HOME="$profile/cache")
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  env "${demo_env[@]}" "$program"
else
  "$root/tools/with-keyring.sh" env "${demo_env[@]}" xvfb-run -a -s "-screen 0 1600x1000x24" "$program"
fi
