#!/usr/bin/env python3
"""Tests that name the same SQLite file in their ODBC configuration must hold
a common RESOURCE_LOCK, or ctest -j runs them at once and one case's fresh
tables vanish under another. Reads the test list as ctest writes it.

  check_shared_databases.py BUILD_DIR [CTEST] (asks ctest for the list)
  check_shared_databases.py --listing FILE   (a saved list; relative ODBCINI
                                              paths are taken from FILE's folder)
"""
import json
import os
import subprocess
import sys
from collections import defaultdict


def databases(ini_path):
    """The Database= values of an odbc.ini, one per data source."""
    found = set()
    try:
        with open(ini_path, encoding="utf-8", errors="replace") as ini:
            for line in ini:
                key, sep, value = line.partition("=")
                if sep and key.strip().lower() == "database":
                    found.add(value.strip())
    except OSError as error:
        print(f"cannot read {ini_path}: {error.strerror}", file=sys.stderr)
    return found


def check(listing, base):
    users = defaultdict(list)  # database -> [(test, locks)]
    for test in listing.get("tests", []):
        env, locks = [], set()
        for prop in test.get("properties", []):
            if prop["name"] == "ENVIRONMENT":
                env = prop["value"]
            elif prop["name"] == "RESOURCE_LOCK":
                locks = set(prop["value"])
        for entry in env:
            name, _, value = entry.partition("=")
            if name == "ODBCINI":
                for db in databases(os.path.join(base, value)):
                    users[db].append((test["name"], locks))
    faults = 0
    for db, tests in sorted(users.items()):
        if len(tests) < 2:
            continue
        common = set.intersection(*(locks for _, locks in tests))
        if not common:
            faults += 1
            names = ", ".join(name for name, _ in tests[:4])
            more = f" and {len(tests) - 4} more" if len(tests) > 4 else ""
            print(f"{db}: shared by {names}{more} without a common RESOURCE_LOCK; "
                  "give each case its own (ODBC_INI of zorwex_cases) or name the file in LOCK")
    return faults


def main(argv):
    if len(argv) == 3 and argv[1] == "--listing":
        with open(argv[2], encoding="utf-8") as f:
            listing = json.load(f)
        base = os.path.dirname(os.path.abspath(argv[2]))
    elif len(argv) in (2, 3):
        ctest = argv[2] if len(argv) == 3 else "ctest"
        out = subprocess.run([ctest, "--test-dir", argv[1], "--show-only=json-v1"],
                             check=True, capture_output=True, text=True).stdout
        listing = json.loads(out)
        base = argv[1]
    else:
        print(__doc__, file=sys.stderr)
        return 2
    faults = check(listing, base)
    if faults:
        return 1
    print(f"{len(listing.get('tests', []))} tests: no database shared without a lock")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
