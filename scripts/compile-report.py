#!/usr/bin/env python3
"""Sums a compile log of scripts/timed-ccache: compile CPU (user + system) in total and per group,
the heaviest units and the largest peak memory of one compile (links in the log are left out).
  scripts/compile-report.py <build>/compile-times.log [--top N]
An object compiled more than once (a rebuild) counts with its last compile."""
import argparse
import re

parser = argparse.ArgumentParser()
parser.add_argument("log")
parser.add_argument("--top", type=int, default=20)
args = parser.parse_args()

units = {}
with open(args.log) as f:
    for line in f:
        parts = line.split()
        if len(parts) != 4:
            continue
        user, system, rss_kb, obj = parts
        if not obj.endswith((".o", ".gch")):
            continue  # a link that went through the launcher (the fuzzers')
        units[obj] = (float(user) + float(system), int(rss_kb))


def group(obj):
    if obj.startswith("fuzz-objects/") or "/fuzz-objects/" in obj:
        return "fuzzers (clang)"
    m = re.search(r"CMakeFiles/([^/]+)\.dir/", obj)
    return m.group(1) if m else obj


total = sum(cpu for cpu, _ in units.values())
print(f"compiles: {len(units)}  compile CPU: {total:.0f} s  "
      f"peak memory of one compile: {max(r for _, r in units.values()) / 1024:.0f} MB")
by_group = {}
for obj, (cpu, rss) in units.items():
    g = by_group.setdefault(group(obj), [0.0, 0, 0])
    g[0] += cpu
    g[1] += 1
    g[2] = max(g[2], rss)
print(f"\n{'target':40} {'units':>5} {'CPU s':>8} {'peak MB':>8}")
for name, (cpu, n, rss) in sorted(by_group.items(), key=lambda kv: -kv[1][0])[: args.top]:
    print(f"{name:40} {n:5} {cpu:8.0f} {rss / 1024:8.0f}")
print(f"\n{'unit':80} {'CPU s':>7} {'peak MB':>8}")
for obj, (cpu, rss) in sorted(units.items(), key=lambda kv: -kv[1][0])[: args.top]:
    print(f"{obj[-80:]:80} {cpu:7.1f} {rss / 1024:8.0f}")
