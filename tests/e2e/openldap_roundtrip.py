#!/usr/bin/python3
"""A directory moved from OpenLDAP through korvex and back, as a user moves one.

    openldap_roundtrip.py --build BUILD_DIR --engine sqlite|postgresql

A directory made here (posixAccount/shadowAccount people, posixGroups,
groupOfNames whose members have escaped DNs, an entry below an escaped DN,
DER certificates and a CRL made with openssl, empty userPassword values,
language-tagged values, multi-valued RDNs, non-ASCII text) goes into a
scratch OpenLDAP back-mdb with slapadd and comes out with slapcat.  That LDIF
is loaded with `korvex-store init --schema nis.schema` and `load`, exported
with korvex-export, and must equal slapcat's LDIF as python-ldap reads it:
DNs by their RFC 4514 meaning, attribute descriptions without case but with
their options, values as byte multisets with empty values kept.  slapadd -u
then accepts the export.  The same is asked of the demo's path (the sample
LDIF through scripts/demo's commands).  Each step that fails says which.
"""

import argparse
import base64
import collections
import io
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import ldap.dn  # python3-ldap
import ldif

from e2e_common import ENV, SCHEMA_DIR, new_store, run, slapadd, slapcat, slapd_conf, slapd_tool
from e2e_common import text, to_ldif
import e2e_common

SUFFIX = "dc=example,dc=com"
PEOPLE = "ou=People," + SUFFIX
GROUPS = "ou=Groups," + SUFFIX
SMITH = "cn=Smith\\, John," + PEOPLE  # an escaped comma in the RDN
LEE = "cn=Ann Lee+uid=alee," + PEOPLE  # a multi-valued RDN
NUNEZ = "cn=Jos\u00e9 N\u00fa\u00f1ez," + PEOPLE
SAMPLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "data", "sample",
                      "sample.ldif")


# --- the directory -----------------------------------------------------------


def openssl(folder, *args):
    subprocess.run(["openssl"] + list(args), cwd=folder, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)


def make_pki(folder):
    """DER bytes of a CA certificate, two user certificates and the CA's CRL."""
    openssl(folder, "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
            "-nodes", "-keyout", "ca.key", "-out", "ca.pem", "-subj", "/O=Example/CN=Example CA",
            "-days", "30")
    for name in ("jsmith", "alee"):
        openssl(folder, "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                "-keyout", name + ".key", "-out", name + ".csr", "-subj", "/O=Example/CN=" + name)
        openssl(folder, "x509", "-req", "-in", name + ".csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                "-CAcreateserial", "-out", name + ".pem", "-days", "30")
    with open(os.path.join(folder, "index.txt"), "w"):
        pass
    with open(os.path.join(folder, "crlnumber"), "w") as f:
        f.write("01\n")
    with open(os.path.join(folder, "ca.cnf"), "w") as f:
        f.write("[ca]\ndefault_ca = ca_default\n[ca_default]\ndatabase = index.txt\n"
                "crlnumber = crlnumber\ndefault_md = sha256\ndefault_crl_days = 30\n")
    openssl(folder, "ca", "-gencrl", "-config", "ca.cnf", "-keyfile", "ca.key", "-cert", "ca.pem",
            "-out", "ca.crl")
    der = {}
    for name in ("ca", "jsmith", "alee"):
        openssl(folder, "x509", "-in", name + ".pem", "-outform", "DER", "-out", name + ".der")
        with open(os.path.join(folder, name + ".der"), "rb") as f:
            der[name] = f.read()
    openssl(folder, "crl", "-in", "ca.crl", "-outform", "DER", "-out", "crl.der")
    with open(os.path.join(folder, "crl.der"), "rb") as f:
        der["crl"] = f.read()
    return der


def person(uid, cn, sn, number, extra=None, classes=()):
    attrs = {
        "objectClass": [b"top", b"person", b"organizationalPerson", b"inetOrgPerson",
                        b"posixAccount", b"shadowAccount"] + list(classes),
        "uid": [text(uid)], "cn": [text(cn)], "sn": [text(sn)],
        "uidNumber": [text(str(number))], "gidNumber": [b"100"],
        "homeDirectory": [text("/home/" + uid)], "loginShell": [b"/bin/bash"],
        "shadowLastChange": [b"19000"], "shadowMax": [b"99999"],
        "mail": [text(uid + "@example.com")],
    }
    attrs.update(extra or {})
    return attrs


def directory(der):
    """The entries in load order: [(dn, {type: [bytes]})]."""
    entries = [
        (SUFFIX, {"objectClass": [b"top", b"dcObject", b"organization"], "dc": [b"example"],
                  "o": [b"Example Corporation"]}),
        (PEOPLE, {"objectClass": [b"top", b"organizationalUnit"], "ou": [b"People"]}),
        (GROUPS, {"objectClass": [b"top", b"organizationalUnit"], "ou": [b"Groups"]}),
        (SMITH, person("jsmith", "Smith, John", "Smith", 1001, {
            "userCertificate;binary": [der["jsmith"]],
            "description;lang-de": [text("Leiter der Entwicklung")],
            "description;lang-fr": [text("Directeur du d\u00e9veloppement")],
            "description": [b"Head of development"]})),
        (LEE, person("alee", "Ann Lee", "Lee", 1002, {
            "userCertificate;binary": [der["alee"]], "userPassword": [b""],
            "givenName": [text("Ann")]})),
        (NUNEZ, person("jnunez", "Jos\u00e9 N\u00fa\u00f1ez", "N\u00fa\u00f1ez", 1003, {
            "description": [text("\u6771\u4eac\u30aa\u30d5\u30a3\u30b9\u52e4\u52d9")],
            "givenName": [text("Jos\u00e9")], "userPassword": [b""]})),
        ("uid=zoe," + PEOPLE, person("zoe", "Zo\u00eb Brontë", "Bront\u00eb", 1004, {
            "userPassword": [b"{SSHA}" + base64.b64encode(b"not a real hash 0123")],
            "displayName": [text("Zo\u00eb \u00abZ\u00bb Bront\u00eb")]})),
        ("ou=Devices," + SMITH, {"objectClass": [b"top", b"organizationalUnit"],
                                 "ou": [b"Devices"]}),
        ("cn=laptop,ou=Devices," + SMITH, {"objectClass": [b"top", b"device"], "cn": [b"laptop"],
                                           "serialNumber": [b"SN-0042"],
                                           "owner": [text(SMITH)]}),
        ("cn=Example CA," + SUFFIX, {"objectClass": [b"top", b"applicationProcess",
                                                     b"certificationAuthority"],
                                     "cn": [b"Example CA"],
                                     "cACertificate;binary": [der["ca"]],
                                     "certificateRevocationList;binary": [der["crl"]],
                                     "authorityRevocationList;binary": [der["crl"]]}),
        ("cn=staff," + GROUPS, {"objectClass": [b"top", b"posixGroup"], "cn": [b"staff"],
                                "gidNumber": [b"100"],
                                "memberUid": [b"jsmith", b"alee", b"jnunez", b"zoe"],
                                "description": [text("Everybody, \u00e9veryone")]}),
        ("cn=Admins," + GROUPS, {"objectClass": [b"top", b"groupOfNames"], "cn": [b"Admins"],
                                 "member": [text(SMITH), text(LEE), text(NUNEZ)],
                                 "description;lang-de": [text("Verwalter")]}),
    ]
    for i in range(40):  # enough people for several batches of the export
        uid = "user%03d" % i
        entries.append(("uid=%s,%s" % (uid, PEOPLE),
                        person(uid, "User %d" % i, "Number%d" % i, 2000 + i,
                               {"userPassword": [b""]} if i % 5 == 0 else None)))
    return entries


# --- comparing as python-ldap reads LDIF -------------------------------------


def dn_key(dn):
    """A DN by its RFC 4514 meaning: RDNs in order, the AVAs of one RDN as a
    set, attribute types and values without case (every naming attribute here
    matches without case)."""
    return tuple(tuple(sorted((t.lower(), v.lower()) for t, v, _ in rdn))
                 for rdn in ldap.dn.str2dn(dn))


def read_ldif(data):
    """{dn key: (dn, {description lower: Counter of values})} and the DNs in file order."""
    records = ldif.LDIFRecordList(io.BytesIO(data))
    records.parse()
    entries, order = {}, []
    for dn, attrs in records.all_records:
        values = collections.defaultdict(collections.Counter)
        for description, vs in attrs.items():
            values[description.lower()].update(vs)
        key = dn_key(dn)
        assert key not in entries, "the DN %r comes twice" % dn
        entries[key] = (dn, dict(values))
        order.append(key)
    return entries, order


def differences(want, got):
    """What tells got (python-ldap's reading of our export) from want: one
    line per difference, empty when they are equal."""
    lines = []
    for key in want.keys() - got.keys():
        lines.append("missing entry %s" % want[key][0])
    for key in got.keys() - want.keys():
        lines.append("unexpected entry %s" % got[key][0])
    for key in sorted(want.keys() & got.keys()):
        dn, w = want[key]
        g = got[key][1]
        for d in sorted(w.keys() - g.keys()):
            lines.append("%s: attribute %s missing (%d values)" % (dn, d, sum(w[d].values())))
        for d in sorted(g.keys() - w.keys()):
            lines.append("%s: attribute %s not in the source" % (dn, d))
        for d in sorted(w.keys() & g.keys()):
            if w[d] != g[d]:
                lines.append("%s: values of %s differ: lost %r, gained %r"
                             % (dn, d, list((w[d] - g[d]).elements())[:3],
                                list((g[d] - w[d]).elements())[:3]))
    return lines


def parents_first(order):
    """The first entry that comes before its parent (when the parent is in the
    file), or None."""
    seen = set()
    everything = set(order)
    for key in order:
        parent = key[1:]
        if parent in everything and parent not in seen:
            return key
        seen.add(key)
    return None


# --- the tests ---------------------------------------------------------------


class Migration(unittest.TestCase):
    """Steps in order; each names what failed."""
    maxDiff = None

    def setUp(self):
        if slapd_tool("slapadd") is None or shutil.which("openssl") is None:
            self.skipTest("slapd (slapadd, slapcat) or openssl is not installed (scripts/setup)")
        self.dir = tempfile.mkdtemp(dir=ENV["work"])

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def korvex_round(self, store, source_path, init_args, name):
        """init + load + export of source_path into a new store (new_store's
        pair); the export's file and bytes."""
        admin, connect = new_store(store)
        r = run("korvex-store", ["init", "-c", admin, "--suffix", SUFFIX] + init_args)
        self.assertEqual(r.status, 0, "korvex-store init: %r" % r)
        r = run("korvex-store", ["load", "-c", admin, source_path])
        self.assertEqual(r.status, 0, "korvex-store load of %s: %r" % (name, r))
        out = self.path(store + ".export.ldif")
        r = run("korvex-export", ["-c", connect, "-f", out])
        self.assertEqual(r.status, 0, "korvex-export: %r" % r)
        with open(out, "rb") as f:
            return out, f.read()

    def assert_same_directory(self, source, exported, what):
        want, _ = read_ldif(source)
        got, order = read_ldif(exported)
        self.assertEqual(differences(want, got), [], "the export differs from %s" % what)
        self.assertIsNone(parents_first(order), "an entry of the export precedes its parent")

    def assert_slapadd_accepts(self, path):
        conf = slapd_conf(tempfile.mkdtemp(dir=self.dir), SUFFIX)
        status, err = slapadd(conf, path, dry_run=True)
        self.assertEqual(status, 0, "slapadd -u refuses the export: " + err)
        for word in ("error", "invalid", "needs", "requires"):
            self.assertNotIn(word, err.lower(), "slapadd -u complains about the export: " + err)

    def test_openldap_directory_goes_through_and_comes_back(self):
        fixture = self.path("fixture.ldif")
        with open(fixture, "wb") as f:
            f.write(to_ldif(directory(make_pki(self.dir))))
        # Into OpenLDAP and out again: slapcat's LDIF is the directory to move.
        conf = slapd_conf(self.path("openldap"), SUFFIX)
        status, err = slapadd(conf, fixture)
        self.assertEqual(status, 0, "slapadd of the fixture (a fault of the test): " + err)
        source = self.path("slapcat.ldif")
        status, err = slapcat(conf, source)
        self.assertEqual(status, 0, "slapcat: " + err)
        with open(source, "rb") as f:
            source_bytes = f.read()
        self.assertIn(b"entryUUID", source_bytes)  # operational attributes come along

        out, exported = self.korvex_round("roundtrip", source,
                                          ["--schema", os.path.join(SCHEMA_DIR, "nis.schema")],
                                          "slapcat's LDIF")
        self.assert_same_directory(source_bytes, exported, "slapcat's LDIF")
        self.assert_slapadd_accepts(out)

    def test_the_demo_export_passes_slapadd(self):
        with open(SAMPLE, "rb") as f:
            sample = f.read()
        out, exported = self.korvex_round("demo", SAMPLE, [], "the sample LDIF")
        self.assert_same_directory(sample, exported, "the sample LDIF")
        self.assert_slapadd_accepts(out)

    def test_comparison_sees_what_it_must(self):
        """The comparison itself: DNs by meaning, descriptions with options,
        values as multisets with empty values."""
        a = b"dn: cn=Smith\\2C John+uid=js,dc=x\ncn: Smith, John\nuserPassword:\n" \
            b"description;lang-de: x\n\n"
        same = b"dn: UID=js+CN=smith\\, john,DC=X\nCN: Smith, John\nuserpassword: \n" \
               b"Description;Lang-DE: x\n\n"
        self.assertEqual(differences(read_ldif(a)[0], read_ldif(same)[0]), [])
        for other in (b"dn: cn=Smith\\2C John+uid=js,dc=x\ncn: Smith, John\n"
                      b"description;lang-de: x\n\n",  # the empty value lost
                      b"dn: cn=Smith\\2C John+uid=js,dc=x\ncn: Smith, John\nuserPassword:\n"
                      b"description: x\n\n",  # the option lost
                      b"dn: cn=Smith\\2C John+uid=js,dc=x\ncn: Smith, John\ncn: Smith, John\n"
                      b"userPassword:\ndescription;lang-de: x\n\n",  # a value twice
                      b"dn: cn=Smith,cn=John+uid=js,dc=x\ncn: Smith, John\nuserPassword:\n"
                      b"description;lang-de: x\n\n"):  # another DN
            self.assertNotEqual(differences(read_ldif(a)[0], read_ldif(other)[0]), [], other)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--engine", choices=("sqlite", "postgresql"), required=True)
    args, rest = parser.parse_known_args()
    return e2e_common.main(args.engine, args.build, rest)


if __name__ == "__main__":
    sys.exit(main())
