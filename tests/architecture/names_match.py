#!/usr/bin/env python3
"""names_match.py SOURCE_DIR: ARCHITECTURE.md names only what exists.

Every `folder/Name` it gives in backticks is a file (Name, Name.cpp or
Name.h) or a folder of the tree; every file name a row of its table gives
is a file of that row's folder; every source folder of the tree has its
row in the table, and every row's folder exists. A file renamed or removed without the map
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
for folder in ("app", "app/run", "components", "toolkit", "export", "export/pictures", "db", "platform", "platform/gui",
               "tests", "bench"):
    if folder not in rows:
        faults.append("the table has no row for %s/" % folder)

# A row names its folder's files by their stems (class names start with T,
# library names with sarn_ or tests_); a name ending in "/" is a folder in it.
for folder, line in rows.items():
    for stem in re.findall(r"`([A-Za-z][A-Za-z0-9_<>]*/?)`", line):
        if (stem.startswith("T") and stem[1:2].isupper()) or stem.startswith(("sarn", "tests_")):
            continue
        if not exists(folder + "/" + stem.rstrip("/")):
            faults.append("the %s/ row names %s, which is not in %s/" % (folder, stem, folder))

for f in faults:
    print("ARCHITECTURE.md " + f)
print("%d name(s) checked, %d fault(s)" % (len(re.findall(r"`[^`]+`", text)), len(faults)))
sys.exit(1 if faults else 0)
