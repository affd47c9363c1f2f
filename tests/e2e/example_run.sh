#!/usr/bin/env bash
# The shipped example script over the two shipped example folders, run by the
# program itself in batch mode: the CSV must hold exactly the rows that the
# example tables give when summed up independently, DBNUM and DBNAME first,
# and the log must hold the summary.
set -euo pipefail
sarn=$1
bin=$(dirname "$sarn")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work" XDG_CONFIG_HOME="$work/config"
status=0
"$sarn" "/pathdbfile=$bin/Examples/DBFPath.dbf" "/sqlfile=$bin/Examples/query2.sql" \
  "/destfilename=$work/example.csv" /destformat=csv \
  /pathdbnumfieldname=DBNUM /pathdbnamefieldname=DBNAME \
  /pathdbdirfieldname=DIRNAME /pathdbdriverfieldname=DRV \
  "/logfilename=$work/example.log" 2>/dev/null || status=$?
[ "$status" -eq 0 ] || { echo "exit status $status"; cat "$work/example.log"; exit 1; }
grep -q $'^Databases have been passed: 2' "$work/example.log" || { echo "log:"; cat "$work/example.log"; exit 1; }
/usr/bin/python3 - "$bin/Examples" "$work/example.csv" <<'PY'
import csv, sys, os
from collections import defaultdict
from dbfread import DBF
examples, out = sys.argv[1], sys.argv[2]
paths = list(DBF(os.path.join(examples, "DBFPath.dbf")))
expected = []
for p in paths:
    folder = os.path.join(examples, os.path.basename(p["DIRNAME"].replace("\\", "/")))
    customers = {r["CUSTNO"]: r["CUSTNAME"] for r in DBF(os.path.join(folder, "customer.dbf"))}
    count, total = defaultdict(int), defaultdict(float)
    for o in DBF(os.path.join(folder, "orders.dbf")):
        if o["CUSTNO"] in customers:
            count[o["CUSTNO"]] += 1
            total[o["CUSTNO"]] += float(o["ORDERSUM"])
    for custno in sorted(count):
        expected.append([p["DBNUM"], p["DBNAME"], str(custno), customers[custno], str(count[custno]), round(total[custno], 2)])
with open(out, newline="", encoding="utf-8") as f:
    rows = list(csv.reader(f))
assert [h.lower() for h in rows[0]] == ["dbnum", "dbname", "custno", "custname", "ordercount", "ordersum"], rows[0]
got = [r[:5] + [round(float(r[5]), 2)] for r in rows[1:]]
exp = sorted(expected)
assert sorted(got) == exp, (got, exp)
print("example run: %d rows as expected" % len(got))
PY
