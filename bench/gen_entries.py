#!/usr/bin/python3
"""Deterministic directory data for the export benchmarks.

Writes an RFC 2849 LDIF file: the suffix entry, a few organisational units
(one nested, one with a non-ASCII name) and N inetOrgPerson entries spread
over them at random.  Each person has about ten attribute types: objectClass
(four values), uid, cn, sn, givenName, displayName, mail, telephoneNumber,
title, employeeNumber; 25% have two or three mail values, 20% a description of
a few hundred bytes, 5% a JPEG photo of 1-2 KB (binary).  Names come from
pools in which more than half are not ASCII (accented Latin, Cyrillic, Greek,
CJK), so many values and some DNs are written in base64.  Every tenth person
is named by cn (a non-ASCII RDN for many of them), the others by uid.

The same seed and N give the same bytes: all randomness comes from one
random.Random(seed), and nothing reads the clock, the locale or the
environment.  The file is written under a temporary name and renamed into
place when complete, so a stopped run never leaves a file that looks whole.

    gen_entries.py -n N [--seed S] [--suffix DN] -o FILE
"""

import argparse
import base64
import os
import random
import sys

DEFAULT_ENTRIES = 100_000
DEFAULT_SEED = 1
DEFAULT_SUFFIX = "o=example"
MAIL_DOMAIN = "example.com"

# RFC 2849 allows lines of any length; 76 is what most writers fold at.
FOLD_COLUMN = 76

MULTI_MAIL_SHARE = 0.25
DESCRIPTION_SHARE = 0.20
PHOTO_SHARE = 0.05
CN_RDN_EVERY = 10                   # every tenth person is named by cn
DESCRIPTION_BYTES = (200, 600)      # "a few hundred bytes"
PHOTO_BYTES = (1024, 2048)

# Organisational units below the suffix, as (rdn, parent rdn or None).  The
# nested one puts a non-ASCII RDN into the parent DNs of its people.
UNITS = [
    ("ou=Engineering", None),
    ("ou=Sales", None),
    ("ou=Marketing", None),
    ("ou=Finance", None),
    ("ou=Support", None),
    ("ou=Operations", None),
    ("ou=Recherche et Développement", "ou=Engineering"),
]
UNIT_DESCRIPTIONS = {
    "ou=Engineering": "Product engineering",
    "ou=Recherche et Développement": "Équipe de recherche à Zürich et à Kraków",
}

GIVEN_ASCII = ["James", "Mary", "John", "Patricia", "Robert", "Jennifer", "Michael", "Linda",
               "William", "Elizabeth", "David", "Barbara", "Richard", "Susan", "Joseph", "Jessica",
               "Thomas", "Sarah", "Charles", "Karen", "Daniel", "Nancy", "Matthew", "Lisa"]
GIVEN_UTF8 = ["José", "Zoë", "Łukasz", "Renée", "Jürgen", "Søren", "Ana María", "Čeněk",
              "Ömer", "Björn", "François", "Małgorzata", "Håkon", "Agnès", "Dóra", "Ľubomír",
              "Иван", "Ольга", "Дмитрий", "Αλέξανδρος", "Ελένη", "翔太", "美咲", "伟", "秀英",
              "민준", "서연", "Nguyễn Văn", "Şebnem", "İlkay"]
SURNAME_ASCII = ["Smith", "Johnson", "Williams", "Brown", "Jones", "Miller", "Davis", "Wilson",
                 "Anderson", "Taylor", "Thomas", "Moore", "Martin", "Jackson", "Thompson", "White",
                 "Harris", "Clark", "Lewis", "Walker", "Hall", "Young", "King", "Wright"]
SURNAME_UTF8 = ["Müller", "García", "Núñez", "Østergaard", "Wójcik", "Dvořák", "Lefèvre",
                "Sánchez", "Çelik", "Żukowski", "Håland", "Gößling", "Pérez", "Štěpánek", "Kovač",
                "Иванов", "Смирнова", "Παπαδόπουλος", "Γεωργίου", "田中", "鈴木", "王", "李",
                "김", "박", "Trần", "Yılmaz", "Ó Briain", "D'Artagnan", "Ångström"]
TITLES = ["Engineer", "Senior Engineer", "Manager", "Director", "Analyst", "Consultant",
          "Administrator", "Architect", "Technician", "Coordinator", "Ingénieur", "Geschäftsführer",
          "Développeur", "Специалист", "Sachbearbeiterin", "Jefe de Proyecto"]
WORDS = ["directory", "service", "account", "project", "migration", "access", "replica", "team",
         "quarterly", "review", "budget", "customer", "support", "release", "schema", "backup",
         "réunion", "équipe", "Überprüfung", "größer", "año", "niño", "проект", "команда",
         "έργο", "ομάδα", "計画", "팀", "on-call", "escalation", "north", "region", "contract"]


def ascii_slug(text, fallback):
    """Lower-case ASCII letters of text for mail and uid, or fallback when none."""
    slug = "".join(c for c in text.lower() if "a" <= c <= "z")
    return slug or fallback


def needs_base64(value):
    """True when RFC 2849 requires the base64 form (SAFE-STRING fails), or when
    the value ends with a space (kept intact by base64, lost by many readers)."""
    if not value:
        return False
    if value[0] in b" :<" or value[-1:] == b" ":
        return True
    return any(b > 126 or b in (0, 10, 13) for b in value)


def attr_line(name, value, out):
    """Appends the folded line(s) of one attribute value (bytes) to out."""
    if needs_base64(value):
        line = name + ":: " + base64.b64encode(value).decode("ascii")
    else:
        line = name + ": " + value.decode("ascii")
    if len(line) <= FOLD_COLUMN:
        out.append(line)
        return
    out.append(line[:FOLD_COLUMN])
    rest = line[FOLD_COLUMN:]
    step = FOLD_COLUMN - 1            # continuation lines start with one space
    for i in range(0, len(rest), step):
        out.append(" " + rest[i:i + step])


def entry_text(dn, attrs):
    """One LDIF record: the dn line, the attribute lines, an empty line."""
    lines = []
    attr_line("dn", dn.encode("utf-8"), lines)
    for name, value in attrs:
        attr_line(name, value if isinstance(value, bytes) else value.encode("utf-8"), lines)
    lines.append("")
    return "\n".join(lines) + "\n"


def jpeg_bytes(rng, size):
    """A JFIF-framed blob of size bytes: a valid start of image and APP0 header,
    random payload, end of image.  Enough for readers that check the frame."""
    head = b"\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00"
    tail = b"\xff\xd9"
    return head + rng.randbytes(size - len(head) - len(tail)) + tail


def description(rng):
    target = rng.randint(*DESCRIPTION_BYTES)
    words = []
    size = 0
    while size < target:
        w = rng.choice(WORDS)
        words.append(w)
        size += len(w.encode("utf-8")) + 1
    text = " ".join(words)
    return text[0].upper() + text[1:] + "."


def person(rng, index, unit_dns):
    """(dn, attrs) of person number index (0-based)."""
    given = rng.choice(GIVEN_UTF8) if rng.random() < 0.55 else rng.choice(GIVEN_ASCII)
    surname = rng.choice(SURNAME_UTF8) if rng.random() < 0.55 else rng.choice(SURNAME_ASCII)
    number = f"{index + 1:07d}"
    uid = f"{ascii_slug(given, 'u')[:8]}.{ascii_slug(surname, 'x')[:10]}.{number}"
    cn = f"{given} {surname}"
    unit = rng.choice(unit_dns)
    if index % CN_RDN_EVERY == CN_RDN_EVERY - 1:
        rdn_value = f"{cn} {number}"
        # ',' '+' '"' '\\' '<' '>' ';' and a leading '#' or space need escapes in a DN;
        # the name pools hold none of them, but an apostrophe is fine as it stands.
        dn = f"cn={rdn_value},{unit}"
        cns = [cn, rdn_value]
    else:
        dn = f"uid={uid},{unit}"
        cns = [cn]
    attrs = [("objectClass", v) for v in ("top", "person", "organizationalPerson", "inetOrgPerson")]
    attrs.append(("uid", uid))
    attrs.extend(("cn", v) for v in cns)
    attrs.append(("sn", surname))
    attrs.append(("givenName", given))
    attrs.append(("displayName", f"{surname}, {given}"))
    attrs.append(("mail", f"{uid}@{MAIL_DOMAIN}"))
    if rng.random() < MULTI_MAIL_SHARE:
        for k in range(rng.randint(1, 2)):
            attrs.append(("mail", f"{uid}.alias{k + 1}@{MAIL_DOMAIN}"))
    attrs.append(("telephoneNumber", f"+1 555 {rng.randint(0, 999):03d} {rng.randint(0, 9999):04d}"))
    attrs.append(("title", rng.choice(TITLES)))
    attrs.append(("employeeNumber", number))
    if rng.random() < DESCRIPTION_SHARE:
        attrs.append(("description", description(rng)))
    if rng.random() < PHOTO_SHARE:
        attrs.append(("jpegPhoto", jpeg_bytes(rng, rng.randint(*PHOTO_BYTES))))
    return dn, attrs


def unit_dn(rdn, parent, suffix):
    return f"{rdn},{parent},{suffix}" if parent else f"{rdn},{suffix}"


def generate(out, count, seed, suffix):
    """Writes the whole file to the text stream out; returns (entries, values)."""
    rng = random.Random(seed)
    entries = values = 0

    def emit(dn, attrs):
        nonlocal entries, values
        out.write(entry_text(dn, attrs))
        entries += 1
        values += len(attrs)

    # No "version: 1" line: RFC 2849 makes it optional, and slapadd reads it as
    # an attribute of an entry without DN.
    top_type, _, top_value = suffix.split(",")[0].partition("=")
    if top_type.lower() != "o":
        raise ValueError("the suffix must be an o= entry: " + suffix)
    emit(suffix, [("objectClass", "top"), ("objectClass", "organization"), ("o", top_value),
                  ("description", "Benchmark directory")])
    unit_dns = []
    for rdn, parent in UNITS:
        dn = unit_dn(rdn, parent, suffix)
        attrs = [("objectClass", "top"), ("objectClass", "organizationalUnit"),
                 ("ou", rdn.partition("=")[2])]
        if rdn in UNIT_DESCRIPTIONS:
            attrs.append(("description", UNIT_DESCRIPTIONS[rdn]))
        emit(dn, attrs)
        unit_dns.append(dn)
    for i in range(count):
        emit(*person(rng, i, unit_dns))
    return entries, values


def main(argv):
    p = argparse.ArgumentParser(description="Writes N deterministic inetOrgPerson entries as LDIF.")
    p.add_argument("-n", "--entries", type=int, default=DEFAULT_ENTRIES,
                   help=f"number of people (default {DEFAULT_ENTRIES})")
    p.add_argument("--seed", type=int, default=DEFAULT_SEED, help=f"random seed (default {DEFAULT_SEED})")
    p.add_argument("--suffix", default=DEFAULT_SUFFIX, help=f"suffix entry, o=... (default {DEFAULT_SUFFIX})")
    p.add_argument("-o", "--output", required=True, help="LDIF file to write (- for standard output)")
    args = p.parse_args(argv)
    if args.entries < 0:
        p.error("-n must not be negative")
    if args.output == "-":
        entries, values = generate(sys.stdout, args.entries, args.seed, args.suffix)
    else:
        tmp = f"{args.output}.tmp{os.getpid()}"
        try:
            with open(tmp, "w", encoding="ascii", newline="\n", buffering=1 << 20) as f:
                entries, values = generate(f, args.entries, args.seed, args.suffix)
                f.flush()
                os.fsync(f.fileno())
            os.replace(tmp, args.output)
        except BaseException:
            if os.path.exists(tmp):
                os.unlink(tmp)
            raise
    print(f"gen_entries: {entries} entries, {values} values", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
