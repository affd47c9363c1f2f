#!/usr/bin/env bash
# Starts Sarnith on a private X server (Xvfb) with a small window manager
# (openbox), walks its main window as a person would (mouse clicks on the
# tabs, buttons and boxes, keys for the menus, the dialogs and the help
# window) and saves a screenshot of each step as a PNG.
#
#   scripts/screenshots.sh OUTPUT-FOLDER [PROGRAM]
#
# SARN_SCREEN sets the screen (default 1280x860x24); SARN_SIZE sets the main
# window's size: "normal" (as the program places it), "min" (as small as it
# lets itself be made, and each dialog too before its screenshot) or "max"
# (as large as the screen).
#
# PROGRAM is the built `sarn` (default build/bin/sarn). The program runs from
# a copy of its folder with a fresh home, so the walk starts as a first start
# does (the example path table open, the example queries loaded) and leaves
# the user's own settings alone. The controls are found as assistive tools see
# them (scripts/find_widget.py, over AT-SPI), by their role and name, so the
# walk follows the layout wherever it puts them. Needs Xvfb, openbox,
# xdotool, ImageMagick's import, sqlite3, dbus-run-session and python3's
# Atspi.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# A private session bus, home and runtime folder carry the accessibility bus
# of this walk only, so walks run at once never meet on a shared socket.
if [ -z "${SARN_WALK_SESSION:-}" ]; then
  command -v dbus-run-session >/dev/null || { echo "screenshots.sh: dbus-run-session is not installed" >&2; exit 2; }
  session=$(mktemp -d)
  mkdir -p "$session/run" && chmod 700 "$session/run"
  status=0
  SARN_WALK_SESSION=1 HOME="$session" XDG_RUNTIME_DIR="$session/run" XDG_CACHE_HOME="$session/cache" \
    dbus-run-session -- "$0" "$@" 2> >(grep -v -e 'dbus-daemon\[' -e 'SpiRegistry' >&2) || status=$?
  rm -rf "$session"
  exit "$status"
fi
out=${1:?usage: screenshots.sh OUTPUT-FOLDER [PROGRAM]}
program=${2:-$here/../build/bin/sarn}
mkdir -p "$out"
out=$(cd "$out" && pwd)
for tool in Xvfb openbox xdotool import xprop xwininfo sqlite3; do
  command -v "$tool" >/dev/null || { echo "screenshots.sh: $tool is not installed" >&2; exit 2; }
done
/usr/bin/python3 -c 'import gi; gi.require_version("Atspi", "2.0")' 2>/dev/null ||
  { echo "screenshots.sh: python3's Atspi (gir1.2-atspi-2.0) is not installed" >&2; exit 2; }

work=$(mktemp -d)
. "$here/xserver.sh"
sarn_pid=
a11y_pid=
cleanup() {
  [ -n "$sarn_pid" ] && kill "$sarn_pid" 2>/dev/null || true
  [ -n "$a11y_pid" ] && kill "$a11y_pid" 2>/dev/null || true
  stop_x
  rm -rf "$work"
}
trap cleanup EXIT

# The program's folder, copied: path.dat, the settings and the examples are
# written there and in the fresh home.
mkdir -p "$work/bin" "$work/home"
# The window program the batch program hands the display to is copied too.
cp "$program" "$(dirname "$program")/sarn-window" "$work/bin/"
src=$(dirname "$program")
for d in Examples help; do [ -d "$src/$d" ] && cp -r "$src/$d" "$work/bin/"; done
# The example path table names its folders: the program writes it anew for
# this folder, with the example queries.
rm -f "$work/bin/Examples/DBFPath.dbf" "$work/bin/Examples/query1.sql" "$work/bin/Examples/query2.sql"
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
export XDG_RUNTIME_DIR="$work/home/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

start_x "${SARN_SCREEN:-1280x860x24}" wm || exit 2
size_mode=${SARN_SIZE:-normal}
unset QT_QPA_PLATFORM WAYLAND_DISPLAY
# The accessibility bus of this display and session is up before the
# program starts, so the program joins it.
launcher=/usr/libexec/at-spi-bus-launcher
[ -x "$launcher" ] || { echo "screenshots.sh: at-spi-bus-launcher is not installed" >&2; exit 2; }
"$launcher" --launch-immediately >"$work/a11y.log" 2>&1 &
a11y_pid=$!
for _ in $(seq 1 100); do
  xprop -root AT_SPI_BUS 2>/dev/null | grep -q 'unix:' && break
  sleep 0.1
done
/usr/bin/python3 "$here/find_widget.py" --tree >/dev/null
QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 "$work/bin/sarn" >"$work/sarn.log" 2>&1 &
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
# Saves the whole screen as NN-name.png; in "min" mode a dialog in front is
# made as small as it lets itself be made first.
shot() {
  sleep 0.6
  if [ "$size_mode" = min ]; then
    local front
    front=$(xdotool getactivewindow 2>/dev/null || true)
    if [ -n "$front" ] && [ "$front" != "${main:-}" ]; then
      xdotool windowsize "$front" 1 1 2>/dev/null || true
      sleep 0.6
    fi
  fi
  step=$((step + 1))
  import -window root "$out/$(printf '%02d' "$step")-$1.png"
}
key() { xdotool key --clearmodifiers "$@"; sleep 0.3; }
# The screen box of a control: "X Y LEFT TOP WIDTH HEIGHT" (X Y its centre).
place() {
  /usr/bin/python3 "$here/find_widget.py" "$@" || { echo "screenshots.sh: cannot find $*" >&2; return 1; }
}
# Clicks the middle of a control given by role, name and optionally window.
click() {
  local cx cy rest
  read -r cx cy rest < <(place "$@")
  [ -n "$cx" ] || return 1
  xdotool mousemove "$cx" "$cy" click 1
  sleep 0.4
}
activate() { xdotool windowactivate --sync "$1" 2>/dev/null || xdotool windowfocus --sync "$1"; sleep 0.2; }

main=$(wait_window '^Sarnith')
activate "$main"
case "$size_mode" in
  min)
    xdotool windowsize "$main" 1 1
    sleep 0.8
    ;;
  max)
    # Maximised as a person does it: a double click on the title bar (the
    # window manager's own maximise keeps the frame and the status bar on
    # the screen). Without a maximised state the window is made as large as
    # the screen instead.
    # (xwininfo: xdotool counts the frame twice in the window's place.)
    wx=$(xwininfo -id "$main" | awk '/Absolute upper-left X/ {print $NF}')
    wy=$(xwininfo -id "$main" | awk '/Absolute upper-left Y/ {print $NF}')
    xdotool mousemove $((wx + 60)) $((wy - 8)) click --repeat 2 --delay 80 1
    sleep 0.8
    if ! xprop -id "$main" _NET_WM_STATE | grep -q MAXIMIZED_VERT; then
      xdotool windowmove "$main" 0 0
      xdotool windowsize "$main" 100% 100%
      sleep 0.8
    fi
    ;;
esac
shot sql-page

# Dialogs of the SQL page: the open dialog (the Open button) and, with a
# SELECT and no output name, the program's message box (F9).
click "push button" "Open" "Sarnith"
wait_window 'Opening SQL text' >/dev/null && shot open-sql-dialog
key Escape
key F9
shot execute-without-output-name
key Return

click "page tab" "DB Paths"
shot db-paths-page
# The path menu: the arrow at the right end of the Path Database button.
read -r _ cy left _ width _ < <(place "push button" "Path Database")
xdotool mousemove $((left + width - 6)) "$cy" click 1
sleep 0.4
shot path-menu
key Escape
key ctrl+o
wait_window 'Open Database File with DB Paths' >/dev/null && shot open-path-dialog
key Escape
key F1
wait_window 'Sarnith Help' >/dev/null && shot help-window-path
key Escape
activate "$main"
# A second path database: the example table opened again under another
# name, its columns mapped in the path parameters dialog.
key ctrl+o
wait_window 'Open Database File with DB Paths' >/dev/null
xdotool type --delay 10 "$work/bin/Examples/DBFPath.dbf"
key Return
params='Database Path Parameters'
wait_window "$params" >/dev/null
click "text" "Database path description:" "$params"
xdotool type --delay 10 "Walk"
choose() { click "combo box" "$1" "$params"; xdotool type --delay 30 "$2"; key Return; }
choose "Field to be used as database number ('DBNum'):" DBNUM
choose "Field to be used as database name ('DBName'):" DBNAME
choose "Field to be used as database directory name ('DBDirName'):" DIRNAME
choose "Field to be used as database driver ('DBDriver'):" DRV
shot path-parameters-dialog
click "push button" "OK" "$params"
sleep 1
click "push button" "Properties"
wait_window 'Database Path Parameters' >/dev/null && shot path-properties-dialog
key Escape
click "push button" "History"
history=$(wait_window 'Path history')
shot path-history-window
# The mouse resting on a cut cell (the file name: the third column, after
# the number and the description) shows the cell's hint.
read -r _ _ gleft gtop _ _ < <(place "filler" "" "Path history")
xdotool mousemove $((gleft + 200)) $((gtop + 28))
sleep 1.6
shot path-history-hint
# The first entry (no longer the open one) in the entry editor.
xdotool mousemove $((gleft + 60)) $((gtop + 28)) click 1
sleep 0.3
click "push button" "Edit entry" "Path history"
wait_window 'Editing path database entry' >/dev/null && shot edit-entry-dialog
key Escape
key Escape
activate "$main"
click "push button" "Generate command line"
wait_window 'Command line' >/dev/null && shot command-line-box
key Escape

click "page tab" "Options"
shot options-general
# The time-out can be changed while "Check ping" is ticked.
click "check box" "Check ping"
click "push button" "Change ping timeout"
wait_window 'Timeout' >/dev/null && shot ping-timeout-prompt
key Escape
click "check box" "Check ping"
click "push button" "Change SQL terminator"
wait_window 'SQL terminator' >/dev/null && shot sql-terminator-prompt
key Escape
click "page tab" "Output"
shot options-output
# The walk's own run below opens no viewer for its output.
click "check box" "Open created file after export"
# DBF output and its code page list (the encoding's button).
click "radio button" "DBF"
click "push button" "Choose encoding"
wait_window 'dBase code page' >/dev/null && shot dbf-code-page-list
key Escape
click "push button" "Choose output directory"
wait_window 'Output directory' >/dev/null && shot output-directory-dialog
key Escape
click "radio button" "XLS"
click "page tab" "Databases"
shot options-databases
click "page tab" "View"
shot options-view
click "page tab" "Help"
shot help-page
click "page tab" "About"
shot about-page
click "page tab" "SQL"
key F1
wait_window 'Sarnith Help' >/dev/null && shot help-window-sql
key Escape
activate "$main"

# A run of the example query over the example databases into an output file
# named in the box: the progress and the summary at its end.
click "combo box" "Output file:" "Sarnith"
xdotool type --delay 20 "$work/example.csv"
key F9
shot run-summary
key Return
# A query with a parameter asks for its value before the run; Esc cancels.
click "text" "SQL text" "Sarnith"
key ctrl+a
key Delete
xdotool type --delay 20 "select :who as who from customer"
key F9
wait_window 'Query parameter' >/dev/null && shot query-parameter-dialog
# A cancel holds for the whole run (a parameter is asked once a run); the
# summary then says which databases ran without it.
for _ in 1 2 3 4; do
  xdotool search --onlyvisible --name 'Query parameter' >/dev/null 2>&1 || break
  key Escape
  sleep 0.5
done
wait_window '^Sarnith$' >/dev/null && key Return

# A path database of several tables asks which one lists the databases
# (opened through a connection: the box, cleared at the last opening, ticked).
sqlite3 "$work/two.sqlite" "create table branches (num text, name text); create table people (id integer);"
click "page tab" "DB Paths"
key ctrl+o
wait_window 'Open Database File with DB Paths' >/dev/null
click "check box" "Connect via ADO" "Open Database"
click "text" "File name:" "Open Database"
xdotool type --delay 10 "$work/two.sqlite"
key Return
wait_window 'Tables' >/dev/null && shot table-list-dialog
key Escape

# A database that refuses the connection asks for a login (login prompts
# are on at a first start): a path table whose one database is a server
# nobody listens for, its connection string mapped in the path parameters.
sqlite3 "$work/logins.sqlite" "create table servers (num text, name text, constr text);
  insert into servers values ('1', 'Nobody home',
    'Driver={MariaDB};Server=127.0.0.1;Port=1;Database=branches;Uid=walker;Pwd=wrong');"
key ctrl+o
wait_window 'Open Database File with DB Paths' >/dev/null
click "text" "File name:" "Open Database"
xdotool type --delay 10 "$work/logins.sqlite"
key Return
wait_window "$params" >/dev/null
click "text" "Database path description:" "$params"
xdotool type --delay 10 "Logins"
choose "Field to be used as database number ('DBNum'):" NUM
choose "Field to be used as database name ('DBName'):" NAME
choose "Field to be used as database ADO Connection String ('DBADOConString'):" CONSTR
click "push button" "OK" "$params"
sleep 1
click "page tab" "SQL"
click "text" "SQL text" "Sarnith"
key ctrl+a
key Delete
xdotool type --delay 20 "select 1 as one"
key F9
if wait_window 'Database Login' >/dev/null; then
  shot login-dialog
  # A focused button paints its caption in bold: past the two edits and
  # OK to "Skip this database", then to "Terminate process".
  key Tab
  key Tab
  key Tab
  shot login-dialog-skip-focused
  key Tab
  shot login-dialog-terminate-focused
  key Escape
fi
wait_window '^Sarnith$' >/dev/null && key Return

# Closing the window ends the program.
xdotool windowclose "$main" 2>/dev/null || key alt+F4
for _ in $(seq 1 50); do kill -0 "$sarn_pid" 2>/dev/null || break; sleep 0.1; done
ls "$out"/*.png
