"""Values no field of the program holds, through every output format.

Usage: unheld_values.py SARN WORK (see unheld_values.sh).

Seeded tables on the private PostgreSQL and MariaDB servers mix ordinary
dates and times with values no date or time field holds. Each table is run
through the program into every format and read back by the format's reader:
- CSV (csv), TXT (csv with tabs), HTML (html.parser), RTF (unrtf --html),
  XLS (xlrd) take text: such a cell holds exactly what the engine's client
  shows (psql -XAt, mariadb -N -B), and the run ends with status 0.
- DBF (dbfread) and the XML data packet (xmllint) take it only in a
  column of text (a time of day is a dBase character field); a dBase D or T
  field and a data packet's typed date attribute do not: the cell is empty,
  the run's summary names the column's first such row and text and how many
  more, and the status is 1.
NULL stays empty everywhere and ordinary values are written. The XLS,
dBase and HTML files of PostgreSQL's table are read by LibreOffice too.
"""
import csv
import os
import random
import re
import subprocess
import sys
import xml.etree.ElementTree as ET

import xlrd
from dbfread import DBF

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from table_readers import html_rows as table_html_rows, unrtf_html  # noqa: E402

SARN, WORK = sys.argv[1], sys.argv[2]
TEXT_FORMATS = ["csv", "txt", "html", "rtf", "xls"]
TYPED_FORMATS = ["dbf", "xml"]
failures = []


def fail(where, message):
    failures.append("%s: %s" % (where, message))


# --- the engines ------------------------------------------------------------

def pg(sql, db="sarn", fields=False):
    env = dict(os.environ, PGPASSWORD="sarn", PGOPTIONS="-c client_min_messages=warning")
    args = ["psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-h", "127.0.0.1", "-p", os.environ["SARN_PG_PORT"],
            "-U", "sarn", "-d", db]
    if fields:
        args += ["-A", "-t", "-F", "\t"]
    out = subprocess.run(args, input=sql, capture_output=True, text=True, env=env, check=True).stdout
    return out


def my(sql, fields=False):
    args = ["mariadb", "--protocol=tcp", "-h", "127.0.0.1", "-P", os.environ["SARN_MY_PORT"], "-u", "sarn",
            "-psarn", "sarn"]
    if fields:
        args += ["-N", "-B"]
    return subprocess.run(args, input=sql, capture_output=True, text=True, check=True).stdout


def pg_case(rnd):
    """A PostgreSQL table: date and timestamp columns with infinity,
    -infinity, BC dates and years past 9999 among ordinary values."""
    def day(special):
        if not special:
            return "%04d-%02d-%02d" % (rnd.randint(1900, 2100), rnd.randint(1, 12), rnd.randint(1, 28))
        k = rnd.randrange(4)
        if k == 0:
            return "infinity"
        if k == 1:
            return "-infinity"
        if k == 2:
            return "%04d-%02d-%02d BC" % (rnd.randint(1, 4713), rnd.randint(1, 12), rnd.randint(1, 28))
        return "%d-%02d-%02d" % (rnd.randint(10000, 200000), rnd.randint(1, 12), rnd.randint(1, 28))

    def stamp(special):
        d = day(special)
        if "infinity" in d:
            return d
        t = "%02d:%02d:%02d" % (rnd.randint(0, 23), rnd.randint(0, 59), rnd.randint(0, 59))
        return d.replace(" BC", "") + " " + t + (" BC" if d.endswith(" BC") else "")

    def time(special):
        if special:
            return "24:00:00"
        return "%02d:%02d:%02d" % (rnd.randint(0, 23), rnd.randint(0, 59), rnd.randint(0, 59))

    rows = []
    for n in range(1, 81):
        cells = []
        for make in (day, stamp, time):
            r = rnd.random()
            cells.append("null" if r < 0.1 else "'%s'" % make(r > 0.6))
        rows.append("(%d, %s)" % (n, ", ".join(cells)))
    pg("drop table if exists unheld; create table unheld (n int, d date, ts timestamp, t time);\n"
       "insert into unheld values %s;\n" % ",\n".join(rows))
    oracle = []
    for line in pg("select n, d, ts, t from unheld order by n", fields=True).splitlines():
        n, d, ts, t = line.split("\t")
        oracle.append({"n": n, "d": d or None, "ts": ts or None, "t": t or None})
    return oracle


def pg_special(text):
    return (text in ("infinity", "-infinity", "24:00:00") or text.endswith(" BC") or
            len(text.split("-")[0]) > 4 and ":" not in text.split("-")[0])


def my_case(rnd):
    """A MariaDB table past the program's first block of rows: zero dates,
    day or month 00 and times no time of day holds, in its later rows."""
    def day(special):
        if special:
            return rnd.choice(["0000-00-00", "%04d-00-%02d" % (rnd.randint(1990, 2030), rnd.randint(1, 28)),
                               "%04d-%02d-00" % (rnd.randint(1990, 2030), rnd.randint(1, 12))])
        return "%04d-%02d-%02d" % (rnd.randint(1000, 9999), rnd.randint(1, 12), rnd.randint(1, 28))

    def stamp(special):
        return day(special) + " %02d:%02d:%02d" % (rnd.randint(0, 23), rnd.randint(0, 59), rnd.randint(0, 59))

    def time(special):
        if special:
            h = rnd.choice([rnd.randint(24, 838), -rnd.randint(0, 838)])
            return "%s%02d:%02d:%02d" % ("-" if h <= 0 else "", abs(h), rnd.randint(0, 59), rnd.randint(1, 59))
        return "%02d:%02d:%02d" % (rnd.randint(0, 23), rnd.randint(0, 59), rnd.randint(0, 59))

    rows = []
    for n in range(1, 4601):
        cells = []
        for make in (day, stamp, time):
            r = rnd.random()
            cells.append("null" if r < 0.05 else "'%s'" % make(n > 4300 and r > 0.7))
        rows.append("(%d, %s)" % (n, ", ".join(cells)))
    my("set session sql_mode = '';\ndrop table if exists unheld;\n"
       "create table unheld (n int, d date, dt datetime, t time);\n"
       "insert into unheld values %s;\n" % ",\n".join(rows))
    oracle = []
    for line in my("select n, d, dt, t from unheld order by n", fields=True).splitlines():
        n, d, dt, t = line.split("\t")
        oracle.append({"n": n, "d": None if d == "NULL" else d, "dt": None if dt == "NULL" else dt,
                       "t": None if t == "NULL" else t})
    return oracle


def my_special(text):
    if ":" in text and "-" not in text[1:] and " " not in text:  # a time
        return text.startswith("-") or int(text.split(":")[0]) >= 24
    y, m, d = text.split(" ")[0].split("-")
    return y == "0000" or m == "00" or d == "00"


# --- the readers ------------------------------------------------------------

def by_titles(rows):
    titles = [str(t).strip().lower() for t in rows[0]]
    return [{t: (r[i] if i < len(r) else "") for i, t in enumerate(titles)} for r in rows[1:]]


def html_rows(text):
    return by_titles(table_html_rows(text))


def read(fmt, path):
    """Rows of {column: text} (None for a cell the format holds empty or
    NULL), and the columns that can hold text."""
    def blank(v):
        return None if v is None or str(v).replace("\xa0", "").strip() == "" else str(v).strip()

    if fmt in ("csv", "txt"):
        with open(path, newline="", encoding="utf-8") as f:
            rows = by_titles(list(csv.reader(f, delimiter="," if fmt == "csv" else "\t")))
    elif fmt == "html":
        with open(path, encoding="utf-8") as f:
            rows = html_rows(f.read())
    elif fmt == "rtf":
        rows = html_rows(unrtf_html(path))
    elif fmt == "xls":
        sheet = xlrd.open_workbook(path).sheet_by_index(0)
        cells = [[("" if c.ctype in (xlrd.XL_CELL_EMPTY, xlrd.XL_CELL_BLANK) else
                   c.value if c.ctype == xlrd.XL_CELL_TEXT else "<%s %r>" % (c.ctype, c.value))
                  for c in sheet.row(i)] for i in range(sheet.nrows)]
        rows = by_titles(cells)
    elif fmt == "dbf":
        rows = [{k.lower(): v for k, v in r.items()} for r in DBF(path)]
        texts = {f.name.lower() for f in DBF(path).fields if f.type in "CM"}
        return [{k: blank(v) for k, v in r.items()} for r in rows], texts
    elif fmt == "xml":
        subprocess.run(["xmllint", "--noout", path], check=True)
        root = ET.parse(path).getroot()
        names = [f.get("attrname") for f in root.iter("FIELD")]
        rows = [{n.lower(): r.attrib.get(n) for n in names} for r in root.iter("ROW")]
        texts = {f.get("attrname").lower() for f in root.iter("FIELD") if f.get("fieldtype") == "string"}
        return [{k: blank(v) for k, v in r.items()} for r in rows], texts
    return [{k: blank(v) for k, v in r.items()} for r in rows], None


def libreoffice(fmt, path):
    """Rows of {column: text} as LibreOffice Calc reads the file (each cell
    as it shows it, written out as CSV)."""
    outdir = os.path.join(WORK, "lo-" + fmt)
    os.makedirs(outdir, exist_ok=True)
    args = ["soffice", "--headless", "--norestore", "-env:UserInstallation=file://" + os.path.join(WORK, "lo-profile")]
    if fmt == "html":
        args.append("--infilter=HTML (StarCalc)")
    args += ["--convert-to", "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,false,false,false",
             "--outdir", outdir, path]
    subprocess.run(args, check=True, capture_output=True, timeout=600,
                   env=dict(os.environ, LC_ALL="C.UTF-8", LANG="C.UTF-8"))
    out = os.path.join(outdir, os.path.splitext(os.path.basename(path))[0] + ".csv")
    with open(out, newline="", encoding="utf-8") as f:
        rows = list(csv.reader(f))
    # LibreOffice names dBase columns with their type: "D,D".
    rows[0] = [t.split(",")[0] for t in rows[0]]
    return [{k: (None if v.strip() == "" else v.strip()) for k, v in r.items()} for r in by_titles(rows)]


# --- the runs -------------------------------------------------------------

KIND = {"d": "date", "ts": "date-and-time", "dt": "date-and-time", "t": "time"}


def run(engine, constr, oracle, special, office=()):
    paths = os.path.join(WORK, "paths_%s.csv" % engine)
    with open(paths, "w", newline="") as f:
        f.write('CONSTR\r\n"%s"\r\n' % constr)
    sql = os.path.join(WORK, "q.sql")
    with open(sql, "w") as f:
        f.write("select * from unheld order by n")
    columns = [c for c in oracle[0] if c != "n"]
    specials = {c: [(int(r["n"]), r[c]) for r in oracle if r[c] is not None and special(r[c])] for c in columns}
    for c in columns:
        if not specials[c]:
            fail(engine, "the seed gave column %s no value to test" % c)
    for fmt in TEXT_FORMATS + TYPED_FORMATS:
        out = os.path.join(WORK, "%s.%s" % (engine, fmt))
        log = os.path.join(WORK, "%s_%s.log" % (engine, fmt))
        status = subprocess.run([SARN, "/pathdbfile=" + paths, "/pathdbadoconstringfieldname=CONSTR",
                                 "/sqlfile=" + sql, "/destformat=" + fmt, "/destfilename=" + out,
                                 "/logfilename=" + log], capture_output=True).returncode
        with open(log, encoding="utf-8", errors="replace") as f:
            summary = f.read().replace("\r\n", "\n")
        where = "%s %s" % (engine, fmt)
        got, texts = read(fmt, out)
        typed = [c for c in columns if texts is not None and c not in texts]
        readers = [(where, got)]
        if fmt in office:
            readers.append((where + " (LibreOffice)", libreoffice(fmt, out)))
        if fmt in TYPED_FORMATS and not typed:
            fail(where, "no column of a typed field to test")
        if status != (1 if typed else 0):
            fail(where, "exit status %d\n%s" % (status, summary))
        for where_read, rows in readers:
            if len(rows) != len(oracle):
                fail(where_read, "%d rows, the client gives %d" % (len(rows), len(oracle)))
                continue
            bad = 0
            for want, have in zip(oracle, rows):
                for c in columns:
                    takes_text = c not in typed
                    w, h = want[c], have.get(c)
                    if w is None:
                        ok = h is None
                    elif special(w):
                        ok = h == (w if takes_text else None)
                    else:
                        ok = h is not None
                    if not ok and bad < 5:
                        fail(where_read, "row %s, column %s: %r where the client shows %r" % (want["n"], c, h, w))
                    bad += not ok
            if bad >= 5:
                fail(where_read, "%d cells differ in all" % bad)
        if not typed and "could not hold" in summary:
            fail(where, "the summary reports a loss:\n" + summary)
        for c in typed:
            first_row, first_text = specials[c][0]
            line = ('Row %d, column %s: the database gave "%s", which no %s field holds'
                    % (first_row, c, first_text, KIND[c]))
            more = len(specials[c]) - 1
            tail = ("; so was 1 more value of this column, in row %d." % specials[c][-1][0] if more == 1 else
                    "; so were %d more values of this column, the last in row %d." % (more, specials[c][-1][0])
                    if more > 1 else ".")
            found = [l for l in summary.split("\n") if l.startswith(line)]
            if len(found) != 1 or not found[0].endswith(tail):
                fail(where, "the summary does not say %r ... %r:\n%s" % (line, tail, summary))
    if engine == "pg":
        # The temporary table's columns are the result's: each such value is
        # left empty there, and said under the database.
        out, log = os.path.join(WORK, "pg-temp.csv"), os.path.join(WORK, "pg-temp.log")
        status = subprocess.run([SARN, "/pathdbfile=" + paths, "/pathdbadoconstringfieldname=CONSTR",
                                 "/sqlfile=" + sql, "/destformat=csv", "/destfilename=" + out, "/usetemptable",
                                 "/logfilename=" + log], capture_output=True).returncode
        with open(log, encoding="utf-8", errors="replace") as f:
            summary = f.read().replace("\r\n", "\n")
        if status != 1:
            fail("pg temporary table", "exit status %d\n%s" % (status, summary))
        got, _ = read("csv", out)
        for want, have in zip(oracle, got):
            for c in columns:
                if want[c] is not None and special(want[c]) and have.get(c) is not None:
                    fail("pg temporary table", "row %s, column %s: %r" % (want["n"], c, have.get(c)))
        for c in columns:
            first_row, first_text = specials[c][0]
            line = ('Row %d, column %s: the database gave "%s", which no field of the column\'s type holds (the '
                    'value was left empty in the temporary table)' % (first_row, c, first_text))
            if line not in summary:
                fail("pg temporary table", "the summary does not say %r:\n%s" % (line, summary))
    return sum(len(v) for v in specials.values())


def main():
    rnd = random.Random(25)
    counts = []
    if os.environ.get("SARN_PG_PORT"):
        oracle = pg_case(rnd)
        counts.append("PostgreSQL %d" % run("pg", "Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=%s;"
                                              "Database=sarn;Uid=sarn;Pwd=sarn" % os.environ["SARN_PG_PORT"],
                                              oracle, pg_special, ("xls", "dbf", "html")))
    if os.environ.get("SARN_MY_PORT"):
        oracle = my_case(rnd)
        counts.append("MariaDB %d" % run("my", "Driver={MariaDB Unicode};Server=127.0.0.1;Port=%s;"
                                          "Database=sarn;Uid=sarn;Pwd=sarn" % os.environ["SARN_MY_PORT"],
                                          oracle, my_special))
    if failures:
        print("\n".join(failures))
        sys.exit(1)
    print("unheld values: %s value(s) no field holds, in %d formats, as the clients show them or said"
          % (", ".join(counts), len(TEXT_FORMATS + TYPED_FORMATS)))


main()
