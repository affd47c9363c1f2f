#!/usr/bin/env bash
# One SQLite table of awkward values (separators, quotes, CR LF, tabs, <>&,
# accented letters, Cyrillic, CJK, an emoji, NULL beside '', the 64-bit
# limits, 1e-07, 123456789.125, 1.5e20, the first and last dates, a 100 KB
# memo, a 1 KB blob) exported by the program as a process to all seven
# formats under three locales, each file read back by LibreOffice and by the
# format's other reader (export_readers.py), and the RTF and HTML pages
# rendered by LibreOffice checked for readable text (render_check.py).
# Needs LibreOffice (calc, writer, base drivers), locales de_DE.UTF-8 and
# en_US.UTF-8, python3-xlrd, python3-dbfread, python3-pil, unrtf, xmllint,
# pdftoppm: the test command installs them.
set -euo pipefail
sarn=$1
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work" XDG_CONFIG_HOME="$work/config" QT_QPA_PLATFORM=offscreen
py=/usr/bin/python3
$py - "$work" <<'PY'
import sqlite3, sys, os
work = sys.argv[1]
c = sqlite3.connect(os.path.join(work, "src.db"))
c.execute("create table t (id integer, label varchar(200), body text, num_i integer, num_r real, day date, memo text, bin blob)")
c.executemany("insert into t values (?,?,?,?,?,?,?,?)", [
    (1, "a,b; c", 'say "hi"', 0, 1e-07, "1900-01-01", None, None),
    (2, "line1\r\nline2", "tab\there", 9223372036854775807, 123456789.125, "2000-01-01", "", None),
    (3, "<b>&amp;</b> <>&", "Crème brûlée, naïve", -9223372036854775808, 1.5e20, "9999-12-31", None, None),
    (4, "Привет", "中文字", None, None, None, None, None),
    (5, "\U0001F600 emoji", "", 42, -2.5, "2024-02-29", "short memo", None),
    (6, "memo row", "x" * 50, 7, 0.5, "2001-02-03", "memo line " * 10240, bytes(range(256)) * 4),
])
c.commit()
p = sqlite3.connect(os.path.join(work, "paths.db"))
p.execute("create table dbs (num varchar(5), name varchar(30), constr varchar(250))")
p.execute("insert into dbs values ('1', 'one', ?)", ("Driver=SQLite3;Database=" + os.path.join(work, "src.db"),))
p.commit()
PY
printf 'select id, label, body, num_i, num_r, day, memo, bin from t order by id\n' > "$work/q.sql"
: > "$work/status.txt"
for loc in C.UTF-8 en_US.UTF-8 de_DE.UTF-8; do
  for fmt in xls html rtf dbf txt csv xml; do
    dir="$work/${loc//-/_}.$fmt"
    mkdir -p "$dir"
    status=0
    LC_ALL=$loc LANG=$loc "$sarn" "/pathdbconstring=Driver=SQLite3;Database=$work/paths.db" /pathdbtable=dbs \
      /pathdbnumfieldname=num /pathdbnamefieldname=name /pathdbadoconstringfieldname=constr \
      "/sqlfile=$work/q.sql" "/destfilename=$dir/out.$fmt" "/destformat=$fmt" \
      "/logfilename=$dir/run.log" >/dev/null 2>&1 || status=$?
    echo "$loc.$fmt $status" >> "$work/status.txt"
  done
done
$py "$here/export_readers.py" "$work"

# One DBF for two databases whose text column is 10 and then 50 characters
# wide: the later value is whole, not cut to the first database's width.
$py - "$work" <<'PY'
import sqlite3, sys, os
work = sys.argv[1]
for name, size, value in (("narrow", 10, "ten chars!"), ("wide", 50, "x" * 45 + "fifty")):
    c = sqlite3.connect(os.path.join(work, name + ".db"))
    c.execute("create table w (v varchar(%d))" % size)
    c.execute("insert into w values (?)", (value,))
    c.commit()
p = sqlite3.connect(os.path.join(work, "paths2.db"))
p.execute("create table dbs (num varchar(5), name varchar(30), constr varchar(250))")
for i, name in enumerate(("narrow", "wide"), 1):
    p.execute("insert into dbs values (?, ?, ?)", (str(i), name, "Driver=SQLite3;Database=" + os.path.join(work, name + ".db")))
p.commit()
PY
printf 'select v from w\n' > "$work/w.sql"
status=0
"$sarn" "/pathdbconstring=Driver=SQLite3;Database=$work/paths2.db" /pathdbtable=dbs \
  /pathdbnumfieldname=num /pathdbnamefieldname=name /pathdbadoconstringfieldname=constr \
  "/sqlfile=$work/w.sql" "/destfilename=$work/widths.dbf" /destformat=dbf "/logfilename=$work/widths.log" \
  >/dev/null 2>&1 || status=$?
[ "$status" -eq 0 ] || { echo "one-file DBF: exit status $status"; cat "$work/widths.log"; exit 1; }
$py - "$work/widths.dbf" <<'PY'
import sys
from dbfread import DBF
values = [r["V"] for r in DBF(sys.argv[1], encoding="cp437")]
assert values == ["ten chars!", "x" * 45 + "fifty"], values
print("one-file DBF: a later, wider value is whole")
PY
# A full XLS sheet from two databases: titles and 65,535 rows (40,000 and
# 25,535), about 10 MB, so the workbook needs more allocation-table sectors
# than the compound file's header lists (109, about 6.8 MB). xlrd and
# LibreOffice read every row and value as the sqlite3 shell gives them.
$py - "$work" <<'PY'
import sqlite3, sys, os
work = sys.argv[1]
p = sqlite3.connect(os.path.join(work, "paths3.db"))
p.execute("create table dbs (num varchar(5), name varchar(30), constr varchar(250))")
for i, (name, first, count) in enumerate((("big1", 0, 40000), ("big2", 40000, 25535)), 1):
    c = sqlite3.connect(os.path.join(work, name + ".db"))
    c.execute("create table b (id integer, label text, amount real, note text)")
    c.executemany("insert into b values (?,?,?,?)",
                  [(n, "row %d \u00e9t\u00e9 \u20ac" % n, n * 1.25 - 7, "note " + "x" * (n % 50)) for n in range(first, first + count)])
    c.commit()
    p.execute("insert into dbs values (?, ?, ?)", (str(i), name, "Driver=SQLite3;Database=" + os.path.join(work, name + ".db")))
p.commit()
PY
printf 'select id, label, amount, note from b order by id\n' > "$work/b.sql"
status=0
"$sarn" "/pathdbconstring=Driver=SQLite3;Database=$work/paths3.db" /pathdbtable=dbs \
  /pathdbnumfieldname=num /pathdbnamefieldname=name /pathdbadoconstringfieldname=constr \
  "/sqlfile=$work/b.sql" "/destfilename=$work/big.xls" /destformat=xls "/logfilename=$work/big.log" \
  >/dev/null 2>&1 || status=$?
[ "$status" -eq 0 ] || { echo "full XLS sheet: exit status $status"; cat "$work/big.log"; exit 1; }
mkdir -p "$work/big-lo"
soffice --headless --norestore "-env:UserInstallation=file://$work/lo-profile-big" \
  --convert-to "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,false,false,false" \
  --outdir "$work/big-lo" "$work/big.xls" >/dev/null 2>&1
$py - "$work" <<'PY'
import csv, json, os, subprocess, sys
import xlrd
work = sys.argv[1]
size = os.path.getsize(os.path.join(work, "big.xls"))
assert size > 109 * 128 * 512, "only %d bytes: the case needs a larger sheet" % size
want = [["DBNUM", "DBNAME", "id", "label", "amount", "note"]]
for num, name in (("1", "big1"), ("2", "big2")):
    out = subprocess.run(["sqlite3", "-json", os.path.join(work, name + ".db"),
                          "select id, label, amount, note from b order by id"],
                         check=True, capture_output=True, text=True).stdout
    want += [[num, name, r["id"], r["label"], r["amount"], r["note"]] for r in json.loads(out)]
assert len(want) == 65536
sheet = xlrd.open_workbook(os.path.join(work, "big.xls")).sheet_by_index(0)
got = [sheet.row_values(i) for i in range(sheet.nrows)]
with open(os.path.join(work, "big-lo", "big.csv"), newline="", encoding="utf-8") as f:
    calc = list(csv.reader(f))
for reader, rows in (("xlrd", got), ("LibreOffice", calc)):
    assert len(rows) == len(want), "%s: %d rows, %d expected" % (reader, len(rows), len(want))
    for i, (w, g) in enumerate(zip(want, rows)):
        if i == 0 or reader == "xlrd":
            same = g == w
        else:
            same = g[:2] == w[:2] and g[3] == w[3] and g[5] == w[5] and \
                   float(g[2]) == w[2] and float(g[4]) == w[4]
        assert same, "%s row %d: %r is not %r" % (reader, i, g, w)
print("full XLS sheet (%d bytes): xlrd and LibreOffice read back all 65,535 rows of two databases" % size)
PY

# The pages rendered to pictures: the same rows with the memo's first 2,000
# characters (laying out all 100 KB takes LibreOffice minutes, which the
# comparison above already covers).
printf 'select id, label, body, num_i, num_r, day, substr(memo, 1, 2000) as memo, bin from t order by id\n' > "$work/r.sql"
for fmt in rtf html; do
  dir="$work/render.$fmt"
  mkdir -p "$dir"
  LC_ALL=de_DE.UTF-8 LANG=de_DE.UTF-8 "$sarn" "/pathdbconstring=Driver=SQLite3;Database=$work/paths.db" \
    /pathdbtable=dbs /pathdbnumfieldname=num /pathdbnamefieldname=name /pathdbadoconstringfieldname=constr \
    "/sqlfile=$work/r.sql" "/destfilename=$dir/out.$fmt" "/destformat=$fmt" "/logfilename=$dir/run.log" \
    >/dev/null 2>&1 || true  # status 1 for the blob's control characters, checked above
done
$py "$here/render_check.py" "$work"
