#!/usr/bin/env bash
# The same command line ends with the same exit status whether the program
# runs it in batch mode (no display) or in its window (a display): a run with
# a failing statement gives 1 both ways, a run that cannot start gives 2.
# Lines that end with the window closed also leave the same log and the same
# bytes in the output folder both ways.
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

# The output folder as a run left it (each file with its digest) and the
# log with its clock taken out.
snapshot() {
  (cd "$work/out" && find . -mindepth 1 | sort | while read -r f; do
     if [ -f "$f" ]; then echo "$f $(md5sum <"$f" | cut -d' ' -f1)"; else echo "$f"; fi
   done)
  [ -f "$work/run.log" ] && sed -E 's/[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}/<time>/; s/[0-9]{2}:[0-9]{2}:[0-9]{2}/<time>/g' "$work/run.log"
  return 0
}
fresh() {
  rm -rf "$work/out" "$work/run.log"
  mkdir -p "$work/out"
  printf 'old data' >"$work/out/ex.csv"
}
# Runs the arguments both ways from the same starting folder; the statuses,
# the logs and the output folders must agree.
same_both_ways() {
  local what=$1 batch=0 window=0 before after
  shift
  fresh
  QT_QPA_PLATFORM=offscreen "$sarn" "$@" "/logfilename=$work/run.log" >/dev/null 2>&1 || batch=$?
  before=$(snapshot)
  fresh
  ( unset QT_QPA_PLATFORM; DISPLAY=":$display" exec "$sarn" "$@" "/logfilename=$work/run.log" ) >/dev/null 2>&1 &
  local pid=$!
  for _ in $(seq 1 300); do
    kill -0 "$pid" 2>/dev/null || break
    DISPLAY=":$display" xdotool key Return >/dev/null 2>&1 || true
    sleep 0.2
  done
  if kill -0 "$pid" 2>/dev/null; then kill "$pid"; echo "$what: the window did not end"; exit 1; fi
  wait "$pid" || window=$?
  after=$(snapshot)
  [ "$batch" = "$window" ] || { echo "$what: batch and window statuses $batch $window"; exit 1; }
  [ "$before" = "$after" ] || { echo "$what: batch mode and the window left different files or logs"; \
    diff <(echo "$before") <(echo "$after"); exit 1; }
  grep -q . "$work/run.log" || { echo "$what: no log"; exit 1; }
}
q=("/sqlfile=$bin/Examples/query2.sql")
# Each of these replaced the old ex.csv and wrote nothing beside it.
for name in "$work/out/ex.csv" "$work/out/ex.csv " "  $work/out/ex"; do
  same_both_ways "the output name \"$name\"" "${common[@]}" "${q[@]}" "/destfilename=$name"
  [ "$(cat "$work/out/ex.csv")" != "old data" ] && [ "$(ls -A "$work/out" | wc -l)" = 1 ] ||
    { echo "\"$name\": the old ex.csv was left or another file written"; ls -A "$work/out"; exit 1; }
done
same_both_ways "the null device" "${common[@]}" "${q[@]}" "/destfilename=/dev/null"
same_both_ways "a missing SQL file" "${common[@]}" "/sqlfile=$work/missing.sql" "/destfilename=$work/out/ex.csv"
same_both_ways "a failing statement" "${common[@]}" "/sql=select * from no_such_table" "/destfilename=$work/out/ex.csv"
echo "statuses, logs and outputs agree"
