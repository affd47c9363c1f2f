#!/usr/bin/env bash
# A path table kept as a saved recordset whose DBNAME column is of type
# bin.hex, one value holding a 0x00 byte: put into statements through
# :%DBNAME% and through the added DBNAME column, it must go in as bytes
# (a string literal ends at the NUL) and every database's rows arrive. The
# databases are SQLite files; the values are checked with sqlite3 itself.
set -euo pipefail
sarn=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work" XDG_CONFIG_HOME="$work/config"

for n in 1 2; do
  sqlite3 "$work/db$n.sqlite" "create table t (v integer); insert into t values ($n);"
done
cat >"$work/paths.xml" <<XML
<xml xmlns:s='uuid:BDC6E3F0-6DA3-11d1-A2A3-00AA00C14882' xmlns:dt='uuid:C2F41010-65B3-11d1-A29F-00AA00C14882'
     xmlns:rs='urn:schemas-microsoft-com:rowset' xmlns:z='#RowsetSchema'>
<s:Schema id='RowsetSchema'>
  <s:ElementType name='row' content='eltOnly'>
    <s:AttributeType name='DBNUM' rs:number='1'><s:datatype dt:type='int' dt:maxLength='4'/></s:AttributeType>
    <s:AttributeType name='DBNAME' rs:number='2'><s:datatype dt:type='bin.hex' dt:maxLength='8'/></s:AttributeType>
    <s:AttributeType name='CONSTR' rs:number='3'><s:datatype dt:type='string' dt:maxLength='255'/></s:AttributeType>
  </s:ElementType>
</s:Schema>
<rs:data>
  <z:row DBNUM='1' DBNAME='41004227' CONSTR='Driver=SQLite3;Database=$work/db1.sqlite;'/>
  <z:row DBNUM='2' DBNAME='00FF' CONSTR='Driver=SQLite3;Database=$work/db2.sqlite;'/>
</rs:data>
</xml>
XML
# The name as the statement hands it back: its bytes in hex.
echo "select v, hex(:%DBNAME%) as H from t" >"$work/query.sql"

status=0
"$sarn" "/pathdbfile=$work/paths.xml" "/sqlfile=$work/query.sql" "/destfilename=$work/out.csv" /destformat=csv \
  /pathdbnumfieldname=DBNUM /pathdbnamefieldname=DBNAME /pathdbadoconstringfieldname=CONSTR \
  /pathdbconmethod=ADO /pathdbconmethodall=ADO "/logfilename=$work/run.log" 2>"$work/run.err" || status=$?
if [ "$status" -ne 0 ] || ! grep -q '^Databases have been passed: 2' "$work/run.log"; then
  echo "exit status $status"; cat "$work/run.log" "$work/run.err" 2>/dev/null; exit 1
fi
# The hex of each name as sqlite3 gives it for the same bytes.
for pair in "1:41004227" "2:00FF"; do
  n=${pair%%:*} hex=${pair#*:}
  want=$(sqlite3 "$work/db$n.sqlite" "select hex(X'$hex')")
  # The added DBNAME column shows the bytes as the program shows SQLite's
  # blobs in every writer: "0x" and the bytes in hex.
  if ! grep -qxF "\"$n\",\"0x$hex\",$n,\"$want\"" <(tr -d '\r' <"$work/out.csv"); then
    echo "database $n: no row with the name's bytes $want"; cat "$work/out.csv"; exit 1
  fi
done
echo "both databases, each name's bytes whole"
cat "$work/out.csv"
