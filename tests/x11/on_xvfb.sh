#!/usr/bin/env bash
# Runs a test program on a private X server (Xvfb) with a small window
# manager (openbox), so that windows get real frames, real pointer motion and
# real activation, as on a desktop.
#
#   on_xvfb.sh TEST-PROGRAM [GTEST-ARGUMENTS...]
set -euo pipefail
program=$1
shift
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../../scripts/xserver.sh
. "$here/../../scripts/xserver.sh"
work=$(mktemp -d)
cleanup() { stop_x; rm -rf "$work"; }
trap cleanup EXIT
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
export XDG_RUNTIME_DIR="$work/home/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
start_x 1280x800x24 wm || exit 2
export QT_QPA_PLATFORM=xcb
unset WAYLAND_DISPLAY
"$program" "$@"
