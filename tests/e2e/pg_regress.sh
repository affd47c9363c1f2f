#!/usr/bin/env bash
# PostgreSQL's own regression scripts (tests/fixtures/pgregress) run through
# the program and through psql, each into a fresh database made from the
# same template: both must meet the same errors, in the same order, and
# leave the same end state (the schema as pg_dump gives it, and the rows of
# every table). Statements the program does not send by design (COPY to or
# from the client, psql :variables) are counted instead (psql_errors below).
# Needs the private PostgreSQL server (SARN_PG_PORT).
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

# The server's errors as psql gives them, one a line, but for the
# statements the program does not send to the server by design, counted
# instead (written to $4 as "COPY-count variable-count"):
# - COPY to or from the client (STDIN, STDOUT): the program refuses it (it
#   reads rows through queries); psql's error for it, or for its data (the
#   lines after COPY ... FROM up to "\." or the end of the script), is left
#   out;
# - a statement holding a psql :variable: ":name" is the program's own
#   parameter, which batch mode says was not filled; psql sends an unset
#   variable as it stands and the server finds a syntax error at ":".
psql_errors() {
  python3 - "$@" <<'PY'
import re, sys
script, err, out, asides = sys.argv[1:5]
with open(script, encoding="utf-8") as f:
    lines = f.read().split("\n")
copy_lines, copies, i = set(), 0, 0
while i < len(lines):
    if re.match(r"\s*copy\b.*\b(stdin|stdout)\b", lines[i], re.I):
        copies += 1
        copy_lines.add(i + 1)
        if re.search(r"\bfrom\s+(stdin|stdout)\b", lines[i], re.I):
            while i + 1 < len(lines) and lines[i + 1].rstrip("\r") != "\\.":
                i += 1
                copy_lines.add(i + 1)
            i += 1
            copy_lines.add(i + 1)
    i += 1
variables, kept = 0, []
with open(err, encoding="utf-8", errors="replace") as f:
    for line in f:
        m = re.match(r"psql:.*?:(\d+): (ERROR:.*)", line)
        if not m:
            continue
        n, message = int(m.group(1)), m.group(2).rstrip()
        if n in copy_lines:
            continue
        if message == 'ERROR:  syntax error at or near ":"' and re.search(r"(?<![:\w]):[A-Za-z_]", lines[n - 1]):
            variables += 1
            continue
        kept.append(message)
with open(out, "w", encoding="utf-8") as f:
    f.write("".join(m + "\n" for m in kept))
with open(asides, "w") as f:
    f.write("%d %d" % (copies, variables))
PY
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
  psql_errors "$script" "$dir/psql.err" "$dir/psql.errors" "$dir/psql.asides"
  tr -d '\r' < "$dir/run.log" | grep -a '^ERROR:' | sed 's/[[:space:]]*$//' > "$dir/program.errors" || true
  # What the program says of the statements it does not send, by design.
  copies=$(tr -d '\r' < "$dir/run.log" | grep -ac '^COPY to or from the client (STDIN, STDOUT) is not run' || true)
  unfilled=$(tr -d '\r' < "$dir/run.log" | grep -ac '^Parameters were not filled\.' || true)
  if [ "$(cat "$dir/psql.asides")" != "$copies $unfilled" ]; then
    echo "$name: psql ran COPY to or from the client and :variables (counted as in the script): $(cat "$dir/psql.asides");" \
         "the program refused $copies COPY and found $unfilled statement(s) with parameters not filled"
    failed=1
  fi
  state "$a" > "$dir/psql.state"
  state "$b" > "$dir/program.state"
  psql -Xq -d postgres -c "drop database $a" -c "drop database $b" >/dev/null
  if ! cmp -s "$dir/psql.errors" "$dir/program.errors"; then
    echo "$name: the errors differ (psql, program):"; diff "$dir/psql.errors" "$dir/program.errors" | head -20 || true
    failed=1
  fi
  if ! cmp -s "$dir/psql.state" "$dir/program.state"; then
    echo "$name: the end states differ (psql, program):"; diff "$dir/psql.state" "$dir/program.state" | head -20 || true
    failed=1
  fi
  [ -s "$dir/psql.errors" ] || [ -s "$dir/psql.state" ] || { echo "$name: psql ran nothing"; failed=1; }
  echo "$name: $(wc -l < "$dir/psql.errors") errors"
done
exit $failed
