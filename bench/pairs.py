#!/usr/bin/env python3
"""Runs the program and a peer tool side by side on the same data, several
times each, and prints the ratio of their times (minimum and median) and both
peak memories. With --baseline, an earlier build of the program runs the same
cases and every output must be byte-identical to the current one.

Cases (names for --cases):
  csv, txt, html, xml, dbf  1,000,000 rows x 6 columns of a SQLite table
  xls                       one full sheet (65,535 rows and the titles) against
                            python3-xlwt writing the same rows
  xlslong                   300,000 rows into XLS (all but the first 65,535
                            refused and counted, exit 1) beside the program
                            writing the first 65,535 alone: the cost of the
                            rows that do not fit
  rtf                       1,000,000 rows against the sqlite3 shell's HTML
                            table (no independent RTF writer is packaged)
  dbfpy                     the dbf case against python3-dbf writing the rows
  dbfmemo                   100,000 rows of a number and a text of 300 to 1,300
                            characters (too long for a character field: memo
                            blocks) against python3-dbf writing the same table
  big                       the CSV case at 5,000,000 rows (memory)
  many                      1,000 SQLite files into one CSV
  pgcsv                     1,000,000 PostgreSQL rows x 7 columns into one CSV (needs
                            SARN_PG_PORT)
  pgts                      a column of 1,000,000 PostgreSQL timestamps into one CSV
  pgmany                    50 PostgreSQL databases into one CSV (needs SARN_PG_PORT)
                            beside a psql started for each
  pgmany200                 200 PostgreSQL databases into one CSV beside one psql
                            that reconnects to each with \\c
  mycsv                     1,000,000 MariaDB rows into one CSV beside
                            mariadb --batch --quick (needs SARN_MY_PORT)
  pgdriver                  the pgcsv rows fetched through the ODBC driver alone by
                            bench/odbc_fetch.c (bound as the program binds them,
                            nothing written), beside psql: the floor of the
                            program's PostgreSQL ratio (needs SARN_PG_PORT and cc)
  fbcsv                     1,000,000 rows of a Firebird file (embedded engine) into
                            one CSV, beside isql-fb printing them (needs isql-fb)
  textcsv                   an id and a long text into CSV, beside sqlite3 -csv, in
                            four shapes: 200,000 x 2 KB, 20,000 x 20 KB,
                            2,000 x 200 KB and 16,000 x 100 KB (memory by bytes)
  widecsv                   300,000 rows x 60 columns (20 whole numbers, 20 reals,
                            20 texts) into CSV beside sqlite3 -csv
  widehtml                  the widecsv rows into HTML beside sqlite3 -html
  realcsv                   1,000,000 rows of two reals of 17 significant digits
                            into CSV beside sqlite3 -csv
  startup                   a one-row query into CSV beside sqlite3 -csv (start-up)
  pgtext                    8,000 PostgreSQL rows of an id and 100 KB of text into
                            CSV beside psql's copy (needs SARN_PG_PORT)
  mytext                    the pgtext rows on MariaDB beside mariadb --batch --quick
                            (needs SARN_MY_PORT)
"""
import argparse
import hashlib
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

COLUMNS = "id integer, name text, qty integer, price real, day date, note text"
FILL = ("insert into t select value, 'name ' || value, value % 100, value * 1.25, "
        "date('2000-01-01', '+' || (value % 5000) || ' days'), 'note about row ' || value "
        "from generate_series(1, {n})")


# The peers of the spreadsheet and dBase cases: the rows read with Python's
# sqlite3 module and written by the packaged writer libraries.
PY_XLS = """
import sqlite3, sys, datetime, xlwt
db, sql, out = sys.argv[1:4]
cur = sqlite3.connect(db).execute(sql)
book = xlwt.Workbook()
sheet = book.add_sheet("t")
for c, d in enumerate(cur.description):
    sheet.write(0, c, d[0])
for r, row in enumerate(cur, 1):
    for c, v in enumerate(row):
        sheet.write(r, c, v)
book.save(out)
"""
PY_DBF = """
import sqlite3, sys, datetime, dbf
db, sql, out = sys.argv[1:4]
cur = sqlite3.connect(db).execute(sql)
table = dbf.Table(out, "id N(11,0); name C(30); qty N(11,0); price N(18,9); day D; note M", dbf_type="db3")
table.open(dbf.READ_WRITE)
for row in cur:
    table.append((row[0], row[1], row[2], row[3], datetime.date.fromisoformat(row[4]), row[5]))
table.close()
"""
PY_DBF_MEMO = """
import sqlite3, sys, dbf
db, sql, out = sys.argv[1:4]
cur = sqlite3.connect(db).execute(sql)
table = dbf.Table(out, "id N(19,0); body M", dbf_type="db3")
table.open(dbf.READ_WRITE)
for row in cur:
    table.append((row[0], row[1]))
table.close()
"""


def run(cmd, stdout=None, stdin=None, env=None, shell=False, ok=(0,)):
    """Runs one command under /usr/bin/time (so that the peak memory is the
    command's own, not this script's); returns (seconds, peak resident MiB)."""
    if shell:
        cmd = ["/bin/sh", "-c", cmd]
    with tempfile.NamedTemporaryFile("r") as peak:
        start = time.perf_counter()
        p = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", peak.name] + cmd, stdout=stdout, stdin=stdin,
                           stderr=subprocess.DEVNULL, env=env)
        seconds = time.perf_counter() - start
        if p.returncode not in ok:
            raise SystemExit("failed (%d): %s" % (p.returncode, " ".join(cmd)))
        return seconds, int(peak.read().split()[-1]) / 1024.0


def sqlite(db, sql):
    subprocess.run(["sqlite3", db], input=sql, text=True, check=True)


def digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


class Bench:
    def __init__(self, args):
        self.args = args
        self.work = tempfile.mkdtemp(prefix="sarn-bench.")
        self.env = dict(os.environ, HOME=self.work, XDG_CONFIG_HOME=os.path.join(self.work, "config"),
                        QT_QPA_PLATFORM="offscreen")
        self.rows = []

    def path_table(self, name, entries):
        """A SQLite path table listing (num, name, connection string)."""
        db = os.path.join(self.work, name)
        if os.path.exists(db):
            os.remove(db)
        values = ",".join("('%s','%s','%s')" % (n, m, c.replace("'", "''")) for n, m, c in entries)
        sqlite(db, "create table paths (num text, name text, constr text);\n"
                   "insert into paths values %s;\n" % values)
        return db

    def program(self, binary, paths_db, sql, out, fmt):
        if os.path.exists(out):
            os.remove(out)
        return [binary, "/pathdbconstring=Driver=SQLite3;Database=" + paths_db, "/pathdbtable=paths",
                "/pathdbnumfieldname=num", "/pathdbnamefieldname=name", "/pathdbadoconstringfieldname=constr",
                "/pathdbconmethodall=ADO", "/sql=" + sql, "/destfilename=" + out, "/destformat=" + fmt,
                "/logfilename=" + out + ".log"]

    def measure(self, label, program_cmds, peer, outputs):
        """program_cmds: {build name: (command, output file)}; peer: callable giving (s, MiB)."""
        reps = self.args.repeat
        times = {k: [] for k in program_cmds}
        mems = {k: 0.0 for k in program_cmds}
        peer_times, peer_mem = [], 0.0
        for _ in range(reps):
            for k, (cmd, _) in program_cmds.items():
                s, m = run(cmd, env=self.env)
                times[k].append(s)
                mems[k] = max(mems[k], m)
            s, m = peer()
            peer_times.append(s)
            peer_mem = max(peer_mem, m)
        pmed, pmin = statistics.median(peer_times), min(peer_times)
        for k in program_cmds:
            med, mn = statistics.median(times[k]), min(times[k])
            self.rows.append((label, k, mn, med, pmin, pmed, mn / pmin, med / pmed, mems[k], peer_mem))
        if "baseline" in program_cmds:
            a, b = program_cmds["current"][1], program_cmds["baseline"][1]
            same = digest(a) == digest(b)
            for extra in (".dbt", ".fpt"):
                if os.path.exists(os.path.splitext(a)[0] + extra):
                    same = same and digest(os.path.splitext(a)[0] + extra) == digest(os.path.splitext(b)[0] + extra)
            self.rows.append((label, "identical output" if same else "OUTPUT DIFFERS", 0, 0, 0, 0, 0, 0, 0, 0))

    def builds(self):
        b = {"current": self.args.program}
        if self.args.baseline:
            b["baseline"] = self.args.baseline
        return b

    def sqlite_source(self, n):
        db = os.path.join(self.work, "rows%d.db" % n)
        if not os.path.exists(db):
            sqlite(db, "create table t (%s);\n%s;\n" % (COLUMNS, FILL.format(n=n)))
        return db

    def file_cases(self, fmt, n, label=None):
        db = self.sqlite_source(n)
        paths = self.path_table("paths-one.db", [("1", "one", "Driver=SQLite3;Database=" + db)])
        sql = "select * from t"
        ext = {"txt": "txt", "csv": "csv", "html": "htm", "xml": "xml", "dbf": "dbf", "xls": "xls", "rtf": "rtf",
               "dbfpy": "dbf"}[fmt]
        if fmt == "xls":
            # One sheet holds 65,536 rows: the titles and 65,535 records.
            sql = "select * from t where id <= 65535"
        cmds = {k: (self.program(b, paths, sql, os.path.join(self.work, "%s.%s.%s" % (k, fmt, ext)),
                                 "dbf" if fmt == "dbfpy" else fmt),
                    os.path.join(self.work, "%s.%s.%s" % (k, fmt, ext)))
                for k, b in self.builds().items()}
        peer_out = os.path.join(self.work, "peer." + ext)

        def peer():
            if fmt in ("xls", "dbfpy"):
                script = PY_XLS if fmt == "xls" else PY_DBF
                if os.path.exists(peer_out):
                    os.remove(peer_out)
                return run(["/usr/bin/python3", "-c", script, db, sql, peer_out])
            if fmt == "dbf":
                outdir = os.path.join(self.work, "ogr")
                shutil.rmtree(outdir, ignore_errors=True)
                return run(["ogr2ogr", "-f", "ESRI Shapefile", outdir, db, "t"])
            with open(peer_out, "wb") as f:
                if fmt == "csv":
                    return run(["sqlite3", "-csv", "-header", db, sql], stdout=f)
                if fmt == "txt":
                    return run(["sqlite3", "-separator", "\t", "-header", db, sql], stdout=f)
                if fmt in ("html", "rtf"):
                    return run(["sqlite3", "-html", "-header", db, sql], stdout=f)
                xml = ("select '<z:row id=\"' || id || '\" name=\"' || replace(replace(replace(name,'&','&amp;'),"
                       "'<','&lt;'),'\"','&quot;') || '\" qty=\"' || qty || '\" price=\"' || price || "
                       "'\" day=\"' || day || '\" note=\"' || replace(replace(replace(note,'&','&amp;'),'<','&lt;'),"
                       "'\"','&quot;') || '\"/>' from t")
                return run(["sqlite3", "-list", db, xml], stdout=f)

        self.measure(label or fmt, cmds, peer, None)

    def sqlite_pair(self, label, db, sql, fmt, peer_args):
        """The program writing one SQLite query as fmt beside the sqlite3
        shell with peer_args printing it."""
        paths = self.path_table("paths-pair.db", [("1", "one", "Driver=SQLite3;Database=" + db)])
        ext = {"csv": "csv", "html": "htm"}[fmt]
        cmds = {}
        for k, b in self.builds().items():
            out = os.path.join(self.work, "%s.pair.%s" % (k, ext))
            cmds[k] = (self.program(b, paths, sql, out, fmt), out)
        peer_out = os.path.join(self.work, "peer.pair." + ext)

        def peer():
            with open(peer_out, "wb") as f:
                return run(["sqlite3"] + peer_args + ["-header", db, sql], stdout=f)

        self.measure(label, cmds, peer, None)

    def made(self, name, sql):
        """A SQLite file made once by the given script."""
        db = os.path.join(self.work, name)
        if not os.path.exists(db):
            sqlite(db, sql)
        return db

    def textcsv(self):
        for n, size in ((200000, 2048), (20000, 20480), (2000, 204800), (16000, 102400)):
            db = self.made("text%d_%d.db" % (n, size),
                           "create table t (id integer, body text);\n"
                           "insert into t select value, printf('%%.*c', %d, 'x') || value "
                           "from generate_series(1, %d);\n" % (size - 8, n))
            self.sqlite_pair("textcsv (%d x %d KB)" % (n, size // 1024), db, "select * from t", "csv", ["-csv"])
            self.report()

    def wide_rows(self, n=300000):
        cols = ["i%d integer" % k for k in range(20)] + ["r%d real" % k for k in range(20)] + \
               ["s%d text" % k for k in range(20)]
        vals = ["value + %d" % k for k in range(20)] + ["value * 1.25 + %d" % k for k in range(20)] + \
               ["'text %d of row ' || value" % k for k in range(20)]
        return self.made("wide%d.db" % n, "create table w (%s);\ninsert into w select %s from generate_series(1, %d);\n"
                         % (", ".join(cols), ", ".join(vals), n))

    def widecsv(self, n=300000):
        self.sqlite_pair("widecsv (%d x 60 columns)" % n, self.wide_rows(n), "select * from w", "csv", ["-csv"])

    def widehtml(self, n=300000):
        self.sqlite_pair("widehtml (%d x 60 columns)" % n, self.wide_rows(n), "select * from w", "html", ["-html"])

    def realcsv(self, n=1000000):
        db = self.made("reals%d.db" % n, "create table f (id integer, x real, y real);\n"
                                         "insert into f select value, value / 7.0, value * 0.1 + 1e-9 / 3 "
                                         "from generate_series(1, %d);\n" % n)
        self.sqlite_pair("realcsv (%d rows, 17 digits)" % n, db, "select * from f", "csv", ["-csv"])

    def startup(self):
        db = self.made("one.db", "create table o (id integer, name text);\ninsert into o values (1, 'one');\n")
        self.sqlite_pair("startup (one row)", db, "select * from o", "csv", ["-csv"])

    def pgtext(self, n=8000, size=102400):
        self.pg("-c", "drop table if exists bench_text; create table bench_text (id integer, body text); "
                      "insert into bench_text select g, repeat('x', %d) || g from generate_series(1, %d) g"
                % (size - 8, n))
        paths = self.path_table("paths-pg.db", [("1", "pg", self.pg_constr("sarn"))])
        sql = "select * from bench_text"
        cmds = {k: (self.program(b, paths, sql, os.path.join(self.work, "%s.pgtext.csv" % k), "csv"),
                    os.path.join(self.work, "%s.pgtext.csv" % k)) for k, b in self.builds().items()}
        self.measure("pgtext (%d x %d KB)" % (n, size // 1024), cmds, self.pg_peer(sql), None)

    def mytext(self, n=8000, size=102400):
        self.my("drop table if exists bench_text; create table bench_text (id integer, body longtext) "
                "character set utf8mb4; insert into bench_text select seq, concat(repeat('x', %d), seq) "
                "from seq_1_to_%d" % (size - 8, n))
        port = os.environ["SARN_MY_PORT"]
        constr = "Driver={MariaDB Unicode};Server=127.0.0.1;Port=%s;Database=sarn;Uid=sarn;Pwd=sarn" % port
        paths = self.path_table("paths-my.db", [("1", "my", constr)])
        sql = "select * from bench_text"
        cmds = {k: (self.program(b, paths, sql, os.path.join(self.work, "%s.mytext.csv" % k), "csv"),
                    os.path.join(self.work, "%s.mytext.csv" % k)) for k, b in self.builds().items()}
        peer_out = os.path.join(self.work, "peer.mytext.tsv")

        def peer():
            with open(peer_out, "wb") as f:
                return run(["mariadb", "--no-defaults", "--batch", "--quick", "-h127.0.0.1", "-P" + port, "-usarn",
                            "-psarn", "sarn", "-e", sql], stdout=f)

        self.measure("mytext (%d x %d KB)" % (n, size // 1024), cmds, peer, None)

    def dbfmemo(self, n=100000):
        db = os.path.join(self.work, "memo%d.db" % n)
        if not os.path.exists(db):
            sqlite(db, "create table m (id integer, body text);\n"
                       "insert into m select value, substr(replace(hex(zeroblob(700)), '00', 'memo text '), 1, "
                       "300 + value %% 1000) || ' ' || value from generate_series(1, %d);\n" % n)
        paths = self.path_table("paths-memo.db", [("1", "memo", "Driver=SQLite3;Database=" + db)])
        sql = "select * from m"
        # Each build's table in a folder of its own under the same name: the
        # memo file's header holds the table's name.
        cmds = {}
        for k, b in self.builds().items():
            os.makedirs(os.path.join(self.work, k), exist_ok=True)
            out = os.path.join(self.work, k, "memo.dbf")
            cmds[k] = (self.program(b, paths, sql, out, "dbf"), out)
        peer_out = os.path.join(self.work, "peer.memo.dbf")

        def peer():
            if os.path.exists(peer_out):
                os.remove(peer_out)
            return run(["/usr/bin/python3", "-c", PY_DBF_MEMO, db, sql, peer_out])

        self.measure("dbfmemo (%d rows, memo text)" % n, cmds, peer, None)

    def xls_long(self, n=300000):
        db = self.sqlite_source(max(n, self.args.rows))
        paths = self.path_table("paths-one.db", [("1", "one", "Driver=SQLite3;Database=" + db)])
        cmds = {}
        for k, b in self.builds().items():
            out = os.path.join(self.work, "%s.xlslong.xls" % k)
            cmds[k] = (self.program(b, paths, "select * from t where id <= %d" % n, out, "xls"), out)
        full = os.path.join(self.work, "sheet.xls")
        sheet = self.program(self.args.program, paths, "select * from t where id <= 65535", full, "xls")
        # The rows past the sheet's end make the run exit 1 (values dropped).
        reps = self.args.repeat
        times = {k: [] for k in cmds}
        mems = {k: 0.0 for k in cmds}
        sheet_times, sheet_mem = [], 0.0
        for _ in range(reps):
            for k, (cmd, _) in cmds.items():
                s, m = run(cmd, env=self.env, ok=(1,))
                times[k].append(s)
                mems[k] = max(mems[k], m)
            s, m = run(sheet, env=self.env)
            sheet_times.append(s)
            sheet_mem = max(sheet_mem, m)
        pmed, pmin = statistics.median(sheet_times), min(sheet_times)
        label = "xls (%d rows; peer: 65,535)" % n
        for k in cmds:
            med, mn = statistics.median(times[k]), min(times[k])
            self.rows.append((label, k, mn, med, pmin, pmed, mn / pmin, med / pmed, mems[k], sheet_mem))
        if "baseline" in cmds:
            same = digest(cmds["current"][1]) == digest(cmds["baseline"][1])
            self.rows.append((label, "identical output" if same else "OUTPUT DIFFERS", 0, 0, 0, 0, 0, 0, 0, 0))

    def many(self, count=1000):
        folder = os.path.join(self.work, "many")
        if not os.path.isdir(folder):
            os.makedirs(folder)
            for i in range(1, count + 1):
                sqlite(os.path.join(folder, "db%d.db" % i),
                       "create table t (a integer, b text); insert into t values (%d, 'row one'), (%d, 'row two');" % (i, i))
        paths = self.path_table("paths-many.db", [(str(i), "db%d" % i, "Driver=SQLite3;Database=%s/db%d.db" % (folder, i))
                                                  for i in range(1, count + 1)])
        sql = "select * from t"
        cmds = {k: (self.program(b, paths, sql, os.path.join(self.work, "%s.many.csv" % k), "csv"),
                    os.path.join(self.work, "%s.many.csv" % k)) for k, b in self.builds().items()}
        script = os.path.join(self.work, "attach.sql")
        with open(script, "w") as f:
            f.write(".headers on\n.mode csv\n.output %s/peer.many.csv\n" % self.work)
            for i in range(1, count + 1):
                f.write("attach '%s/db%d.db' as d;\nselect * from d.t;\ndetach d;\n" % (folder, i))

        def peer():
            with open(script) as f:
                return run(["sqlite3", ":memory:"], stdin=f, stdout=subprocess.DEVNULL)

        self.measure("many (1,000 SQLite files)", cmds, peer, None)

    def pg(self, *args, db="sarn", stdin=None):
        port = os.environ["SARN_PG_PORT"]
        return subprocess.run(["psql", "-X", "-q", "-h", "127.0.0.1", "-p", port, "-U", "sarn", "-d", db] + list(args),
                              input=stdin, text=True, check=True, stdout=subprocess.DEVNULL,
                              env=dict(os.environ, PGPASSWORD="sarn", PGOPTIONS="-c client_min_messages=warning"))

    def pg_constr(self, db):
        return ("Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=%s;Database=%s;Uid=sarn;Pwd=sarn"
                % (os.environ["SARN_PG_PORT"], db))

    def pg_rows(self, n):
        """The table bench_t of n rows on the private server (made once)."""
        if getattr(self, "pg_made", None) == n:
            return
        self.pg("-c", "drop table if exists bench_t; create table bench_t (id integer, name text, qty integer, "
                      "price double precision, day date, note text, stamp timestamp); insert into bench_t select g, "
                      "'name ' || g, g %% 100, g * 1.25, date '2000-01-01' + (g %% 5000), 'note about row ' || g, "
                      "timestamp '2000-01-01 00:00:00' + g * interval '1 minute 7.25 seconds' "
                      "from generate_series(1, %d) g" % n)
        self.pg_made = n

    def pg_peer(self, sql):
        port = os.environ["SARN_PG_PORT"]
        return lambda: run(["psql", "-X", "-q", "-h", "127.0.0.1", "-p", port, "-U", "sarn", "-d", "sarn", "-c",
                            "\\copy (%s) to '%s/peer.pg.csv' csv header" % (sql, self.work)],
                           env=dict(os.environ, PGPASSWORD="sarn"))

    def pgcsv(self, n=1000000):
        self.pg_rows(n)
        paths = self.path_table("paths-pg.db", [("1", "pg", self.pg_constr("sarn"))])
        sql = "select * from bench_t"
        cmds = {k: (self.program(b, paths, sql, os.path.join(self.work, "%s.pg.csv" % k), "csv"),
                    os.path.join(self.work, "%s.pg.csv" % k)) for k, b in self.builds().items()}
        self.measure("pgcsv (1,000,000 PostgreSQL rows)", cmds, self.pg_peer(sql), None)

    def pgts(self, n=1000000):
        self.pg_rows(n)
        paths = self.path_table("paths-pg.db", [("1", "pg", self.pg_constr("sarn"))])
        sql = "select stamp from bench_t"
        cmds = {k: (self.program(b, paths, sql, os.path.join(self.work, "%s.pgts.csv" % k), "csv"),
                    os.path.join(self.work, "%s.pgts.csv" % k)) for k, b in self.builds().items()}
        self.measure("pgts (1,000,000 timestamps)", cmds, self.pg_peer(sql), None)

    def pgdriver(self, n=1000000):
        self.pg_rows(n)
        exe = os.path.join(self.work, "odbc_fetch")
        subprocess.run(["cc", "-O2", "-o", exe, os.path.join(os.path.dirname(os.path.abspath(__file__)), "odbc_fetch.c"),
                        "-lodbc"], check=True)
        # With the driver options the program adds to a connection string
        # that does not set them.
        constr = self.pg_constr("sarn") + ";BoolsAsChar=0;UseDeclareFetch=1;Fetch=4096;"
        sql = "select * from bench_t"
        self.measure("pgdriver (the driver alone)", {"driver": ([exe, constr, sql], None)}, self.pg_peer(sql), None)

    def pg_databases(self, count):
        """bench_db1..count, each with a table t of two rows (made once: a
        database already there with its table is kept)."""
        port = os.environ["SARN_PG_PORT"]
        listed = subprocess.run(["psql", "-X", "-At", "-h", "127.0.0.1", "-p", port, "-U", "sarn", "-d", "postgres",
                                 "-c", "select datname from pg_database"], text=True, check=True,
                                capture_output=True, env=dict(os.environ, PGPASSWORD="sarn")).stdout.split()
        for i in range(1, count + 1):
            name = "bench_db%d" % i
            if name not in listed:
                self.pg("-c", "create database %s" % name, db="postgres")
            self.pg("-c", "create table if not exists t (a integer, b text); delete from t; "
                          "insert into t values (%d, 'row one'), (%d, 'row two')" % (i, i), db=name)

    def pgmany(self, count=50):
        self.pg_databases(count)
        paths = self.path_table("paths-pgmany.db", [(str(i), "bench_db%d" % i, self.pg_constr("bench_db%d" % i))
                                                    for i in range(1, count + 1)])
        sql = "select * from t"
        cmds = {k: (self.program(b, paths, sql, os.path.join(self.work, "%s.pgmany.csv" % k), "csv"),
                    os.path.join(self.work, "%s.pgmany.csv" % k)) for k, b in self.builds().items()}
        port = os.environ["SARN_PG_PORT"]
        loop = ("for i in $(seq 1 %d); do psql -X -q -h 127.0.0.1 -p %s -U sarn -d bench_db$i -c "
                "\"\\copy (%s) to stdout csv header\"; done > %s/peer.pgmany.csv" % (count, port, sql, self.work))
        peer = lambda: run(loop, shell=True, env=dict(os.environ, PGPASSWORD="sarn"))
        self.measure("pgmany (%d PostgreSQL databases)" % count, cmds, peer, None)

    def pgmany_reconnect(self, count=200):
        """count databases beside one psql that reconnects to each with \\c:
        the cost of each database's connection and statement in the program."""
        self.pg_databases(count)
        paths = self.path_table("paths-pgmany%d.db" % count,
                                [(str(i), "bench_db%d" % i, self.pg_constr("bench_db%d" % i))
                                 for i in range(1, count + 1)])
        sql = "select * from t"
        cmds = {k: (self.program(b, paths, sql, os.path.join(self.work, "%s.pgmany%d.csv" % (k, count)), "csv"),
                    os.path.join(self.work, "%s.pgmany%d.csv" % (k, count))) for k, b in self.builds().items()}
        port = os.environ["SARN_PG_PORT"]
        script = os.path.join(self.work, "reconnect.psql")
        with open(script, "w") as f:
            for i in range(1, count + 1):
                f.write("\\c bench_db%d\n\\copy (%s) to stdout csv header\n" % (i, sql))
        peer_out = os.path.join(self.work, "peer.pgmany%d.csv" % count)

        def peer():
            with open(script) as f, open(peer_out, "wb") as out:
                return run(["psql", "-X", "-q", "-h", "127.0.0.1", "-p", port, "-U", "sarn", "-d", "postgres"],
                           stdin=f, stdout=out, env=dict(os.environ, PGPASSWORD="sarn"))

        self.measure("pgmany%d (one psql with \\c)" % count, cmds, peer, None)

    def my(self, sql):
        port = os.environ["SARN_MY_PORT"]
        subprocess.run(["mariadb", "--no-defaults", "-h127.0.0.1", "-P" + port, "-usarn", "-psarn", "sarn", "-e", sql],
                       check=True, stdout=subprocess.DEVNULL)

    def mycsv(self, n=1000000):
        """The 1,000,000 rows of pgcsv on the private MariaDB server, beside the
        mariadb client writing them unbuffered (--quick) as tab-separated text."""
        self.my("drop table if exists bench_t; create table bench_t (id integer, name text, qty integer, "
                "price double, day date, note text) character set utf8mb4; insert into bench_t select seq, "
                "concat('name ', seq), seq %% 100, seq * 1.25, date '2000-01-01' + interval (seq %% 5000) day, "
                "concat('note about row ', seq) from seq_1_to_%d" % n)
        port = os.environ["SARN_MY_PORT"]
        constr = "Driver={MariaDB Unicode};Server=127.0.0.1;Port=%s;Database=sarn;Uid=sarn;Pwd=sarn" % port
        paths = self.path_table("paths-my.db", [("1", "my", constr)])
        sql = "select * from bench_t"
        cmds = {k: (self.program(b, paths, sql, os.path.join(self.work, "%s.my.csv" % k), "csv"),
                    os.path.join(self.work, "%s.my.csv" % k)) for k, b in self.builds().items()}
        peer_out = os.path.join(self.work, "peer.my.tsv")

        def peer():
            with open(peer_out, "wb") as f:
                return run(["mariadb", "--no-defaults", "--batch", "--quick", "-h127.0.0.1", "-P" + port, "-usarn",
                            "-psarn", "sarn", "-e", sql], stdout=f)

        self.measure("mycsv (1,000,000 MariaDB rows)", cmds, peer, None)
    def fb_rows(self, n):
        """A Firebird file of n rows x 6 columns, made with isql-fb."""
        db = os.path.join(self.work, "rows%d.fdb" % n)
        if not os.path.exists(db):
            script = ("create database '%s' default character set UTF8;\n"
                      "create table bench_t (id integer, name varchar(40), qty integer, price double precision, "
                      "dt date, note varchar(60));\nset term ^ ;\n"
                      "execute block as declare i integer = 1; begin while (i <= %d) do begin "
                      "insert into bench_t values (:i, 'name ' || :i, mod(:i, 100), :i * 1.25, "
                      "dateadd(mod(:i, 5000) day to date '2000-01-01'), 'note about row ' || :i); "
                      "i = i + 1; end end^\nset term ; ^\ncommit;\n" % (db, n))
            subprocess.run(["isql-fb", "-q"], input=script, text=True, check=True, env=self.fb_env)
        return db

    def fbcsv(self, n=1000000):
        self.fb_env = dict(os.environ, FIREBIRD_LOCK=os.path.join(self.work, "fb-lock"))
        self.env["FIREBIRD_LOCK"] = self.fb_env["FIREBIRD_LOCK"]
        db = self.fb_rows(n)
        paths = self.path_table("paths-fb.db", [("1", "fb", "Driver={InterBase/Firebird (embedded)};"
                                                 "Database=localhost:" + db + ";")])
        sql = "select * from bench_t"
        cmds = {k: (self.program(b, paths, sql, os.path.join(self.work, "%s.fb.csv" % k), "csv"),
                    os.path.join(self.work, "%s.fb.csv" % k)) for k, b in self.builds().items()}
        script = os.path.join(self.work, "fb.sql")
        with open(script, "w") as f:
            f.write("connect '%s';\nset heading off;\n%s;\n" % (db, sql))

        def peer():
            with open(script) as f, open(os.path.join(self.work, "peer.fb.txt"), "wb") as out:
                return run(["isql-fb", "-q", "-ch", "UTF8"], stdin=f, stdout=out, env=self.fb_env)

        self.measure("fbcsv (1,000,000 Firebird rows)", cmds, peer, None)

    def report(self):
        """Prints the rows measured since the last call (the heading first)."""
        if not getattr(self, "printed", 0):
            print("%-34s %-9s %9s %9s %9s %9s %7s %7s %9s %9s" % ("case", "build", "min s", "median s", "peer min",
                                                                  "peer med", "r(min)", "r(med)", "MiB", "peer MiB"))
            self.printed = 0
        for r in self.rows[self.printed:]:
            if r[2] == 0:
                print("%-34s %s" % (r[0], r[1]))
            else:
                print("%-34s %-9s %9.3f %9.3f %9.3f %9.3f %7.2f %7.2f %9.1f %9.1f" % r)
        self.printed = len(self.rows)
        sys.stdout.flush()


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--program", required=True, help="the sarn binary to measure")
    ap.add_argument("--baseline", help="an earlier sarn binary: runs too, and outputs must be identical")
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--rows", type=int, default=1000000)
    ap.add_argument("--cases",
                    default="csv,txt,html,xml,dbf,xls,xlslong,rtf,dbfpy,dbfmemo,big,many,pgcsv,pgts,pgdriver,pgmany,pgmany200,mycsv,fbcsv,textcsv,widecsv,widehtml,realcsv,startup,pgtext,mytext")
    ap.add_argument("--keep", action="store_true", help="keep the work folder")
    args = ap.parse_args()
    b = Bench(args)
    try:
        for case in args.cases.split(","):
            if case in ("csv", "txt", "html", "xml", "dbf", "rtf", "dbfpy"):
                b.file_cases(case, args.rows, "%s (%d rows)" % (case, args.rows))
            elif case == "xls":
                b.file_cases(case, args.rows, "xls (65,535 rows and titles)")
            elif case == "xlslong":
                b.xls_long()
            elif case == "big":
                b.file_cases("csv", 5 * args.rows, "csv (%d rows)" % (5 * args.rows))
            elif case == "many":
                b.many()
            elif case == "dbfmemo":
                b.dbfmemo(args.rows // 10)
            elif case == "mytext":
                if not os.environ.get("SARN_MY_PORT"):
                    print("mytext: skipped, no private MariaDB server (SARN_MY_PORT)")
                    continue
                b.mytext()
            elif case == "mycsv":
                if not os.environ.get("SARN_MY_PORT"):
                    print("mycsv: skipped, no private MariaDB server (SARN_MY_PORT)")
                    continue
                b.mycsv(args.rows)
            elif case in ("textcsv", "widecsv", "widehtml", "realcsv", "startup"):
                getattr(b, case)()
            elif case in ("pgcsv", "pgts", "pgdriver", "pgmany", "pgmany200", "pgtext"):
                if not os.environ.get("SARN_PG_PORT"):
                    print("%s: skipped, no private PostgreSQL server (SARN_PG_PORT)" % case)
                    continue
                if case == "pgmany200":
                    b.pgmany_reconnect(200)
                else:
                    getattr(b, case)()
            elif case == "fbcsv":
                if not shutil.which("isql-fb"):
                    print("fbcsv: skipped, isql-fb is not installed")
                    continue
                b.fbcsv(args.rows)
            else:
                raise SystemExit("unknown case " + case)
            b.report()
    finally:
        if args.keep:
            print("work folder:", b.work)
        else:
            shutil.rmtree(b.work, ignore_errors=True)


if __name__ == "__main__":
    main()
