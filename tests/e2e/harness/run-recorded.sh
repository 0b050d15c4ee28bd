#!/bin/sh
# Started by WebKitWebDriver in place of the program: runs the program with the
# arguments given, and records its process id and its exit status next to
# $LOMARIN_E2E_RECORD for the test harness.
"$LOMARIN_E2E_PROGRAM" "$@" &
pid=$!
echo "$pid" >"$LOMARIN_E2E_RECORD.pid"
trap 'kill -TERM "$pid" 2>/dev/null' TERM INT HUP
wait "$pid"
status=$?
# A trapped signal interrupts wait; wait again for the program's own status.
while kill -0 "$pid" 2>/dev/null; do
  wait "$pid"
  status=$?
done
echo "$status" >"$LOMARIN_E2E_RECORD.exit"
exit "$status"
