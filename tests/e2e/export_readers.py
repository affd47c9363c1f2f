"""Reads back what the program exported in every format and locale with
LibreOffice and with the format's other independent reader, and compares the
rows value for value with what the sqlite3 shell gives for the source.

Usage: export_readers.py WORK  (see export_readers.sh, which makes WORK)

A difference is accepted only where the format cannot hold the value and the
run's log reports that kind of loss under the database, or where it is one of
the limits listed in LIMITS below.
"""
import csv
import io
import json
import os
import re
import subprocess
import sys
import xml.etree.ElementTree as ET

import struct

import xlrd
from dbfread import DBF, FieldParser

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from table_readers import html_rows, unrtf_html  # noqa: E402

WORK = sys.argv[1]
FORMATS = ["xls", "html", "rtf", "dbf", "txt", "csv", "xml"]
LOCALES = ["C.UTF-8", "en_US.UTF-8", "de_DE.UTF-8"]
COLUMNS = ["id", "label", "body", "num_i", "num_r", "day", "memo", "bin"]
NUMERIC = {"id", "num_i", "num_r"}

# What the formats cannot hold, by design of the format, and how the
# comparison treats it:
LIMITS = """
- NULL and '' are both an empty cell in every format but DBF and XML
  (text formats have no null; XML leaves a NULL's attribute out).
- Binary values: only DBF stores them (a binary memo, compared byte for
  byte); the text formats write what the grid shows for them, which is not
  compared here.
- HTML and RTF are documents to read: runs of blanks, tabs and line breaks in
  a value are compared as one blank.
- Numbers in display-text formats (TXT, HTML, RTF) follow the locale (1,5
  under de_DE); they are compared as numbers after reading them so.
- LibreOffice Calc holds numbers as doubles (integers beyond 2^53 read back
  rounded) and at most 32,767 characters a cell (the 100 KB memo read back
  through Calc is compared on those).
- LibreOffice reads non-ASCII characters of dBase memo text as replacement
  characters; dbfread reads them in the table's code page.
- unrtf gives characters outside the Basic Multilingual Plane (the emoji) as
  two replacement characters.
- Dates are texts in the locale's short format with four-digit years; they
  are compared by their year, month and day.
"""

failures = []


def fail(where, message):
    failures.append("%s: %s" % (where, message))


def expected_rows():
    out = subprocess.run(
        ["sqlite3", "-json", os.path.join(WORK, "src.db"),
         "select id, label, body, num_i, num_r, day, memo, hex(bin) as bin from t order by id"],
        check=True, capture_output=True, text=True).stdout
    rows = json.loads(out)
    for r in rows:
        r["bin"] = bytes.fromhex(r["bin"]) if r["bin"] else None
    return rows


def cp_text(text, codec, limit=None):
    """The text as a single-byte code page holds it: '?' for what it lacks."""
    b = text.encode(codec, errors="replace")
    if limit is not None:
        b = b[:limit]
    return b.decode(codec)


def norm_space(text):
    return re.sub(r"[\s\u00a0]+", " ", text).strip()


MONTHS = ["jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"]


def date_parts(text):
    """Year, month and day of a date text in any order or month-name form."""
    parts = [int(x) for x in re.findall(r"\d+", text)]
    for word in re.findall(r"[A-Za-z]{3,}", text):
        if word[:3].lower() in MONTHS:
            parts.append(MONTHS.index(word[:3].lower()) + 1)
    return sorted(parts)


def as_number(text, comma):
    t = str(text).strip().replace("\u00a0", "")
    if comma:
        t = t.replace(".", "").replace(",", ".")
    return float(t)


def compare(where, got_rows, fmt, locale, log, reader):
    exp = expected_rows()
    comma = locale.startswith("de_DE") and fmt in ("txt", "html", "rtf", "xls")
    if len(got_rows) != len(exp):
        fail(where, "%d rows read back, %d expected" % (len(got_rows), len(exp)))
        return
    for e, g in zip(exp, got_rows):
        rid = e["id"]
        for col in COLUMNS:
            if col not in g:
                fail(where, "row %s: no column %s" % (rid, col))
                continue
            want, have = e[col], g[col]
            cell = "%s row %s %s" % (where, rid, col)
            if col == "bin":
                if fmt == "dbf" and isinstance(have, bytes):
                    if (want or None) != (have or None):
                        fail(cell, "binary value differs")
                continue
            calc = reader == "LibreOffice" and fmt != "rtf"
            if isinstance(have, str) and fmt in ("html", "rtf", "dbf") and norm_space(have) == "":
                have = ""  # an empty cell of a page holds a non-breaking space
            if want is None or want == "":
                if have not in (None, ""):
                    fail(cell, "expected empty, got %r" % (have,))
                continue
            if have is None:
                have = ""
            if col in NUMERIC and fmt == "dbf" and have == "" and "number(s) too wide" in log:
                continue  # reported: the field holds no number
            if col in NUMERIC:
                if isinstance(have, (int, float)) and not isinstance(have, bool):
                    value = have
                else:
                    try:
                        value = as_number(have, comma and not (calc and fmt == "xls"))
                    except ValueError:
                        fail(cell, "not a number: %r" % (have,))
                        continue
                if isinstance(want, int) and abs(want) > 2 ** 53 and not calc:
                    # Integers beyond a double's 53 bits must keep every digit.
                    if str(have).strip() != str(want) and value != want:
                        if fmt == "dbf" and "number(s) too wide" in log:
                            continue
                        fail(cell, "%r is not %r" % (have, want))
                    continue
                if want != 0 and abs(value - want) > abs(want) * 1e-14 or (want == 0 and value != 0):
                    if fmt == "dbf" and value == 0 and "number(s) too wide" in log:
                        continue
                    fail(cell, "%r is not %r" % (have, want))
                continue
            if col == "day":
                text = have.isoformat() if hasattr(have, "isoformat") else str(have)
                if date_parts(text) != date_parts(want):
                    fail(cell, "date %r is not %r" % (text, want))
                continue
            want_text, have_text = str(want), str(have)
            if fmt == "xls":
                held = cp_text(want_text, "cp1252", 255)
                if held != want_text:
                    kinds = []
                    if cp_text(want_text, "cp1252") != want_text:
                        kinds.append("outside the file's code page")
                    if len(want_text.encode("cp1252", errors="replace")) > 255:
                        kinds.append("were cut to the length")
                    for k in kinds:
                        if k not in log:
                            fail(cell, "changed without a report of %r in the log" % k)
                    want_text = held
            if fmt == "dbf":
                width = 200 if col == "label" else None
                held = cp_text(want_text, "cp437", width)
                if held != want_text:
                    if cp_text(want_text, "cp437") != want_text and "outside the file's code page" not in log:
                        fail(cell, "changed without a report in the log")
                    want_text = held
                have_text = have_text.rstrip(" ")
                if reader == "LibreOffice" and col in ("body", "memo"):
                    # LibreOffice 7.4 gives the non-ASCII characters of dBase
                    # memo text as replacement characters (the same bytes in
                    # character fields it reads in the table's code page).
                    want_text = re.sub(r"[^\x00-\x7f]", "\ufffd", want_text)
                if reader == "other" and col in ("body", "memo"):
                    # dbfread reads a dBase IV memo 8 bytes past its length
                    # (it counts the block header as text): the value's end
                    # mark and blanks.
                    have_text = have_text.rstrip(" \x00")
                    want_text = want_text.rstrip(" ")
            if calc and len(want_text) > len(have_text) >= 32767:
                want_text = want_text[:len(have_text)]
            if reader == "other" and fmt == "rtf":
                want_text = re.sub("[\U00010000-\U0010FFFF]", "\ufffd\ufffd", want_text)
            if fmt in ("html", "rtf"):
                want_text, have_text = norm_space(want_text), norm_space(have_text)
            if fmt in ("txt", "csv", "xml"):
                have_text = have_text.replace("\r\n", "\n")
                want_text = want_text.replace("\r\n", "\n")
            if fmt == "xls" or reader == "LibreOffice":
                have_text = have_text.replace("\r\n", "\n")
                want_text = want_text.replace("\r\n", "\n")
            if have_text != want_text:
                at = next((i for i, (a, b) in enumerate(zip(have_text, want_text)) if a != b),
                          min(len(have_text), len(want_text)))
                fail(cell, "%r is not %r (%d and %d characters, first difference at %d)" %
                     (have_text[at:at + 40], want_text[at:at + 40], len(have_text), len(want_text), at))


def by_titles(rows):
    """Rows of cells under the first row's titles; DBNUM and DBNAME dropped."""
    if not rows:
        return []
    # LibreOffice names dBase columns with their type: "ID,N,11,0".
    titles = [str(t).split(",")[0].strip().lower() for t in rows[0]]
    out = []
    for r in rows[1:]:
        if all(str(c).strip() == "" for c in r):
            continue
        out.append({t: (r[i] if i < len(r) else "") for i, t in enumerate(titles)})
    return out


def soffice(src, target, infilter=None, locale="C.UTF-8"):
    outdir = os.path.join(os.path.dirname(src), "lo-out")
    os.makedirs(outdir, exist_ok=True)
    # One profile per locale: a new profile takes its locale from the
    # environment, as a person's LibreOffice does.
    profile = os.path.join(WORK, "lo-profile-" + locale.replace(".", "_"))
    args = ["soffice", "--headless", "--norestore", "-env:UserInstallation=file://" + profile]
    if infilter:
        args.append("--infilter=" + infilter)
    args += ["--convert-to", target, "--outdir", outdir, src]
    env = dict(os.environ, LC_ALL=locale, LANG=locale)
    subprocess.run(args, check=True, capture_output=True, timeout=600, env=env)
    base = os.path.splitext(os.path.basename(src))[0]
    ext = target.split(":")[0]
    for name in (base + "." + ext, base + "-Sheet1." + ext):
        path = os.path.join(outdir, name)
        if os.path.exists(path):
            return path
    raise RuntimeError("LibreOffice wrote nothing for " + src)


# Cells as text (column formats "2" = text would hide numbers): raw values.
CSV_OUT = "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,false,false,false"


def read_csv(path, sep=","):
    with open(path, newline="", encoding="utf-8") as f:
        return list(csv.reader(f, delimiter=sep))


def libreoffice_rows(fmt, path, locale):
    lang = "1031" if locale.startswith("de_DE") else "1033"
    if fmt == "rtf":
        out = soffice(path, "html:XHTML Writer File:UTF8")
        with open(out, encoding="utf-8") as f:
            return by_titles(html_rows(f.read()))
    if fmt == "txt":
        # Every column as text ("2"), so the shown values come back as written.
        out = soffice(path, CSV_OUT, "Text - txt - csv (StarCalc):9,34,76,1,%s,%s,false,false" %
                      ("/".join("%d/2" % i for i in range(1, 13)), lang))
    elif fmt == "csv":
        out = soffice(path, CSV_OUT, "Text - txt - csv (StarCalc):44,34,76,1,%s,%s,false,false" %
                      ("/".join("%d/2" % i for i in range(1, 13)), lang))
    elif fmt == "html":
        out = soffice(path, CSV_OUT, "HTML (StarCalc)", locale)
    elif fmt == "dbf":
        out = soffice(path, CSV_OUT, "dBase:IBM_437")  # the language driver's code page
    else:
        out = soffice(path, CSV_OUT)
    return by_titles(read_csv(out))


def other_rows(fmt, path):
    if fmt == "xls":
        book = xlrd.open_workbook(path)
        sheet = book.sheet_by_index(0)
        rows = []
        for i in range(sheet.nrows):
            row = []
            for c in sheet.row(i):
                if c.ctype == xlrd.XL_CELL_DATE:
                    # A date cell: a number of days in a date format.
                    row.append(xlrd.xldate_as_datetime(c.value, book.datemode).date().isoformat())
                    continue
                row.append("" if c.ctype == xlrd.XL_CELL_EMPTY or c.ctype == xlrd.XL_CELL_BLANK else c.value)
            rows.append(row)
        return by_titles(rows)
    if fmt == "dbf":
        # dbfread takes a dBase IV memo's length for that of its data and
        # ends a binary memo at its first byte 0x1F: binary memos are read
        # here by the format itself (block number, FF FF 08 00, the length
        # of data and header, the data).
        dbt = b""
        if os.path.exists(path[:-4] + ".dbt"):
            with open(path[:-4] + ".dbt", "rb") as f:
                dbt = f.read()

        class BinaryMemos(FieldParser):
            def parseB(self, field, data):
                t = data.strip(b" \x00")
                if not t:
                    return None
                at = int(t) * 512
                if dbt[at:at + 4] != b"\xff\xff\x08\x00":
                    fail(path, "binary memo block %s has no memo header" % int(t))
                    return None
                n = struct.unpack("<I", dbt[at + 4:at + 8])[0] - 8
                return dbt[at + 8:at + 8 + n]

        rows = []
        for r in DBF(path, encoding="cp437", char_decode_errors="strict", parserclass=BinaryMemos):
            rows.append({k.lower(): v for k, v in r.items()})
        return rows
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
        fields = {f.get("attrname").lower(): f.get("fieldtype") for f in root.iter("FIELD")}
        if fields.get("num_r") != "r8":
            fail(path, "num_r is not typed r8: %r" % fields.get("num_r"))
        rows = []
        for row in root.iter("ROW"):
            # A NULL is an attribute left out.
            rows.append({name.lower(): row.attrib.get(name) for name in
                         [f.get("attrname") for f in root.iter("FIELD")]})
        return rows
    raise ValueError(fmt)


def main():
    with open(os.path.join(WORK, "status.txt")) as f:
        statuses = dict(line.split() for line in f if line.strip())
    checked = 0
    for locale in LOCALES:
        for fmt in FORMATS:
            key = "%s.%s" % (locale, fmt)
            path = os.path.join(WORK, key.replace("-", "_"), "out." + fmt)
            with open(os.path.join(os.path.dirname(path), "run.log"), encoding="utf-8") as f:
                log = f.read()
            lossy = "Values the output format could not hold:" in log
            status = int(statuses[key])
            if status != (1 if lossy else 0):
                fail(key, "exit status %d with a log that %s losses" % (status, "reports" if lossy else "reports no"))
            if "stopped by an error" in log or "There were errors" in log:
                fail(key, "the run reports errors:\n" + log)
            if fmt in ("csv", "txt", "html", "rtf", "xml") and lossy:
                fail(key, "a format that holds every character reports a loss:\n" + log)
            if "control character(s)" in log:
                # Binary values are written as hex (or a glyph on pages),
                # never as their bytes shown as text.
                fail(key, "binary bytes were written as text:\n" + log)
            if fmt in ("xls", "dbf") and not lossy:
                fail(key, "characters outside the code page were not reported")
            if fmt == "xml":
                # LibreOffice has no import for this XML; xmllint and Python's
                # own parser read it.
                readers = [("xmllint+ElementTree", lambda: other_rows(fmt, path))]
            else:
                readers = [("LibreOffice", lambda: libreoffice_rows(fmt, path, locale)),
                           ("other", lambda: other_rows(fmt, path))]
            for name, read in readers:
                try:
                    rows = read()
                except Exception as e:  # a reader that refuses the file
                    fail("%s (%s)" % (key, name), "cannot be read: %s" % e)
                    continue
                compare("%s (%s)" % (key, name), rows, fmt, locale, log, name)
                checked += 1
    if failures:
        print("\n".join(failures))
        print("%d difference(s)" % len(failures))
        sys.exit(1)
    print("export readers: %d format/locale/reader combinations give back the source" % checked)


main()
