#!/usr/bin/env bash
# widget_free.sh QT_LIBRARY LIBRARY...: fails when one of the static
# libraries uses a symbol that the Qt library (Qt Widgets, Qt Gui) defines,
# naming them.
set -euo pipefail
widgets=$1
shift
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
nm -D --defined-only "$widgets" | awk 'NF >= 3 { sub(/@.*/, "", $3); print $3 }' | sort -u >"$tmp/widgets"
[ -s "$tmp/widgets" ] || { echo "no symbols read from $widgets"; exit 1; }
status=0
for lib in "$@"; do
  nm --undefined-only "$lib" | awk '$1 == "U" { print $2 }' | sort -u >"$tmp/used"
  comm -12 "$tmp/used" "$tmp/widgets" >"$tmp/both"
  if [ -s "$tmp/both" ]; then
    echo "$(basename "$lib") uses $(basename "$widgets"):"
    c++filt <"$tmp/both" | head -20
    status=1
  else
    echo "$(basename "$lib"): no symbol of $(basename "$widgets")"
  fi
done
exit $status
