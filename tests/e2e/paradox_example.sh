#!/usr/bin/env bash
# The shipped example query over a folder of Paradox tables and a folder of
# dBase tables in one batch run: both give the same rows. The Paradox tables
# are written from the examples' source data by the tests' own program on
# pxlib, and the path table itself is a Paradox table opened from the command
# line. The Paradox folder is reached once through the Jet ISAM name and once
# through the Paradox driver name.
set -euo pipefail
sarn=$1
bin=$(dirname "$sarn")
here=$(cd "$(dirname "$0")" && pwd)
fixture="$bin/../tests/pxfixture"
src="$here/../../resources/Examples/src/Example DB 1"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work" XDG_CONFIG_HOME="$work/config"

mkdir "$work/pdx"
"$fixture" csv "$src/customer.csv" "$work/pdx/customer.db"
"$fixture" csv "$src/orders.csv" "$work/pdx/orders.db"
cat > "$work/paths.csv" <<CSV
DBNUM:C:3,DBNAME:C:40,DIRNAME:C:200,DRV:C:60
1,dBase,$bin/Examples/Example DB 1,Jet:  dBase IV
2,Paradox by ISAM name,$work/pdx,Jet: Paradox
3,Paradox by driver name,$work/pdx,ODBC: Microsoft Paradox Driver (*.db )
CSV
"$fixture" csv "$work/paths.csv" "$work/paths.db"

status=0
"$sarn" "/pathdbfile=$work/paths.db" "/sqlfile=$bin/Examples/query2.sql" \
  "/destfilename=$work/out.csv" /destformat=csv \
  /pathdbnumfieldname=DBNUM /pathdbnamefieldname=DBNAME \
  /pathdbdirfieldname=DIRNAME /pathdbdriverfieldname=DRV \
  "/logfilename=$work/run.log" 2>/dev/null || status=$?
[ "$status" -eq 0 ] || { echo "exit status $status"; cat "$work/run.log"; exit 1; }
grep -q $'^Databases have been passed: 3' "$work/run.log" || { echo "log:"; cat "$work/run.log"; exit 1; }
/usr/bin/python3 - "$work/out.csv" <<'PY'
import csv, sys
from collections import defaultdict
with open(sys.argv[1], newline="", encoding="utf-8") as f:
    rows = list(csv.reader(f))
assert [h.lower() for h in rows[0][:2]] == ["dbnum", "dbname"], rows[0]
by_db = defaultdict(list)
for r in rows[1:]:
    by_db[r[0]].append(r[2:5] + [round(float(r[5]), 2)])
assert sorted(by_db) == ["1", "2", "3"], sorted(by_db)
dbase = sorted(by_db["1"])
assert dbase, "no rows from the dBase folder"
for db in ("2", "3"):
    assert sorted(by_db[db]) == dbase, (db, sorted(by_db[db]), dbase)
print("paradox example: %d rows from each folder, the same" % len(dbase))
PY
