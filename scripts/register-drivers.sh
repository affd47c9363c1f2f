#!/usr/bin/env bash
# Registers the ODBC driver names that the program looks for when it builds a
# connection string for a database file. Access files (".mdb") are served by
# the mdbtools driver; the program searches the installed drivers for one
# whose name holds "access" and "mdb", so the driver is also registered as
# "Microsoft Access Driver (*.mdb)". Runs quietly and can run any number of
# times: an existing entry of that name is left as it is.
set -euo pipefail

name='Microsoft Access Driver (*.mdb)'

if ! command -v odbcinst >/dev/null 2>&1; then
  echo "register-drivers: odbcinst not found (package unixodbc)" >&2
  exit 1
fi

if odbcinst -q -d -n "$name" >/dev/null 2>&1; then
  exit 0
fi

# The mdbtools driver library, where Debian puts it.
lib=''
for dir in /usr/lib/x86_64-linux-gnu/odbc /usr/lib/"$(uname -m)"-linux-gnu/odbc /usr/lib/odbc /usr/local/lib/odbc; do
  if [ -f "$dir/libmdbodbc.so" ]; then lib="$dir/libmdbodbc.so"; break; fi
done
if [ -z "$lib" ]; then
  echo "register-drivers: libmdbodbc.so not found (package odbc-mdbtools)" >&2
  exit 1
fi

tmp=$(mktemp)
trap 'rm -f "$tmp"' EXIT
cat >"$tmp" <<INI
[$name]
Description=Access files read through mdbtools
Driver=$lib
Setup=$lib
FileUsage=1
INI
odbcinst -i -d -f "$tmp" >/dev/null
