"""Generated differential test of temporary-table mode: seeded random rows
of one layout (whole numbers, doubles, decimals, text, bytes, dates, times
with milliseconds, booleans; edge values, NULLs and empty texts mixed in) in
a SQLite file, a PostgreSQL table and a MariaDB table, gathered by the
program in a temporary table of the FIRST database (each of the three in
turn) and exported from there, read back by each format's reader and
compared value by value with what each engine's own client gives (Python's
sqlite3 module, psql, mariadb).

A difference passes only where the run's summary names it (status 1) or it
is a format limit export_differential.py accepts. Anything else fails with
the seed and the row.

Usage: temp_table_differential.py SARN [--seed S] [--rows N] [--formats xls,html,...]
Needs the private PostgreSQL and MariaDB servers (SARN_PG_PORT, SARN_MY_PORT).
"""
import argparse
import atexit
import datetime
import decimal
import math
import os
import random
import re
import shutil
import sqlite3
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import export_differential as ed  # noqa: E402

COLUMNS = "id, i, r, n, t, b, d, ts, tm, bo"


def rnd_row(rng, k, engine):
    """One row of the layout, as Python values (texts for the decimals)."""
    r = ed.rnd_double(rng)
    if engine == "pg" and rng.random() < 0.15:
        r = rng.choice(["Infinity", "-Infinity", "NaN"])
    # SQLite keeps a numeric as a double: its decimals have at most 15 digits.
    n = ed.rnd_decimal(rng, 8, 6) if engine == "sqlite" else ed.rnd_decimal(rng, 21, 9)
    d = ed.rnd_date(rng)
    if d.year < 1000:
        d = d.replace(year=1000)
    ts = datetime.datetime.combine(d if rng.random() < 0.5 else datetime.date(2024, 1, 31), ed.rnd_time(rng, True))
    return [k, ed.maybe_null(rng, rng.choice([0, 1, -1, 2 ** 63 - 1, -2 ** 63, 2 ** 53 + 1, rng.randint(-2 ** 63, 2 ** 63 - 1)])),
            ed.maybe_null(rng, r), ed.maybe_null(rng, n), ed.maybe_null(rng, rng.choice(ed.TEXTS)),
            ed.maybe_null(rng, bytes(rng.getrandbits(8) for _ in range(rng.choice([0, 1, 3, 17, 40])))),
            ed.maybe_null(rng, d.isoformat()), ed.maybe_null(rng, ts.isoformat(sep=" ", timespec="milliseconds")),
            ed.maybe_null(rng, ed.rnd_time(rng, True).isoformat(timespec="milliseconds")),
            ed.maybe_null(rng, rng.random() < 0.5)]


def expected_row(num, c):
    """The expected cells of a row of client values (strings, None for NULL)."""
    def f(kind, v, conv=lambda x: x):
        return (kind, None if v is None else conv(v))
    return {
        "dbnum": ("text", num), "id": f("int", c[0], int), "i": f("int", c[1], int),
        "r": f("double", c[2], float), "n": c[3], "t": ("text", c[4]), "b": ("bytes", c[5]),
        "d": f("date", c[6], datetime.date.fromisoformat), "ts": f("ts", c[7], datetime.datetime.fromisoformat),
        "tm": f("time", c[8], datetime.time.fromisoformat), "bo": ("bool", c[9]),
    }


def sqlite_db(work, rng, rows, first_id):
    path = os.path.join(work, "src.db")
    c = sqlite3.connect(path)
    c.execute("create table g (id integer, i integer, r real, n numeric, t text, b blob, d date, ts datetime, "
              "tm time, bo boolean)")
    data = []
    for k in range(rows):
        row = rnd_row(rng, first_id + k, "sqlite")
        row[9] = None if row[9] is None else int(row[9])
        data.append(row)
    c.executemany("insert into g values (?,?,?,?,?,?,?,?,?,?)", data)
    c.commit()
    out = []
    for row in sqlite3.connect(path).execute("select %s from g order by id" % COLUMNS):
        n = row[3]
        cells = [None if v is None else str(v) for v in row[:3]] + [None] + [row[4], row[5]] + \
            [None if v is None else str(v) for v in row[6:9]] + [None if row[9] is None else bool(row[9])]
        cells[2] = None if row[2] is None else repr(row[2])
        cells[5] = row[5]
        exp = expected_row("1", cells)
        exp["n"] = ("double", float(n)) if isinstance(n, float) else ("decimal", None if n is None else str(n))
        out.append(exp)
    return "Driver=SQLite3;Database=" + path, "select %s from g order by id" % COLUMNS, out


def pg_db(work, rng, rows, first_id, port, table):
    def psql(sql, *extra):
        return subprocess.run(["psql", "-X", "-h", "127.0.0.1", "-p", port, "-U", "sarn", "-d", "sarn", "-v",
                               "ON_ERROR_STOP=1", *extra, "-f", "-"], input=sql + ";\n", check=True, capture_output=True,
                              text=True, env=dict(os.environ, PGPASSWORD="sarn", PGCLIENTENCODING="UTF8")).stdout

    psql("drop table if exists %s; create table %s (id int, i bigint, r float8, n numeric(30,9), t text, b bytea, "
         "d date, ts timestamp(3), tm time(3), bo boolean)" % (table, table))
    atexit.register(lambda: subprocess.run(["psql", "-X", "-h", "127.0.0.1", "-p", port, "-U", "sarn", "-d", "sarn",
                                            "-c", "drop table if exists " + table], capture_output=True,
                                           env=dict(os.environ, PGPASSWORD="sarn")))

    def lit(v):
        if v is None:
            return "null"
        if isinstance(v, bytes):
            return "'\\x" + v.hex() + "'::bytea"
        if isinstance(v, bool):
            return "true" if v else "false"
        if isinstance(v, float):
            return "'" + repr(v) + "'"
        return "'" + str(v).replace("'", "''") + "'"

    values = ["(" + ",".join(lit(v) for v in rnd_row(rng, first_id + k, "pg")) + ")" for k in range(rows)]
    psql("insert into %s values %s" % (table, ",".join(values)))
    out = psql("select id, i, r, n, t, encode(b, 'hex'), d, ts, tm, bo from %s order by id" % table,
               "-A", "-t", "-F", "\x1f", "-R", "\x1e", "-P", "null=\x1d")
    expected = []
    for line in out.rstrip("\n").split("\x1e"):
        if not line:
            continue
        c = [None if x == "\x1d" else x for x in line.split("\x1f")]
        c[5] = None if c[5] is None else bytes.fromhex(c[5])
        c[9] = None if c[9] is None else c[9] == "t"
        exp = expected_row("2", c)
        exp["n"] = ("decimal", c[3])
        expected.append(exp)
    constr = "Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=%s;Database=sarn;Uid=sarn;Pwd=sarn" % port
    return constr, "select %s from %s order by id" % (COLUMNS, table), expected


def my_db(work, rng, rows, first_id, port, table):
    def client(sql, *extra, check_error=False):
        r = subprocess.run(["mariadb", "--no-defaults", "-h", "127.0.0.1", "-P", port, "-u", "sarn", "-psarn",
                            "sarn", "--default-character-set=utf8mb4", "--batch", "--raw", "-N", *extra], input=sql,
                           capture_output=True, text=True)
        if r.returncode != 0:
            raise ed.Fail("mariadb: %s" % r.stderr[-600:])
        return r.stdout

    client("drop table if exists %s; create table %s (id int, i bigint, r double, n decimal(30,9), t text, "
           "b blob, d date, ts datetime(3), tm time(3), bo boolean) character set utf8mb4" % (table, table))
    atexit.register(lambda: subprocess.run(["mariadb", "--no-defaults", "-h", "127.0.0.1", "-P", port, "-u", "sarn",
                                            "-psarn", "sarn", "-e", "drop table if exists " + table], capture_output=True))

    def lit(v):
        if v is None:
            return "null"
        if isinstance(v, bytes):
            return "x'" + v.hex() + "'"
        if isinstance(v, bool):
            return "1" if v else "0"
        if isinstance(v, float):
            return repr(v)
        return "'" + str(v).replace("\\", "\\\\").replace("'", "''") + "'"

    values = ["(" + ",".join(lit(v) for v in rnd_row(rng, first_id + k, "my")) + ")" for k in range(rows)]
    client("insert into %s values %s;" % (table, ",".join(values)), check_error=True)
    out = client("select id, i, r, n, hex(t), t is null, hex(b), b is null, d, ts, tm, bo from %s order by id" % table)
    expected = []
    for line in out.splitlines():
        x = [None if v == "NULL" else v for v in line.split("\t")]
        c = [x[0], x[1], x[2], x[3], None if x[5] == "1" else bytes.fromhex(x[4]).decode("utf-8"),
             None if x[7] == "1" else bytes.fromhex(x[6] or ""), x[8], x[9], x[10],
             None if x[11] is None else x[11] == "1"]
        exp = expected_row("3", c)
        exp["n"] = ("decimal", c[3])
        expected.append(exp)
    constr = "Driver={MariaDB Unicode};Server=127.0.0.1;Port=%s;Database=sarn;Uid=sarn;Pwd=sarn" % port
    return constr, "select %s from %s order by id" % (COLUMNS, table), expected


def run(sarn, work, order, dbs, fmt):
    """The program over the databases in `order`, in temporary-table mode."""
    tag = "-".join(order)
    d = os.path.join(work, tag + "." + fmt)
    os.makedirs(d, exist_ok=True)
    paths = os.path.join(d, "paths.db")
    p = sqlite3.connect(paths)
    p.execute("create table dbs (num varchar(5), name varchar(30), constr varchar(250))")
    for engine in order:
        p.execute("insert into dbs values (?, ?, ?)", (dbs[engine][0], engine, dbs[engine][1]))
    p.commit()
    p.close()
    # Every database runs the one statement: each source's own table name
    # is made the same by a view-free trick, a statement per database.
    sql = os.path.join(d, "q.sql")
    with open(sql, "w") as f:
        f.write("%s\n" % dbs["__query__"])
    out = os.path.join(d, "out." + fmt)
    status, log = ed.run_sarn(sarn, work, paths, sql, out, fmt, extra=["/usetemptable"])
    return out, status, log


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("sarn")
    ap.add_argument("--seed", type=int, default=27)
    ap.add_argument("--rows", type=int, default=12)
    ap.add_argument("--formats", default=",".join(ed.FORMATS))
    ap.add_argument("--work")
    a = ap.parse_args()
    for var in ("SARN_PG_PORT", "SARN_MY_PORT"):
        if not os.environ.get(var):
            print("temporary-table differential: %s is not set; start the servers (scripts/pg.sh, scripts/mariadb.sh)" % var)
            sys.exit(1)
    work = a.work or tempfile.mkdtemp(prefix="sarn-temp-diff-")
    os.makedirs(work, exist_ok=True)
    rng = random.Random(a.seed)
    # One table name on every engine, so one statement reads each.
    table = "sarn_tt_%d" % os.getpid()
    lite = sqlite_db(work, rng, a.rows, 1)
    con = sqlite3.connect(lite[0].split("=", 2)[2])
    con.execute("alter table g rename to " + table)
    con.commit()
    con.close()
    pg = pg_db(work, rng, a.rows, 1001, os.environ["SARN_PG_PORT"], table)
    my = my_db(work, rng, a.rows, 2001, os.environ["SARN_MY_PORT"], table)
    query = "select %s from %s order by id" % (COLUMNS, table)
    dbs = {"sqlite": ("1", lite[0], lite[2]), "pg": ("2", pg[0], pg[2]), "mariadb": ("3", my[0], my[2]),
           "__query__": query}
    failures = []
    compared = 0
    counted = {}
    for first in ("sqlite", "pg", "mariadb"):
        order = [first] + [e for e in ("sqlite", "pg", "mariadb") if e != first]
        expected = [row for e in order for row in dbs[e][2]]
        for fmt in a.formats.split(","):
            out, status, log = run(a.sarn, work, order, dbs, fmt)
            where = "%s first, %s" % (first, fmt)
            lossy = "Values the output format could not hold:" in log
            if status != (1 if lossy else 0) or "stopped by an error" in log:
                failures.append("%s: exit status %d\n%s" % (where, status, log))
                continue
            for line in log.splitlines():
                if re.match(r"\d+ ", line.strip()):
                    counted[(first, fmt, line.strip())] = 1
            try:
                rows = ed.other_rows(fmt, out)
            except Exception as e:  # noqa: BLE001
                failures.append("%s: cannot be read: %s" % (where, e))
                continue
            if len(rows) != len(expected):
                failures.append("%s: %d rows, %d expected" % (where, len(rows), len(expected)))
                continue
            for want_row, got in zip(expected, rows):
                for col, (kind, want) in want_row.items():
                    if col not in got:
                        failures.append("%s row %s: no column %s" % (where, want_row["id"][1], col))
                        continue
                    have = got[col]
                    reader = "unrtf" if fmt == "rtf" else "other"
                    diff = ed.compare_cell(kind, want, have, fmt, reader)
                    compared += 1
                    try:
                        ok = not diff or ed.accepted(kind, want, have, fmt, reader, log, diff)
                    except (AttributeError, TypeError):
                        ok = False
                    if not ok and not said_in_log(kind, want, have, log):
                        failures.append("%s row %s column %s (%s): %s" % (where, want_row["id"][1], col, kind, diff))
    for key in sorted(counted):
        print("said by the program: %s first, %s: %s" % key)
    if failures:
        print("\n".join(failures[:80]))
        print("%d difference(s); seed %d, %d rows (rerun: temp_table_differential.py SARN --seed %d --rows %d)" %
              (len(failures), a.seed, a.rows, a.seed, a.rows))
        sys.exit(1)
    print("temporary-table differential: seed %d, %d rows per engine, three firsts, %d values compared, "
          "no unsaid difference" % (a.seed, a.rows, compared))
    if not a.work:
        shutil.rmtree(work, ignore_errors=True)


def said_in_log(kind, want, have, log):
    """A value the temporary table could not take, which the summary names,
    or a decimal a double holds exactly written as that double's shortest
    text (1e-09 for 0.000000001)."""
    if kind == "double" and want is not None and not math.isfinite(want) and \
            (have is None or str(have).strip(" \u00a0\n") == "") and \
            "the temporary table's column could not hold" in log:
        return True
    if kind == "decimal" and want not in (None, "NaN", "Infinity", "-Infinity") and isinstance(have, str):
        try:
            return decimal.Decimal(str(ed.parse_number(have))) == decimal.Decimal(want)
        except (ValueError, decimal.InvalidOperation):
            return False
    return False


if __name__ == "__main__":
    main()
