#!/usr/bin/env python3
"""Builds the example dBase tables from the readable source data.

Usage: make_examples.py SOURCE_FOLDER OUTPUT_FOLDER

Every sub-folder of SOURCE_FOLDER (such as "Example DB 1") becomes a folder of
the same name in OUTPUT_FOLDER, and every .csv file in it a dBASE III table
(.dbf, plus a .dbt memo file when it has a memo field). The first line of a
.csv file names the fields as NAME:TYPE:LENGTH[:DECIMALS] (type M takes no
length); the other lines are the records. Text is stored in Windows-1252
(language byte 0x57). Only the standard library is used.
"""
import csv
import os
import struct
import sys

STAMP = (2023, 6, 30)  # date of last change written into every header
LANGUAGE = 0x57
BLOCK = 512


def parse_spec(text):
    parts = text.split(":")
    name, ftype = parts[0].strip().upper(), parts[1].strip().upper()
    if ftype == "M":
        return name, "M", 10, 0
    if ftype == "D":
        return name, "D", 8, 0
    if ftype == "L":
        return name, "L", 1, 0
    length = int(parts[2])
    decimals = int(parts[3]) if len(parts) > 3 else 0
    return name, ftype, length, decimals


def encode(text):
    return text.encode("cp1252")


def field_bytes(field, value, memo):
    name, ftype, length, decimals = field
    if ftype == "C":
        data = encode(value)
        if len(data) > length:
            raise ValueError("%s: %r is longer than %d" % (name, value, length))
        return data.ljust(length, b" ")
    if ftype == "N":
        if value == "":
            return b" " * length
        text = ("%.*f" % (decimals, float(value))).encode("ascii")
        if len(text) > length:
            raise ValueError("%s: %r does not fit N(%d,%d)" % (name, value, length, decimals))
        return text.rjust(length, b" ")
    if ftype == "D":
        return value.replace("-", "").encode("ascii").ljust(8, b" ")
    if ftype == "L":
        return (value or "?").encode("ascii")
    if ftype == "M":
        if value == "":
            return b" " * 10
        return str(memo(value)).encode("ascii").rjust(10, b" ")
    raise ValueError("unknown field type " + ftype)


def write_table(csv_path, dbf_path):
    with open(csv_path, newline="", encoding="utf-8") as f:
        rows = list(csv.reader(f))
    fields = [parse_spec(t) for t in rows[0]]
    records = rows[1:]
    has_memo = any(s[1] == "M" for s in fields)

    memo_data = bytearray(BLOCK)

    def add_memo(text):
        block = len(memo_data) // BLOCK
        data = encode(text.replace("\r\n", "\n").replace("\n", "\r\n")) + b"\x1a\x1a"
        data += b"\x00" * (-len(data) % BLOCK)
        memo_data.extend(data)
        return block

    record_length = 1 + sum(s[2] for s in fields)
    header_length = 32 + 32 * len(fields) + 1
    out = bytearray()
    year, month, day = STAMP
    out += struct.pack("<BBBBIHH", 0x83 if has_memo else 0x03, year - 1900, month, day,
                       len(records), header_length, record_length)
    out += b"\x00" * 17 + bytes([LANGUAGE]) + b"\x00" * 2
    for name, ftype, length, decimals in fields:
        out += name.encode("ascii").ljust(11, b"\x00") + ftype.encode("ascii")
        out += b"\x00" * 4 + bytes([length, decimals]) + b"\x00" * 14
    out += b"\x0d"
    for record in records:
        out += b" "
        for field, value in zip(fields, record + [""] * (len(fields) - len(record))):
            out += field_bytes(field, value, add_memo)
    out += b"\x1a"
    with open(dbf_path, "wb") as f:
        f.write(out)
    if has_memo:
        struct.pack_into("<I", memo_data, 0, len(memo_data) // BLOCK)
        with open(os.path.splitext(dbf_path)[0] + ".dbt", "wb") as f:
            f.write(memo_data)


def main():
    source, target = sys.argv[1], sys.argv[2]
    for folder in sorted(os.listdir(source)):
        src = os.path.join(source, folder)
        if not os.path.isdir(src):
            continue
        dst = os.path.join(target, folder)
        os.makedirs(dst, exist_ok=True)
        for name in sorted(os.listdir(src)):
            if name.lower().endswith(".csv"):
                write_table(os.path.join(src, name), os.path.join(dst, os.path.splitext(name)[0] + ".dbf"))


if __name__ == "__main__":
    main()
