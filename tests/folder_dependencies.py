#!/usr/bin/python3
"""Checks the folders against the README's table of what each depends on.

usage: folder_dependencies.py ROOT BUILD

The allowed dependencies are read from the README's table under "Folders". Includes are resolved
as the compiler resolves them: a quoted one first beside the including file, then along the
include paths CMake gives the target that compiles the file (read from CMake's file API reply in
BUILD). A target's link libraries are read from the CMakeLists.txt that makes it.

- Each folder of the table includes only from itself and the folders listed for it, and links
  only their libraries; every listed folder is reached by its links.
- tests/<folder>/ and bench/ include and link only from the folders they test (the folders of
  the libraries they link, and what those may depend on); their own helpers are free.

Prints every fault and exits 1 if there is one.
"""
import glob
import json
import os
import re
import sys

ROW = re.compile(r"^\| `([^`]+)/` \|.*\| ([^|]*) \|$", re.M)
INCLUDE = re.compile(r'^\s*#\s*include\s+([<"])([^">]+)[">]', re.M)
TARGET = re.compile(r"\badd_(?:library|executable)\(\s*([\w.-]+)")
LINK = re.compile(r"\btarget_link_libraries\(\s*([\w.-]+)([^)]*)\)", re.S)
KEYWORDS = {"PUBLIC", "PRIVATE", "INTERFACE"}
# Test folders named otherwise than the folder they test.
TESTED_BY_NAME = {"tools": "tools/balance-sim"}


def allowed_from_readme(root):
    """Folder -> the folders it may depend on, as the README's table under "Folders" has them."""
    with open(os.path.join(root, "README.md"), encoding="utf-8") as f:
        readme = f.read()
    start = readme.index("## Folders")
    end = readme.find("\n## ", start + 1)
    table = readme[start:end if end >= 0 else len(readme)]
    return {folder: set(re.findall(r"`([^`]+)`", deps)) for folder, deps in ROW.findall(table)}


def closure(folders, allowed):
    """The folders and all they may depend on, through the table."""
    seen = set()
    todo = list(folders)
    while todo:
        folder = todo.pop()
        if folder in seen:
            continue
        seen.add(folder)
        todo.extend(allowed.get(folder, ()))
    return seen


def codemodel_targets(build):
    """Target name -> (source folder, include folders), from CMake's file API reply."""
    indexes = sorted(glob.glob(os.path.join(build, ".cmake", "api", "v1", "reply", "index-*.json")))
    if not indexes:
        return None
    reply = os.path.dirname(indexes[-1])
    with open(indexes[-1]) as f:
        index = json.load(f)
    model_file = next(o["jsonFile"] for o in index["objects"] if o["kind"] == "codemodel")
    with open(os.path.join(reply, model_file)) as f:
        model = json.load(f)
    source_root = model["paths"]["source"]
    targets = {}
    for entry in model["configurations"][0]["targets"]:
        with open(os.path.join(reply, entry["jsonFile"])) as f:
            target = json.load(f)
        includes = []
        for group in target.get("compileGroups", []):
            for include in group.get("includes", []):
                if include["path"] not in includes:
                    includes.append(include["path"])
        sources = {os.path.normpath(os.path.join(source_root, s["path"]))
                   for s in target.get("sources", [])}
        targets[target["name"]] = (sources, includes)
    return targets


def link_libraries(root):
    """Target -> (folder of the CMakeLists.txt that makes it, the targets and libraries it links)."""
    made = {}
    links = {}
    for cmake in glob.glob(os.path.join(root, "**", "CMakeLists.txt"), recursive=True):
        if os.path.relpath(cmake, root).startswith("build"):
            continue
        folder = os.path.relpath(os.path.dirname(cmake), root)
        with open(cmake, encoding="utf-8") as f:
            text = re.sub(r"#[^\n]*", "", f.read())
        for name in TARGET.findall(text):
            made[name] = folder
        for name, args in LINK.findall(text):
            links.setdefault(name, set()).update(a for a in args.split() if a not in KEYWORDS)
    return made, links


def folder_of(path, root, folders):
    """The table's folder that holds path (the longest that does), else its first two levels."""
    rel = os.path.relpath(path, root)
    if rel.startswith(".."):
        return None
    best = None
    for folder in folders:
        if (rel + "/").startswith(folder + "/") and (best is None or len(folder) > len(best)):
            best = folder
    return best


def is_helper(path, root):
    rel = os.path.relpath(path, root)
    return rel.split("/")[0] in ("tests", "bench")


def main():
    root = os.path.abspath(sys.argv[1])
    build = os.path.abspath(sys.argv[2])
    allowed = allowed_from_readme(root)
    if not allowed:
        print("no folder table in README.md")
        sys.exit(1)
    targets = codemodel_targets(build)
    if targets is None:
        print("no CMake file API reply in %s: configure the build again" % build)
        sys.exit(1)
    made, links = link_libraries(root)
    folders = list(allowed)
    faults = []

    # Each checked source file, with the include folders of the targets compiling it and the
    # folders it may include from.
    include_paths = {}
    for name, (sources, includes) in targets.items():
        for source in sources:
            include_paths.setdefault(os.path.dirname(source), [])
            for include in includes:
                if include not in include_paths[os.path.dirname(source)]:
                    include_paths[os.path.dirname(source)].append(include)

    def resolve(including, quoted, header):
        here = os.path.dirname(including)
        candidates = ([here] if quoted else []) + include_paths.get(here, [])
        for folder in candidates:
            path = os.path.normpath(os.path.join(folder, header))
            if os.path.isfile(path):
                return path
        return None

    def included_folders(path):
        """Each include of the file that resolves into a folder of the table, with that folder."""
        with open(path, encoding="utf-8") as f:
            text = f.read()
        for quote, header in INCLUDE.findall(text):
            found = resolve(path, quote == '"', header)
            if found is None or is_helper(found, root):
                continue
            home = folder_of(found, root, folders)
            if home is not None:
                yield header, home

    def tested_folders(target_names):
        linked = set()
        for name in target_names:
            for library in links.get(name, ()):
                if library in made and folder_of(os.path.join(root, made[library]), root, folders):
                    linked.add(folder_of(os.path.join(root, made[library]), root, folders))
        return linked

    # What each folder's (or test folder's) files may include: the folder name -> allowed set.
    checks = []
    for folder in folders:
        checks.append((folder, folder, {folder} | allowed[folder]))
    for test_dir in sorted(glob.glob(os.path.join(root, "tests", "*", ""))):
        name = os.path.basename(os.path.dirname(test_dir))
        tested = TESTED_BY_NAME.get(name, name)
        if tested == "bench":
            continue
        if tested not in allowed:
            faults.append("tests/%s/ tests no folder of the table" % name)
            continue
        checks.append(("tests/" + name, tested, closure({tested}, allowed)))

    for check_dir, owner, may in checks:
        used = set()
        directory = os.path.join(root, check_dir)
        for path in sorted(glob.glob(os.path.join(directory, "*"))):
            if not path.endswith((".cpp", ".h")):
                continue
            for header, home in included_folders(path):
                used.add(home)
                if home not in may:
                    faults.append("%s includes %s from %s/" % (os.path.relpath(path, root), header, home))
        # A folder whose targets this build leaves out (no window) has no include paths here.
        if check_dir == owner and any(folder_of(os.path.join(root, made[t]), root, folders) == owner
                                      for t in targets if t in made):
            for unused in sorted(allowed[owner] & set(folders) - used - {owner}):
                faults.append("%s/ is listed as depending on %s/, which it never includes"
                              % (owner, unused))

    # Links: a folder's targets link only what it may depend on, and reach all of it.
    for folder in folders:
        own = [name for name, where in made.items() if where == folder]
        linked = set()
        for name in own:
            for library in links.get(name, ()):
                if library not in made:
                    continue
                home = folder_of(os.path.join(root, made[library]), root, folders)
                if home is None or home == folder:
                    continue
                linked.add(home)
                if home not in allowed[folder]:
                    faults.append("%s (in %s/) links %s from %s/" % (name, folder, library, home))
        reached = closure(linked, allowed) | {folder}
        for missing in sorted(allowed[folder] & set(folders) - reached):
            faults.append("%s/ is listed as depending on %s/, which none of its targets links"
                          % (folder, missing))

    # Test and benchmark programs: they link only from the folders they test.
    for name, where in sorted(made.items()):
        top = where.split("/")[0]
        if top not in ("tests", "bench"):
            continue
        sub = where.split("/")[1] if "/" in where else ""
        tested = tested_folders([name])
        if top == "tests" and sub:
            owner = TESTED_BY_NAME.get(sub, sub)
            if owner in allowed:
                may = closure({owner}, allowed)
                for folder in sorted(tested - may):
                    faults.append("%s (in %s/) links from %s/, which %s/ may not use"
                                  % (name, where, folder, owner))
        # A benchmark's own sources include only from what it links.
        sources = targets.get(name, (set(), []))[0]
        may = closure(tested, allowed)
        for path in sorted(sources):
            if top != "bench" or not path.endswith((".cpp", ".h")) or not os.path.isfile(path):
                continue
            for header, home in included_folders(path):
                if home not in may:
                    faults.append("%s includes %s from %s/, which %s does not link"
                                  % (os.path.relpath(path, root), header, home, name))

    for fault in sorted(set(faults)):
        print(fault)
    if faults:
        sys.exit(1)
    print("every folder, test and benchmark includes and links only what it may depend on")


main()
