#!/usr/bin/env bash
# Firebird times, timestamps and single floats exported to CSV in batch mode,
# compared with isql-fb (firebird_values.py; by hand with a seed and a row
# count: firebird_values.py SARN SEED ROWS).
set -euo pipefail
command -v isql-fb >/dev/null || { echo "isql-fb is not installed (firebird3.0-utils)"; exit 1; }
exec /usr/bin/python3 "$(cd "$(dirname "$0")" && pwd)/firebird_values.py" "$1"
