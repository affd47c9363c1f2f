#!/usr/bin/env bash
# Starts Sarnith on a private X server (Xvfb), walks its main window as a
# person would (mouse clicks on the tabs, keys for the pages, the dialogs and
# the help window) and saves a screenshot of each step as a PNG.
#
#   scripts/screenshots.sh OUTPUT-FOLDER [PROGRAM]
#
# PROGRAM is the built `sarn` (default build/bin/sarn). The program runs from
# a copy of its folder with a fresh home, so the walk starts as a first start
# does (the example path table open, the example queries loaded) and leaves
# the user's own settings alone. Needs Xvfb, xdotool and ImageMagick's import.
set -euo pipefail
out=${1:?usage: screenshots.sh OUTPUT-FOLDER [PROGRAM]}
program=${2:-$(cd "$(dirname "$0")/.." && pwd)/build/bin/sarn}
mkdir -p "$out"
out=$(cd "$out" && pwd)
for tool in Xvfb xdotool import; do
  command -v "$tool" >/dev/null || { echo "screenshots.sh: $tool is not installed" >&2; exit 2; }
done

work=$(mktemp -d)
xvfb_pid=
sarn_pid=
cleanup() {
  [ -n "$sarn_pid" ] && kill "$sarn_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Xvfb picks a display nobody uses and names it when it is ready, so two
# walks at once never share one, however slow the machine.
Xvfb -displayfd 3 -screen 0 1280x860x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 1 600); do [ -s "$work/display" ] && break; kill -0 "$xvfb_pid" 2>/dev/null || break; sleep 0.1; done
display=$(head -n 1 "$work/display" 2>/dev/null || true)
[ -n "$display" ] || { echo "$(basename "$0"): Xvfb did not start" >&2; exit 2; }
export DISPLAY=":$display"
unset QT_QPA_PLATFORM WAYLAND_DISPLAY

# The program's folder, copied: path.dat, the settings and the examples are
# written there and in the fresh home.
mkdir -p "$work/bin" "$work/home"
cp "$program" "$work/bin/"
src=$(dirname "$program")
for d in Examples help; do [ -d "$src/$d" ] && cp -r "$src/$d" "$work/bin/"; done
# The example path table names its folders: the program writes it anew for
# this folder, with the example queries.
rm -f "$work/bin/Examples/DBFPath.dbf" "$work/bin/Examples/query1.sql" "$work/bin/Examples/query2.sql"
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
export XDG_RUNTIME_DIR="$work/home/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

"$work/bin/sarn" >"$work/sarn.log" 2>&1 &
sarn_pid=$!

step=0
# Waits for a window whose title matches; prints its id.
wait_window() {
  local id=
  for _ in $(seq 1 100); do
    id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | tail -1 || true)
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.1
  done
  echo "screenshots.sh: no window \"$1\" came up" >&2
  return 1
}
# Saves the whole screen as NN-name.png.
shot() {
  sleep 0.6
  step=$((step + 1))
  import -window root "$out/$(printf '%02d' "$step")-$1.png"
}
key() { xdotool key --clearmodifiers "$@"; sleep 0.3; }

main=$(wait_window '^Sarnith')
xdotool windowactivate --sync "$main" 2>/dev/null || xdotool windowfocus --sync "$main"
eval "$(xdotool getwindowgeometry --shell "$main")"
wx=$X wy=$Y
shot sql-page

# Dialogs of the SQL page: the open dialog (Ctrl+O) and, with a SELECT and no
# output name, the program's message box (F9).
key ctrl+o
wait_window 'Opening SQL text' >/dev/null && shot open-sql-dialog
key Escape
key F9
shot execute-without-output-name
key Return

# The pages, by a click on each tab (the tabs of the default font: SQL,
# DB Paths, Options, Help, About, from the left).
tab() {
  local x
  case $1 in 0) x=23 ;; 1) x=87 ;; 2) x=161 ;; 3) x=222 ;; 4) x=278 ;; esac
  xdotool mousemove $((wx + x)) $((wy + 13)) click 1
  sleep 0.3
}
tab 1
shot db-paths-page
key ctrl+o
wait_window 'Open Database File with DB Paths' >/dev/null && shot open-path-dialog
key Escape
key F1
wait_window 'Sarnith Help' >/dev/null && shot help-window-path
key Escape
xdotool windowactivate --sync "$main" 2>/dev/null || xdotool windowfocus --sync "$main"
# The tool buttons of the page, by their places (left to right: Path
# Database, Reconnect, History, Generate command line, Properties).
button() { xdotool mousemove $((wx + $1)) $((wy + 40)) click 1; sleep 0.5; }
button 466
wait_window 'Database Path Parameters' >/dev/null && shot path-properties-dialog
key Escape
button 232
history=$(wait_window 'Path history')
shot path-history-window
# The mouse resting on a cut cell (the file name) shows the cell's hint.
eval "$(xdotool getwindowgeometry --shell "$history")"
xdotool mousemove $((X + 200)) $((Y + 60))
sleep 1.6
shot path-history-hint
key Escape
button 344
wait_window 'Command line' >/dev/null && shot command-line-box
key Escape
tab 2
shot options-general
# The options' own tabs lie under the main ones.
for page in 1 2 3; do
  case $page in 1) x=80 ;; 2) x=140 ;; 3) x=200 ;; esac
  xdotool mousemove $((wx + x)) $((wy + 40)) click 1
  sleep 0.3
  case $page in 1) shot options-output ;; 2) shot options-databases ;; 3) shot options-view ;; esac
  if [ "$page" = 1 ]; then
    # DBF output and its code page list (the encoding's "..." button).
    xdotool mousemove $((wx + 32)) $((wy + 177)) click 1
    sleep 0.3
    xdotool mousemove $((wx + 953)) $((wy + 75)) click 1
    wait_window 'dBase code page' >/dev/null && shot dbf-code-page-list
    key Escape
  fi
done
tab 3
shot help-page
tab 4
shot about-page
tab 0
key F1
wait_window 'Sarnith Help' >/dev/null && shot help-window-sql
key Escape
xdotool windowactivate --sync "$main" 2>/dev/null || xdotool windowfocus --sync "$main"

# Closing the window ends the program.
xdotool windowclose "$main" 2>/dev/null || key alt+F4
for _ in $(seq 1 50); do kill -0 "$sarn_pid" 2>/dev/null || break; sleep 0.1; done
ls "$out"/*.png
