#!/usr/bin/env bash
# Runs a test program on a private X server (Xvfb) with a small window
# manager (openbox), so that windows get real frames, real pointer motion and
# real activation, as on a desktop.
#
#   on_xvfb.sh TEST-PROGRAM [GTEST-ARGUMENTS...]
set -euo pipefail
program=$1
shift
for tool in Xvfb openbox xprop; do
  command -v "$tool" >/dev/null || { echo "on_xvfb.sh: $tool is not installed" >&2; exit 2; }
done
work=$(mktemp -d)
xvfb_pid=
wm_pid=
cleanup() {
  [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
# Xvfb picks a display nobody uses and names it when it is ready.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 1 600); do [ -s "$work/display" ] && break; kill -0 "$xvfb_pid" 2>/dev/null || break; sleep 0.1; done
display=$(head -n 1 "$work/display" 2>/dev/null || true)
[ -n "$display" ] || { echo "on_xvfb.sh: Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 2; }
export DISPLAY=":$display" QT_QPA_PLATFORM=xcb
unset WAYLAND_DISPLAY
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
export XDG_RUNTIME_DIR="$work/home/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
openbox --sm-disable >"$work/wm.log" 2>&1 &
wm_pid=$!
# The manager is up once it names itself on the root window.
for _ in $(seq 1 300); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  kill -0 "$wm_pid" 2>/dev/null || break
  sleep 0.1
done
xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' ||
  { echo "on_xvfb.sh: the window manager did not start" >&2; cat "$work/wm.log" >&2; exit 2; }
"$program" "$@"
