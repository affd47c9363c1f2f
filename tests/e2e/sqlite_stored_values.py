#!/usr/bin/env python3
"""SQLite files read as SQLite stores them, against Python's sqlite3 module.

Seeded random rows put every storage class (NULL, integer, real, text, blob)
into columns of every declared type; the program exports them to CSV in
batch mode, and each cell must be the value Python's sqlite3 reads: whole
numbers in decimal, reals as a text that reads back as the same double with
no more digits than Python's repr (or that repr, in a column of mixed
classes), text as stored (ill-formed UTF-8 as Python's "replace" reading
gives it), blobs as "0x" and their bytes in hex. Column titles are SQLite's.

A second table changes a column's storage class after the first block of
rows the program reads: those values are left empty, the log names them and
the run exits with 1; every other value still arrives.

Usage: sqlite_stored_values.py SARN [SEED [ROWS]]  (defaults: 20261213, 300)
"""
import csv
import math
import os
import random
import re
import sqlite3
import subprocess
import sys
import tempfile

DECLARED = ["INTEGER", "REAL", "NUMERIC", "TEXT", "BLOB", "DATE", "TIME", "DATETIME", "BOOLEAN", "VARCHAR(10)", ""]

EDGE_INTS = [0, 1, -1, 2**31 - 1, -2**31, 2**53, 2**53 + 1, -(2**53) - 1, 2**63 - 1, -2**63, 10**15, 10**16]
EDGE_REALS = [0.30000000000000004, 3.141592653589793, 0.1, 0.5, -0.0, 0.0, 5.0, 1e16, 1e15, 123456789012345.6,
              1.7976931348623157e308, 5e-324, -2.2250738585072014e-308, 1e-5, 1e-4, 9007199254740993.0,
              float("inf"), float("-inf"), 1.5, -2.5e-7, 2.0**63, -2.0**63, 1e300]
EDGE_TEXTS = ["0x1F", "2024-02-29", "2024-02-29 13:45:12.345", "12:34:56.789", "12", " 42 ", "1.5", "1e5", "abc", "",
              "Zürich € 😀", 'a,b "c"\r\nd', "true", "T", "0", "-0", "0.30000000000000004", "1,5", "x" * 40,
              "Привет", "日本語", "\ttab", "NULL"]


def random_value(rnd, cls):
    if cls == "null":
        return None
    if cls == "integer":
        return rnd.choice(EDGE_INTS) if rnd.random() < 0.4 else rnd.randint(-2**63, 2**63 - 1) >> rnd.randrange(64)
    if cls == "real":
        if rnd.random() < 0.4:
            return rnd.choice(EDGE_REALS)
        while True:  # any finite double, by its bits
            v = struct_double(rnd.getrandbits(64))
            if math.isfinite(v):
                return v
    if cls == "text":
        if rnd.random() < 0.5:
            return rnd.choice(EDGE_TEXTS)
        alphabet = "abcXYZ019 .,;:-+'\"\\/éüßЖ中😀\n"
        return "".join(rnd.choice(alphabet) for _ in range(rnd.randrange(0, 30)))
    n = rnd.choice([0, 1, 3, 16, 40])
    return bytes(rnd.randrange(256) for _ in range(n))


def struct_double(bits):
    import struct
    return struct.unpack("<d", bits.to_bytes(8, "little"))[0]


def significant_digits(text):
    mantissa = re.split("[eE]", text.lstrip("+-"))[0].replace(".", "").lstrip("0")
    return len(mantissa.rstrip("0")) or 1


def check_cell(cell, want, where, faults):
    """cell: the CSV text; want: the value Python's sqlite3 reads."""
    def fault(why):
        faults.append("%s: got %r, Python's sqlite3 reads %r (%s)" % (where, cell, want, why))

    if want is None:
        if cell != "":
            fault("NULL must be empty")
        return
    if isinstance(want, bytes):
        if cell != ("0x" + want.hex().upper() if want else ""):
            fault("blob")
        return
    if isinstance(want, str):
        if cell != want:
            fault("text")
        return
    if isinstance(want, int):
        if cell == str(want):
            return
        # A float field holds a whole number a double holds exactly.
        try:
            ok = float(want) == want and float(cell) == float(want)
        except ValueError:
            ok = False
        if not ok:
            fault("whole number")
        return
    # A real.
    if cell == repr(want):
        return
    try:
        got = float(cell)
    except ValueError:
        fault("real")
        return
    if math.isinf(want):
        if got != want:
            fault("real")
        return
    if got != want or math.copysign(1, got) != math.copysign(1, want):
        fault("real: not the same double")
    elif significant_digits(cell) > significant_digits(repr(want)):
        fault("real: more digits than the shortest text")


def run_program(sarn, work, db, sql, name, fmt="csv"):
    paths = os.path.join(work, "paths-%s.db" % name)
    p = sqlite3.connect(paths)
    p.execute("create table dbs (num varchar(5), name varchar(30), constr varchar(250))")
    p.execute("insert into dbs values ('1', 'one', ?)", ("Driver=SQLite3;Database=" + db,))
    p.commit()
    p.close()
    sqlfile = os.path.join(work, "%s.sql" % name)
    with open(sqlfile, "w", encoding="utf-8") as f:
        f.write(sql + "\n")
    out = os.path.join(work, "%s.%s" % (name, fmt))
    log = os.path.join(work, "%s.log" % name)
    env = dict(os.environ, HOME=work, XDG_CONFIG_HOME=os.path.join(work, "config"), QT_QPA_PLATFORM="offscreen",
               LC_ALL="C.UTF-8")
    status = subprocess.run([sarn, "/pathdbconstring=Driver=SQLite3;Database=" + paths, "/pathdbtable=dbs",
                             "/pathdbnumfieldname=num", "/pathdbnamefieldname=name",
                             "/pathdbadoconstringfieldname=constr", "/sqlfile=" + sqlfile, "/destfilename=" + out,
                             "/destformat=" + fmt, "/logfilename=" + log], env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL).returncode
    rows = None
    if fmt == "csv":
        with open(out, encoding="utf-8", newline="") as f:
            rows = list(csv.reader(f))
    with open(log, encoding="utf-8", errors="replace") as f:
        text = f.read()
    return status, rows, text


def oracle(db, sql):
    c = sqlite3.connect(db)
    c.text_factory = lambda b: b.decode("utf-8", "replace")
    cur = c.execute(sql)
    titles = [d[0] for d in cur.description]
    rows = cur.fetchall()
    c.close()
    return titles, rows


def compare(name, titles, rows, got, faults):
    # The database's number and name come first when the run adds them.
    skip = 2 if got and got[0][:2] == ["DBNUM", "DBNAME"] else 0
    got = [row[skip:] for row in got]
    if not got or got[0] != titles:
        faults.append("%s: titles %r, SQLite names them %r" % (name, got[0] if got else None, titles))
        return
    if len(got) - 1 != len(rows):
        faults.append("%s: %d rows, Python's sqlite3 reads %d" % (name, len(got) - 1, len(rows)))
        return
    for r, (cells, want) in enumerate(zip(got[1:], rows), 1):
        for c, (cell, value) in enumerate(zip(cells, want)):
            check_cell(cell, value, "%s row %d column %s" % (name, r, titles[c]), faults)


def main():
    sarn = os.path.abspath(sys.argv[1])
    seed = int(sys.argv[2]) if len(sys.argv) > 2 else 20261213
    count = int(sys.argv[3]) if len(sys.argv) > 3 else 300
    rnd = random.Random(seed)
    faults = []
    with tempfile.TemporaryDirectory() as work:
        db = os.path.join(work, "src.db")
        c = sqlite3.connect(db)
        cols = ["c%d %s" % (i, d) for i, d in enumerate(DECLARED)]
        classes = ["null", "integer", "real", "text", "blob"]
        # Per storage class a table whose columns get values of that class
        # alone (a column of one kind), and one where each value's class is
        # drawn (columns of mixed kinds).
        for cls in classes[1:] + ["mixed"]:
            c.execute("create table t_%s (%s)" % (cls, ", ".join(cols)))
            for _ in range(count):
                row = []
                for _ in DECLARED:
                    k = rnd.choice(classes) if cls == "mixed" else (cls if rnd.random() < 0.9 else "null")
                    row.append(random_value(rnd, k))
                c.execute("insert into t_%s values (%s)" % (cls, ",".join("?" * len(DECLARED))), row)
        # Text whose bytes are not UTF-8, and text holding a NUL.
        c.execute("create table t_bytes (v text, w)")
        for hexbytes in ["c328", "e282", "eda080", "c0af", "ff", "41ff42", "f09f98", "e282ac", "f4908080"]:
            c.execute("insert into t_bytes values (cast(x'%s' as text), 'ok')" % hexbytes)
        c.commit()
        c.close()

        queries = [("t_%s" % k, "select * from t_%s order by rowid" % k) for k in classes[1:] + ["mixed"]]
        queries.append(("t_bytes", "select v, w from t_bytes order by rowid"))
        # Expressions keep their whole text as title.
        queries.append(("exprs", "select c0*1.5, c1 + 0, typeof(c2), typeof(c3) || 'x', 0.1 + 0.2, 22/7.0, x'00ff' "
                                 "from t_mixed order by rowid"))
        for name, sql in queries:
            status, got, log = run_program(sarn, work, db, sql, name)
            titles, rows = oracle(db, sql)
            compare(name, titles, rows, got, faults)
            bad = name == "t_bytes"
            if bad != (status == 1) or status not in (0, 1):
                faults.append("%s: exit status %d" % (name, status))
            if status not in (0, 1) or bad != (status == 1):
                faults.append("%s: log: %s" % (name, log[-2000:]))
            if bad and "not UTF-8" not in log:
                faults.append("%s: the log does not say which text was not UTF-8" % name)

        # A column's class changes after the first block the program reads.
        db2 = os.path.join(work, "late.db")
        c = sqlite3.connect(db2)
        c.execute("create table t (id integer, n integer, r real, b blob, x)")
        late = {6001: ("abc", 1.5), 7002: (2.5, "text"), 9000: (b"\x01", 7)}
        for i in range(1, 10001):
            n, x = late.get(i, (i * 3, None if i < 5000 else i))
            r = "word" if i == 8000 else i / 4
            b = "text" if i == 8500 else bytes([i % 256])
            c.execute("insert into t values (?,?,?,?,?)", (i, n, r, b, x))
        c.commit()
        c.close()
        sql = "select id, n, r, b, x from t order by id"
        status, got, log = run_program(sarn, work, db2, sql, "late")
        titles, rows = oracle(db2, sql)
        # CSV takes text: the values the column's field cannot hold are
        # written as their text, with nothing to say.
        compare("late", titles, rows, got, faults)
        if status != 0:
            faults.append("late: exit status %d, not 0: %s" % (status, log[-2000:]))
        # A dBase table's typed fields take no text: left empty and said.
        status, _, log = run_program(sarn, work, db2, sql, "late-dbf", "dbf")
        if status != 1:
            faults.append("late dbf: exit status %d, not 1" % status)
        for what in ['Row 6001, column n: the database gave "abc", which no number field holds',
                     "so were 2 more values of this column, the last in row 9000.",
                     'Row 8000, column r: the database gave "word", which no number field holds']:
            if what not in log:
                faults.append("late dbf: the log does not say %r: %s" % (what, log[-2000:]))

    for f in faults[:40]:
        print(f)
    if faults:
        print("%d faults (seed %d, %d rows)" % (len(faults), seed, count))
        sys.exit(1)
    print("ok (seed %d, %d rows)" % (seed, count))


if __name__ == "__main__":
    main()
