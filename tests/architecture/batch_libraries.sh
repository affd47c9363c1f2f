#!/usr/bin/env bash
# batch_libraries.sh PROGRAM: fails when the program needs, directly or
# through another library, a GUI library (Qt Gui or Widgets, QScintilla, X11,
# OpenGL, fontconfig), naming each and what brings it in.
set -euo pipefail
program=$1
status=0
libraries=$(ldd "$program")
echo "$libraries"
gui=$(echo "$libraries" | awk '{print $1}' | grep -E '^lib(Qt6(Gui|Widgets|PrintSupport|DBus)|qscintilla2|X11|xcb|EGL|GL|GLX|OpenGL|fontconfig|freetype|harfbuzz|xkbcommon)\b' || true)
if [ -n "$gui" ]; then
  echo "the batch program loads GUI libraries:"
  for lib in $gui; do
    echo "  $lib"
  done
  echo "directly needed:"
  readelf -d "$program" | grep NEEDED
  status=1
fi
exit $status
