#!/usr/bin/env bash
# The same command line ends with the same exit status whether the program
# runs it in batch mode (no display) or in its window (a display): a run with
# a failing statement gives 1 both ways, a run that cannot start gives 2.
set -euo pipefail
sarn=$1
bin=$(dirname "$sarn")
work=$(mktemp -d)
xvfb_pid=
cleanup() { [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT
export HOME="$work" XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
# Xvfb picks a display nobody uses and names it when it is ready, so two
# runs at once never share one, however slow the machine.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 1 600); do [ -s "$work/display" ] && break; kill -0 "$xvfb_pid" 2>/dev/null || break; sleep 0.1; done
display=$(head -n 1 "$work/display" 2>/dev/null || true)
[ -n "$display" ] || { echo "$(basename "$0"): Xvfb did not start" >&2; exit 2; }

common=("/pathdbfile=$bin/Examples/DBFPath.dbf" /pathdbnumfieldname=DBNUM /pathdbnamefieldname=DBNAME
        /pathdbdirfieldname=DIRNAME /pathdbdriverfieldname=DRV /destformat=csv /closewhendone)
# Runs the arguments without a display and with one; the window's boxes are
# answered with Enter until the program ends.
statuses() {
  local batch=0 window=0
  QT_QPA_PLATFORM=offscreen "$sarn" "$@" >/dev/null 2>&1 || batch=$?
  ( unset QT_QPA_PLATFORM; DISPLAY=":$display" exec "$sarn" "$@" ) >/dev/null 2>&1 &
  local pid=$!
  for _ in $(seq 1 300); do
    kill -0 "$pid" 2>/dev/null || break
    DISPLAY=":$display" xdotool key Return >/dev/null 2>&1 || true
    sleep 0.2
  done
  if kill -0 "$pid" 2>/dev/null; then kill "$pid"; echo "the window did not end"; exit 1; fi
  wait "$pid" || window=$?
  echo "$batch $window"
}

failing=$(statuses "${common[@]}" "/sql=select * from no_such_table" "/destfilename=$work/a.csv")
[ "$failing" = "1 1" ] || { echo "a failing statement: batch and window statuses $failing"; exit 1; }
refused=$(statuses "${common[@]}" "/sqlfile=$work/missing.sql" "/destfilename=$work/b.csv")
[ "$refused" = "2 2" ] || { echo "a missing SQL file: batch and window statuses $refused"; exit 1; }
fine=$(statuses "${common[@]}" "/sqlfile=$bin/Examples/query2.sql" "/destfilename=$work/c.csv")
[ "$fine" = "0 0" ] || { echo "a good run: batch and window statuses $fine"; exit 1; }
echo "statuses agree"
