#!/usr/bin/python3
"""Checks that an exported LDIF file holds exactly the entries of another.

The files are read with python-ldap's LDIF parser, a reader nobody here wrote.
Entries are matched by DN (exactly as written, after LDIF decoding); within an
entry attribute type names compare without case and the values of one type
compare as a multiset of byte strings.  The order of entries, of attributes
and of values does not matter.  Attribute types named with --ignore (for
example the operational attributes slapadd adds) are left out on the export
side.

Each file is reduced to one digest per entry, so the comparison needs memory
for the DNs only; the entries that differ are then read again and shown.

    ldif_check.py EXPECTED ACTUAL [--ignore TYPE]...   exit 0 when they agree
"""

import argparse
import hashlib
import sys
from collections import Counter

import ldif

# How many entries of each kind of difference are shown.
SHOWN_DIFFERENCES = 5

# What slapadd adds to every entry it stores; slapcat writes them back.
SLAPD_OPERATIONAL = ("structuralObjectClass", "entryUUID", "creatorsName", "createTimestamp",
                     "entryCSN", "modifiersName", "modifyTimestamp", "contextCSN")


def canonical(entry, ignore):
    """The entry's attributes as a sorted list of (lower-case type, sorted values)."""
    attrs = {}
    for name, values in entry.items():
        key = name.lower()
        if key in ignore:
            continue
        attrs.setdefault(key, []).extend(values)
    return sorted((k, sorted(v)) for k, v in attrs.items())


class _Reader(ldif.LDIFParser):
    def __init__(self, stream, ignore, on_entry):
        super().__init__(stream)
        self._ignore = ignore
        self._on_entry = on_entry

    def handle(self, dn, entry):
        self._on_entry(dn, canonical(entry, self._ignore))


def read_digests(path, ignore=()):
    """Returns (digest by DN, DNs seen more than once) of the file at path."""
    ignore = frozenset(t.lower() for t in ignore)
    digests = {}
    repeated = []

    def keep(dn, attrs):
        if dn in digests:
            repeated.append(dn)
        digests[dn] = hashlib.blake2b(repr(attrs).encode("utf-8", "surrogateescape"),
                                      digest_size=16).digest()

    with open(path, "rb") as f:
        _Reader(f, ignore, keep).parse()
    return digests, repeated


def read_entries(path, dns, ignore=()):
    """The canonical attributes of the entries of path whose DN is in dns."""
    ignore = frozenset(t.lower() for t in ignore)
    found = {}

    def keep(dn, attrs):
        if dn in dns:
            found[dn] = attrs

    with open(path, "rb") as f:
        _Reader(f, ignore, keep).parse()
    return found


def _short(value, limit=60):
    text = repr(value)
    return text if len(text) <= limit else text[:limit] + "..."


def describe_entry_difference(want, got):
    """Lines naming the attribute types whose values differ."""
    want_d, got_d = dict(want), dict(got)
    lines = []
    for name in sorted(set(want_d) | set(got_d)):
        w, g = want_d.get(name), got_d.get(name)
        if w == g:
            continue
        if g is None:
            lines.append(f"    {name}: missing (expected {len(w)} value(s), first {_short(w[0])})")
        elif w is None:
            lines.append(f"    {name}: not expected ({len(g)} value(s), first {_short(g[0])})")
        else:
            lost = list((Counter(w) - Counter(g)).elements())
            extra = list((Counter(g) - Counter(w)).elements())
            lines.append(f"    {name}: {len(w)} value(s) expected, {len(g)} found; "
                         f"missing {[_short(v) for v in lost[:2]]}, unexpected {[_short(v) for v in extra[:2]]}")
    return lines


def compare(expected_path, actual_path, expected, actual, ignore=()):
    """Compares two digest maps (from read_digests).  Returns (ok, report lines);
    the lines explain every kind of difference, with a few examples each."""
    exp_digests, exp_repeated = expected
    act_digests, act_repeated = actual
    missing = [dn for dn in exp_digests if dn not in act_digests]
    extra = [dn for dn in act_digests if dn not in exp_digests]
    differing = [dn for dn, d in exp_digests.items() if dn in act_digests and act_digests[dn] != d]
    lines = []
    if exp_repeated:
        lines.append(f"{len(exp_repeated)} DN(s) appear more than once in {expected_path}, "
                     f"first {exp_repeated[0]!r}")
    if act_repeated:
        lines.append(f"{len(act_repeated)} DN(s) appear more than once in the export, "
                     f"first {act_repeated[0]!r}")
    if missing:
        lines.append(f"{len(missing)} entr(y/ies) missing from the export, for example:")
        lines.extend(f"    {dn!r}" for dn in missing[:SHOWN_DIFFERENCES])
    if extra:
        lines.append(f"{len(extra)} entr(y/ies) in the export that are not expected, for example:")
        lines.extend(f"    {dn!r}" for dn in extra[:SHOWN_DIFFERENCES])
    if differing:
        lines.append(f"{len(differing)} entr(y/ies) with other attributes or values, for example:")
        shown = set(differing[:SHOWN_DIFFERENCES])
        want = read_entries(expected_path, shown)
        got = read_entries(actual_path, shown, ignore)
        for dn in differing[:SHOWN_DIFFERENCES]:
            lines.append(f"  {dn!r}")
            lines.extend(describe_entry_difference(want.get(dn, []), got.get(dn, [])))
    return not lines, lines


def main(argv):
    p = argparse.ArgumentParser(description="Checks that ACTUAL holds exactly the entries of EXPECTED.")
    p.add_argument("expected")
    p.add_argument("actual")
    p.add_argument("--ignore", action="append", default=[], metavar="TYPE",
                   help="attribute type left out of ACTUAL's entries (repeatable)")
    p.add_argument("--slapd", action="store_true",
                   help="ignore the operational attributes slapadd adds (" + ", ".join(SLAPD_OPERATIONAL) + ")")
    args = p.parse_args(argv)
    ignore = list(args.ignore) + (list(SLAPD_OPERATIONAL) if args.slapd else [])
    expected = read_digests(args.expected)
    actual = read_digests(args.actual, ignore)
    ok, lines = compare(args.expected, args.actual, expected, actual, ignore)
    for line in lines:
        print(line)
    if ok:
        print(f"{args.actual}: the same {len(expected[0])} entries as {args.expected}")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
