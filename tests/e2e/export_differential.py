"""Generated differential test of the writers: seeded random rows with edge
values, NULLs and empty texts in a SQLite file, a Firebird file (when isql-fb
is installed) and (when servers are given) PostgreSQL and MariaDB tables,
run through the program into every output format under
several locales, read back by LibreOffice and by each format's other reader
(xlrd, dbfread, xmllint with Python's XML parser, unrtf, Python's csv and
HTML parsers), and compared value by value with what the engine's own
client gives (Python's sqlite3 module, isql-fb, psql, mariadb).

A difference passes only where the format cannot hold the value and the
run's log names that kind of loss, or where it is one of the format limits
listed in LIMITS. Anything else fails, printing the seed and the row.

Usage: export_differential.py SARN [--seed S] [--rows N] [--locales L,...]
                              [--lo-locales L,...] [--work DIR]
The PostgreSQL part runs when SARN_PG_PORT is set (scripts/pg.sh start), the
MariaDB part when SARN_MY_PORT is (scripts/mariadb.sh start). --engine-edges
adds the values whose outputs still differ (see ENGINE_EDGES).
"""
import argparse
import atexit
import csv
import datetime
import math
import os
import random
import re
import shutil
import sqlite3
import struct
import subprocess
import sys
import tempfile
import unicodedata
import xml.etree.ElementTree as ET

import xlrd
from dbfread import DBF, FieldParser

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from table_readers import html_rows, unrtf_html  # noqa: E402

FORMATS = ["xls", "html", "rtf", "dbf", "txt", "csv", "xml"]
ALL_LOCALES = ["C.UTF-8", "de_DE.UTF-8", "sv_SE.UTF-8", "fi_FI.UTF-8", "ar_EG.UTF-8", "ja_JP.UTF-8", "tr_TR.UTF-8"]

LIMITS = """
- NULL and '' are one empty cell in the formats without NULL (XLS, HTML,
  RTF, TXT, CSV); DBF and XML keep them apart where their fields can.
- Numbers in the display-text formats (TXT, HTML, RTF, and dates and times
  everywhere but DBF date fields) follow the locale: its digits, signs,
  decimal point and date order; they are read back in it.
- LibreOffice Calc holds numbers as doubles and writes 15 significant
  digits of them, and small ones in fixed notation with 20 decimals: read
  back through Calc, numbers are compared to that precision.
- Binary values are compared where a format writes their bytes (DBF) or
  their hex (TXT, CSV, XML); pages and sheets show a placeholder.
- unrtf gives characters outside the Basic Multilingual Plane as two
  replacement characters; LibreOffice reads non-ASCII characters of dBase
  memo text as replacement characters.
- HTML and RTF are documents: runs of blanks and line breaks in a value are
  compared as one blank; Calc reads a page's text that looks like a number
  as that number.
- A dBase character field is filled with blanks: a value's own trailing
  blanks are not told apart from them.
- Calc shows days before 15 October 1582 in the Julian calendar.
"""

TEXTS = ["", "plain", "a,b;c", 'say "hi"', "tab\there", "line1\r\nline2", "<b>&amp;</b>", "Crème brûlée",
         "Привет", "中文字", "\U0001F600 emoji", " lead and trail ", "x" * 300, "?", "0", "-1", "1e5"]


class Fail(Exception):
    pass


def rnd_double(rng):
    pick = rng.random()
    if pick < 0.5:
        return rng.choice([0.0, -0.0, 0.1, -2.5, 1.5e-7, -1e20, 1e15, 1e16, 123456789.125, 1 / 3, 5e-324,
                           1.7976931348623157e308, 2.2250738585072014e-308, 9007199254740993.0, -1e-5, 1e-4])
    while True:
        v = struct.unpack("<d", struct.pack("<Q", rng.getrandbits(64)))[0]
        if math.isfinite(v) and (v == 0 or 1e-300 < abs(v) < 1e300):
            return v


def rnd_decimal(rng, whole_max, frac_max):
    pick = rng.random()
    if pick < 0.3:
        edges = [e for e in ["0", "-1234.5", "0.000000001", "1.23456789", "99999999999999.9999", "-0.5",
                             "123456789012345678901234567890.123456789"]
                 if len(e.lstrip("-").partition(".")[0]) <= whole_max and len(e.partition(".")[2]) <= frac_max]
        return rng.choice(edges)
    whole = "".join(rng.choice("0123456789") for _ in range(rng.randint(1, whole_max))).lstrip("0") or "0"
    frac = "".join(rng.choice("0123456789") for _ in range(rng.randint(0, frac_max)))
    s = ("-" if rng.random() < 0.4 else "") + whole + ("." + frac if frac else "")
    return s


def rnd_date(rng):
    return rng.choice([datetime.date(1, 1, 1), datetime.date(9999, 12, 31), datetime.date(2024, 2, 29),
                       datetime.date(1900, 1, 1), datetime.date(2000, 1, 1)]) if rng.random() < 0.3 else \
        datetime.date(rng.randint(1, 9999), rng.randint(1, 12), rng.randint(1, 28))


def rnd_time(rng, fraction):
    ms = rng.choice([0, 5, 50, 500, 789, 999, 1, 10]) if fraction and rng.random() < 0.7 else 0
    return datetime.time(rng.randint(0, 23), rng.randint(0, 59), rng.randint(0, 59), ms * 1000)


def shortest_single(v):
    """The double of the shortest text that reads back as the same single
    float as v (0.10000000149011612 gives 0.1), as a client writes a REAL."""
    if v is None or not math.isfinite(v):
        return v
    f32 = struct.unpack("<f", struct.pack("<f", v))[0]
    for digits in range(1, 10):
        t = float("%.*g" % (digits, f32))
        try:
            if struct.unpack("<f", struct.pack("<f", t))[0] == f32:
                return t
        except OverflowError:  # past the largest float: the text reads back as an infinity
            continue
    return f32


def maybe_null(rng, v, p=0.15):
    return None if rng.random() < p else v


# ---------------------------------------------------------------- sources

# Values whose outputs still differ from what the client shows, generated
# only when asked (--engine-edges): fractions of a second of PostgreSQL's and
# MariaDB's TIME columns, whose time cells with a fraction LibreOffice reads
# from a workbook in another number format, without the fraction. (SQLite
# doubles of 17 significant digits and fractions of its TIME texts, and
# MariaDB FLOATs whose six-digit text is not the float's shortest, are
# generated always: the engines give them as their clients show them.)
ENGINE_EDGES = False


# The values that showed faults in the writers, as the first rows of each
# source (column index: value as the source's insert takes it), so every
# run checks them whatever the seed.
FIXED_LITE = [{2: -2.5, 3: "1.23456789", 8: "12:34:56.789", 7: "2024-12-31 23:59:59.999"},
              {2: math.inf, 3: "-1234.5"}, {2: -math.inf}, {2: 1.5e-7}, {2: -1e20}]
FIXED_PG = [{2: "-2.5", 3: "0.1", 4: "1.23456789", 5: "99999999999999.9999", 9: "2024-12-31 23:59:59.999"},
            {2: "Infinity", 4: "123456789012345678901234567890.123456789", 5: "-1234.5"},
            {2: "NaN", 4: "NaN", 3: "NaN"}, {2: "1.5e-07", 4: "-1234.5", 3: "Infinity"},
            {2: "-1e+20", 4: "-Infinity"}]
FIXED_MY = [{2: "-2.5", 3: "0.1", 4: "1.23456789", 10: 0}, {2: "1.5e-07", 4: "-1234.5", 10: 0},
            {2: "-1e+20", 4: "999999999999999999999.999999999"}]
FIXED_FB = [{3: "0.1", 13: "2024-12-31 23:59:59.9996", 5: "99999999999999.9999"},
            {13: "9999-12-31 23:59:59.9999", 5: "-1234.5"}, {4: "-2.5"}, {4: "1.5e-07"}, {4: "-1e+20"}]


def fix_row(row, k, fixed):
    if k < len(fixed):
        for i, v in fixed[k].items():
            row[i] = v


def sqlite_source(work, rng, rows):
    """Rows in a SQLite file; expected values as Python's sqlite3 reads them."""
    path = os.path.join(work, "src.db")
    c = sqlite3.connect(path)
    c.execute("create table g (id integer, i bigint, r real, n numeric(30,9), t text, v varchar(300), "
              "d date, ts datetime, tm time, b boolean)")
    data = []
    for k in range(rows):
        i = rng.choice([0, 1, -1, 2 ** 63 - 1, -2 ** 63, 2 ** 53 + 1, rng.randint(-2 ** 63, 2 ** 63 - 1)])
        r = rnd_double(rng) if rng.random() > 0.1 else rng.choice([math.inf, -math.inf])
        # SQLite keeps numerics as doubles (15 digits of text): values that fit.
        n = rnd_decimal(rng, 8, 6)
        d = rnd_date(rng)
        tm = rnd_time(rng, True)
        ts = datetime.datetime.combine(rnd_date(rng), rnd_time(rng, True))
        row = [k + 1, maybe_null(rng, i), maybe_null(rng, r), maybe_null(rng, n), maybe_null(rng, rng.choice(TEXTS)),
               maybe_null(rng, rng.choice(TEXTS)), maybe_null(rng, d.isoformat()),
               maybe_null(rng, ts.isoformat(sep=" ", timespec="milliseconds")),
               maybe_null(rng, tm.isoformat(timespec="milliseconds")), maybe_null(rng, rng.randint(0, 1))]
        fix_row(row, k, FIXED_LITE)
        data.append(row)
    c.executemany("insert into g values (?,?,?,?,?,?,?,?,?,?)", data)
    c.commit()
    # The oracle: what the sqlite3 module reads back from the file.
    expected = []
    for row in sqlite3.connect(path).execute("select id, i, r, n, t, v, d, ts, tm, b from g order by id"):
        expected.append({
            "id": ("int", row[0]), "i": ("int", row[1]), "r": ("double", row[2]),
            "n": ("double", None if row[3] is None else float(row[3])),
            "t": ("text", row[4]), "v": ("text", row[5]),
            "d": ("date", None if row[6] is None else datetime.date.fromisoformat(row[6])),
            "ts": ("ts", None if row[7] is None else datetime.datetime.fromisoformat(row[7])),
            "tm": ("time", None if row[8] is None else datetime.time.fromisoformat(row[8])),
            "b": ("bool", None if row[9] is None else bool(row[9])),
        })
    return "Driver=SQLite3;Database=" + path, "select id, i, r, n, t, v, d, ts, tm, b from g order by id", expected


def pg_source(work, rng, rows, port):
    def psql(sql, *extra):
        # The statement on standard input: a large insert is longer than a command line may be.
        return subprocess.run(["psql", "-X", "-h", "127.0.0.1", "-p", port, "-U", "sarn", "-d", "sarn", "-v",
                               "ON_ERROR_STOP=1", *extra, "-f", "-"], input=sql + ";\n", check=True, capture_output=True,
                              text=True, env=dict(os.environ, PGPASSWORD="sarn", PGCLIENTENCODING="UTF8"),
                              errors="strict").stdout

    # A table of this run's own: runs at the same time on one server do not meet.
    table = "sarn_diff_%d" % os.getpid()
    psql("drop table if exists " + table + "; create table " + table + " (id int, i bigint, r float8, f real, n numeric, "
         "n2 numeric(18,4), t text, v varchar(300), d date, ts timestamp(3), tm time(3), b boolean, by bytea, "
         "s smallint, c char(5), u uuid, iv interval, js json)")
    atexit.register(lambda: subprocess.run(["psql", "-X", "-h", "127.0.0.1", "-p", port, "-U", "sarn", "-d", "sarn", "-c",
                                            "drop table if exists " + table], capture_output=True))

    def lit(v):
        if v is None:
            return "null"
        if isinstance(v, bytes):
            return "'\\x" + v.hex() + "'::bytea"
        return "'" + str(v).replace("'", "''") + "'"

    values = []
    for k in range(rows):
        r = rnd_double(rng) if rng.random() > 0.15 else rng.choice(["Infinity", "-Infinity", "NaN"])
        f = rng.choice(["0.1", "-3.4028235e38", "1e-45", "16777217", "3.14159", "NaN", "Infinity", "1.1754944e-38"]) \
            if rng.random() < 0.6 else repr(struct.unpack("<f", struct.pack("<f", rng.uniform(-1e6, 1e6)))[0])
        n = rnd_decimal(rng, 30, 12) if rng.random() > 0.1 else rng.choice(["NaN", "Infinity", "-Infinity"])
        n2 = rnd_decimal(rng, 14, 4)
        ts = datetime.datetime.combine(rnd_date(rng), rnd_time(rng, True))
        row = [k + 1, maybe_null(rng, rng.choice([0, -1, 2 ** 63 - 1, -2 ** 63, rng.randint(-2 ** 63, 2 ** 63 - 1)])),
               maybe_null(rng, r if isinstance(r, str) else repr(r)), maybe_null(rng, f), maybe_null(rng, n),
               maybe_null(rng, n2), maybe_null(rng, rng.choice(TEXTS)), maybe_null(rng, rng.choice(TEXTS)),
               maybe_null(rng, rnd_date(rng).isoformat()), maybe_null(rng, ts.isoformat(sep=" ", timespec="milliseconds")),
               maybe_null(rng, rnd_time(rng, ENGINE_EDGES).isoformat(timespec="milliseconds")), maybe_null(rng, rng.choice(["t", "f"])),
               maybe_null(rng, bytes(rng.getrandbits(8) for _ in range(rng.randint(0, 40)))),
               maybe_null(rng, rng.choice([0, -1, 32767, -32768])), maybe_null(rng, rng.choice(["", "ab", "Ёж", "a b  "])),
               maybe_null(rng, "%032x" % rng.getrandbits(128)),
               maybe_null(rng, rng.choice(["1 day 02:03:04", "-1 year -2 mons", "00:00:00.5", "3 days", "1 mon 2 days"])),
               maybe_null(rng, rng.choice(['{"a": [1, 2.5, null]}', '[]', '"text"', '{"k": "Привет"}']))]
        fix_row(row, k, FIXED_PG)
        values.append("(" + ",".join(lit(v) for v in row) + ")")
    psql("insert into " + table + " values " + ",".join(values))
    query = "select id, i, r, f, n, n2, t, v, d, ts, tm, b, by, s, c, u, iv, js from " + table + " order by id"
    # The oracle: psql's own text of each value, unaligned, with marks that
    # no value holds between fields and rows, and for NULL.
    out = psql("select id, i, r, f, n, n2, t, v, d, ts, tm, b, encode(by, 'hex'), s, c, u, iv, js from " + table +
               " order by id",
               "-A", "-t", "-F", "\x1f", "-R", "\x1e", "-P", "null=\x1d")
    expected = []
    for line in out.rstrip("\n").split("\x1e"):
        if not line:
            continue
        c = [None if x == "\x1d" else x for x in line.split("\x1f")]
        expected.append({
            "id": ("int", int(c[0])), "i": ("int", None if c[1] is None else int(c[1])),
            "r": ("double", None if c[2] is None else float(c[2])),
            "f": ("single", None if c[3] is None else float(c[3])),
            "n": ("decimal", c[4]), "n2": ("decimal", c[5]), "t": ("text", c[6]), "v": ("text", c[7]),
            "d": ("date", None if c[8] is None else datetime.date.fromisoformat(c[8])),
            "ts": ("ts", None if c[9] is None else datetime.datetime.fromisoformat(c[9])),
            "tm": ("time", None if c[10] is None else datetime.time.fromisoformat(c[10])),
            "b": ("bool", None if c[11] is None else c[11] == "t"),
            "by": ("bytes", None if c[12] is None else bytes.fromhex(c[12])),
            "s": ("int", None if c[13] is None else int(c[13])), "c": ("text", c[14]), "u": ("text", c[15]),
            "iv": ("text", c[16]), "js": ("text", c[17]),
        })
    constr = "Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=%s;Database=sarn;Uid=sarn;Pwd=sarn" % port
    return constr, query, expected


def my_source(work, rng, rows, port):
    """Rows in a MariaDB table; expected values as the mariadb client gives them."""
    table = "sarn_diff_%d" % os.getpid()

    def client(sql, *extra):
        return subprocess.run(["mariadb", "--no-defaults", "-h", "127.0.0.1", "-P", port, "-u", "sarn", "-psarn",
                               "sarn", "--batch", "--raw", "-N", *extra], input=sql, check=True, capture_output=True,
                              text=True, errors="strict").stdout

    client("drop table if exists %s; create table %s (id int, i bigint, r double, f float, n decimal(30,9), t text, "
           "v varchar(300), d date, ts datetime(3), tm time(3), y year, b boolean, bl blob, n65 decimal(65,30), "
           "ub bigint unsigned, ti tinyint, e enum('a','b','\u00fc')) character set utf8mb4"
           % (table, table))
    atexit.register(lambda: subprocess.run(["mariadb", "--no-defaults", "-h", "127.0.0.1", "-P", port, "-u", "sarn",
                                            "-psarn", "sarn", "-e", "drop table if exists " + table], capture_output=True))

    def lit(v):
        if v is None:
            return "null"
        if isinstance(v, bytes):
            return "x'" + v.hex() + "'"
        return "'" + str(v).replace("\\", "\\\\").replace("'", "''") + "'"

    values = []
    for k in range(rows):
        # Single floats, among them ones whose six-digit text the server
        # writes is not their shortest (16777217 comes as "16777200").
        f = rng.choice(["0.5", "-0.25", "16777216", "1024", "0", "-3.75", "0.1", "-3.40282e38", "3.14159", "16777217"])
        ts = datetime.datetime.combine(rnd_date(rng) if rng.random() < 0.5 else datetime.date(rng.randint(1000, 9999), 1, 1),
                                       rnd_time(rng, True))
        row = [k + 1, maybe_null(rng, rng.choice([0, -1, 2 ** 63 - 1, -2 ** 63, rng.randint(-2 ** 63, 2 ** 63 - 1)])),
               maybe_null(rng, repr(rnd_double(rng))), maybe_null(rng, f), maybe_null(rng, rnd_decimal(rng, 21, 9)),
               maybe_null(rng, rng.choice(TEXTS)), maybe_null(rng, rng.choice(TEXTS)),
               maybe_null(rng, datetime.date(rng.randint(1000, 9999), rng.randint(1, 12), rng.randint(1, 28)).isoformat()),
               maybe_null(rng, ts.isoformat(sep=" ", timespec="milliseconds")),
               maybe_null(rng, rnd_time(rng, ENGINE_EDGES).isoformat(timespec="milliseconds")),
               maybe_null(rng, rng.choice([0, 1901, 2155, 2024])), maybe_null(rng, rng.choice([0, 1])),
               maybe_null(rng, bytes(rng.getrandbits(8) for _ in range(rng.randint(0, 40)))),
               maybe_null(rng, rnd_decimal(rng, 35, 30) if rng.random() < 0.7 else
                          rng.choice(["12345678901234567890123456789012345.123456789012345678901234567890",
                                      "-0.000000000000000000000000000001"])),
               maybe_null(rng, rng.choice([0, 2 ** 64 - 1, 2 ** 63, rng.randint(0, 2 ** 64 - 1)])),
               maybe_null(rng, rng.choice([-128, 127, 0])), maybe_null(rng, rng.choice(["a", "b", "\u00fc"]))]
        fix_row(row, k, FIXED_MY)
        values.append("(" + ",".join(lit(v) for v in row) + ")")
    client("set sql_mode=''; insert into %s values %s;" % (table, ",".join(values)))
    # The server writes a FLOAT with six significant digits (16777216 is
    # "16777200"), and that text is the value the client shows.
    out = client("select id, i, r, f, n, hex(t), t is null, hex(v), v is null, d, ts, tm, y, b, hex(bl), bl is null, "
                 "n65, ub, ti, hex(e), e is null from %s order by id" % table)
    expected = []
    for line in out.splitlines():
        c = [None if x == "NULL" else x for x in line.split("\t")]
        expected.append({
            "id": ("int", int(c[0])), "i": ("int", None if c[1] is None else int(c[1])),
            "r": ("double", None if c[2] is None else float(c[2])),
            "f": ("double", None if c[3] is None else float(c[3])),
            "n": ("decimal", c[4]),
            "t": ("text", None if c[6] == "1" else bytes.fromhex(c[5]).decode("utf-8")),
            "v": ("text", None if c[8] == "1" else bytes.fromhex(c[7]).decode("utf-8")),
            "d": ("date", None if c[9] is None else datetime.date.fromisoformat(c[9])),
            "ts": ("ts", None if c[10] is None else datetime.datetime.fromisoformat(c[10])),
            "tm": ("time", None if c[11] is None else datetime.time.fromisoformat(c[11])),
            "y": ("int", None if c[12] is None else int(c[12])),
            "b": ("int", None if c[13] is None else int(c[13])),
            "bl": ("bytes", None if c[15] == "1" else bytes.fromhex(c[14] or "")),
            "n65": ("decimal", c[16]), "ub": ("int", None if c[17] is None else int(c[17])),
            "ti": ("int", None if c[18] is None else int(c[18])),
            "e": ("text", None if c[20] == "1" else bytes.fromhex(c[19]).decode("utf-8")),
        })
    constr = "Driver={MariaDB Unicode};Server=127.0.0.1;Port=%s;Database=sarn;Uid=sarn;Pwd=sarn" % port
    query = "select id, i, r, f, n, t, v, d, ts, tm, y, b, bl, n65, ub, ti, e from %s order by id" % table
    return constr, query, expected


def fb_source(work, rng, rows):
    """Rows in a Firebird file (made and read by the embedded engine);
    expected values as isql-fb shows them: texts and bytes through octets
    (hex), DOUBLE PRECISION with isql-fb's 16 significant digits, FLOAT as
    the shortest text of the single float isql-fb gives as a double."""
    lock = os.path.join(work, "fb-lock")
    os.makedirs(lock, exist_ok=True)
    os.environ["FIREBIRD_LOCK"] = lock  # the program's runs use the same engine lock
    path = os.path.join(work, "src.fdb")
    if os.path.exists(path):
        os.remove(path)

    def isql(sql):
        r = subprocess.run(["isql-fb", "-q", "-ch", "UTF8"], input=sql, capture_output=True, text=True,
                           env=dict(os.environ, FIREBIRD_LOCK=lock))
        if r.returncode != 0 or "Statement failed" in r.stderr or "SQLSTATE" in r.stderr:
            # The statement that failed: each again on its own.
            bad = ""
            for line in sql.splitlines()[2:]:
                if line.startswith("insert"):
                    t = subprocess.run(["isql-fb", "-q", "-ch", "UTF8"], capture_output=True, text=True,
                                       input="connect '%s';\n%s\nrollback;\n" % (path, line),
                                       env=dict(os.environ, FIREBIRD_LOCK=lock))
                    if "Statement failed" in t.stderr:
                        bad += line[:600] + "\n"
            raise Fail("isql-fb: %s\n%s" % (r.stderr[-600:], bad))
        return r.stdout

    def lit(v):
        if v is None:
            return "null"
        if isinstance(v, bytes):
            return "x'" + v.hex() + "'"
        if isinstance(v, bool):
            return "true" if v else "false"
        return "'" + str(v).replace("'", "''") + "'"

    short = [t for t in TEXTS if len(t) <= 10]
    lines = ["create database '%s' default character set UTF8;" % path,
             "create table g (id integer, s smallint, i bigint, f float, r double precision, n numeric(18,4), "
             "m decimal(9,2), c char(10), v varchar(300), bt blob sub_type text, bb blob sub_type binary, "
             "d date, tm time, ts timestamp, b boolean);"]
    for k in range(rows):
        while True:
            r = rnd_double(rng)
            # Firebird reads a literal's digits as a whole number scaled by its
            # exponent, and refuses the scale below about 1e-307 ("numeric
            # value is out of range"): 17 digits need an exponent of -290.
            if r == 0 or 1e-290 <= abs(r):
                break
        f = rng.choice(["0.1", "-3.4028234e38", "16777217", "3.14159", "1.1754944e-38", "0", "-0.25"]) \
            if rng.random() < 0.5 else repr(struct.unpack("<f", struct.pack("<f", rng.uniform(-1e6, 1e6)))[0])

        def moment(t, fraction=True):
            # Ten-thousandths of a second, the last ones before a second
            # among them (a TIME's only with --engine-edges: LibreOffice reads
            # a sheet's time cell with a fraction without it).
            frac = rng.choice([0, 1, 5000, 9990, 9995, 9999, rng.randrange(10000)]) if fraction else 0
            return "%02d:%02d:%02d.%04d" % (t.hour, t.minute, t.second, frac)
        tm = rnd_time(rng, False)
        row = [k + 1, maybe_null(rng, rng.choice([0, -1, 32767, -32768, rng.randint(-32768, 32767)])),
               maybe_null(rng, rng.choice([0, -1, 2 ** 63 - 1, -2 ** 63, rng.randint(-2 ** 63, 2 ** 63 - 1)])),
               maybe_null(rng, f), maybe_null(rng, repr(r)), maybe_null(rng, rnd_decimal(rng, 14, 4)),
               maybe_null(rng, rnd_decimal(rng, 7, 2)), maybe_null(rng, rng.choice(short)),
               maybe_null(rng, rng.choice(TEXTS)), maybe_null(rng, rng.choice(TEXTS)),
               maybe_null(rng, bytes(rng.getrandbits(8) for _ in range(rng.randint(0, 40)))),
               maybe_null(rng, rnd_date(rng).isoformat()),
               maybe_null(rng, moment(tm, ENGINE_EDGES)), maybe_null(rng, rnd_date(rng).isoformat() + " " + moment(rnd_time(rng, False))),
               maybe_null(rng, rng.random() < 0.5)]
        fix_row(row, k, FIXED_FB)
        lines.append("insert into g values (%s);" % ",".join(lit(v) for v in row))
    lines.append("commit;")
    isql("\n".join(lines) + "\n")
    cols = ["ID", "S", "I", "FD", "R", "N", "M", "C", "V", "BT", "BB", "D", "TM", "TS", "B"]
    out = isql("connect '%s';\nset list on;\nselect id, s, i, cast(f as double precision) fd, r, n, m, "
               "cast(c as varchar(40) character set octets) c, cast(v as varchar(1200) character set octets) v, "
               "cast(bt as varchar(1200) character set octets) bt, cast(bb as varchar(100) character set octets) bb, "
               "d, tm, ts, b from g order by id;\n" % path)
    records = []
    for line in out.splitlines():
        m = re.match(r"^(%s)(?: +(.*))?$" % "|".join(cols), line)
        if not m:
            continue
        if m.group(1) == "ID":
            records.append({})
        v = (m.group(2) or "").strip()
        records[-1][m.group(1)] = None if v == "<null>" else v
    expected = []
    for c in records:
        def text(h):
            return None if h is None else bytes.fromhex(h).decode("utf-8")
        fd = c["FD"]
        expected.append({
            "id": ("int", int(c["ID"])), "s": ("int", None if c["S"] is None else int(c["S"])),
            "i": ("int", None if c["I"] is None else int(c["I"])),
            "f": ("single", None if fd is None else shortest_single(float(fd))),
            "r": ("double16", None if c["R"] is None else float(c["R"])),
            "n": ("decimal", c["N"]), "m": ("decimal", c["M"]), "c": ("text", text(c["C"])),
            "v": ("text", text(c["V"])), "bt": ("text", text(c["BT"])),
            "bb": ("bytes", None if c["BB"] is None else bytes.fromhex(c["BB"])),
            "d": ("date", None if c["D"] is None else datetime.date.fromisoformat(c["D"])),
            "tm": ("time", None if c["TM"] is None else datetime.time.fromisoformat(c["TM"])),
            "ts": ("ts", None if c["TS"] is None else datetime.datetime.fromisoformat(c["TS"])),
            "b": ("bool", None if c["B"] is None else c["B"] == "<true>"),
        })
    if len(expected) != rows:
        raise Fail("isql-fb gave %d rows of %d" % (len(expected), rows))
    return ("Driver=Firebird;Database=%s;" % path,
            "select id, s, i, f, r, n, m, c, v, bt, bb, d, tm, ts, b from g order by id", expected)


# ---------------------------------------------------------------- reading values back

BIDI = dict.fromkeys(map(ord, "\u200e\u200f\u061c\u202a\u202b\u202c\u00a0\u202f\u2009"), None)


def ascii_digits(text):
    out = []
    for ch in text:
        d = unicodedata.digit(ch, None)
        out.append(str(d) if d is not None and not ch.isascii() else ch)
    return "".join(out)


def parse_number(text):
    """A number as a locale wrote it: its digits, minus sign, one decimal
    point and an exponent mark of its own; also C text and words for the
    non-finite values."""
    t = ascii_digits(str(text).translate(BIDI)).strip()
    t = t.replace("\u2212", "-").replace("\u2013", "-").replace("\u00d710^", "e")
    if t in ("Infinity", "inf", "\u221e"):
        return math.inf
    if t in ("-Infinity", "-inf", "-\u221e"):
        return -math.inf
    if t in ("NaN", "nan"):
        return math.nan
    m = re.fullmatch(r"([-+]?)(\d*)(?:([.,\u066b\u00b7'])(\d*))?(?:([^\d.,+\-]+)([-+]?)(\d+))?", t)
    if not m or not (m.group(2) or m.group(4)):
        raise ValueError("not a number: %r" % (text,))
    s = m.group(1) + (m.group(2) or "0") + ("." + m.group(4) if m.group(4) else "")
    if m.group(7):
        s += "e" + m.group(6) + m.group(7)
    return s


def as_float(text):
    v = parse_number(text)
    return v if isinstance(v, float) else float(v)


def canon_decimal(text):
    s = str(text).strip()
    if s in ("NaN", "Infinity", "-Infinity"):
        return s
    neg = s.startswith("-")
    s = s.lstrip("+-")
    whole, _, frac = s.partition(".")
    whole = whole.lstrip("0") or "0"
    frac = frac.rstrip("0")
    if whole == "0" and not frac:
        neg = False
    return ("-" if neg else "") + whole + ("." + frac if frac else "")


def number_groups(text):
    return [int(x) for x in re.findall(r"\d+", ascii_digits(str(text).translate(BIDI)))]


def same_double(a, b):
    if math.isnan(a) or math.isnan(b):
        return math.isnan(a) and math.isnan(b)
    return a == b


def check_time(text, h, mi, s, ms, tail_groups):
    """The last groups of digits of a time text: hours (12- or 24-hour),
    minutes, seconds and the fraction's digits."""
    g = re.findall(r"\d+", ascii_digits(str(text).translate(BIDI)))
    if not ms and len(g) >= 4 and len(g[-1]) == 3 and g[-1] == "000":
        g = g[:-1]  # a reader that shows every time with its milliseconds
    if ms:
        if len(g) < 4:
            return False
        frac = g[-1]
        if int((frac + "000")[:3]) != ms or len(frac) > 3:
            return False
        g = g[:-1]
    if len(g) < 3:
        return False
    hh, mm, ss = (int(x) for x in g[-3:])
    return mm == mi and ss == s and (hh == h or hh == h % 12 or (h % 12 == 0 and hh == 12))


MONTHS = ["jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"]


def date_groups(text):
    """The numbers of a date text, a month name (as the C locale writes
    it) counted as its number, in the order written."""
    t = ascii_digits(str(text).translate(BIDI))
    out = []
    for m in re.finditer(r"\d+|[A-Za-z]{3,}", t):
        w = m.group(0)
        if w.isdigit():
            out.append(int(w))
        elif w[:3].lower() in MONTHS:
            out.append(MONTHS.index(w[:3].lower()) + 1)
    return out


def check_date(text, d):
    g = date_groups(text)[:3]
    return sorted(g) == sorted([d.year, d.month, d.day]) and d.year in g


def compare_cell(kind, want, have, fmt, reader):
    """None when the cell gives back the value, else what differs."""
    if want is None and fmt == "xml":
        return None if have is None else "expected NULL (no attribute), got %r" % (have,)
    if want is None:
        return None if have is None or str(have).strip(" \u00a0\n") == "" else "expected NULL, got %r" % (have,)
    if have is None:
        return "expected %r, got NULL" % (want,)
    if isinstance(have, str) and fmt in ("html", "rtf") and have.strip(" \u00a0") == "" and want != "":
        return "expected %r, got an empty cell" % (want,)
    try:
        if isinstance(have, datetime.datetime):
            # A date cell of a sheet, to the millisecond.
            have = have.replace(microsecond=round(have.microsecond / 1000) * 1000 % 1000000)
            if kind == "time":
                return None if have.time() == want else "%r is not %r" % (have, want)
            if kind == "date":
                return None if have == datetime.datetime.combine(want, datetime.time()) else "%r is not %r" % (have, want)
            return None if have == want else "%r is not %r" % (have, want)
        if kind == "int":
            if isinstance(have, float):
                return None if have == float(want) and (abs(want) <= 2 ** 53 or reader == "LibreOffice") else \
                    "%r is not %r" % (have, want)
            v = parse_number(have)
            return None if v == str(want) else "%r is not %r" % (have, want)
        if kind == "double":
            v = have if isinstance(have, float) else as_float(have)
            return None if same_double(v, want) else "%r is not %r" % (have, want)
        if kind == "double16":
            # isql-fb shows a double with 16 significant digits.
            v = have if isinstance(have, float) else as_float(have)
            return None if same_double(v, want) or float("%.15e" % v) == want else "%r is not %r" % (have, want)
        if kind == "single":
            # Written as the shortest text of the float; a sheet's number
            # cell may hold the float itself.
            v = have if isinstance(have, float) else as_float(have)
            if same_double(v, want) or (isinstance(have, float) and shortest_single(v) == want):
                return None
            return "%r is not %r (a single float)" % (have, want)
        if kind == "decimal":
            if isinstance(have, float):
                return None if want not in ("NaN", "Infinity", "-Infinity") and have == float(want) and \
                    len(canon_decimal(want).replace("-", "").replace(".", "").strip("0")) <= 15 else \
                    "%r is not %r" % (have, want)
            v = parse_number(have)
            if isinstance(v, float):
                return None if canon_decimal(want) == {math.inf: "Infinity", -math.inf: "-Infinity"}.get(v, "NaN") \
                    else "%r is not %r" % (have, want)
            return None if canon_decimal(v) == canon_decimal(want) else "%r is not %r" % (have, want)
        if kind == "bool":
            t = str(have).strip().upper()
            return None if t in (("TRUE", "T", "1", "1.0", "WAHR", "\u0635\u062d") if want else
                       ("FALSE", "F", "0", "0.0", "FALSCH", "\u062e\u0637\u0623")) \
                or have is want else "%r is not %r" % (have, want)
        if kind == "date":
            if isinstance(have, datetime.date):
                return None if have == want else "%r is not %r" % (have, want)
            return None if check_date(have, want) else "%r is not %r" % (have, want)
        if kind == "time":
            return None if check_time(have, want.hour, want.minute, want.second, want.microsecond // 1000, 3) else \
                "%r is not %r" % (have, want)
        if kind == "ts":
            if isinstance(have, datetime.date) and not isinstance(have, datetime.datetime):
                return None if have == want.date() else "%r is not %r" % (have, want)
            text = str(have)
            g = date_groups(text)
            ok_date = sorted(g[:3]) == sorted([want.year, want.month, want.day])
            midnight = want.time() == datetime.time(0)
            ok_time = (midnight and len(g) == 3) or check_time(text, want.hour, want.minute, want.second,
                                                               want.microsecond // 1000, 3)
            return None if ok_date and ok_time else "%r is not %r" % (have, want)
        if kind == "text":
            a, b = str(have), want
            if fmt in ("html", "rtf"):
                a, b = re.sub(r"\s+", " ", a).strip(), re.sub(r"\s+", " ", b).strip()
            a, b = a.replace("\r\n", "\n"), b.replace("\r\n", "\n")
            return None if a == b else "%r is not %r" % (a[:60], b[:60])
        if kind == "bytes":
            if isinstance(have, bytes):
                return None if have == want else "binary value differs"
            return None if str(have) == ("0x" + want.hex().upper() if want else "") else "%r is not 0x%s" % (have, want.hex())
    except (ValueError, TypeError) as e:
        return "cannot read %r: %s" % (have, e)
    return None


def julian(d):
    """The Julian calendar's year, month and day of a (proleptic Gregorian) date."""
    c = d.toordinal() + 1721425 + 32082
    dd = (4 * c + 3) // 1461
    e = c - 1461 * dd // 4
    m = (5 * e + 2) // 153
    return dd - 4800 + m // 10, m + 3 - 12 * (m // 10), e - (153 * m + 2) // 5 + 1


def accepted(kind, want, have, fmt, reader, log, diff):
    """Whether a difference is a limit of the format or a loss the log names."""
    empty = have in (None, "") or (isinstance(have, str) and have.strip(" \u00a0") == "")
    nonfinite = (kind in ("double", "single") and want is not None and not math.isfinite(want)) or \
                (kind == "decimal" and want in ("NaN", "Infinity", "-Infinity"))
    if want == "" and have is None and fmt in ("dbf", "xls"):
        return True
    if want == "" and empty:
        return True
    if want is None and have == "" and fmt in ("xls", "html", "rtf", "txt", "csv", "dbf"):
        return fmt != "dbf" or "NULL text(s) were written as empty text" in log or kind != "text"
    if nonfinite and empty and fmt in ("dbf", "xml"):
        return "infinite or not-a-number value(s)" in log
    if kind == "text" and fmt in ("dbf", "xls") and isinstance(have, str) and "?" in have and \
            "outside the file's code page" in log:
        codec = "cp1252" if fmt == "xls" else "cp437"
        return str(want).encode(codec, errors="replace").decode(codec).startswith(have.rstrip(" ")[:50])
    if kind == "text" and want == "" and fmt == "dbf" and have is None and "empty text(s) were written as NULL" in log:
        return True
    if kind == "text" and fmt == "xls" and len(want) > 255 and "were cut to the length" in log:
        return True
    if kind == "text" and reader == "unrtf" and re.search("[\U00010000-\U0010FFFF]", want):
        return True
    if kind == "text" and reader == "LibreOffice" and fmt == "dbf" and re.search(r"[^\x00-\x7f]", want):
        return True
    if kind == "bytes" and fmt in ("html", "rtf", "xls"):
        return True  # a placeholder on pages and sheets
    if kind == "ts" and fmt == "dbf" and isinstance(have, datetime.date) and have == want.date() and \
            "time(s) of day were left out" in log:
        return True
    if kind in ("time", "ts") and fmt == "dbf" and isinstance(have, str) and "?" in have and \
            "outside the file's code page" in log:
        return True  # a time as text in a locale whose digits the code page lacks (said)
    if kind in ("date", "ts") and fmt == "xls" and isinstance(have, str) and want is not None and \
            (want if kind == "date" else want.date()) < datetime.date(1900, 3, 1) and \
            "outside the file's code page" in log:
        return True  # the text of a date before 1 March 1900, in a locale Windows-1252 cannot write
    if kind in ("time", "ts") and "was cut to milliseconds" in log and isinstance(have, datetime.datetime) and \
            want.microsecond % 1000:
        # Firebird's ten-thousandths of a second cut to milliseconds (said).
        cut = want.replace(microsecond=want.microsecond // 1000 * 1000)
        if (have.time() if kind == "time" else have) == cut:
            return True
    if kind == "text" and fmt in ("html", "rtf") and want.strip() == "" and empty:
        return True  # a document's run of blanks (a CHAR field's padding)
    if kind == "date" and fmt == "dbf" and empty and (want.year < 1 or want.year > 9999):
        return True
    if kind == "decimal" and fmt == "dbf" and "decimal(s) were rounded" in log and isinstance(have, str):
        # Rounded half away from zero to the decimals the field holds.
        import decimal
        decimal.getcontext().prec = 100
        try:
            # The value, not the locale's display of it: LibreOffice shows
            # the field's 1.235 as "1,235" under de_DE and "1٫235" under ar_EG.
            text = parse_number(have)
            places = len(text.partition(".")[2]) if isinstance(text, str) and "e" not in text else 0
            q = decimal.Decimal(want).quantize(decimal.Decimal(1).scaleb(-places), rounding=decimal.ROUND_HALF_UP)
            if isinstance(text, str) and decimal.Decimal(text) == q:
                return True
        except (decimal.InvalidOperation, ValueError):
            pass
    if kind == "decimal" and fmt == "dbf" and empty and "too wide for their field" in log:
        return True
    if kind == "decimal" and fmt == "dbf" and "too wide for their field" in log and \
            len(canon_decimal(want).lstrip("-").partition(".")[0]) + want.startswith("-") > 31 and \
            (str(have).strip() == "*" * len(str(have).strip()) or (reader == "LibreOffice" and str(have).strip() == "0")):
        # More whole digits than the widest N field holds: dBase's stars
        # (which Calc reads as 0), said.
        return True
    if reader == "LibreOffice" and kind in ("int", "double", "double16", "single", "decimal") and \
            fmt in ("xls", "html", "dbf"):
        # Calc holds a double and writes 15 significant digits of it.
        try:
            v, w = as_float(have), float(want)
            if same_double(v, w) or (math.isfinite(w) and abs(v - w) <= abs(w) * 5e-15):
                return True
            # ... in fixed notation rounded to 20 decimals (trailing zeros dropped).
            text = ascii_digits(str(have))
            places = len(re.split(r"[.,\u066b]", text)[1]) if re.search(r"[.,\u066b]\d+$", text) else 0
            if places and "e" not in text.lower() and math.isfinite(w) and abs(v - w) <= 0.5e-20 * (1 + 1e-9):
                return True
        except (ValueError, TypeError):
            pass
    if reader == "LibreOffice" and kind in ("date", "ts") and want is not None:
        # Calc shows days before 15 October 1582 in the Julian calendar, and
        # a dBase date field holds no time of day (said in the log).
        d = want if kind == "date" else want.date()
        g = date_groups(have)
        if (kind == "date" or (fmt == "dbf" and "time(s) of day were left out" in log)) and \
                sorted(g[:3]) == sorted(list(julian(d)) if d < datetime.date(1582, 10, 15) else [d.year, d.month, d.day]):
            return True
    if reader == "LibreOffice" and kind == "text" and fmt == "html":
        # A page's cells have no types: Calc reads a text that looks like a
        # number as one.
        try:
            if float(parse_number(want)) == as_float(have):
                return True
        except (ValueError, TypeError):
            pass
    if reader == "LibreOffice" and kind == "bytes" and fmt == "dbf":
        return True  # Calc reads no binary memo (dbfread's reading is compared)
    if kind == "text" and fmt == "dbf" and isinstance(have, str) and want.rstrip(" ") == have.rstrip(" ") and \
            want != want.rstrip(" "):
        return True  # a character field is filled with blanks: trailing ones are not told apart
    return False


# ---------------------------------------------------------------- readers


def by_titles(rows):
    if not rows:
        return []
    titles = [str(t).split(",")[0].strip().lower() for t in rows[0]]
    out = []
    for r in rows[1:]:
        if all(str(c).strip() == "" for c in r):
            continue
        out.append({t: (r[i] if i < len(r) else "") for i, t in enumerate(titles)})
    return out


def read_csv(path, sep=","):
    with open(path, newline="", encoding="utf-8") as f:
        return list(csv.reader(f, delimiter=sep))


class RawNumbers(FieldParser):
    """dbfread's numbers as their text (its floats would hide digits)."""

    def parseN(self, field, data):
        t = data.strip(b" \x00").decode("ascii", errors="replace")
        return t or None

    parseF = parseN


def other_rows(fmt, path):
    if fmt == "xls":
        book = xlrd.open_workbook(path)
        sheet = book.sheet_by_index(0)

        def cell(c):
            if c.ctype in (xlrd.XL_CELL_EMPTY, xlrd.XL_CELL_BLANK):
                return ""
            if c.ctype == xlrd.XL_CELL_DATE:
                return xlrd.xldate_as_datetime(c.value, book.datemode)
            return c.value

        rows = [[cell(c) for c in sheet.row(i)] for i in range(sheet.nrows)]
        return by_titles(rows)
    if fmt == "dbf":
        dbt = b""
        if os.path.exists(path[:-4] + ".dbt"):
            with open(path[:-4] + ".dbt", "rb") as f:
                dbt = f.read()

        class Parser(RawNumbers):
            def parseB(self, field, data):
                t = data.strip(b" \x00")
                if not t:
                    return None
                at = int(t) * 512
                n = struct.unpack("<I", dbt[at + 4:at + 8])[0] - 8
                return dbt[at + 8:at + 8 + n]

            def parseM(self, field, data):
                t = data.strip(b" \x00")
                if not t:
                    return None
                at = int(t) * 512
                n = struct.unpack("<I", dbt[at + 4:at + 8])[0] - 8
                return dbt[at + 8:at + 8 + n].decode("cp437")

        return [{k.lower(): v for k, v in r.items()}
                for r in DBF(path, encoding="cp437", char_decode_errors="strict", parserclass=Parser)]
    if fmt == "txt":
        return by_titles(read_csv(path, "\t"))
    if fmt == "csv":
        return by_titles(read_csv(path))
    if fmt == "html":
        with open(path, encoding="utf-8") as f:
            return by_titles(html_rows(f.read()))
    if fmt == "rtf":
        return by_titles(html_rows(unrtf_html(path)))
    if fmt == "xml":
        subprocess.run(["xmllint", "--noout", path], check=True)
        root = ET.parse(path).getroot()
        names = [f.get("attrname") for f in root.iter("FIELD")]
        for f in root.iter("FIELD"):
            for attr, value in f.attrib.items():
                if attr not in ("attrname", "fieldtype", "WIDTH", "SUBTYPE", "required", "readonly"):
                    raise Fail("%s: field attribute %s=%r" % (path, attr, value))
        widths = {f.get("attrname"): int(f.get("WIDTH")) for f in root.iter("FIELD") if f.get("WIDTH") is not None}
        for row in root.iter("ROW"):
            for name, value in row.attrib.items():
                if name in widths and len(value) > widths[name]:
                    raise Fail("%s: %s is stated %d wide, and a value of %d characters is written" %
                               (path, name, widths[name], len(value)))
        rows = []
        for row in root.iter("ROW"):
            # A NULL is an attribute left out; an empty one is an empty value.
            rows.append({n.lower(): row.attrib.get(n) for n in names})
        return rows
    raise ValueError(fmt)


CSV_OUT = "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,false,false,false"


def libreoffice_convert(work, jobs):
    """Converts files with LibreOffice, one process per (locale, filter)
    group; gives {src: converted path}."""
    out = {}
    groups = {}
    for src, fmt, locale in jobs:
        if fmt == "rtf":
            key = (locale, "html:XHTML Writer File:UTF8", None)
        elif fmt == "txt":
            key = (locale, CSV_OUT, "Text - txt - csv (StarCalc):9,34,76,1,%s,1033,false,false" %
                   "/".join("%d/2" % i for i in range(1, 20)))
        elif fmt == "csv":
            key = (locale, CSV_OUT, "Text - txt - csv (StarCalc):44,34,76,1,%s,1033,false,false" %
                   "/".join("%d/2" % i for i in range(1, 20)))
        elif fmt == "html":
            key = (locale, CSV_OUT, "HTML (StarCalc)")
        elif fmt == "dbf":
            key = (locale, CSV_OUT, "dBase:IBM_437")
        else:
            key = (locale, CSV_OUT, None)
        groups.setdefault(key, []).append(src)
    for (locale, target, infilter), srcs in groups.items():
        outdir = os.path.join(work, "lo", re.sub(r"\W", "_", locale + target + str(infilter)))
        os.makedirs(outdir, exist_ok=True)
        profile = os.path.join(work, "lo-profile-" + re.sub(r"\W", "_", locale))
        # Files of one name would overwrite each other: each gets its own.
        links = []
        for i, src in enumerate(srcs):
            link = os.path.join(outdir, "f%03d%s" % (i, os.path.splitext(src)[1]))
            shutil.copy(src, link)
            for memo in (".dbt",):
                if os.path.exists(src[:-4] + memo):
                    shutil.copy(src[:-4] + memo, link[:-4] + memo)
            links.append((src, link))
        args = ["soffice", "--headless", "--norestore", "-env:UserInstallation=file://" + profile]
        if infilter:
            args.append("--infilter=" + infilter)
        args += ["--convert-to", target, "--outdir", os.path.join(outdir, "out")] + [l for _, l in links]
        subprocess.run(args, check=True, capture_output=True, timeout=900,
                       env=dict(os.environ, LC_ALL=locale, LANG=locale))
        ext = target.split(":")[0]
        for src, link in links:
            base = os.path.splitext(os.path.basename(link))[0]
            for name in (base + "." + ext, base + "-Sheet1." + ext):
                p = os.path.join(outdir, "out", name)
                if os.path.exists(p):
                    out[src] = (p, ext)
                    break
    return out


def libreoffice_rows(converted):
    path, ext = converted
    if ext == "html":
        with open(path, encoding="utf-8") as f:
            return by_titles(html_rows(f.read()))
    return by_titles(read_csv(path))


# ---------------------------------------------------------------- the run


def only_engine_notes(log):
    """Whether the run's errors are only the engine's notes of values it
    changed (Firebird's ten-thousandths of a second cut to milliseconds),
    each naming its column, its first value and the count."""
    if "There were errors during query execution:" not in log:
        return False
    part = log.split("There were errors during query execution:", 1)[1]
    part = re.split(r"\n(?:Values the output format could not hold:|Notes:|Output file)", part)[0]
    lines = [l.strip() for l in part.splitlines() if l.strip()]
    return bool(lines) and all(re.match(r"db #\d+ \(\w+\):$", l) or
                               re.match(r"Row \d+, column \w+: .* was cut to milliseconds", l) for l in lines)


def run_sarn(sarn, work, paths, sql_file, out, fmt, locale="C.UTF-8", extra=()):
    """The program over the path table `paths` (its table dbs) with one SQL
    file, writing `out`; (exit status, the text of its log beside `out`)."""
    log_file = os.path.join(os.path.dirname(out), "run.log")
    r = subprocess.run([sarn, "/pathdbconstring=Driver=SQLite3;Database=" + paths, "/pathdbtable=dbs",
                        "/pathdbnumfieldname=num", "/pathdbnamefieldname=name", "/pathdbadoconstringfieldname=constr",
                        "/sqlfile=" + sql_file, "/destfilename=" + out, "/destformat=" + fmt] + list(extra) +
                       ["/logfilename=" + log_file],
                       capture_output=True, timeout=600,
                       env=dict(os.environ, LC_ALL=locale, LANG=locale, QT_QPA_PLATFORM="offscreen",
                                HOME=work, XDG_CONFIG_HOME=os.path.join(work, "config")))
    with open(log_file, encoding="utf-8", errors="replace") as f:
        log = f.read()
    return r.returncode, log


def run_program(sarn, work, engine, constr, query, fmt, locale):
    d = os.path.join(work, "%s.%s.%s" % (engine, re.sub(r"\W", "_", locale), fmt))
    os.makedirs(d, exist_ok=True)
    paths = os.path.join(work, engine + ".paths.db")
    if not os.path.exists(paths):
        p = sqlite3.connect(paths)
        p.execute("create table dbs (num varchar(5), name varchar(30), constr varchar(250))")
        p.execute("insert into dbs values ('1', ?, ?)", (engine, constr))
        p.commit()
        p.close()
    with open(os.path.join(work, "q.sql"), "w") as f:
        f.write(query + "\n")
    out = os.path.join(d, "out." + fmt)
    status, log = run_sarn(sarn, work, paths, os.path.join(work, "q.sql"), out, fmt, locale)
    return out, status, log


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("sarn")
    ap.add_argument("--seed", type=int, default=27)
    ap.add_argument("--rows", type=int, default=12)
    ap.add_argument("--locales", default=",".join(ALL_LOCALES))
    ap.add_argument("--lo-locales", default="C.UTF-8,de_DE.UTF-8,ar_EG.UTF-8")
    ap.add_argument("--formats", default=",".join(FORMATS))
    ap.add_argument("--work")
    ap.add_argument("--engine-edges", action="store_true")
    a = ap.parse_args()
    global ENGINE_EDGES
    ENGINE_EDGES = a.engine_edges
    work = a.work or tempfile.mkdtemp(prefix="sarn-diff-")
    os.makedirs(work, exist_ok=True)
    failures = []
    losses = {}
    rng = random.Random(a.seed)
    sources = [("sqlite",) + sqlite_source(work, rng, a.rows)]
    if os.environ.get("SARN_PG_PORT"):
        sources.append(("pg",) + pg_source(work, rng, a.rows, os.environ["SARN_PG_PORT"]))
    elif os.environ.get("SARN_REQUIRE_PG") == "1":
        print("SARN_REQUIRE_PG is set but no SARN_PG_PORT was given")
        sys.exit(1)
    if shutil.which("isql-fb"):
        sources.append(("firebird",) + fb_source(work, rng, a.rows))
    elif os.environ.get("SARN_REQUIRE_FB") == "1":
        print("SARN_REQUIRE_FB is set but isql-fb is not installed")
        sys.exit(1)
    if os.environ.get("SARN_MY_PORT"):
        sources.append(("mariadb",) + my_source(work, rng, a.rows, os.environ["SARN_MY_PORT"]))
    elif os.environ.get("SARN_REQUIRE_MY") == "1":
        print("SARN_REQUIRE_MY is set but no SARN_MY_PORT was given")
        sys.exit(1)
    locales = a.locales.split(",")
    lo_locales = set(a.lo_locales.split(",")) if a.lo_locales else set()
    outputs = []
    for engine, constr, query, expected in sources:
        for locale in locales:
            for fmt in a.formats.split(","):
                out, status, log = run_program(a.sarn, work, engine, constr, query, fmt, locale)
                where = "%s %s %s" % (engine, locale, fmt)
                lossy = "Values the output format could not hold:" in log or only_engine_notes(log)
                if status != (1 if lossy else 0) or ("There were errors" in log and not only_engine_notes(log)) or \
                        "stopped by an error" in log:
                    failures.append("%s: exit status %d\n%s" % (where, status, log))
                    continue
                for line in log.splitlines():
                    if re.match(r"\d+ ", line) and lossy:
                        kind = re.sub(r"^\d+ ", "", line)
                        losses[(engine, fmt, kind)] = losses.get((engine, fmt, kind), 0) + int(line.split()[0])
                outputs.append((engine, locale, fmt, out, log, expected))
    converted = libreoffice_convert(work, [(o[3], o[2], o[1]) for o in outputs if o[2] != "xml" and o[1] in lo_locales])
    compared = 0
    for engine, locale, fmt, out, log, expected in outputs:
        readers = [("other" if fmt not in ("rtf",) else "unrtf", lambda: other_rows(fmt, out))]
        if out in converted:
            readers.append(("LibreOffice", lambda: libreoffice_rows(converted[out])))
        for reader, read in readers:
            where = "%s %s %s (%s)" % (engine, locale, fmt, reader)
            try:
                rows = read()
            except Exception as e:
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
                    diff = compare_cell(kind, want, have, fmt, reader)
                    compared += 1
                    if diff and not accepted(kind, want, have, fmt, reader, log, diff):
                        failures.append("%s row %s column %s (%s): %s" % (where, want_row["id"][1], col, kind, diff))
    for (engine, fmt, kind), n in sorted(losses.items()):
        print("counted by the program: %s %s: %d x %s" % (engine, fmt, n, kind))
    if failures:
        print("\n".join(failures[:80]))
        # How many differences of each engine and column, over every format and locale.
        tally = {}
        for f in failures:
            m = re.match(r"(\w+) \S+ \w+ \(\w+\) row \d+ column (\w+)", f)
            key = "%s %s" % m.groups() if m else f.split(":")[0]
            tally[key] = tally.get(key, 0) + 1
        for key, n in sorted(tally.items()):
            print("%6d  %s" % (n, key))
        print("%d difference(s); seed %d, %d rows (rerun: export_differential.py SARN --seed %d --rows %d)" %
              (len(failures), a.seed, a.rows, a.seed, a.rows))
        sys.exit(1)
    print("export differential: seed %d, %d rows per engine (%s), %d values compared in %d files, no unsaid difference" %
          (a.seed, a.rows, ", ".join(s[0] for s in sources), compared, len(outputs)))
    if not a.work:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
