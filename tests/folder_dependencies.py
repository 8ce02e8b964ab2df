#!/usr/bin/python3
"""Checks that each folder's sources include headers only from the folders it may depend on.

usage: folder_dependencies.py ROOT

The allowed dependencies are read from the README's table under "Folders"; a header belongs to
the folder of the table that holds a file of its name. Prints every include that crosses into a
folder not listed, and every listed folder that no include uses, and exits 1 if there is one.
"""
import os
import re
import sys

ROW = re.compile(r"^\| `([^`]+)/` \|.*\| ([^|]*) \|$", re.M)


def allowed_from_readme(root):
    """Folder -> the folders it may include from, as the README's table under "Folders" has them."""
    with open(os.path.join(root, "README.md"), encoding="utf-8") as f:
        readme = f.read()
    start = readme.index("## Folders")
    end = readme.find("\n## ", start + 1)
    table = readme[start:end if end >= 0 else len(readme)]
    return {folder: set(re.findall(r"`([^`]+)`", deps)) for folder, deps in ROW.findall(table)}


INCLUDE = re.compile(r'^\s*#\s*include\s+[<"]([^">]+)[">]', re.M)


def sources(folder):
    for name in sorted(os.listdir(folder)):
        if name.endswith((".cpp", ".h")):
            yield os.path.join(folder, name)


def main():
    root = sys.argv[1]
    allowed_by_folder = allowed_from_readme(root)
    if not allowed_by_folder:
        print("no folder table in README.md")
        sys.exit(1)
    owner = {}
    faults = []
    for folder in allowed_by_folder:
        for path in sources(os.path.join(root, folder)):
            name = os.path.basename(path)
            # A quoted include finds whichever folder comes first on the include path.
            if name.endswith(".h") and owner.get(name, folder) != folder:
                faults.append("%s is a header of both %s/ and %s/" % (name, owner[name], folder))
            owner.setdefault(name, folder)
    for folder, allowed in allowed_by_folder.items():
        used = set()
        for path in sources(os.path.join(root, folder)):
            with open(path, encoding="utf-8") as f:
                text = f.read()
            for header in INCLUDE.findall(text):
                home = owner.get(os.path.basename(header))
                if home is None or home == folder:
                    continue
                used.add(home)
                if home not in allowed:
                    faults.append("%s includes %s from %s/" % (os.path.relpath(path, root), header, home))
        for unused in sorted(allowed - used):
            faults.append("%s/ is listed as depending on %s/, which it never includes" % (folder, unused))
    for fault in faults:
        print(fault)
    if faults:
        sys.exit(1)
    print("every folder includes only from the folders it may depend on")


main()
