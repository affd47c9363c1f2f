#!/usr/bin/env bash
# SQLite files exported as SQLite stores their values, compared with Python's
# sqlite3 module cell by cell (sqlite_stored_values.py; by hand with a seed
# and a row count: sqlite_stored_values.py SARN SEED ROWS).
set -euo pipefail
exec /usr/bin/python3 "$(cd "$(dirname "$0")" && pwd)/sqlite_stored_values.py" "$1"
