#!/usr/bin/env bash
# Values no field of the program holds (PostgreSQL's infinity, -infinity, BC
# dates, years past 9999 and 24:00:00; MariaDB's zero dates, day or month 00
# and times past the time field, after the first block of rows): seeded
# tables run through the program into every format, each file read back by
# its reader (unheld_values.py). Where the format takes text the cell holds the
# client's own text (psql -XAt, mariadb -N -B) and the run ends with status
# 0; where it does not (a dBase date field, a data packet's typed
# attribute) the cell is empty and the summary names the column's first row
# and text, with status 1. Through the temporary table (/usetemptable) such
# a value is left empty in the table and said under the database.
set -euo pipefail
sarn=$(readlink -f "$1")
here=$(cd "$(dirname "$0")" && pwd)
if [ -z "${SARN_PG_PORT:-}" ] && [ -z "${SARN_MY_PORT:-}" ]; then
  [ "${SARN_REQUIRE_PG:-}" = 1 ] || [ "${SARN_REQUIRE_MY:-}" = 1 ] && { echo "the private servers are not running"; exit 1; }
  echo "skipped: no private PostgreSQL or MariaDB server"; exit 0
fi
[ -z "${SARN_PG_PORT:-}" ] && [ "${SARN_REQUIRE_PG:-}" = 1 ] && { echo "the private PostgreSQL server is not running"; exit 1; }
[ -z "${SARN_MY_PORT:-}" ] && [ "${SARN_REQUIRE_MY:-}" = 1 ] && { echo "the private MariaDB server is not running"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work" XDG_CONFIG_HOME="$work/config" QT_QPA_PLATFORM=offscreen
/usr/bin/python3 "$here/unheld_values.py" "$sarn" "$work"
