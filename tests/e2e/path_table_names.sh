#!/usr/bin/env bash
# Path tables whose file names are no plain SQL names ("paths-2024.csv",
# "q3-sales.dbf", a name with a blank, one beginning with a digit) open
# through either connection method and give every database: the table name
# made from the file name is quoted in the SQL that opens it.
set -euo pipefail
sarn=$1
bin=$(dirname "$sarn")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work" XDG_CONFIG_HOME="$work/config"
ex1="$bin/Examples/Example DB 1"
ex2="$bin/Examples/Example DB 2"
echo "select count(*) as N from customer" >"$work/query.sql"

failed=0
for name in "paths-2024.csv" "q3-sales.dbf" "my paths.csv" "2024 q3.dbf" "sales+returns.csv"; do
  dir="$work/${name%.*}"
  mkdir -p "$dir"
  if [[ $name == *.csv ]]; then
    printf 'DBNUM,DBNAME,DIRNAME,DRV\r\n1,Example one,%s,Jet: dBase IV\r\n2,Example two,%s,Jet: dBase IV\r\n' \
      "$ex1" "$ex2" >"$dir/$name"
  else
    /usr/bin/python3 - "$dir/$name" "$ex1" "$ex2" <<'PY'
import sys, dbf
t = dbf.Table(sys.argv[1], 'DBNUM N(5,0); DBNAME C(30); DIRNAME C(200); DRV C(30)', dbf_type='db3')
t.open(mode=dbf.READ_WRITE)
t.append((1, 'Example one', sys.argv[2], 'Jet: dBase IV'))
t.append((2, 'Example two', sys.argv[3], 'Jet: dBase IV'))
t.close()
PY
  fi
  for method in ADO BDE; do
    status=0
    "$sarn" "/pathdbfile=$dir/$name" "/sqlfile=$work/query.sql" "/destfilename=$dir/out-$method.csv" /destformat=csv \
      /pathdbnumfieldname=DBNUM /pathdbnamefieldname=DBNAME /pathdbdirfieldname=DIRNAME \
      /pathdbdriverfieldname=DRV "/pathdbconmethod=$method" /pathdbconmethodall=ADO \
      "/logfilename=$dir/$method.log" 2>"$dir/$method.err" || status=$?
    if [ "$status" -ne 0 ] || ! grep -q '^Databases have been passed: 2' "$dir/$method.log"; then
      echo "$name through $method: exit status $status"
      cat "$dir/$method.log" "$dir/$method.err" 2>/dev/null
      failed=1
    else
      echo "$name through $method: both databases"
    fi
  done
done
exit $failed
