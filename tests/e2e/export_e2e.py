#!/usr/bin/python3
"""End-to-end tests of korvex-export, run as a user runs the installed programs.

    export_e2e.py --build BUILD_DIR --engine sqlite|postgresql

The build is installed into a fresh prefix (cmake --install); the programs
run from there with no KORVEX_HOME, so they must find their message file and
schema on their own, and with no key setting and a HOME of their own, so that
the DES key is the user's own key file, made by the first init.  A directory of a few thousand entries, generated here,
is loaded with korvex-store and exported with korvex-export; the output is
judged by readers nobody here wrote: python-ldap's LDIF parser and
OpenLDAP's slapadd.  On PostgreSQL the store is a fresh database on the
server of KORVEX_TEST_PG; without it the run is skipped (status 77).
"""

import argparse
import base64
import errno
import io
import os
import pwd
import pty
import random
import resource
import select
import shutil
import signal
import socket
import sqlite3
import subprocess
import sys
import tempfile
import unittest

import ldif  # python3-ldap

from e2e_common import ENV, environment, export, psql, run, slapadd, slapd_conf, slapd_tool
from e2e_common import WorkFolderCase, load_directory, text, to_ldif
import e2e_common

SUFFIX = "dc=example,dc=com"
PEOPLE = "ou=People," + SUFFIX
SUB = "ou=Sub," + PEOPLE
ZURICH = "ou=Z\u00fcrich," + SUFFIX
GROUPS = "ou=Groups," + SUFFIX
TOKYO = "ou=Tokyo," + SUFFIX  # the one subtree whose text Latin-1 cannot hold


# --- the directory under test ---------------------------------------------


def generate_directory(people=3000, seed=20240917):
    """The entries in load order: (dn, {type: [bytes values]})."""
    rnd = random.Random(seed)
    entries = [
        (SUFFIX, {"objectClass": [b"top", b"dcObject", b"organization"], "dc": [b"example"],
                  "o": [b"Example Corporation"]}),
        (PEOPLE, {"objectClass": [b"top", b"organizationalUnit"], "ou": [b"People"],
                  "description": [b"Everybody"]}),
        (SUB, {"objectClass": [b"top", b"organizationalUnit"], "ou": [b"Sub"]}),
        (ZURICH, {"objectClass": [b"top", b"organizationalUnit"], "ou": [text("Z\u00fcrich")]}),
        (GROUPS, {"objectClass": [b"top", b"organizationalUnit"], "ou": [b"Groups"]}),
    ]
    # Values that every LDIF writer must take care with.
    awkward = [b" leading space", b"trailing space ", b":colon first", b"<angle first",
               b"100% sure %s %n %d", b"two\nlines", b"tab\tinside", text("M\u00fcller & S\u00f6hne"),
               b"x" * 300, text("\u00e9" * 40)]
    dns = []
    for i in range(people):
        parent = SUB if i % 15 == 7 else ZURICH if i % 29 == 3 else PEOPLE
        uid = "user%05d" % i
        dn = ("UID=Upper%05d," % i if i == 11 else "uid=%s," % uid) + parent
        given = rnd.choice(["Ann", "Bob", "Chlo\u00eb", "Dana", "\u00c9mile", "Fritz", "Gr\u00e9ta"])
        sn = rnd.choice(["Smith", "Jones", "M\u00fcller", "Garc\u00eda", "Nguyen", "O'Brien"])
        attrs = {
            "objectClass": [b"top", b"person", b"organizationalPerson", b"inetOrgPerson"],
            "uid": [text(uid if i != 11 else "Upper%05d" % i)],
            "cn": [text("%s %s %d" % (given, sn, i))],
            "sn": [text(sn)],
            "givenName": [text(given)],
            "mail": [text("%s@Example.COM" % uid)],
            "telephoneNumber": [text("+1 555-%04d" % (i % 10000))],
        }
        if i % 3 == 0:
            attrs["cn"].append(text("%s %s" % (given, sn)))
            attrs["mail"].append(text("%s.alias@example.com" % uid))
        if i % 7 == 0:
            attrs["description"] = [awkward[(i // 7) % len(awkward)]]
        if i % 11 == 0:
            attrs["displayName"] = [text("%s \u00ab%s\u00bb" % (given, sn))]
        if i % 20 == 0:
            attrs["jpegPhoto"] = [bytes(rnd.getrandbits(8) for _ in range(rnd.randint(100, 6000)))]
        if i % 13 == 0:
            attrs["userPassword"] = [text("{SSHA}%s" % base64.b64encode(os.urandom(24)).decode())]
        if i % 130 == 0:
            attrs["userPassword"] = [b""]  # an empty value is a value too
        if i == 5:
            attrs["description"] = [b"d" * 1900]  # close to the store's text limit
        entries.append((dn, attrs))
        dns.append(dn)
    # Japanese text, in values and in a DN.
    entries.append((TOKYO, {"objectClass": [b"top", b"organizationalUnit"], "ou": [b"Tokyo"],
                            "description": [text("\u6771\u4eac\u30aa\u30d5\u30a3\u30b9")]}))
    entries.append(("cn=\u5c71\u7530 \u592a\u90ce," + TOKYO,
                    {"objectClass": [b"top", b"person"], "cn": [text("\u5c71\u7530 \u592a\u90ce")],
                     "sn": [text("\u5c71\u7530")]}))
    for g in range(20):
        members = [text(d) for d in dns[g * 50:(g + 1) * 50]]
        entries.append(("cn=group%02d,%s" % (g, GROUPS),
                        {"objectClass": [b"top", b"groupOfNames"], "cn": [text("group%02d" % g)],
                         "member": members}))
    return entries


def parse_ldif(data):
    """python-ldap's reading of an LDIF text: [(dn, {type lower: [values]})]."""
    records = ldif.LDIFRecordList(io.BytesIO(data))
    records.parse()
    return [(dn, {t.lower(): v for t, v in attrs.items()}) for dn, attrs in records.all_records]


def lowered(entries):
    return [(dn, {t.lower(): v for t, v in attrs.items()}) for dn, attrs in entries]


def raw_records(data):
    """A reading that keeps the bytes of base64 DNs (for output that is not
    UTF-8): [(dn bytes, [(type, value bytes)])]."""
    lines = []
    for line in data.split(b"\n"):
        if line.startswith(b" ") and lines:
            lines[-1] += line[1:]
        else:
            lines.append(line)
    records, current = [], None
    for line in lines:
        if line == b"":
            if current is not None:
                records.append(current)
            current = None
            continue
        kind, _, rest = line.partition(b":")
        if rest.startswith(b":"):
            value = base64.b64decode(rest[2:])
        else:
            value = rest[1:]
        if kind == b"dn":
            current = (value, [])
        else:
            current[1].append((kind.decode(), value))
    return records


def catalog_rows(attribute):
    """The (entry id, value) rows of a catalog table for user entries."""
    sql = "select entryid, attrvalue from ct_%s where entryid >= 2000" % attribute
    if ENV["engine"] == "sqlite":
        db = sqlite3.connect(ENV["sqlite_path"])
        db.text_factory = bytes
        rows = [(int(e), v) for e, v in db.execute(sql)]
        db.close()
        return sorted(rows)
    rows = []
    for line in psql(ENV["admin_connect"], sql).split("\n"):
        if line:
            e, v = line.split("\x1f", 1)
            rows.append((int(e), v.encode("utf-8")))
    return sorted(rows)


def names_in(folder):
    return sorted(os.listdir(folder))


# --- the tests ---------------------------------------------------------------


class Export(WorkFolderCase):
    maxDiff = 4000

    @classmethod
    def setUpClass(cls):
        cls.entries = generate_directory()
        cls.source = to_ldif(cls.entries)
        load_directory(cls.entries, SUFFIX)
        cls.expected = lowered(cls.entries)

    def full_export(self, **kw):
        r = export(["-f", self.out()], **kw)
        self.assertEqual(r.status, 0, r)
        with open(self.out(), "rb") as f:
            return f.read()

    # A whole directory, read back by python-ldap and loaded by slapadd.
    def test_whole_directory_reads_back_exactly(self):
        data = self.full_export()
        got = parse_ldif(data)
        self.assertEqual(len(got), len(self.expected))  # well over 1000: the ring wraps
        self.assertEqual([dn for dn, _ in got], [dn for dn, _ in self.expected])
        for (dn, attrs), (_, want) in zip(got, self.expected):
            self.assertEqual(attrs, want, dn)
        self.assertFalse(data.startswith(b"version"), "no version line")
        for line in data.split(b"\n"):
            self.assertLessEqual(len(line), 78)
        self.assertEqual(names_in(self.dir), ["out.ldif"])

    def test_slapadd_accepts_the_export(self):
        if slapd_tool("slapadd") is None:
            self.skipTest("slapadd is not installed")
        self.full_export()
        conf = slapd_conf(self.dir, SUFFIX, ("core", "cosine", "inetorgperson"))
        status, err = slapadd(conf, self.out(), dry_run=True)
        self.assertEqual(status, 0, err)

    # Subtrees and bases that are not there.
    def test_subtree_and_missing_bases(self):
        leaf = "uid=user00001," + PEOPLE
        for base, top in ((SUB, SUB), ("OU=sub, ou=PEOPLE,dc=Example,dc=com", SUB), (leaf, leaf)):
            r = export(["-b", base, "-f", self.out()])
            self.assertEqual(r.status, 0, r)
            with open(self.out(), "rb") as f:
                got = parse_ldif(f.read())
            want = [(dn, a) for dn, a in self.expected if dn.lower().endswith(top.lower())]
            self.assertEqual(got, want)
            self.assertGreater(len(want), 100 if top == SUB else 0)
        self.assertEqual(len(want), 1)  # one entry: one batch, then the end
        os.remove(self.out())

        with open(self.out("keep.ldif"), "wb") as f:
            f.write(b"the last good export\n")
        cases = [
            ("ou=Missing," + SUFFIX, "no entry found at or below the base DN"),
            ("uid=x,ou=Nowhere," + SUFFIX, "no entry found at or below the base DN"),
            ("o=elsewhere", "the search of the directory store failed"),
            ("cn=", "the base DN is not a valid distinguished name"),
            ("no equals sign", "the base DN is not a valid distinguished name"),
        ]
        for base, message in cases:
            with self.subTest(base=base):
                r = export(["-b", base, "-f", self.out("keep.ldif")])
                self.assertEqual(r.status, 1, r)
                self.assertIn(message, r.err)
                with open(self.out("keep.ldif"), "rb") as f:
                    self.assertEqual(f.read(), b"the last good export\n")
                self.assertEqual(names_in(self.dir), ["keep.ldif"])

    def test_root_given_as_one_blank(self):
        self.assertEqual(parse_ldif(self.full_export()), parse_ldif(self._export_root_blank()))

    def _export_root_blank(self):
        r = export(["-b", " ", "-f", self.out("blank.ldif")])
        self.assertEqual(r.status, 0, r)
        with open(self.out("blank.ldif"), "rb") as f:
            return f.read()

    # Index data.
    def test_index_data_files_hold_the_catalog_rows(self):
        with open(self.out("attrs.txt"), "w") as f:
            f.write("mail\n  telephoneNumber;binary\ndn\nMAIL\n\ncn\n")
        r = export(["-m", "TRUE", "-n", "5", "-f", self.out("attrs.txt")], cwd=self.dir)
        self.assertEqual(r.status, 0, r)
        self.assertEqual(names_in(self.dir), ["MAIL.dat", "attrs.txt", "mail.dat",
                                              "telephoneNumber.dat"])
        for name, table in (("mail", "mail"), ("MAIL", "mail"), ("telephoneNumber", "telephonenumber")):
            with open(os.path.join(self.dir, name + ".dat"), "rb") as f:
                data = f.read()
            rows = []
            for line in data.split(b"\n")[:-1]:
                entry_id, sep, value = line.partition(b"\xff")
                self.assertEqual(sep, b"\xff", line)
                self.assertGreaterEqual(int(entry_id), 2000)
                rows.append((int(entry_id), value))
            self.assertTrue(data.endswith(b"\n"))
            self.assertEqual(sorted(rows), catalog_rows(table), name)
        expected_mail = sum(len(a.get("mail", [])) for _, a in self.expected)
        self.assertEqual(len(catalog_rows("mail")), expected_mail)

    # Character sets.
    def test_latin1_output_converts_text_and_keeps_binary_values(self):
        latin1 = {"NLS_LANG": "AMERICAN_AMERICA.WE8ISO8859P1"}
        for base in (PEOPLE, ZURICH):
            r = export(["-b", base, "-E", ".UTF8", "-f", self.out()], env=latin1)
            self.assertEqual(r.status, 0, r)
            with open(self.out(), "rb") as f:
                got = raw_records(f.read())
            want_entries = [(dn, a) for dn, a in self.expected if dn.endswith(base)]
            self.assertEqual(len(got), len(want_entries))
            self.assertGreater(len(got), 50)
            for (dn, values), (want_dn, want) in zip(got, want_entries):
                self.assertEqual(dn, want_dn.encode("latin-1"))
                expected_values = []
                for t, vs in want.items():
                    for v in vs:
                        binary = t == "jpegphoto"
                        expected_values.append((t, v if binary else v.decode("utf-8").encode("latin-1")))
                self.assertEqual(sorted(values), sorted(expected_values), want_dn)

    def test_latin1_output_fails_on_text_latin1_cannot_hold(self):
        """LDIF never mixes encodings: a value (or a DN) the character set of
        NLS_LANG cannot hold stops the export, names the entry and the
        attribute, and leaves the target as it was."""
        latin1 = {"NLS_LANG": "AMERICAN_AMERICA.WE8ISO8859P1"}
        target = self.out("keep.ldif")
        cases = [
            (SUFFIX, "entry \"%s\": a value of description cannot be converted" % TOKYO),
            (TOKYO, "entry \"%s\": a value of description cannot be converted" % TOKYO),
            ("cn=\u5c71\u7530 \u592a\u90ce," + TOKYO,
             "the DN \"cn=\\E5\\B1\\B1\\E7\\94\\B0 \\E5\\A4\\AA\\E9\\83\\8E,%s\" cannot be converted"
             % TOKYO),
        ]
        for base, message in cases:
            with self.subTest(base=base):
                with open(target, "wb") as f:
                    f.write(b"the last good export\n")
                # The base DN reaches the program in UTF-8, as -E says.
                r = export(["-b", base, "-E", ".UTF8", "-f", target], env=latin1)
                self.assertEqual(r.status, 1, r)
                self.assertIn(message, r.err)
                self.assertIn("%s was not changed" % target, r.err)
                with open(target, "rb") as f:
                    self.assertEqual(f.read(), b"the last good export\n")
                self.assertEqual(names_in(self.dir), ["keep.ldif"])
        # In UTF-8 the same subtree is written whole.
        r = export(["-b", TOKYO, "-f", target])
        self.assertEqual(r.status, 0, r)
        with open(target, "rb") as f:
            self.assertEqual(parse_ldif(f.read()),
                             [(dn, a) for dn, a in self.expected if dn.endswith(TOKYO)])

    def test_character_set_options(self):
        r = export(["-f", self.out(), "-E", ".WE8ISO8859P1"], env={"NLS_LANG": None})
        self.assertEqual(r.status, 255, r)
        self.assertIn("-E needs NLS_LANG", r.err)
        self.assertEqual(names_in(self.dir), [])
        # A Latin-1 base DN on the command line.
        r = run("korvex-export", ["-c", ENV["connect"], "-f", self.out(), "-E", ".WE8ISO8859P1",
                                  "-b", ZURICH.encode("latin-1")],
                env={"NLS_LANG": "AMERICAN_AMERICA.UTF8"})
        self.assertEqual(r.status, 0, r)
        with open(self.out(), "rb") as f:
            got = parse_ldif(f.read())
        want = [(dn, a) for dn, a in self.expected if dn.endswith(ZURICH)]
        self.assertEqual(got, want)
        self.assertGreater(len(want), 50)

    # Failures in the middle: a full disk leaves no file behind.
    def test_full_disk_on_a_small_file_system(self):
        if os.geteuid() != 0:
            self.skipTest("mounting a small tmpfs needs root")
        mount = os.path.join(self.dir, "small")
        os.mkdir(mount)
        size = max(64 * 1024, len(self.source) // 3)
        r = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%d" % size, "tmpfs", mount],
                           stderr=subprocess.PIPE)
        if r.returncode != 0:
            self.skipTest("tmpfs cannot be mounted here: " + r.stderr.decode().strip())
        try:
            target = os.path.join(mount, "big.ldif")
            with open(target, "wb") as f:
                f.write(b"the last good export\n")
            r = export(["-f", target])
            self.assertEqual(r.status, 1, r)
            self.assertIn("No space left on device", r.err)
            self.assertIn("was not changed", r.err)
            with open(target, "rb") as f:
                self.assertEqual(f.read(), b"the last good export\n")
            self.assertEqual(names_in(mount), ["big.ldif"])
        finally:
            subprocess.run(["umount", mount])

    def test_file_size_limit_stops_the_export_cleanly(self):
        target = self.out("big.ldif")
        with open(target, "wb") as f:
            f.write(b"the last good export\n")

        def limit():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (256 * 1024, 256 * 1024))

        r = export(["-f", target], preexec_fn=limit)
        self.assertEqual(r.status, 1, r)
        self.assertIn("cannot write the file " + target, r.err)
        with open(target, "rb") as f:
            self.assertEqual(f.read(), b"the last good export\n")
        self.assertEqual(names_in(self.dir), ["big.ldif"])

    def test_store_that_goes_away_leaves_no_file(self):
        """The server ends the export's session while it reads: the search
        fails, the export says so and writes nothing."""
        if ENV["engine"] != "postgresql":
            self.skipTest("the store going away is shown on PostgreSQL")
        database = ENV["database"]
        target = self.out("gone.ldif")
        caught = 0
        for _ in range(5):
            with open(target, "wb") as f:
                f.write(b"the last good export\n")
            proc = subprocess.Popen([os.path.join(ENV["prefix"], "bin", "korvex-export"), "-c",
                                     ENV["connect"], "-f", target], stdout=subprocess.DEVNULL,
                                    stderr=subprocess.PIPE, env=environment(), cwd=self.dir)
            # The temporary file appears once the writer runs: the reader is
            # reading then.  Stop the program there and end its session.
            while proc.poll() is None and len(names_in(self.dir)) < 2:
                pass
            if proc.poll() is not None:
                proc.communicate()
                continue
            proc.send_signal(signal.SIGSTOP)
            psql(ENV["admin_connect"],
                 "select pg_terminate_backend(pid) from pg_stat_activity "
                 "where datname = '%s' and usename = 'vmqcommon'" % database)
            proc.send_signal(signal.SIGCONT)
            _, err = proc.communicate(timeout=120)
            if proc.returncode == 0:
                continue  # everything had been read before the session ended
            caught += 1
            self.assertEqual(proc.returncode, 1, err)
            self.assertIn(b"the search of the directory store failed", err)
            with open(target, "rb") as f:
                self.assertEqual(f.read(), b"the last good export\n")
            self.assertEqual(names_in(self.dir), ["gone.ldif"])
        self.assertGreater(caught, 0, "the export always finished before its session ended")

    # The command line.
    def test_usage_help_version_and_connect_failures(self):
        r = run("korvex-export", [])
        self.assertEqual(r.status, 2, r)
        self.assertIn("Usage: ", r.err)
        self.assertIn("-E charset", r.err)
        r = export(["-m", "yes", "-f", self.out()])
        self.assertEqual(r.status, 2, r)
        # The number of PostgreSQL readers is refused when it is none of 1-16,
        # before anything is read or written (on either engine).
        for readers in ("0", "17", "4x", " 4", "-1", "99999999999"):
            with self.subTest(readers=readers):
                r = export(["-f", self.out()], env={"KORVEX_PG_READERS": readers})
                self.assertEqual(r.status, 2, r)
                self.assertEqual(r.err, "korvex-export: KORVEX_PG_READERS must be a whole number "
                                 "from 1 to 16, not \"%s\".\n" % readers)
                self.assertEqual(names_in(self.dir), [])
        r = run("korvex-export", ["--help"])
        self.assertEqual(r.status, 0, r)
        self.assertIn(b"Usage: ", r.out)
        self.assertEqual(r.err, "")
        r = run("korvex-export", ["--version"])
        self.assertEqual(r.status, 0, r)
        self.assertRegex(r.out.decode(), r"^korvex-export \d+\.\d+\.\d+\n$")
        r = run("korvex-export", ["-c", "sqlite:" + os.path.join(self.dir, "none.db"),
                                  "-f", self.out()])
        self.assertEqual(r.status, 1, r)
        self.assertIn("cannot connect to the directory store: %s: No such file or directory"
                      % os.path.join(self.dir, "none.db"), r.err)
        self.assertEqual(names_in(self.dir), [])

    def test_store_without_a_schema_is_refused(self):
        if ENV["engine"] != "sqlite":
            self.skipTest("the damaged store is made from a copy of the SQLite file")
        broken = os.path.join(self.dir, "broken.db")
        shutil.copyfile(ENV["sqlite_path"], broken)
        db = sqlite3.connect(broken)
        # One attribute type defined twice: the stored schema cannot be installed.
        db.execute("insert into ds_attrstore (entryid, attrseq, attrname, attrval, attrkind) "
                   "select entryid, attrseq + 1000000, attrname, attrval, attrkind from ds_attrstore "
                   "where attrname = 'attributetypes' and entryid = (select entryid from ds_attrstore "
                   "where attrname = 'krvxentrydn' and lower(attrval) = 'cn=subschemasubentry') "
                   "limit 1")
        db.commit()
        db.close()
        r = run("korvex-export", ["-c", "sqlite:" + broken, "-f", self.out()])
        self.assertEqual(r.status, 1, r)
        self.assertIn("cannot start the export: the schema of cn=subschemasubentry", r.err)
        self.assertEqual([n for n in names_in(self.dir) if "out.ldif" in n], [])

    def test_read_only_store_exports_the_same_ldif(self):
        """A store its user may read but not write, in a folder they cannot
        write (a backup user, a read-only mount or snapshot): the export
        reads it as it lies and writes the writable store's LDIF, byte for
        byte; so do ?mode=ro and ?immutable=1, and korvex-store check."""
        if ENV["engine"] != "sqlite":
            self.skipTest("read-only stores are SQLite files")
        if os.geteuid() != 0:
            self.skipTest("reading as another user needs root")
        nobody = pwd.getpwnam("nobody")
        key = {"KORVEX_DES_KEY": "0123456789ABCDEF"}
        folder = os.path.join(self.dir, "stores")
        os.mkdir(folder)
        store = os.path.join(folder, "store.db")
        connect = "sqlite:" + store
        r = run("korvex-store", ["init", "-c", connect, "--suffix", SUFFIX], env=key)
        self.assertEqual(r.status, 0, r)
        r = run("korvex-store", ["load", "-c", connect, os.path.join(ENV["work"], "directory.ldif")],
                env=key)
        self.assertEqual(r.status, 0, r)
        self.assertEqual(names_in(folder), ["store.db"])
        reference = self.out("writable.ldif")
        r = run("korvex-export", ["-c", connect, "-f", reference], env=key)
        self.assertEqual(r.status, 0, r)
        with open(reference, "rb") as f:
            expected = f.read()
        for name in names_in(folder):
            if name != "store.db":
                os.remove(os.path.join(folder, name))  # the export leaves its -wal and -shm
        os.chmod(store, 0o644)
        os.chmod(folder, 0o755)
        os.chmod(self.dir, 0o755)
        outputs = os.path.join(self.dir, "outputs")
        os.mkdir(outputs)
        os.chmod(outputs, 0o777)

        def as_nobody():
            os.setgid(nobody.pw_gid)
            os.setgroups([])
            os.setuid(nobody.pw_uid)

        cases = [(connect, as_nobody), (connect + "?mode=ro", as_nobody),
                 (connect + "?immutable=1", as_nobody), (connect + "?mode=ro", None)]
        for i, (c, user) in enumerate(cases):
            with self.subTest(connect=c, nobody=user is not None):
                target = os.path.join(outputs, "out%d.ldif" % i)
                r = run("korvex-export", ["-c", c, "-f", target], env=key, preexec_fn=user)
                self.assertEqual(r.status, 0, r)
                with open(target, "rb") as f:
                    self.assertTrue(f.read() == expected, "the LDIF differs from the writable store's")
                if user is not None:
                    self.assertEqual(names_in(folder), ["store.db"])
        r = run("korvex-store", ["check", "-c", connect], env=key, preexec_fn=as_nobody)
        self.assertEqual(r.status, 0, r)
        # A read-only mount, which root cannot write either.
        mount = os.path.join(self.dir, "mount")
        os.mkdir(mount)
        r = subprocess.run(["mount", "--bind", folder, mount], stderr=subprocess.PIPE)
        if r.returncode == 0:
            try:
                r = subprocess.run(["mount", "-o", "remount,ro,bind", mount], stderr=subprocess.PIPE)
                self.assertEqual(r.returncode, 0, r.stderr)
                target = os.path.join(outputs, "mounted.ldif")
                r = run("korvex-export", ["-c", "sqlite:" + os.path.join(mount, "store.db"),
                                          "-f", target], env=key)
                self.assertEqual(r.status, 0, r)
                with open(target, "rb") as f:
                    self.assertTrue(f.read() == expected, "the LDIF differs from the writable store's")
            finally:
                subprocess.run(["umount", mount])
        # A parameter the store does not take is refused, and nothing is written.
        target = os.path.join(outputs, "bad.ldif")
        r = run("korvex-export", ["-c", connect + "?mode=readonly", "-f", target], env=key)
        self.assertEqual(r.status, 1, r)
        self.assertFalse(os.path.exists(target))

    def test_waits_for_postgresql_end_at_their_timeouts(self):
        """A server that never answers ends the export at the connect
        timeout; a lock held past the statement timeout ends it too: status
        1, the server's reason in the message, and the target is left as it
        was."""
        if ENV["engine"] != "postgresql":
            self.skipTest("the timeouts are PostgreSQL's")
        target = self.out("kept.ldif")
        with open(target, "wb") as f:
            f.write(b"the last good export\n")
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(8)
        try:
            silent = "host=127.0.0.1 port=%d dbname=x connect_timeout=2" % listener.getsockname()[1]
            r = run("korvex-export", ["-c", silent, "-f", target])
        finally:
            listener.close()
        self.assertEqual(r.status, 1, r)
        self.assertIn("did not answer in time", r.err)
        # Another session holds the entries' table; the export may wait 1 s.
        r = self.export_while_locked("ds_attrstore", ["-f", target])
        self.assertEqual(r.status, 1, r)
        with open(target, "rb") as f:
            self.assertEqual(f.read(), b"the last good export\n")
        self.assertEqual(names_in(self.dir), ["kept.ldif"])
        # A table only the search reads (the filter's catalog): the search
        # fails, and its message gives the server's reason.
        r = self.export_while_locked("ct_mail", ["--filter", "(mail=a*)", "-f", target])
        self.assertEqual(r.status, 1, r)
        self.assertIn("the search of the directory store failed: "
                      "canceling statement due to statement timeout.", r.err)
        with open(target, "rb") as f:
            self.assertEqual(f.read(), b"the last good export\n")

    def export_while_locked(self, table, args):
        """The export run while another session holds table exclusively, with
        a statement timeout of 1 s."""
        holder = subprocess.Popen(["psql", ENV["admin_connect"], "-X", "-q", "-c",
                                   "BEGIN; LOCK TABLE %s IN ACCESS EXCLUSIVE MODE; "
                                   "SELECT pg_sleep(60)" % table],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                  env=dict(os.environ, PGAPPNAME="korvex-e2e-lock-holder"))
        try:
            while psql(ENV["admin_connect"], "select count(*) from pg_locks l join pg_class c "
                       "on c.oid = l.relation where c.relname = '%s' and "
                       "l.mode = 'AccessExclusiveLock' and l.granted" % table).strip() == "0":
                self.assertIsNone(holder.poll(), "the lock holder ended")
            return export(args, env={"PGOPTIONS": "-c statement_timeout=1s"})
        finally:
            # Its server session sleeps on unless it is ended there.
            psql(ENV["admin_connect"], "select pg_terminate_backend(pid) from pg_stat_activity "
                 "where application_name = 'korvex-e2e-lock-holder'")
            holder.wait()

    # On a terminal only, a progress line that is cleared at the end.
    def test_progress_line_only_on_a_terminal(self):
        r = export(["-f", self.out()])
        self.assertEqual((r.status, r.err), (0, ""))
        master, slave = pty.openpty()
        proc = subprocess.Popen([os.path.join(ENV["prefix"], "bin", "korvex-export"), "-c",
                                 ENV["connect"], "-f", self.out("tty.ldif")],
                                stdout=subprocess.DEVNULL, stderr=slave, env=environment(),
                                cwd=self.dir)
        os.close(slave)
        shown = b""
        while True:
            ready, _, _ = select.select([master], [], [], 0.2)
            if ready:
                try:
                    chunk = os.read(master, 4096)
                except OSError as e:  # the terminal closed with the program
                    if e.errno != errno.EIO:
                        raise
                    chunk = b""
                if not chunk:
                    break
                shown += chunk
            elif proc.poll() is not None:
                break
        proc.wait()
        os.close(master)
        self.assertEqual(proc.returncode, 0, shown)
        self.assertIn(b"\rkorvex-export: ", shown)
        self.assertIn(b" entries written, ", shown)
        # Cleared, then one summary line.
        size = os.path.getsize(self.out("tty.ldif"))
        self.assertRegex(shown, rb"\rkorvex-export: %d entries written, %d bytes, \d+\.\d\d s\r?\n$"
                         % (len(self.expected), size))
        progress = shown[:shown.rindex(b"korvex-export: ")]
        self.assertTrue(progress.endswith(b"\r"), progress[-200:])
        self.assertNotIn(b"\n", progress)


class KeyAndUsers(unittest.TestCase):
    """The DES key follows the user: the installed programs find the key file
    the build tree's korvex-store made in the user's config folder, a user
    without root rights runs the installed copy with a key of their own, and
    a key file others may read is refused.  (SQLite: the key does not depend
    on the engine.)"""

    def setUp(self):
        if ENV["engine"] != "sqlite":
            self.skipTest("the key file is shown on SQLite")
        self.dir = tempfile.mkdtemp(dir=ENV["work"])
        os.chmod(self.dir, 0o755)
        self.home = os.path.join(self.dir, "home")
        os.mkdir(self.home, 0o700)
        self.key = os.path.join(self.home, ".config", "korvex", "deskey")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def env(self, **extra):
        env = environment(extra)
        env["HOME"] = self.home
        return env

    def test_installed_programs_read_a_store_the_build_tree_made(self):
        store = "sqlite:" + os.path.join(self.dir, "built.db")
        built = os.path.join(ENV["build"], "bin", "korvex-store")
        r = subprocess.run([built, "init", "-c", store, "--suffix", SUFFIX], env=self.env(),
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn(("created the DES key file %s" % self.key).encode(), r.stdout)
        self.assertIn(b"a backup of the store is of no use without it", r.stdout)
        self.assertEqual(os.stat(self.key).st_mode & 0o777, 0o600)
        self.assertEqual(os.stat(os.path.dirname(self.key)).st_mode & 0o777, 0o700)
        sample = os.path.join(os.path.dirname(__file__), "..", "..", "data", "sample", "sample.ldif")
        r = subprocess.run([built, "load", "-c", store, sample], env=self.env(),
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.assertEqual(r.returncode, 0, r.stderr)
        out = os.path.join(self.dir, "out.ldif")
        r = run("korvex-export", ["-c", store, "-f", out], env={"HOME": self.home})
        self.assertEqual(r.status, 0, r)
        with open(out, "rb") as f:
            self.assertEqual(len(parse_ldif(f.read())), 9)
        # Where the key is, for a backup script; the key itself only on request.
        r = run("korvex-store", ["key"], env={"HOME": self.home})
        self.assertEqual((r.status, r.out), (0, (self.key + "\n").encode()), r)
        with open(self.key, "rb") as f:
            key = f.read().strip()
        r = run("korvex-store", ["key", "--show"], env={"HOME": self.home})
        self.assertEqual((r.status, r.out), (0, key + b"\n"), r)
        r = run("korvex-store", ["check", "-c", store], env={"HOME": self.home})
        self.assertNotIn(key, r.out + r.err.encode())

        # A key file others may read is refused, by every program, naming it.
        os.chmod(self.key, 0o644)
        for program, args in (("korvex-export", ["-c", store, "-f", out]),
                              ("korvex-store", ["check", "-c", store]),
                              ("korvex-store", ["key"])):
            r = run(program, args, env={"HOME": self.home})
            self.assertEqual(r.status, 1, r)
            self.assertIn(self.key + " is open to group or others (mode 0644)", r.err)
            self.assertNotIn(key.decode(), r.err)
        os.chmod(self.key, 0o600)

        # No key anywhere: the line lists every place looked at.
        os.unlink(self.key)
        r = run("korvex-export", ["-c", store, "-f", out], env={"HOME": self.home})
        self.assertEqual(r.status, 1, r)
        for place in ("KORVEX_DES_KEY (not set)", "KORVEX_DES_KEY_FILE (not set)",
                      "KORVEX_HOME not set", self.key, "/etc/korvex/deskey"):
            self.assertIn(place, r.err)

    def test_a_user_without_root_rights_inits_and_exports(self):
        if os.geteuid() != 0 or shutil.which("runuser") is None:
            self.skipTest("needs root and runuser to act as another user")
        import pwd
        nobody = pwd.getpwnam("nobody")
        os.chown(self.home, nobody.pw_uid, nobody.pw_gid)
        folder = os.path.join(self.dir, "stores")
        os.mkdir(folder, 0o700)
        os.chown(folder, nobody.pw_uid, nobody.pw_gid)
        store = "sqlite:" + os.path.join(folder, "mine.db")
        out = os.path.join(folder, "mine.ldif")
        sample = os.path.join(ENV["work"], "directory.ldif")  # written by Export, readable by all
        bindir = os.path.join(ENV["prefix"], "bin")

        def as_nobody(*args):
            # runuser gives the user its own HOME from the password database
            # (nobody's does not exist): the one made here is set after it.
            return subprocess.run(["runuser", "-u", "nobody", "--", "env", "HOME=" + self.home]
                                  + list(args), env=self.env(),
                                  cwd=folder, stdout=subprocess.PIPE, stderr=subprocess.PIPE)

        r = as_nobody(os.path.join(bindir, "korvex-store"), "init", "-c", store, "--suffix", SUFFIX)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(os.stat(self.key).st_uid, nobody.pw_uid)
        self.assertFalse(os.path.exists(os.path.join(ENV["prefix"], "share", "korvex", "ldap",
                                                     "admin", "deskey")))
        if os.path.exists(sample):
            r = as_nobody(os.path.join(bindir, "korvex-store"), "load", "-c", store, sample)
            self.assertEqual(r.returncode, 0, r.stderr)
        r = as_nobody(os.path.join(bindir, "korvex-export"), "-c", store, "-f", out)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(os.stat(out).st_uid, nobody.pw_uid)


def check_man_pages():
    for page in ("korvex-export.1", "korvex-store.1"):
        assert os.path.exists(os.path.join(ENV["prefix"], "share", "man", "man1", page)), page


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--engine", choices=("sqlite", "postgresql"), required=True)
    args, rest = parser.parse_known_args()
    return e2e_common.main(args.engine, args.build, rest, before=check_man_pages)


if __name__ == "__main__":
    sys.exit(main())
