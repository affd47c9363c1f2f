#!/usr/bin/env bash
# Dumps written by each engine's own dump tool run through the program, with
# the default terminator, into an empty database; the dump of that database
# then equals the dump of the first one:
#   sqlite3 .dump     a table with comments and a multi-line text, a view, a
#                     trigger whose body holds ";" in strings
#   mariadb-dump      a table, a view, a procedure (";" and "//" in strings,
#                     written in DELIMITER blocks) and a trigger (in versioned
#                     comments), with --routines --triggers
#   pg_dump --inserts a table, a view, a function, a BEGIN ATOMIC function, a
#                     rule with two statements in parentheses, a trigger
#   isql-fb -x        a table, a view, an exception, a procedure and a trigger
#                     (";" and "^" in strings, written in SET TERM blocks)
# The servers are the private ones of the tests (SARN_PG_PORT, SARN_MY_PORT);
# without one, its part is skipped unless SARN_REQUIRE_PG / SARN_REQUIRE_MY.
set -euo pipefail
sarn=$(readlink -f "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work" XDG_CONFIG_HOME="$work/config"

# run NAME CONSTR DUMPFILE: the dump through the program into the database of
# the connection string; the run must end without an error.
run() {
  local name=$1 constr=$2 dump=$3 status=0
  printf 'NUM,NAME,CONSTR\r\n1,%s,"%s"\r\n' "$name" "$constr" >"$work/paths_$name.csv"
  "$sarn" "/pathdbfile=$work/paths_$name.csv" /pathdbnumfieldname=NUM /pathdbnamefieldname=NAME \
    /pathdbadoconstringfieldname=CONSTR "/sqlfile=$dump" "/destfilename=$work/out-$name.csv" /destformat=csv \
    "/logfilename=$work/log-$name.txt" 2>"$work/err-$name.txt" || status=$?
  if [ "$status" -ne 0 ] || ! grep -q '^Databases have been passed: 1' "$work/log-$name.txt"; then
    echo "$name: exit status $status"; cat "$work/log-$name.txt" "$work/err-$name.txt" 2>/dev/null; return 1
  fi
}

same() {
  local name=$1 a=$2 b=$3
  if ! cmp -s "$a" "$b"; then
    echo "$name: the dumps differ"; diff "$a" "$b" | head -40; return 1
  fi
  echo "$name: $(wc -l <"$a") lines of dump alike"
}

failed=0

# --- SQLite ---------------------------------------------------------------
sqlite3 "$work/src.db" <<'SQL'
create table names (id integer primary key, -- the key; of the row
  n text /* the name; as typed */, note text);
insert into names values (1, 'it''s; fine', 'line1
line2');
insert into names values (2, 'a^b', 'tab	end');
create table log (what text);
create view short_names as select id, n from names where length(n) < 20;
create trigger names_log after insert on names begin
  insert into log values ('added; ' || new.n);
  insert into log values ('end;');
end;
insert into names values (3, 'third', null);
SQL
sqlite3 "$work/src.db" .dump >"$work/sqlite.sql"
: >"$work/dst.db"
if run sqlite "Driver=SQLite3;Database=$work/dst.db" "$work/sqlite.sql"; then
  sqlite3 "$work/dst.db" .dump >"$work/sqlite-dst.sql"
  same sqlite "$work/sqlite.sql" "$work/sqlite-dst.sql" || failed=1
else
  failed=1
fi

# --- MariaDB --------------------------------------------------------------
if [ -n "${SARN_MY_PORT:-}" ]; then
  my() { mariadb --protocol=tcp -h 127.0.0.1 -P "$SARN_MY_PORT" -u sarn -psarn "$@"; }
  mydump() {
    mariadb-dump --protocol=tcp -h 127.0.0.1 -P "$SARN_MY_PORT" -u sarn -psarn --skip-comments --skip-dump-date \
      --routines --triggers "$1"
  }
  my -e 'drop database if exists dump_src; drop database if exists dump_dst; create database dump_src; create database dump_dst'
  my dump_src <<'SQL'
create table names (id int primary key, n varchar(40), note text) default charset utf8mb4;
create table log (what varchar(80)) default charset utf8mb4;
insert into names values (1, 'it\'s; fine', 'line1\nline2'), (2, 'a//b', '/*!40101 not code */');
create view short_names as select id, n from names where length(n) < 20;
DELIMITER //
create procedure add_name(i int, t varchar(40))
begin
  insert into names values (i, t, 'a;b');
  insert into log values ('added // one; more');
end//
create trigger names_log after insert on names for each row
begin
  insert into log values (concat('added; ', new.n));
  insert into log values ('end;');
end//
DELIMITER ;
call add_name(3, 'third');
SQL
  mydump dump_src >"$work/my.sql"
  grep -q '^DELIMITER ;;' "$work/my.sql" && grep -q '/\*!50003 CREATE\*/' "$work/my.sql" ||
    { echo "mariadb-dump wrote no DELIMITER block or versioned comment"; failed=1; }
  if run mariadb "Driver={MariaDB Unicode};Server=127.0.0.1;Port=$SARN_MY_PORT;Database=dump_dst;Uid=sarn;Pwd=sarn" \
       "$work/my.sql"; then
    mydump dump_dst >"$work/my-dst.sql"
    same mariadb "$work/my.sql" "$work/my-dst.sql" || failed=1
  else
    failed=1
  fi
  my -e 'drop database dump_src; drop database dump_dst'
elif [ -n "${SARN_REQUIRE_MY:-}" ]; then
  echo "SARN_MY_PORT is not set"; failed=1
fi

# --- PostgreSQL -----------------------------------------------------------
if [ -n "${SARN_PG_PORT:-}" ]; then
  export PGPASSWORD=sarn PGHOST=127.0.0.1 PGPORT=$SARN_PG_PORT PGUSER=sarn
  pq() { psql -X -q -v ON_ERROR_STOP=1 "$@"; }
  # The key of psql's \restrict differs from one dump to the next.
  pgdump() { pg_dump --inserts "$1" | grep -v '^\\\(un\)\?restrict '; }
  pq -d postgres -c 'drop database if exists dump_src' -c 'drop database if exists dump_dst' \
    -c 'create database dump_src' -c 'create database dump_dst'
  pq -d dump_src <<'SQL'
create table names (id int primary key, n text, note text);
create table names_audit (id int, n text);
create table log (what text);
insert into names values (1, 'it''s; fine', 'line1
line2'), (2, E'back\\slash', $$dollar; 'quoted'$$);
create view short_names as select id, n from names where length(n) < 20;
create function add_one(i int) returns int language plpgsql as $$ begin return i + 1; end; $$;
create function two_rows() returns setof int language sql begin atomic select 1; select 2; end;
create rule names_audit_rule as on insert to names_audit do instead
  (insert into names values (new.id, new.n, 'via rule'); insert into log values ('audit; ' || new.n));
create function names_log() returns trigger language plpgsql as $$
begin insert into log values ('added; ' || new.n); return new; end $$;
create trigger names_log after insert on names for each row execute function names_log();
insert into names_audit values (3, 'third');
SQL
  pgdump dump_src >"$work/pg.sql"
  if run postgres "Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=$SARN_PG_PORT;Database=dump_dst;Uid=sarn;Pwd=sarn" \
       "$work/pg.sql"; then
    pgdump dump_dst >"$work/pg-dst.sql"
    same postgres "$work/pg.sql" "$work/pg-dst.sql" || failed=1
    # The multi-line text is stored as psql stores it: 11 characters.
    got=$(pq -d dump_dst -At -c "select length(note) from names where id = 1")
    [ "$got" = 11 ] || { echo "postgres: the multi-line text has $got characters"; failed=1; }
  else
    failed=1
  fi
  pq -d postgres -c 'drop database dump_src' -c 'drop database dump_dst'
elif [ -n "${SARN_REQUIRE_PG:-}" ]; then
  echo "SARN_PG_PORT is not set"; failed=1
fi

# --- Firebird -------------------------------------------------------------
# isql-fb -x writes the schema (no rows) with SET TERM blocks, COMMIT WORK and
# SET AUTODDL; it runs with the program's default terminator all the same.
if command -v isql-fb >/dev/null; then
  export FIREBIRD_LOCK="$work/fb-lock"
  isql-fb -q -ch UTF8 <<SQL
create database '$work/src.fdb' user 'SYSDBA' default character set UTF8;
create table names (id integer not null primary key, n varchar(40) default 'a;b', note varchar(200));
create table log (what varchar(80));
create view short_names (id, n) as select id, n from names where char_length(n) < 20;
create exception bad_name 'bad; name';
set term ^ ;
create procedure add_name (i integer, t varchar(40)) as
begin
  insert into names (id, n) values (:i, :t);
  insert into log values ('added ^ one; more');
end^
create trigger names_log for names after insert as
begin
  if (new.n = 'bad') then exception bad_name;
  insert into log values ('added; ' || new.n);
end^
set term ; ^
commit;
create database '$work/dst.fdb' user 'SYSDBA' default character set UTF8;
commit;
SQL
  fbextract() { isql-fb -x -ch UTF8 -user SYSDBA "$1" | sed "s|$1||"; }
  fbextract "$work/src.fdb" >"$work/fb.sql"
  grep -q '^SET TERM ^ ;' "$work/fb.sql" || { echo "isql-fb -x wrote no SET TERM block"; failed=1; }
  if run firebird "Driver={Firebird/InterBase(r) driver};Database=$work/dst.fdb;" "$work/fb.sql"; then
    fbextract "$work/dst.fdb" >"$work/fb-dst.sql"
    same firebird "$work/fb.sql" "$work/fb-dst.sql" || failed=1
  else
    failed=1
  fi
elif [ -n "${SARN_REQUIRE_FB:-}" ]; then
  echo "isql-fb is not installed"; failed=1
fi

exit $failed
