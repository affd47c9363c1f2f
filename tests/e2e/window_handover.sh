#!/usr/bin/env bash
# `sarn` runs a command line without a display itself and hands the process
# to the window program beside it when the environment names a display or
# an argument is one of Qt's own options. A copy of `sarn` alone therefore
# still runs batch command lines (it needs no GUI library); where it would
# hand over, it says that the window program is missing and runs the command
# line in batch mode. The pair runs a command line whose display does not
# answer, and one with "-platform offscreen", in batch mode.
set -euo pipefail
sarn=$1
bin=$(dirname "$sarn")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work" XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
unset QT_QPA_PLATFORM WAYLAND_DISPLAY DISPLAY

sqlite3 "$work/one.db" "create table o (id integer, name text); insert into o values (1, 'one');"
sqlite3 "$work/paths.db" "create table paths (num text, name text, constr text);
  insert into paths values ('1', 'one', 'Driver=SQLite3;Database=$work/one.db');"
mkdir "$work/alone"
cp "$sarn" "$work/alone/sarn"
qt_options=

run() {  # run PROGRAM OUTPUT [ENV...]: the exit status in $status, stderr in $work/err
  local program=$1 out=$2
  shift 2
  status=0
  env "$@" timeout 60 "$program" $qt_options "/pathdbconstring=Driver=SQLite3;Database=$work/paths.db" /pathdbtable=paths \
    /pathdbnumfieldname=num /pathdbnamefieldname=name /pathdbadoconstringfieldname=constr \
    /pathdbconmethodall=ADO "/sql=select * from o" "/destfilename=$out" /destformat=csv \
    "/logfilename=$out.log" >"$work/out" 2>"$work/err" || status=$?
}
expect_rows() {  # expect_rows FILE WHAT
  printf 'id,name\r\n1,"one"\r\n' | cmp - "$1" || { echo "$2: the output differs"; cat "$work/err"; exit 1; }
}

# Without a display, and on the offscreen platform, the copy alone runs it.
run "$work/alone/sarn" "$work/a.csv"
[ "$status" = 0 ] || { echo "alone without a display: exit $status"; cat "$work/err"; exit 1; }
expect_rows "$work/a.csv" "alone without a display"
run "$work/alone/sarn" "$work/b.csv" DISPLAY=:1 QT_QPA_PLATFORM=offscreen
[ "$status" = 0 ] || { echo "alone offscreen: exit $status"; cat "$work/err"; exit 1; }
expect_rows "$work/b.csv" "alone offscreen"

# A display named, or a Qt option given, with no window program: said, and
# the command line runs in batch mode.
for named in "DISPLAY=:1" "WAYLAND_DISPLAY=wayland-9" "QT_QPA_PLATFORM=xcb" "-platform offscreen"; do
  case $named in -*) qt_options=$named; set -- ;; *) qt_options=; set -- "$named" ;; esac
  rm -f "$work/c.csv"
  run "$work/alone/sarn" "$work/c.csv" "$@"
  [ "$status" = 0 ] || { echo "alone with $named: exit $status"; cat "$work/err"; exit 1; }
  grep -q "^The window program $work/alone/sarn-window could not be started: No such file or directory$" "$work/err" ||
    { echo "alone with $named: the missing window program was not named"; cat "$work/err"; exit 1; }
  grep -q "^The command line runs in batch mode.$" "$work/err" ||
    { echo "alone with $named: batch mode was not said"; cat "$work/err"; exit 1; }
  expect_rows "$work/c.csv" "alone with $named"
done
qt_options=

# Beside the window program, a display nobody answers: the window program
# takes over and runs the command line in batch mode.
mkdir -p /tmp/.X11-unix
for n in $(seq 800 899); do
  [ -e "/tmp/.X11-unix/X$n" ] || { display=$n; break; }
done
run "$sarn" "$work/d.csv" "DISPLAY=:$display"
[ "$status" = 0 ] || { echo "a display that does not answer: exit $status"; cat "$work/err"; exit 1; }
expect_rows "$work/d.csv" "a display that does not answer"
# Qt's own option goes to the window program, which reads it as before.
qt_options="-platform offscreen"
run "$sarn" "$work/e.csv"
[ "$status" = 0 ] || { echo "-platform offscreen: exit $status"; cat "$work/err"; exit 1; }
! grep -q "could not be started" "$work/err" || { echo "-platform offscreen: not handed over"; cat "$work/err"; exit 1; }
expect_rows "$work/e.csv" "-platform offscreen"
echo "sarn runs batch command lines alone and hands displays and Qt options to sarn-window"
