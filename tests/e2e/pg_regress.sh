#!/usr/bin/env bash
# PostgreSQL's own regression scripts (tests/fixtures/pgregress) run through
# the program and through psql, each into a fresh database made from the
# same template: both must meet the same errors, in the same order, and
# leave the same end state (the schema as pg_dump gives it, and the rows of
# every table). Needs the private PostgreSQL server (SARN_PG_PORT).
set -euo pipefail
sarn=$(readlink -f "$1")
if [ -z "${SARN_PG_PORT:-}" ]; then
  [ "${SARN_REQUIRE_PG:-}" = 1 ] && { echo "the private PostgreSQL server is not running"; exit 1; }
  echo "skipped: no private PostgreSQL server"; exit 0
fi
here=$(cd "$(dirname "$0")/../fixtures/pgregress" && pwd)
work=$(mktemp -d)
export PGPASSWORD=sarn PGHOST=127.0.0.1 PGPORT=$SARN_PG_PORT PGUSER=sarn PGOPTIONS="-c client_min_messages=warning"
tpl=sarn_regress_tpl_$$
cleanup() {
  psql -Xq -d postgres -c "drop database if exists $tpl" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
psql -Xq -d postgres -c "drop database if exists $tpl" -c "create database $tpl" >/dev/null
psql -Xq -d "$tpl" -f "$here/test_setup.sql" >/dev/null 2>&1 || true

# The program's settings: ";" ends a statement, as in psql.
mkdir -p "$work/home/config/Pelmor"
printf '[Settings]\nSQLTerm=";"\n' > "$work/home/config/Pelmor/Sarnith.conf"

state() {
  pg_dump --schema-only -d "$1" | grep -v -e '^--' -e '^\\restrict' -e '^\\unrestrict'
  for t in $(psql -XAtq -d "$1" -c "select quote_ident(schemaname) || '.' || quote_ident(tablename) from pg_tables
                                    where schemaname not in ('pg_catalog', 'information_schema') order by 1"); do
    echo "== $t"
    psql -XAtq -d "$1" -c "select * from $t" 2>&1 | sort
  done
}

failed=0
for script in "$here"/*.sql; do
  name=$(basename "$script" .sql)
  [ "$name" = test_setup ] && continue
  a=sarn_ra_$$ b=sarn_rb_$$
  psql -Xq -d postgres -c "drop database if exists $a" -c "drop database if exists $b" \
       -c "create database $a template $tpl" -c "create database $b template $tpl" >/dev/null
  dir="$work/$name"
  mkdir -p "$dir"
  (cd "$dir" && psql -X -v ON_ERROR_STOP=0 -d "$a" -f "$script" >/dev/null 2>psql.err) || true
  sqlite3 "$dir/paths.db" "create table dbs (num varchar(5), name varchar(30), constr varchar(250));
    insert into dbs values ('1', 'b', 'Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=$SARN_PG_PORT;Database=$b;Uid=sarn;Pwd=sarn');"
  (cd "$dir" && HOME="$work/home" XDG_CONFIG_HOME="$work/home/config" QT_QPA_PLATFORM=offscreen \
     "$sarn" "/pathdbconstring=Driver=SQLite3;Database=$dir/paths.db" /pathdbtable=dbs /pathdbadoconstringfieldname=constr \
     "/sqlfile=$script" /destformat=csv "/destfilename=$dir/out.csv" /separateoutput "/logfilename=$dir/run.log" \
     >/dev/null 2>&1) || true
  grep -a '^psql:.*ERROR:' "$dir/psql.err" | sed 's/^.*ERROR:/ERROR:/; s/[[:space:]]*$//' > "$dir/psql.errors"
  tr -d '\r' < "$dir/run.log" | grep -a '^ERROR:' | sed 's/[[:space:]]*$//' > "$dir/program.errors"
  state "$a" > "$dir/psql.state"
  state "$b" > "$dir/program.state"
  psql -Xq -d postgres -c "drop database $a" -c "drop database $b" >/dev/null
  if ! cmp -s "$dir/psql.errors" "$dir/program.errors"; then
    echo "$name: the errors differ (psql, program):"; diff "$dir/psql.errors" "$dir/program.errors" | head -20
    failed=1
  fi
  if ! cmp -s "$dir/psql.state" "$dir/program.state"; then
    echo "$name: the end states differ (psql, program):"; diff "$dir/psql.state" "$dir/program.state" | head -20
    failed=1
  fi
  [ -s "$dir/psql.errors" ] || [ -s "$dir/psql.state" ] || { echo "$name: psql ran nothing"; failed=1; }
  echo "$name: $(wc -l < "$dir/psql.errors") errors"
done
exit $failed
