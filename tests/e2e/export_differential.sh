#!/usr/bin/env bash
# The generated differential test of the writers (export_differential.py):
# seeded random rows with edge values, NULLs and empty texts in a SQLite file,
# a Firebird file (the embedded engine) and, with the tests' private servers
# (SARN_PG_PORT, SARN_MY_PORT), PostgreSQL and MariaDB tables, exported to all
# seven formats under seven locales, read back by LibreOffice and each
# format's other reader and compared value by value with what sqlite3,
# isql-fb, psql and mariadb give. A small run here; a large one
# by hand, e.g.
#   python3 tests/e2e/export_differential.py build/bin/sarn --seed 5 --rows 2000
# Needs LibreOffice, python3-xlrd, python3-dbfread, xmllint, unrtf and the
# locales: the test command installs them.
set -euo pipefail
sarn=$1
here=$(cd "$(dirname "$0")" && pwd)
if [ -z "${SARN_PG_PORT:-}" ] && [ "${SARN_REQUIRE_PG:-}" = 1 ]; then
  echo "SARN_REQUIRE_PG=1 but no private PostgreSQL server (SARN_PG_PORT) was started"
  exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work" XDG_CONFIG_HOME="$work/config" QT_QPA_PLATFORM=offscreen
/usr/bin/python3 "$here/export_differential.py" "$sarn" --seed "${SARN_DIFF_SEED:-27}" \
  --rows "${SARN_DIFF_ROWS:-12}" --work "$work/diff"
