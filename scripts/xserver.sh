# Sourced by the scripts and tests that need a private X server.
#
#   start_x SCREEN [wm]   starts Xvfb (SCREEN as WxHxD) and, with "wm", the
#                         openbox window manager; exports DISPLAY; sets
#                         xvfb_pid and wm_pid. Returns 2 when it cannot.
#   stop_x                stops both and waits until they are gone.
#
# Xvfb picks a display nobody uses and names it when it is ready. A server
# that names a display and still does not answer there (one that is stopping
# may still hold that display's socket) is stopped and another is started;
# a server is always waited for when stopped, so the next one never meets its
# leftovers.
xvfb_pid=
wm_pid=
_x_dir=

_x_wait_gone() {
  local pid=$1 watchdog
  kill "$pid" 2>/dev/null || { wait "$pid" 2>/dev/null || true; return 0; }
  ( sleep 5; kill -9 "$pid" 2>/dev/null ) &
  watchdog=$!
  wait "$pid" 2>/dev/null || true
  kill "$watchdog" 2>/dev/null || true
  wait "$watchdog" 2>/dev/null || true
}

stop_x() {
  [ -n "$wm_pid" ] && _x_wait_gone "$wm_pid"
  [ -n "$xvfb_pid" ] && _x_wait_gone "$xvfb_pid"
  wm_pid= xvfb_pid=
  [ -n "$_x_dir" ] && rm -rf "$_x_dir"
  _x_dir=
}

# Does the server of $DISPLAY answer (for up to about 5 s)?
_x_answers() {
  for _ in $(seq 1 50); do
    xprop -root -len 0 _XKB_RULES_NAMES >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  return 1
}

start_x() {
  local screen=$1 with_wm=${2:-} display attempt
  for tool in Xvfb xprop; do
    command -v "$tool" >/dev/null || { echo "$tool is not installed" >&2; return 2; }
  done
  [ -z "$with_wm" ] || command -v openbox >/dev/null || { echo "openbox is not installed" >&2; return 2; }
  _x_dir=$(mktemp -d)
  for attempt in 1 2 3 4 5; do
    : >"$_x_dir/display"
    Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp 3>"$_x_dir/display" >"$_x_dir/xvfb.log" 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 1 600); do
      grep -q . "$_x_dir/display" 2>/dev/null && break
      kill -0 "$xvfb_pid" 2>/dev/null || break
      sleep 0.1
    done
    display=$(head -n 1 "$_x_dir/display" 2>/dev/null || true)
    if [ -n "$display" ]; then
      export DISPLAY=":$display"
      if _x_answers; then
        [ -z "$with_wm" ] && return 0
        openbox --sm-disable >"$_x_dir/wm.log" 2>&1 &
        wm_pid=$!
        # The manager is up once it names itself on the root window.
        for _ in $(seq 1 300); do
          xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && return 0
          kill -0 "$wm_pid" 2>/dev/null || break
          sleep 0.1
        done
        _x_wait_gone "$wm_pid"; wm_pid=
      fi
    fi
    _x_wait_gone "$xvfb_pid"; xvfb_pid=
    sleep 0.$attempt
  done
  echo "no private X server could be started:" >&2
  cat "$_x_dir/xvfb.log" "$_x_dir/wm.log" 2>/dev/null >&2 || true
  return 2
}
