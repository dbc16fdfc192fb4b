#!/bin/sh
# Runs a test program of the sanitizer build. LeakSanitizer's tracer can crash at exit
# while it scans the threads' dynamic TLS ("Tracer caught signal 11", then "LeakSanitizer
# has encountered a fatal error"; seen after the test had passed): it reads a bogus
# DTLS range whose value depends on where the process's stack and arguments lie. When
# that, and only that, ended a run, the program runs once more started from its own
# directory, which moves that layout; the leak check runs again in full.
out=$(mktemp) || exit 1
"$@" > "$out" 2>&1
rc=$?
cat "$out"
if [ "$rc" -ne 0 ] && grep -q '^Tracer caught signal' "$out" &&
   grep -q 'LeakSanitizer has encountered a fatal error' "$out" &&
   ! grep -q 'ERROR: \(Address\|Leak\)Sanitizer' "$out"; then
  echo "-- LeakSanitizer's tracer crashed; running again from the program's directory"
  program=$1
  shift
  (cd "$(dirname "$program")" && exec "./$(basename "$program")" "$@")
  rc=$?
fi
rm -f "$out"
exit "$rc"
