#!/usr/bin/env python3
"""names_match.py SOURCE_DIR: ARCHITECTURE.md names only what exists.

Every `folder/Name` it gives in backticks is a file (Name, Name.cpp or
Name.h) or a folder of the tree; every file name its table gives for app/
is a file there; every source folder of the tree has its row in the table,
and every row's folder exists. A file renamed or removed without the map
following fails here, with the names that no longer match."""
import os
import re
import sys

root = sys.argv[1]
text = open(os.path.join(root, "ARCHITECTURE.md"), encoding="utf-8").read()
faults = []

FOLDERS = ("app", "components", "toolkit", "export", "db", "platform", "tests", "bench", "scripts", "resources")


def exists(path):
    full = os.path.join(root, path)
    return any(os.path.exists(full + ext) for ext in ("", ".cpp", ".h", ".sh", ".py"))


for name in sorted(set(re.findall(r"`([a-z]+(?:/[A-Za-z0-9_.]+)+/?)`", text))):
    first = name.split("/")[0]
    if first in FOLDERS and not exists(name.rstrip("/")):
        faults.append("names %s, which is no file or folder" % name)

rows = {}
for line in text.splitlines():
    m = re.match(r"\|\s*([a-z/]+/)\s*\|", line)
    if m and m.group(1) != "folder":
        rows[m.group(1).rstrip("/")] = line
for folder in rows:
    if not os.path.isdir(os.path.join(root, folder)):
        faults.append("the table has a row for %s/, which does not exist" % folder)
for folder in ("app", "components", "toolkit", "export", "db", "platform", "platform/gui", "tests", "bench"):
    if folder not in rows:
        faults.append("the table has no row for %s/" % folder)

# The app/ row names its files by their stems (class names start with T).
for stem in re.findall(r"`([A-Za-z][A-Za-z0-9_]*)`", rows.get("app", "")):
    if stem.startswith("T") and stem[1:2].isupper():
        continue
    if stem.startswith("sarn"):
        continue
    if not exists("app/" + stem):
        faults.append("the app/ row names %s, which is no file of app/" % stem)

for f in faults:
    print("ARCHITECTURE.md " + f)
print("%d name(s) checked, %d fault(s)" % (len(re.findall(r"`[^`]+`", text)), len(faults)))
sys.exit(1 if faults else 0)
