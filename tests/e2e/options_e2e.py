#!/usr/bin/python3
"""End-to-end tests of korvex-export's selection and output options, run as a
user runs the installed programs.

    options_e2e.py --build BUILD_DIR --engine sqlite|postgresql

The strict command line, -f - in a pipe, --scope, --attrs and --exclude-attrs,
--wrap read back by python-ldap, --filter, .gz and .zst output read back by
zcat and zstdcat, the index-data options, and
--attrs '*' output that a scratch slapd takes with ldapadd.  The directory is
export_e2e's (smaller), with operational attributes on some entries.
"""

import gzip
import os
import shutil
import socket
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import export_e2e as base  # noqa: E402  (the directory and its readers)
from e2e_common import ENV, WorkFolderCase, environment, export, load_directory, run  # noqa: E402

PEOPLE, SUFFIX = base.PEOPLE, base.SUFFIX
parse_ldif = base.parse_ldif


def names_in(folder):
    return sorted(os.listdir(folder))
OPERATIONAL = ("createtimestamp", "modifytimestamp", "creatorsname", "modifiersname")


def directory():
    # Groups past the people would have no member, and empty values are not
    # what these tests are about: no peer takes the former, not every one the latter.
    entries = [(dn, {t: [v for v in vs if v] for t, vs in a.items() if any(vs)})
               for dn, a in base.generate_directory(people=400) if a.get("member", [1])]
    for i, (dn, attrs) in enumerate(entries):
        if i % 4 == 0:
            attrs["createTimestamp"] = [b"20240115093000Z"]
            attrs["modifiersName"] = [("cn=admin," + SUFFIX).encode()]
    return entries


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Options(WorkFolderCase):
    maxDiff = 4000

    @classmethod
    def setUpClass(cls):
        cls.entries = directory()
        load_directory(cls.entries, SUFFIX)
        cls.expected = base.lowered(cls.entries)
        cls.plain = None

    def exported(self, args, name="out.ldif", **kw):
        r = export(["-f", self.out(name)] + list(args), **kw)
        self.assertEqual(r.status, 0, r)
        with open(self.out(name), "rb") as f:
            return f.read()

    def full(self):
        if Options.plain is None:
            Options.plain = self.exported([], "full.ldif")
        return Options.plain

    # --- the command line ------------------------------------------------

    def test_every_mistake_is_a_usage_error_and_writes_nothing(self):
        out = self.out()
        cases = [
            ["-B", PEOPLE, "-f", out],               # a typo of -b
            ["-f", out, "--bogus"],
            ["-f", out, "--connectt=sqlite:x"],
            ["-f", out, "-b"],                       # a missing value
            ["-f", out, "--filter"],
            ["-f", "--help"],                        # a value is never --help
            ["-f", out, "stray"],
            ["-f", out, "-b", "cn=John", "Smith," + SUFFIX],
            ["-f", out, "--scope", "subtree"],
            ["-f", out, "--filter", "(cn=a"],
            ["-f", out, "--wrap", "1"],
            ["-f", out, "--compress", "rar"],
            ["-f", out, "--attrs", "c n"],
            ["-f", out, "-m", "TRUE", "--wrap", "10"],
            ["-f", out, "--output-dir", self.dir],
            ["-f", out, "-m", "maybe"],
        ]
        for args in cases:
            with self.subTest(args=args):
                r = export(args, cwd=self.dir)
                self.assertEqual(r.status, 2, r)
                self.assertIn("Usage: ", r.err)
                self.assertEqual(r.out, b"")
                self.assertEqual(names_in(self.dir), [])
        r = export(["-f", out, "--filter", "(&(cn=a)(sn=b)"])
        self.assertIn("the filter is not valid at position 15: ')' expected", r.err)
        r = export(["-f", out, "stray"])
        self.assertNotIn("quoted", r.err)
        r = export(["-f", out, "cn=John Smith," + SUFFIX])
        self.assertIn("(a value with blanks must be quoted)", r.err)

    def test_long_and_short_forms_write_the_same_bytes(self):
        short = self.exported(["-b", PEOPLE, "-m", "FALSE", "-E", ""], "short.ldif")
        r = run("korvex-export", ["--connect=" + ENV["connect"], "--base", PEOPLE,
                                  "--file=" + self.out("long.ldif"), "--mode", "false",
                                  "--charset", ""])
        self.assertEqual(r.status, 0, r)
        with open(self.out("long.ldif"), "rb") as f:
            self.assertEqual(f.read(), short)
        self.assertGreater(len(short), 10000)

    # --- output ----------------------------------------------------------

    def test_standard_output_in_a_pipe(self):
        r = export(["-f", "-"])
        self.assertEqual((r.status, r.err), (0, ""))
        self.assertEqual(r.out, self.full())
        self.assertEqual(names_in(self.dir), [])
        # Through a real pipe into another program.
        cmd = "'%s' -c '%s' -f - | wc -c" % (os.path.join(ENV["prefix"], "bin", "korvex-export"),
                                              ENV["connect"])
        counted = subprocess.run(["sh", "-c", cmd], stdout=subprocess.PIPE,
                                 env=environment(), check=True)
        self.assertEqual(int(counted.stdout), len(self.full()))
        r = export(["-f", "-", "--compress", "gzip"])
        self.assertEqual(r.status, 0, r)
        self.assertEqual(gzip.decompress(r.out), self.full())

    def test_compressed_files_hold_exactly_the_plain_export(self):
        tools = {"gz": "zcat", "zst": "zstdcat"}
        for suffix, tool in tools.items():
            with self.subTest(suffix=suffix):
                if shutil.which(tool) is None:
                    self.skipTest("%s is not installed" % tool)
                data = self.exported([], "backup.ldif." + suffix)
                self.assertNotEqual(data, self.full())
                self.assertLess(len(data), len(self.full()) // 2)
                plain = subprocess.run([tool, self.out("backup.ldif." + suffix)],
                                       stdout=subprocess.PIPE, check=True).stdout
                self.assertEqual(plain, self.full())
        # --compress names the form whatever the name; none keeps it plain.
        self.assertEqual(self.exported(["--compress", "none"], "plain.gz"), self.full())
        data = self.exported(["--compress", "zstd"], "named.ldif")
        plain = subprocess.run(["zstdcat"], input=data, stdout=subprocess.PIPE, check=True).stdout
        self.assertEqual(plain, self.full())
        # A failed export leaves the last good file as it was, and no temporary file.
        before = names_in(self.dir)
        with open(self.out("backup.ldif.zst"), "rb") as f:
            good = f.read()
        r = export(["-b", "ou=Missing," + SUFFIX, "-f", self.out("backup.ldif.zst")])
        self.assertEqual(r.status, 1, r)
        with open(self.out("backup.ldif.zst"), "rb") as f:
            self.assertEqual(f.read(), good)
        self.assertEqual(names_in(self.dir), before)

    def test_wrap_widths_read_back_the_same(self):
        want = parse_ldif(self.full())
        self.assertEqual(self.exported(["--wrap", "76"], "w76.ldif"), self.full())
        for width in list(range(2, 201)) + ["no"]:
            data = self.exported(["--wrap", str(width)], "wrapped.ldif")
            self.assertEqual(parse_ldif(data), want, width)
            lines = data.split(b"\n")
            if width == "no":
                self.assertFalse(any(line.startswith(b" ") for line in lines))
                self.assertTrue(any(len(line) > 1000 for line in lines))
            else:
                # A first line holds the type, the colons and the value up to
                # the column; a continuation line its space and width characters.
                for line in lines:
                    if line.startswith(b" "):
                        self.assertLessEqual(len(line), width + 1, (width, line))
                    elif line:
                        self.assertLessEqual(len(line), max(width + 2, line.index(b":") + 3),
                                             (width, line))

    # --- selection -------------------------------------------------------

    def test_scope(self):
        under = [dn for dn, _ in self.expected if dn.lower().endswith(PEOPLE.lower())]
        children = [dn for dn in under if dn.lower() != PEOPLE.lower() and
                    dn.split(",", 1)[1].lower() == PEOPLE.lower()]
        for scope, want in (("base", [PEOPLE]), ("one", children), ("sub", under)):
            with self.subTest(scope=scope):
                got = parse_ldif(self.exported(["-b", PEOPLE, "--scope", scope]))
                self.assertEqual([dn for dn, _ in got], want)
        self.assertGreater(len(under), len(children))
        self.assertGreater(len(children), 100)
        # A leaf has no children: an empty export, not a failure.
        leaf = [dn for dn in children if dn.startswith("uid=")][0]
        self.assertEqual(self.exported(["-b", leaf, "--scope", "one"]), b"")
        r = export(["-b", "ou=Missing," + SUFFIX, "--scope", "one", "-f", self.out()])
        self.assertEqual(r.status, 1, r)

    def test_attribute_selection(self):
        full = parse_ldif(self.full())

        def only(keep):
            return [(dn, {t: v for t, v in a.items() if keep(t)}) for dn, a in full]

        self.assertTrue(any("createtimestamp" in a for _, a in full))
        cases = [
            (["--attrs", "*"], only(lambda t: t not in OPERATIONAL)),
            (["--attrs", "+"], only(lambda t: t in OPERATIONAL)),
            (["--attrs", "1.1"], only(lambda t: False)),
            (["--attrs", "CN, Mail"], only(lambda t: t in ("cn", "mail"))),
            (["--attrs", "cn;x-option"], only(lambda t: False)),
            (["--attrs", "commonName"], only(lambda t: t == "cn")),  # a second name of cn
            (["--attrs", "cn,+"], only(lambda t: t == "cn" or t in OPERATIONAL)),
            (["--exclude-attrs", "mail,jpegPhoto"], only(lambda t: t not in ("mail", "jpegphoto"))),
            (["--attrs", "*", "--exclude-attrs", "CN"],
             only(lambda t: t not in OPERATIONAL and t != "cn")),
            (["--exclude-attrs", "+"], only(lambda t: t not in OPERATIONAL)),
        ]
        for args, want in cases:
            with self.subTest(args=args):
                self.assertEqual(parse_ldif(self.exported(args)), want)

    def test_filter(self):
        want = [(dn, a) for dn, a in parse_ldif(self.full())
                if b"user00010@Example.COM" in a.get("mail", [])]
        self.assertEqual(len(want), 1)
        for text in ("(MAIL=user00010@example.com)", "mail=USER00010@example.com",
                     "(&(objectClass=person)(mail=user00010@*))"):
            with self.subTest(filter=text):
                self.assertEqual(parse_ldif(self.exported(["--filter", text])), want)
        # An attribute without a catalogue is tested on every entry.
        got = parse_ldif(self.exported(["--filter", "(displayName=*)", "--attrs", "displayName"]))
        self.assertEqual(len(got), sum(1 for _, a in self.expected if "displayname" in a))
        # Nothing matches: an empty file, and success.
        self.assertEqual(self.exported(["--filter", "(uid=nobody)"]), b"")

    def test_index_data_options(self):
        with open(self.out("attrs.txt"), "w") as f:
            f.write("mail\nmial\n")
        r = export(["-m", "TRUE", "-f", self.out("attrs.txt")], cwd=self.dir)
        self.assertEqual(r.status, 1, r)
        self.assertIn('"mial", which the directory schema does not define', r.err)
        self.assertEqual(names_in(self.dir), ["attrs.txt"])
        with open(self.out("attrs.txt"), "w") as f:
            f.write("mail\nsn\ntelephoneNumber\nuid\n")
        os.mkdir(self.out("index"))
        r = export(["-m", "TRUE", "-f", self.out("attrs.txt"), "--output-dir", self.out("index")],
                   cwd=self.dir)
        self.assertEqual(r.status, 0, r)
        self.assertEqual(names_in(self.out("index")),
                         ["mail.dat", "sn.dat", "telephoneNumber.dat", "uid.dat"])
        self.assertEqual(names_in(self.dir), ["attrs.txt", "index"])
        r = export(["-m", "TRUE", "-n", "2", "-f", self.out("attrs.txt")], cwd=self.dir)
        self.assertEqual(r.status, 1, r)
        self.assertIn("lists more than 2 attributes", r.err)

    # --- a peer takes it ---------------------------------------------------

    def test_ldapadd_accepts_the_user_attributes(self):
        slapd = shutil.which("slapd") or "/usr/sbin/slapd"
        if not os.path.exists(slapd) or shutil.which("ldapadd") is None:
            self.skipTest("slapd or ldapadd is not installed")
        db = self.out("db")
        os.mkdir(db)
        conf = self.out("slapd.conf")
        rootdn, rootpw = "cn=admin," + SUFFIX, "test-only-secret"
        with open(conf, "w") as f:
            for schema in ("core", "cosine", "inetorgperson"):
                f.write("include /etc/ldap/schema/%s.schema\n" % schema)
            f.write("pidfile %s\n" % self.out("slapd.pid"))
            f.write("modulepath /usr/lib/ldap\nmoduleload back_mdb\n")
            f.write('database mdb\nsuffix "%s"\ndirectory %s\n' % (SUFFIX, db))
            f.write('rootdn "%s"\nrootpw %s\nmaxsize 10485760\n' % (rootdn, rootpw))
        url = "ldap://127.0.0.1:%d/" % free_port()
        server = subprocess.Popen([slapd, "-d", "0", "-f", conf, "-h", url],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        try:
            for _ in range(100):
                if subprocess.run(["ldapsearch", "-x", "-H", url, "-b", "", "-s", "base"],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0:
                    break
                time.sleep(0.1)
            ldapadd = ["ldapadd", "-x", "-H", url, "-D", rootdn, "-w", rootpw, "-f"]
            # Everything: the operational attributes are refused.
            full = self.out("full.ldif")
            with open(full, "wb") as f:
                f.write(self.full())
            refused = subprocess.run(ldapadd + [full], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            self.assertNotEqual(refused.returncode, 0)
            self.assertIn(b"createtimestamp", (refused.stderr + refused.stdout).lower())
            # The first entry (the suffix) carries one: nothing went in.  The user
            # attributes must go in whole.
            self.assertTrue(self.full().startswith(b"dn: " + SUFFIX.encode()))
            self.exported(["--attrs", "*"], "users.ldif")
            added = subprocess.run(ldapadd + [self.out("users.ldif")], stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
            self.assertEqual(added.returncode, 0, added.stderr.decode("utf-8", "replace"))
            back = subprocess.run(["ldapsearch", "-x", "-LLL", "-H", url, "-b", SUFFIX, "dn"],
                                  stdout=subprocess.PIPE, check=True).stdout
            self.assertEqual(back.count(b"dn:"), len(self.expected))
        finally:
            server.terminate()
            server.wait(timeout=30)


def main():
    # export_e2e's: the engine's store, the install, then the tests of this module.
    return base.main()


if __name__ == "__main__":
    sys.exit(main())
