#!/usr/bin/env python3
"""Firebird times, timestamps and single floats exported to CSV in batch mode,
against isql-fb.

Seeded random rows of a Firebird file (made with isql-fb, read by the
embedded engine) hold times and timestamps in ten-thousandths of a second,
many of them in the last ones before a second, a day or the year 10000, and
FLOATs of random bits. Each CSV cell must be isql-fb's value: the date and
the time of day as isql-fb shows them, never carried into the next second,
day or year, any fraction the CSV shows being isql-fb's first digits; a float
as a text that reads back as the same single float with no more digits than
its shortest text. The values whose fourth digit of the fraction is not 0
are said in the log, and the run exits with 1.

Usage: firebird_values.py SARN [SEED [ROWS]]  (defaults: 20261213, 300)
"""
import csv
import datetime
import os
import random
import re
import struct
import subprocess
import sys
import tempfile


def single(v):
    return struct.unpack("<f", struct.pack("<f", v))[0]


def shortest_single(v):
    for n in range(1, 10):
        s = "%.*g" % (n, v)
        if single(float(s)) == v:
            return s
    return repr(v)


def significant_digits(text):
    mantissa = re.split("[eE]", text.lstrip("+-"))[0].replace(".", "").lstrip("0")
    return len(mantissa.rstrip("0")) or 1


def main():
    sarn = os.path.abspath(sys.argv[1])
    seed = int(sys.argv[2]) if len(sys.argv) > 2 else 20261213
    count = int(sys.argv[3]) if len(sys.argv) > 3 else 300
    rnd = random.Random(seed)
    faults = []
    with tempfile.TemporaryDirectory() as work:
        env = dict(os.environ, FIREBIRD_LOCK=os.path.join(work, "lock"), HOME=work,
                   XDG_CONFIG_HOME=os.path.join(work, "config"), QT_QPA_PLATFORM="offscreen", LC_ALL="C.UTF-8")
        db = os.path.join(work, "v.fdb")
        lines = ["create database '%s' default character set UTF8;" % db,
                 "create table t (id integer, tm time, ts timestamp, f float);"]
        for i in range(count):
            fraction = rnd.randrange(10000) if i % 3 else 9995 + rnd.randrange(5)
            second = 86399 if i % 4 == 0 else rnd.randrange(86400)
            time = "%02d:%02d:%02d.%04d" % (second // 3600, second // 60 % 60, second % 60, fraction)
            day = datetime.date(1, 1, 1) + datetime.timedelta(days=rnd.randrange(3652059))
            if i % 5 == 0:
                day = datetime.date(9999, 12, 31)
            while True:
                f = struct.unpack("<f", struct.pack("<I", rnd.getrandbits(32)))[0]
                if f == f and abs(f) <= 3.4e38:
                    break
            if i < 4:
                f = single([0.1, 1.5, -0.25, 16777216.0][i])
            lines.append("insert into t values (%d, '%s', '%s %s', %r);" % (i, time, day.isoformat(), time, f))
        lines.append("commit;")
        subprocess.run(["isql-fb", "-q", "-ch", "UTF8"], input="\n".join(lines) + "\n", text=True, check=True, env=env,
                       stdout=subprocess.DEVNULL)
        out = subprocess.run(["isql-fb", "-q", "-ch", "UTF8"], text=True, check=True, env=env, capture_output=True,
                             input="connect '%s';\nset list on;\nselect id, tm, ts, cast(f as double precision) as fd "
                                   "from t order by id;\n" % db).stdout
        isql = []
        for line in out.splitlines():
            m = re.match(r"^(ID|TM|TS|FD) +(.*)$", line)
            if m:
                if m.group(1) == "ID":
                    isql.append([])
                isql[-1].append(m.group(2).strip())
        if len(isql) != count:
            raise SystemExit("isql-fb gave %d rows" % len(isql))

        paths = os.path.join(work, "paths.fdb")
        subprocess.run(["isql-fb", "-q", "-ch", "UTF8"], text=True, check=True, env=env, stdout=subprocess.DEVNULL,
                       input="create database '%s' default character set UTF8;\n"
                             "create table paths (num varchar(5), name varchar(20), fname varchar(200));\n"
                             "insert into paths values ('1', 'one', '%s');\ncommit;\n" % (paths, db))
        csvfile = os.path.join(work, "out.csv")
        log = os.path.join(work, "run.log")
        status = subprocess.run([sarn, "/pathdbfile=" + paths, "/pathdbtable=PATHS", "/pathdbnumfieldname=NUM",
                                 "/pathdbnamefieldname=NAME", "/pathdbfilenamefieldname=FNAME",
                                 "/sql=select id, tm, ts, f from t order by id", "/destfilename=" + csvfile,
                                 "/destformat=csv", "/logfilename=" + log], env=env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL).returncode
        with open(csvfile, encoding="utf-8", newline="") as fh:
            rows = list(csv.reader(fh))[1:]
        with open(log, encoding="utf-8", errors="replace") as fh:
            logtext = fh.read()
        if len(rows) != count:
            faults.append("%d rows in the CSV, isql-fb gives %d" % (len(rows), count))
        cut = 0
        for r, (cells, want) in enumerate(zip(rows, isql), 1):
            cells = cells[-4:]
            where = "row %d (%s)" % (r, " | ".join(want))
            if cells[0] != want[0]:
                faults.append("%s: id %r" % (where, cells[0]))
            # The time of day as isql-fb shows it, as far as the CSV shows a fraction.
            for k, name in ((1, "time"), (2, "timestamp")):
                got = cells[k]
                m = re.search(r"(\d\d:\d\d:\d\d)(\.\d+)?$", got)
                wt = want[k][-13:]
                if not m or m.group(1) != wt[:8] or (m.group(2) and not wt[8:].startswith(m.group(2))):
                    faults.append("%s: %s %r" % (where, name, got))
                if k == 2:
                    # The date: day, month and year of isql-fb's, in the CSV's notation.
                    d = datetime.date.fromisoformat(want[2][:10])
                    day = got[:m.start()].strip() if m else got
                    month = d.strftime("%b")
                    ok = day in ("%d %s %04d" % (d.day, month, d.year), "%04d-%02d-%02d" % (d.year, d.month, d.day))
                    if not ok:
                        faults.append("%s: date %r" % (where, got))
            cut += not want[1].endswith("0")
            fv = single(float(want[3]))
            try:
                gv = float(cells[3])
            except ValueError:
                gv = None
            if gv is None or single(gv) != fv or significant_digits(cells[3]) > significant_digits(shortest_single(fv)):
                faults.append("%s: float %r, its shortest text is %s" % (where, cells[3], shortest_single(fv)))
        if cut and status != 1:
            faults.append("exit status %d, not 1, with %d times cut" % (status, cut))
        if cut and "column TM:" not in logtext:
            faults.append("the log does not say which times were cut:\n" + logtext[-1500:])

    for f in faults[:40]:
        print(f)
    if faults:
        print("%d faults (seed %d, %d rows)" % (len(faults), seed, count))
        sys.exit(1)
    print("ok (seed %d, %d rows)" % (seed, count))


if __name__ == "__main__":
    main()
