#!/usr/bin/env bash
# A batch run over InterBase and Firebird files by an ordinary user: a path
# table in a Firebird file lists a ".gdb" and an ".fdb" database (made with
# isql-fb); the program opens them with the embedded engine through ADO and
# through the BDE, and the CSV holds what isql-fb gives for the same query.
# Run by root, the program runs as the user "nobody", with the lock folder of
# the engine left to it.
set -euo pipefail
sarn=$(readlink -f "$1")
command -v isql-fb >/dev/null || { echo "isql-fb is not installed (firebird3.0-utils)"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 0777 "$work"
export FIREBIRD_LOCK="$work/lock-isql"
isql() { isql-fb -q -ch UTF8 "$@"; }
isql <<SQL
create database '$work/a.gdb' user 'SYSDBA' default character set WIN1251;
create table t (n integer, s varchar(20), d numeric(9,2));
insert into t values (1, 'Кошка', 1.50);
insert into t values (2, 'Mouse', -0.25);
commit;
create database '$work/b.fdb' user 'SYSDBA' default character set UTF8;
create table t (n integer, s varchar(20), d numeric(9,2));
insert into t values (3, 'Ёж', 100);
commit;
create database '$work/paths.fdb' user 'SYSDBA' default character set UTF8;
create table paths (num varchar(5), name varchar(20), fname varchar(200));
insert into paths values ('1', 'alpha', '$work/a.gdb');
insert into paths values ('2', 'beta', '$work/b.fdb');
commit;
SQL
chmod 0666 "$work"/*.gdb "$work"/*.fdb
unset FIREBIRD_LOCK

as_user=()
if [ "$(id -u)" -eq 0 ] && id nobody >/dev/null 2>&1; then
  as_user=(runuser -u nobody --)
  # The build may lie in a folder only its owner may enter (a home folder):
  # the program's folder is copied where the user can reach it.
  mkdir "$work/program"
  cp -a "$(dirname "$sarn")/." "$work/program/"
  chmod -R a+rX "$work/program"
  sarn="$work/program/$(basename "$sarn")"
fi

for method in ADO BDE; do
  out="$work/out-$method.csv"
  status=0
  "${as_user[@]}" env HOME="$work" XDG_CONFIG_HOME="$work/config-$method" XDG_RUNTIME_DIR="$work" \
    "$sarn" "/pathdbfile=$work/paths.fdb" /pathdbtable=PATHS \
    /pathdbnumfieldname=NUM /pathdbnamefieldname=NAME /pathdbfilenamefieldname=FNAME \
    "/pathdbconmethod=$method" "/pathdbconmethodall=$method" \
    "/sql=select n, s, d from t order by n" "/destfilename=$out" /destformat=csv \
    "/logfilename=$work/log-$method.txt" 2>"$work/err-$method.txt" || status=$?
  if [ "$status" -ne 0 ] || ! grep -q '^Databases have been passed: 2' "$work/log-$method.txt"; then
    echo "$method: exit status $status"; cat "$work/log-$method.txt" "$work/err-$method.txt" 2>/dev/null; exit 1
  fi
  expected=$'DBNUM,DBNAME,N,S,D\r\n"1","alpha",1,"Кошка",1.5\r\n"1","alpha",2,"Mouse",-0.25\r\n"2","beta",3,"Ёж",100\r\n'
  if [ "$(cat "$out")" != "$(printf '%s' "$expected")" ]; then
    echo "$method: unexpected output"; cat -A "$out"; exit 1
  fi
done
# The same rows as isql-fb reads them.
export FIREBIRD_LOCK="$work/lock-isql"
got=$(printf "connect '%s';\nset list on;\nselect n, s, d from t order by n;\nconnect '%s';\nselect n, s, d from t order by n;\n" \
  "$work/a.gdb" "$work/b.fdb" | isql | awk 'NF>=2 {print $2}' | paste -sd,)
[ "$got" = "1,Кошка,1.50,2,Mouse,-0.25,3,Ёж,100.00" ] || { echo "isql-fb: $got"; exit 1; }
echo ok
