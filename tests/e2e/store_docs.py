#!/usr/bin/python3
"""The example queries of docs/store.md, run as an administrator runs them.

    store_docs.py --build BUILD_DIR --engine sqlite|postgresql

A store is made from the sample directory with the build's korvex-store; each
query of the page (the ```sql block after a "<!-- query: NAME -->" line, or
"<!-- query: NAME (sqlite) -->" for a query of SQLite stores alone) goes
through the sqlite3 or psql program unchanged, and its rows must be the ones
below.  On PostgreSQL the store is a fresh database on the server of
KORVEX_TEST_PG; without it the run is skipped (status 77).
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

SKIP = 77
HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.normpath(os.path.join(HERE, "..", ".."))

EXPECTED = {
    "entry-by-uid": ["2003|uid=amueller,ou=People,dc=example,dc=com"],
    "values-of-entry": None,  # checked below: the entry's values in load order
    "subtree": [
        "2001|ou=People,dc=example,dc=com",
        "2003|uid=amueller,ou=People,dc=example,dc=com",
        "2004|uid=bcosta,ou=People,dc=example,dc=com",
        "2005|cn=Jos\u00e9 N\u00fa\u00f1ez,ou=People,dc=example,dc=com",
        "2006|uid=guest,ou=People,dc=example,dc=com",
    ],
    "values-per-attribute": None,  # checked below against the sample itself
    "entries-without-pack": ["0"],
}


def queries():
    with open(os.path.join(SOURCE, "docs", "store.md"), encoding="utf-8") as f:
        page = f.read()
    found = {name: (sql, engine) for name, engine, sql in
             re.findall(r"<!-- query: ([a-z-]+)(?: \((sqlite)\))? -->\n```sql\n(.*?)```", page, re.S)}
    assert sorted(found) == sorted(EXPECTED), sorted(found)
    return found


def sample_values():
    """(attribute, value) pairs of the sample's entries, lower-cased names, in order."""
    pairs, dn = [], None
    with open(os.path.join(SOURCE, "data", "sample", "sample.ldif"), encoding="utf-8") as f:
        lines = f.read().replace("\n ", "").split("\n")
    for line in lines:
        if not line or line.startswith("#") or ":" not in line:
            continue
        name, _, value = line.partition(":")
        name = name.split(";")[0].lower()
        if name == "dn":
            dn = value.strip()
            continue
        if dn is None:  # the version line
            continue
        pairs.append((dn, name, value))
    return pairs


def run_sql(engine, where, sql):
    if engine == "sqlite":
        cmd = ["sqlite3", "-batch", "-bail", where]
    else:
        cmd = ["psql", where, "-X", "-q", "-At", "-v", "ON_ERROR_STOP=1"]
    r = subprocess.run(cmd, input=sql.encode("utf-8"), stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE)
    if r.returncode != 0:
        raise AssertionError("%s failed: %s\n%s" % (cmd[0], r.stderr.decode(), sql))
    return [line for line in r.stdout.decode("utf-8").split("\n") if line]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--engine", choices=("sqlite", "postgresql"), required=True)
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="korvex-docs-")
    env = dict(os.environ, KORVEX_DES_KEY="0123456789ABCDEF")
    env.pop("KORVEX_HOME", None)
    database = None
    base = os.environ.get("KORVEX_TEST_PG", "")
    try:
        if args.engine == "postgresql":
            if not base:
                print("SKIP: KORVEX_TEST_PG is not set: PostgreSQL case skipped")
                return SKIP
            database = "korvex_docs_%d" % os.getpid()
            run_sql("postgresql", base,
                    "CREATE DATABASE %s TEMPLATE template0 ENCODING 'UTF8' LOCALE 'C'" % database)
            connect = where = base + " dbname=" + database
        else:
            where = os.path.join(work, "store.db")
            connect = "sqlite:" + where
        store = os.path.join(args.build, "bin", "korvex-store")
        for cmd in (["init", "-c", connect, "--suffix", "dc=example,dc=com"],
                    ["load", "-c", connect, os.path.join(SOURCE, "data", "sample", "sample.ldif")]):
            r = subprocess.run([store] + cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            assert r.returncode == 0, r.stderr.decode()

        pairs = sample_values()
        failures = 0
        for name, (sql, engine) in sorted(queries().items()):
            if engine and engine != args.engine:  # a query of one engine's own tables
                continue
            rows = run_sql(args.engine, where, sql)
            want = EXPECTED[name]
            if name == "values-of-entry":
                want = ["%s|%s" % (n, v.strip()) for dn, n, v in pairs
                        if dn.startswith("uid=amueller,") and not v.startswith(":")]
                # Binary values (base64 in the LDIF) have no text: their bytes
                # are in ds_battrstore.
                rows = [r for r in rows if not r.endswith("|")]
            elif name == "values-per-attribute":
                counts = {}
                for _, n, _ in pairs:
                    counts[n] = counts.get(n, 0) + 1
                want = ["%s|%d" % (n, c) for n, c in sorted(counts.items(), key=lambda i: (-i[1], i[0]))]
            if rows != want:
                failures += 1
                print("FAIL %s on %s:\n  got  %r\n  want %r" % (name, args.engine, rows, want))
            else:
                print("ok   %s on %s (%d rows)" % (name, args.engine, len(rows)))
        return 1 if failures else 0
    finally:
        if database is not None:
            run_sql("postgresql", base, "DROP DATABASE IF EXISTS %s WITH (FORCE)" % database)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
