#!/usr/bin/env bash
# The generated differential test of temporary-table mode
# (temp_table_differential.py): seeded rows of one layout in a SQLite file
# and on the tests' private PostgreSQL and MariaDB servers, gathered in a
# temporary table of each of them first in turn, exported, read back and
# compared with sqlite3, psql and mariadb. A small run here; a large one by
# hand, e.g.
#   python3 tests/e2e/temp_table_differential.py build/bin/sarn --seed 5 --rows 2000
set -euo pipefail
sarn=$1
here=$(cd "$(dirname "$0")" && pwd)
if [ -z "${SARN_PG_PORT:-}" ] || [ -z "${SARN_MY_PORT:-}" ]; then
  if [ "${SARN_REQUIRE_PG:-}" = 1 ] || [ "${SARN_REQUIRE_MY:-}" = 1 ]; then
    echo "the private PostgreSQL and MariaDB servers are required (SARN_PG_PORT, SARN_MY_PORT)"
    exit 1
  fi
  echo "skipped: no private PostgreSQL and MariaDB servers"
  exit 0
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work" XDG_CONFIG_HOME="$work/config" QT_QPA_PLATFORM=offscreen
/usr/bin/python3 "$here/temp_table_differential.py" "$sarn" --seed "${SARN_DIFF_SEED:-27}" \
  --rows "${SARN_DIFF_ROWS:-12}" --work "$work/diff"
