#!/usr/bin/env bash
# One path table kept in every file kind that opens without a server, each
# made by a program other than ours, run from the command line: the example
# query over the two example folders must give exactly the rows that the same
# path table gives as a comma-separated text table.
#   .xml   a saved recordset written by hand in the ADO XML format
#   .xls   written by LibreOffice (converted from the CSV) and by python3-xlwt
#   .html  written by LibreOffice (converted from the CSV)
set -euo pipefail
sarn=$1
bin=$(dirname "$sarn")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work" XDG_CONFIG_HOME="$work/config"
ex1="$bin/Examples/Example DB 1"
ex2="$bin/Examples/Example DB 2"

# The path table as text: number, name, folder and the folder format.
printf 'DBNUM,DBNAME,DIRNAME,DRV\r\n1,Example one,%s,Jet: dBase IV\r\n2,Example two,%s,Jet: dBase IV\r\n' \
  "$ex1" "$ex2" >"$work/paths.csv"

cat >"$work/query.sql" <<'SQL'
select c.CUSTNO, c.CUSTNAME, count(*) as ORDERCOUNT, sum(o.ORDERSUM) as ORDERSUM
from customer c, orders o where o.CUSTNO = c.CUSTNO
group by c.CUSTNO, c.CUSTNAME order by c.CUSTNO
SQL

# run NAME PATHFILE [extra switches]: the example query over the path table.
run() {
  local name=$1 file=$2
  shift 2
  local status=0
  "$sarn" "/pathdbfile=$file" "/sqlfile=$work/query.sql" "/destfilename=$work/$name.csv" /destformat=csv \
    /pathdbnumfieldname=DBNUM /pathdbnamefieldname=DBNAME /pathdbdirfieldname=DIRNAME \
    /pathdbdriverfieldname=DRV /pathdbconmethod=ADO /pathdbconmethodall=ADO \
    "/logfilename=$work/$name.log" "$@" 2>"$work/$name.err" || status=$?
  if [ "$status" -ne 0 ] || ! grep -q '^Databases have been passed: 2' "$work/$name.log"; then
    echo "$name: exit status $status"; cat "$work/$name.log" "$work/$name.err" 2>/dev/null; return 1
  fi
}

run reference "$work/paths.csv"
lines=$(wc -l <"$work/reference.csv")
[ "$lines" -gt 3 ] || { echo "reference run gave too few rows:"; cat "$work/reference.csv"; exit 1; }

same() {
  local name=$1
  if ! cmp -s "$work/reference.csv" "$work/$name.csv"; then
    echo "$name: the rows differ from the text path table's"
    diff "$work/reference.csv" "$work/$name.csv" || true
    return 1
  fi
  echo "$name: $((lines - 1)) rows as with the text path table"
}

failed=0

# A saved recordset, by hand: the folder names as attributes (XML-escaped).
esc() { /usr/bin/python3 -c 'import sys, html; print(html.escape(sys.argv[1], quote=True))' "$1"; }
cat >"$work/paths.xml" <<XML
<xml xmlns:s='uuid:BDC6E3F0-6DA3-11d1-A2A3-00AA00C14882' xmlns:dt='uuid:C2F41010-65B3-11d1-A29F-00AA00C14882'
     xmlns:rs='urn:schemas-microsoft-com:rowset' xmlns:z='#RowsetSchema'>
<s:Schema id='RowsetSchema'>
  <s:ElementType name='row' content='eltOnly'>
    <s:AttributeType name='DBNUM' rs:number='1'><s:datatype dt:type='int' dt:maxLength='4'/></s:AttributeType>
    <s:AttributeType name='DBNAME' rs:number='2'><s:datatype dt:type='string' dt:maxLength='40'/></s:AttributeType>
    <s:AttributeType name='DIRNAME' rs:number='3'><s:datatype dt:type='string' dt:maxLength='255'/></s:AttributeType>
    <s:AttributeType name='DRV' rs:number='4'><s:datatype dt:type='string' dt:maxLength='50'/></s:AttributeType>
  </s:ElementType>
</s:Schema>
<rs:data>
  <z:row DBNUM='1' DBNAME='Example one' DIRNAME="$(esc "$ex1")" DRV='Jet: dBase IV'/>
  <z:row DBNUM='2' DBNAME='Example two' DIRNAME="$(esc "$ex2")" DRV='Jet: dBase IV'/>
</rs:data>
</xml>
XML
{ run xml "$work/paths.xml" && same xml; } || failed=1

# LibreOffice: the CSV as an Excel 97 workbook and as an HTML page.
lo() {
  soffice "-env:UserInstallation=file://$work/lo-profile" --headless --infilter=CSV:44,34,76,1 \
    --convert-to "$1" --outdir "$work/lo" "$work/paths.csv" >"$work/lo.out" 2>&1 || { cat "$work/lo.out"; return 1; }
}
lo 'xls:MS Excel 97' && lo 'html:HTML (StarCalc)' || failed=1
{ run lo-xls "$work/lo/paths.xls" && same lo-xls; } || failed=1
{ run lo-html "$work/lo/paths.html" && same lo-html; } || failed=1

# python3-xlwt: the same rows, the number as a number cell.
/usr/bin/python3 - "$work/xlwt.xls" "$ex1" "$ex2" <<'PY'
import sys, xlwt
wb = xlwt.Workbook(encoding="utf-8")
ws = wb.add_sheet("Paths")
for c, h in enumerate(["DBNUM", "DBNAME", "DIRNAME", "DRV"]):
    ws.write(0, c, h)
for r, (num, name, folder) in enumerate([(1, "Example one", sys.argv[2]), (2, "Example two", sys.argv[3])], start=1):
    for c, v in enumerate([num, name, folder, "Jet: dBase IV"]):
        ws.write(r, c, v)
wb.save(sys.argv[1])
PY
{ run xlwt "$work/xlwt.xls" && same xlwt; } || failed=1

# The program's own XLS and HTML writers: the path table, read as a text
# table, written out by a run, then used as the path table.
mkdir -p "$work/src"
cp "$work/paths.csv" "$work/src/paths.csv"
printf 'DIRNAME,DRV\r\n%s,Jet: Text\r\n' "$work/src" >"$work/boot.csv"
for fmt in xls html; do
  status=0
  "$sarn" "/pathdbfile=$work/boot.csv" "/sql=select DBNUM, DBNAME, DIRNAME, DRV from paths" \
    "/destfilename=$work/own.$fmt" "/destformat=$fmt" /pathdbdirfieldname=DIRNAME /pathdbdriverfieldname=DRV \
    /pathdbconmethod=ADO /pathdbconmethodall=ADO "/logfilename=$work/own-$fmt.log" 2>/dev/null || status=$?
  if [ "$status" -ne 0 ] || [ ! -s "$work/own.$fmt" ]; then
    echo "own $fmt: exit status $status"; cat "$work/own-$fmt.log"; failed=1; continue
  fi
  { run "own-$fmt" "$work/own.$fmt" && same "own-$fmt"; } || failed=1
done

# The same files as the databases a run visits: each listed by file name,
# queried by its table's name, gives back the rows of the CSV.
for target in "lo/paths.xls:[paths\$]" "lo/paths.html:Table1" "xlwt.xls:[Paths\$]"; do
  file=${target%%:*} table=${target#*:}
  printf 'DBNUM,DBNAME,DBFILE\r\n1,target,%s\r\n' "$work/$file" >"$work/targets.csv"
  status=0
  "$sarn" "/pathdbfile=$work/targets.csv" "/sql=select DBNAME, DIRNAME, DRV from $table order by DBNUM" \
    "/destfilename=$work/target.csv" /destformat=csv /pathdbfilenamefieldname=DBFILE \
    /pathdbconmethod=ADO /pathdbconmethodall=ADO "/logfilename=$work/target.log" 2>/dev/null || status=$?
  expected=$(tail -n +2 "$work/paths.csv" | cut -d, -f2- | tr -d '\r')
  got=$(tail -n +2 "$work/target.csv" | tr -d '\r' | tr -d '"')
  if [ "$status" -ne 0 ] || [ "$got" != "$expected" ]; then
    echo "target $file: exit status $status"; cat "$work/target.log"; echo "got:"; echo "$got"; echo "expected:"; echo "$expected"
    failed=1
  else
    echo "target $file: the rows of the CSV"
  fi
done

exit $failed
