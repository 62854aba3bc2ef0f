#!/usr/bin/env python3
"""Fails when the folders of src/ include each other in a cycle.

A file in src/A/ that includes "B/..." (B another folder of src/) makes A use B. The folders and
their uses must form a layering: no folder may reach itself again through the folders it uses.
Prints each folder with the folders it uses, then any cycle found; exits 1 on a cycle.
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"/]+)/[^"]+"', re.M)


def uses(src):
    folders = sorted(d for d in os.listdir(src) if os.path.isdir(os.path.join(src, d)))
    graph = {f: set() for f in folders}
    for folder in folders:
        for root, _, files in os.walk(os.path.join(src, folder)):
            for name in files:
                with open(os.path.join(root, name), errors="replace") as f:
                    for used in INCLUDE.findall(f.read()):
                        if used in graph and used != folder:
                            graph[folder].add(used)
    return graph


def cycles(graph):
    """Each cycle once, as the list of folders along it (first folder repeated at the end)."""
    found, seen = [], set()
    state = {f: 0 for f in graph}  # 0 not visited, 1 on the current path, 2 done
    path = []

    def visit(f):
        state[f] = 1
        path.append(f)
        for g in sorted(graph[f]):
            if state[g] == 1:
                loop = path[path.index(g):] + [g]
                key = frozenset(loop)
                if key not in seen:
                    seen.add(key)
                    found.append(loop)
            elif state[g] == 0:
                visit(g)
        path.pop()
        state[f] = 2

    for f in sorted(graph):
        if state[f] == 0:
            visit(f)
    return found


def main():
    src = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "src")
    graph = uses(src)
    for f in sorted(graph):
        print(f"{f}/ uses: {' '.join(sorted(graph[f])) or '-'}")
    loops = cycles(graph)
    for loop in loops:
        print("include cycle: " + " -> ".join(loop), file=sys.stderr)
    return 1 if loops else 0


if __name__ == "__main__":
    sys.exit(main())
