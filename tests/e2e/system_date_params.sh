#!/usr/bin/env bash
# The parameters named after the system values filter rows in batch mode
# without a dialog: ":<<SYSTEM_DATE>>" keeps the rows dated today and
# ":<<SYSTEM_YEAR>>" those of this year, on a SQLite file, a dBase folder and
# (with its private server) PostgreSQL. Each table holds rows of yesterday,
# today and tomorrow, and of last year, this year and next year.
set -euo pipefail
sarn=$(readlink -f "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work" XDG_CONFIG_HOME="$work/config"
failed=0

# The dates as the engines read them; the run reads the same clock.
today=$(date +%Y-%m-%d)
yesterday=$(date -d yesterday +%Y-%m-%d)
tomorrow=$(date -d tomorrow +%Y-%m-%d)
year=$(date +%Y)

# check NAME PATHFILE COLUMN-SWITCHES...: both queries over the path table.
check() {
  local name=$1 paths=$2
  shift 2
  local query
  for query in "select n from dates where d = :<<SYSTEM_DATE>> order by n|today" \
               "select n from dates where y = :<<SYSTEM_YEAR>> order by n|this year"; do
    local sql=${query%%|*} expected=${query##*|} status=0
    "$sarn" "/pathdbfile=$paths" /pathdbnumfieldname=NUM /pathdbnamefieldname=NAME "$@" \
      "/sql=$sql" "/destfilename=$work/out-$name.csv" /destformat=csv "/logfilename=$work/log-$name.txt" \
      2>"$work/err-$name.txt" </dev/null || status=$?
    local got
    got=$(tail -n +2 "$work/out-$name.csv" 2>/dev/null | tr -d '\r' | cut -d, -f3 | tr -d '"' | paste -sd,)
    if [ "$status" -ne 0 ] || [ "$got" != "$expected" ]; then
      echo "$name: $sql: exit status $status, rows [$got]"; cat "$work/log-$name.txt" "$work/err-$name.txt" 2>/dev/null
      failed=1
    else
      echo "$name: $sql: [$got]"
    fi
  done
}

rows() {  # the rows as SQL values: name, date, year
  printf "('yesterday', '%s', %d), ('today', '%s', %d), ('tomorrow', '%s', %d), ('last year', '%s', %d), ('this year', '%s', %d), ('next year', '%s', %d)" \
    "$yesterday" 0 "$today" 0 "$tomorrow" 0 "1999-01-01" $((year - 1)) "1999-01-02" "$year" "1999-01-03" $((year + 1))
}

# --- SQLite -------------------------------------------------------------
sqlite3 "$work/dates.db" "create table dates (n text, d date, y integer); insert into dates values $(rows);"
printf 'NUM,NAME,CONSTR\r\n1,sqlite,"Driver=SQLite3;Database=%s"\r\n' "$work/dates.db" >"$work/paths_sqlite.csv"
check sqlite "$work/paths_sqlite.csv" /pathdbadoconstringfieldname=CONSTR

# --- a dBase folder -----------------------------------------------------
mkdir "$work/dbf"
python3 - "$work/dbf/dates.dbf" "$yesterday" "$today" "$tomorrow" "$year" <<'PY'
import struct, sys
path, yesterday, today, tomorrow, year = sys.argv[1:]
year = int(year)
rows = [("yesterday", yesterday, 0), ("today", today, 0), ("tomorrow", tomorrow, 0),
        ("last year", "1999-01-01", year - 1), ("this year", "1999-01-02", year), ("next year", "1999-01-03", year + 1)]
fields = [(b"N", b"C", 12, 0), (b"D", b"D", 8, 0), (b"Y", b"N", 6, 0)]
reclen = 1 + sum(f[2] for f in fields)
head = 32 + 32 * len(fields) + 1
out = bytearray(struct.pack("<BBBBIHH20x", 3, 124, 12, 13, len(rows), head, reclen))
for name, kind, size, dec in fields:
    out += struct.pack("<11sc4xBB14x", name, kind, size, dec)
out += b"\r"
for n, d, y in rows:
    out += b" " + n.encode().ljust(12) + d.replace("-", "").encode() + str(y).encode().rjust(6)
out += b"\x1a"
open(path, "wb").write(out)
PY
printf 'NUM,NAME,DIRNAME,DRV\r\n1,dbase,%s,Jet: dBase IV\r\n' "$work/dbf" >"$work/paths_dbase.csv"
check dbase "$work/paths_dbase.csv" /pathdbdirfieldname=DIRNAME /pathdbdriverfieldname=DRV

# --- PostgreSQL ---------------------------------------------------------
if [ -n "${SARN_PG_PORT:-}" ]; then
  export PGPASSWORD=sarn
  psql -X -q -v ON_ERROR_STOP=1 -h 127.0.0.1 -p "$SARN_PG_PORT" -U sarn sarn \
    -c "drop table if exists dates" -c "create table dates (n text, d date, y integer)" \
    -c "insert into dates values $(rows)"
  printf 'NUM,NAME,CONSTR\r\n1,postgres,"Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=%s;Database=sarn;Uid=sarn;Pwd=sarn"\r\n' \
    "$SARN_PG_PORT" >"$work/paths_pg.csv"
  check postgres "$work/paths_pg.csv" /pathdbadoconstringfieldname=CONSTR
  psql -X -q -h 127.0.0.1 -p "$SARN_PG_PORT" -U sarn sarn -c "drop table dates"
elif [ -n "${SARN_REQUIRE_PG:-}" ]; then
  echo "SARN_PG_PORT is not set"; failed=1
fi

exit $failed
