#!/usr/bin/env bash
# The screenshot walk of the main window (scripts/screenshots.sh) on a private
# X server: every page and dialog it visits leaves a screenshot, and none of
# them is blank (a blank one means the window or dialog never came up).
set -euo pipefail
sarn=$1
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$root/scripts/screenshots.sh" "$work/shots" "$sarn" >"$work/walk.log" 2>&1 || { cat "$work/walk.log"; exit 1; }
if grep -q -e "came up" -e "cannot find" "$work/walk.log"; then cat "$work/walk.log"; exit 1; fi
expected=(sql-page open-sql-dialog execute-without-output-name db-paths-page path-menu open-path-dialog
          help-window-path path-parameters-dialog path-properties-dialog path-history-window path-history-hint
          edit-entry-dialog command-line-box options-general ping-timeout-prompt sql-terminator-prompt
          options-output dbf-code-page-list output-directory-dialog options-databases options-view help-page
          about-page help-window-sql run-summary query-parameter-dialog table-list-dialog login-dialog
          login-dialog-skip-focused login-dialog-terminate-focused)
count=$(ls "$work/shots"/*.png | wc -l)
[ "$count" -eq "${#expected[@]}" ] || { echo "$count screenshots instead of ${#expected[@]}"; ls "$work/shots"; exit 1; }
i=0
for name in "${expected[@]}"; do
  i=$((i + 1))
  png="$work/shots/$(printf '%02d' "$i")-$name.png"
  [ -s "$png" ] || { echo "missing $png"; exit 1; }
  # Not blank: many colours and a spread of brightness.
  colours=$(identify -format '%k' "$png")
  spread=$(convert "$png" -colorspace Gray -format '%[fx:standard_deviation*1000]' info: | cut -d. -f1)
  if [ "$colours" -lt 16 ] || [ "$spread" -lt 20 ]; then
    echo "$name looks blank ($colours colours, spread $spread)"
    exit 1
  fi
done
echo "${#expected[@]} screenshots, none blank"
