#!/usr/bin/env bash
# A Visual FoxPro database container from the command line: its table
# "database_paths" as the path table (the columns named by their long names),
# and the container as a database a run visits, queried by long field names.
# The container's tables are written by python3-dbf and the container itself
# by the tests' own writer (tests/fixtures/foxpro/make_container.py); the
# values a run gives are checked against dbfread reading the table files.
set -euo pipefail
sarn=$1
bin=$(dirname "$sarn")
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work" XDG_CONFIG_HOME="$work/config"
ex1="$bin/Examples/Example DB 1"
ex2="$bin/Examples/Example DB 2"
failed=0

/usr/bin/python3 "$here/../fixtures/foxpro/make_container.py" "$work/fox" \
  "1|Example one|$ex1|Jet: dBase IV" "2|Example two|$ex2|Jet: dBase IV"
printf 'DBNUM,DBNAME,DIRNAME,DRV\r\n1,Example one,%s,Jet: dBase IV\r\n2,Example two,%s,Jet: dBase IV\r\n' \
  "$ex1" "$ex2" >"$work/paths.csv"

# run NAME [switches]: one batch run, which must pass every database listed.
run() {
  local name=$1 passed=$2
  shift 2
  local status=0
  "$sarn" "$@" "/destfilename=$work/$name.csv" /destformat=csv "/logfilename=$work/$name.log" \
    2>"$work/$name.err" || status=$?
  if [ "$status" -ne 0 ] || ! grep -q "^Databases have been passed: $passed" "$work/$name.log"; then
    echo "$name: exit status $status"; cat "$work/$name.log" "$work/$name.err" 2>/dev/null; return 1
  fi
}

# 1. The container's table as the path table gives the rows the same paths
#    give as a text table.
query="$bin/Examples/query2.sql"
run reference 2 "/pathdbfile=$work/paths.csv" "/sqlfile=$query" /pathdbnumfieldname=DBNUM \
  /pathdbnamefieldname=DBNAME /pathdbdirfieldname=DIRNAME /pathdbdriverfieldname=DRV \
  /pathdbconmethod=ADO /pathdbconmethodall=ADO || failed=1
if run container-paths 2 "/pathdbfile=$work/fox/shop.dbc" /pathdbtable=database_paths "/sqlfile=$query" \
  /pathdbnumfieldname=database_number /pathdbnamefieldname=name_of_database \
  /pathdbdirfieldname=folder_of_database /pathdbdriverfieldname=format_driver; then
  if cmp -s "$work/reference.csv" "$work/container-paths.csv" && [ "$(wc -l <"$work/reference.csv")" -gt 3 ]; then
    echo "container as path table: the rows of the text path table"
  else
    echo "container as path table: rows differ"; diff "$work/reference.csv" "$work/container-paths.csv" || true; failed=1
  fi
else
  failed=1
fi

# Without a table name the run says which tables the container holds.
status=0
"$sarn" "/pathdbfile=$work/fox/shop.dbc" "/sqlfile=$query" /pathdbnumfieldname=database_number \
  /pathdbnamefieldname=name_of_database /pathdbdirfieldname=folder_of_database \
  "/destfilename=$work/none.csv" /destformat=csv "/logfilename=$work/none.log" 2>/dev/null || status=$?
if [ "$status" -eq 0 ] || ! grep -q 'customer, order_lines, database_paths, variable' "$work/none.log"; then
  echo "container without a table name: status $status"; cat "$work/none.log"; failed=1
fi

# 2. The container as a database a run visits, by file name and by the
#    FoxPro drivers' connection strings; the same folder as free tables
#    (SourceType=DBF) has the headers' short names.
# The path tables have names of their own: an output never replaces the
# path table it was made from.
cat >"$work/targets_paths.csv" <<CSV
DBNUM,DBNAME,DBFILE,DBCONSTR
1,by file,$work/fox/shop.dbc,
2,by driver,,Driver={Microsoft Visual FoxPro Driver};SourceType=DBC;SourceDB=$work/fox/shop.dbc;
3,by VFP driver,,Driver={Microsoft FoxPro VFP Driver (*.dbf)};SourceType=DBC;SourceDB=$work/fox/shop.dbc;
CSV
sql="select o.order_number, c.customer_number, c.name_of_customer, o.amount_due, c.account_balance
from order_lines o join customer c on c.customer_number = o.customer_number order by o.order_number"
run targets 3 "/pathdbfile=$work/targets_paths.csv" "/sql=$sql" /pathdbnumfieldname=DBNUM /pathdbnamefieldname=DBNAME \
  /pathdbfilenamefieldname=DBFILE /pathdbadoconstringfieldname=DBCONSTR /pathdbconmethod=ADO /pathdbconmethodall=ADO \
  || failed=1
printf 'DBNUM,DBNAME,DBCONSTR\r\n1,free tables,Driver={Microsoft Visual FoxPro Driver};SourceType=DBF;SourceDB=%s;\r\n' \
  "$work/fox" >"$work/free_paths.csv"
run free 1 "/pathdbfile=$work/free_paths.csv" "/sql=select CUSTOMER_N, NAME_OF_CU from customer order by CUSTOMER_N" \
  /pathdbnumfieldname=DBNUM /pathdbnamefieldname=DBNAME /pathdbadoconstringfieldname=DBCONSTR \
  /pathdbconmethod=ADO /pathdbconmethodall=ADO || failed=1

/usr/bin/python3 - "$work" <<'PY' || failed=1
import csv, sys
import dbfread
work = sys.argv[1]
cust = {r['CUSTOMER_N']: r for r in dbfread.DBF(work + '/fox/customer.dbf', encoding='cp1252')}
expected = []
for o in dbfread.DBF(work + '/fox/data/Orders.dbf', encoding='cp1252'):
    c = cust[o['CUSTOMER_N']]
    expected.append([o['ORDER_NUMB'], c['CUSTOMER_N'], c['NAME_OF_CU'], float(o['AMOUNT_DUE']), float(c['ACCOUNT_BA'])])
with open(work + '/targets.csv', newline='', encoding='utf-8') as f:
    rows = list(csv.reader(f))
assert rows[0][2:] == ['order_number', 'customer_number', 'name_of_customer', 'amount_due', 'account_balance'], rows[0]
by_db = {}
for r in rows[1:]:
    by_db.setdefault(r[0], []).append([int(r[2]), int(r[3]), r[4], float(r[5]), float(r[6])])
assert sorted(by_db) == ['1', '2', '3'], sorted(by_db)
for db, got in sorted(by_db.items()):
    assert got == expected, (db, got, expected)
with open(work + '/free.csv', newline='', encoding='utf-8') as f:
    free = [[int(r[2]), r[3]] for r in list(csv.reader(f))[1:]]
assert free == sorted([k, c['NAME_OF_CU']] for k, c in cust.items()), free
print('container as target: %d rows from each of 3 connections as dbfread reads them' % len(expected))
PY
exit $failed
