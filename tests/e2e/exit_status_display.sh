#!/usr/bin/env bash
# The same command line ends with the same exit status whether the program
# runs it in batch mode (no display) or in its window (a display): a run with
# a failing statement gives 1 both ways, a run that cannot start gives 2.
set -euo pipefail
sarn=$1
bin=$(dirname "$sarn")
work=$(mktemp -d)
. "$(dirname "$0")/../../scripts/xserver.sh"
cleanup() { stop_x; rm -rf "$work"; }
trap cleanup EXIT
export HOME="$work" XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
start_x 1024x768x24 || exit 2
display=${DISPLAY#:}
unset DISPLAY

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
