#!/usr/bin/env python3
"""Checks that no component of the tree reaches a layer above it.

    scripts/check-layers.py [repository root]

The order is the table in scripts/layers.txt. A component's library code (everything outside its
tests/, fuzz/ and bench/ folders) may include the headers of the components listed above it only,
and its library targets may link only those; its tests and fuzz harnesses may include any
component of their own group or a lower one, and the test infrastructure (group tests). A component never reaches into another one's header
folder by an include path: it links that component's target, which declares the dependency.
Prints one line per fault and exits with 1 when there is one. Reads the sources only (a second or
two); no build is needed.
"""
import os
import re
import sys

GROUPS = ["platform", "libs", "client", "tests"]
# Where components live; each folder below these with a CMakeLists.txt is one.
COMPONENT_ROOTS = ["platform", "libs", "quon-lang", "client", "tests/cluster"]
HEADER_ROOTS = ["include", "testing/include"]
PROGRAM_FOLDERS = {"tests", "fuzz", "bench"}
SOURCE = re.compile(r"\.(hpp|h|ipp|inc|cpp|cc)$")
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]')
LIBRARY_CALL = re.compile(r"corvane_library\s*\(([^)]*)\)", re.S)
INCLUDE_CALL = re.compile(r"target_include_directories\s*\(\s*(\S+)([^)]*)\)", re.S)
INCLUDE_PATH = re.compile(r"\$\{(?:PROJECT_SOURCE_DIR|CMAKE_SOURCE_DIR)\}/([\w./-]+?)/(?:testing/)?include\b")


def read_table(path):
    order = []
    for number, line in enumerate(open(path), 1):
        line = line.split("#", 1)[0].split()
        if not line:
            continue
        if len(line) != 2 or line[0] not in GROUPS:
            sys.exit(f"{path}:{number}: expected '<group> <component>', group one of {', '.join(GROUPS)}")
        order.append((line[0], line[1], number))
    return order


def find_components(root):
    found = set()
    for base in COMPONENT_ROOTS:
        for folder, subfolders, files in os.walk(os.path.join(root, base)):
            subfolders[:] = [s for s in subfolders if s not in PROGRAM_FOLDERS and s not in ("src", "include")]
            if "CMakeLists.txt" in files:
                found.add(os.path.relpath(folder, root))
    return found


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    table_path = os.path.join(root, "scripts", "layers.txt")
    table = read_table(table_path)
    faults = []
    rank, group_rank = {}, {}
    last_group = 0
    for position, (group, component, number) in enumerate(table):
        where = f"scripts/layers.txt:{number}"
        if component in rank:
            faults.append(f"{where}: {component} is listed twice")
        if GROUPS.index(group) < last_group:
            faults.append(f"{where}: {component} of group {group} is listed after group {GROUPS[last_group]}")
        last_group = max(last_group, GROUPS.index(group))
        rank[component], group_rank[component] = position, GROUPS.index(group)
    components = find_components(root)
    for component in sorted(components - set(rank)):
        faults.append(f"{component}: not listed in scripts/layers.txt (add it at its place in the order)")
    for component in sorted(set(rank) - components):
        faults.append(f"scripts/layers.txt: {component} is not a component of the tree")
    components &= set(rank)

    def owner(path):
        best = None
        for component in components:
            if (path == component or path.startswith(component + "/")) and (best is None or len(component) > len(best)):
                best = component
        return best

    # Every public header, by the path it is included with.
    headers = {}
    for component in components:
        for header_root in HEADER_ROOTS:
            base = os.path.join(root, component, header_root)
            for folder, _, files in os.walk(base):
                for name in files:
                    included_as = os.path.relpath(os.path.join(folder, name), base)
                    other = headers.setdefault(included_as, component)
                    if other != component:
                        faults.append(f"{component}/{header_root}/{included_as}: also a header of {other}")

    for component in sorted(components, key=rank.get):
        for folder, subfolders, files in os.walk(os.path.join(root, component)):
            relative = os.path.relpath(folder, root)
            if owner(relative) != component:
                subfolders[:] = []
                continue
            inside = os.path.relpath(folder, os.path.join(root, component)).split(os.sep)[0]
            program = inside in PROGRAM_FOLDERS
            for name in sorted(files):
                if not SOURCE.search(name):
                    continue
                path = os.path.join(folder, name)
                for number, line in enumerate(open(path, errors="replace"), 1):
                    match = INCLUDE.match(line)
                    if not match or os.path.exists(os.path.join(folder, match.group(1))):
                        continue
                    target = headers.get(match.group(1))
                    if target is None or target == component:
                        continue
                    if program and GROUPS[group_rank[target]] != "tests" and group_rank[target] > group_rank[component]:
                        faults.append(f"{os.path.relpath(path, root)}:{number}: includes \"{match.group(1)}\" of "
                                      f"{target}, a layer ({GROUPS[group_rank[target]]}) above {component}")
                    elif not program and rank[target] > rank[component]:
                        faults.append(f"{os.path.relpath(path, root)}:{number}: includes \"{match.group(1)}\" of "
                                      f"{target}, which comes after {component} in scripts/layers.txt")

    # The CMake side: library targets link only lower components, and no include path reaches into
    # another component's headers.
    aliases = {}
    calls = {}
    for component in components:
        text = open(os.path.join(root, component, "CMakeLists.txt")).read()
        calls[component] = text
        for call in LIBRARY_CALL.findall(text):
            match = re.search(r"\bALIAS\s+(\S+)", call)
            if match:
                aliases[match.group(1)] = component
    for component in sorted(components, key=rank.get):
        text = calls[component]
        for call in LIBRARY_CALL.findall(text):
            name = call.split()[0]
            for linked in re.findall(r"\b(corvane::\w+)", call):
                target = aliases.get(linked)
                if target and target != component and rank[target] > rank[component]:
                    faults.append(f"{component}/CMakeLists.txt: {name} links {linked} of {target}, "
                                  f"which comes after {component} in scripts/layers.txt")
        libraries = {call.split()[0] for call in LIBRARY_CALL.findall(text)}
        for name, paths in INCLUDE_CALL.findall(text):
            if name not in libraries:
                continue
            for folder in INCLUDE_PATH.findall(paths):
                target = owner(folder)
                if target and target != component:
                    faults.append(f"{component}/CMakeLists.txt: {name} reaches into the headers of {target} by an "
                                  f"include path; link its target instead, so that the dependency is declared")

    for fault in faults:
        print(fault, flush=True)
    if faults:
        print(f"layer check: {len(faults)} fault(s); the order is scripts/layers.txt", file=sys.stderr)
        return 1
    print(f"layer check: {len(components)} components in order")
    return 0


if __name__ == "__main__":
    sys.exit(main())
