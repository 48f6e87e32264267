"""What the end-to-end tests share: the installed programs, stores on either
engine, and a scratch OpenLDAP back-mdb (slapadd, slapcat; no daemon).

    main(engine, build, argv, before=None) installs the build into a fresh
    prefix, fills ENV and runs the unittest cases of __main__.

ENV after set-up: engine, build, work (a scratch folder), home (the HOME of
every program run), prefix (the installed programs), admin_connect and
connect (the store every test module gets, as new_store gives them; on
SQLite sqlite_path, on PostgreSQL database); new_store(name) makes more.
"""

import io
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import ldif  # python3-ldap

SKIP = 77
COMMON_PASSWORD = "korvex-test-common"  # what scripts/test gives every test program
SCHEMA_DIR = "/etc/ldap/schema"

ENV = {}
_databases = []  # PostgreSQL databases made here, dropped at the end


class Run:
    def __init__(self, proc_result):
        self.status = proc_result.returncode
        self.out = proc_result.stdout
        self.err = proc_result.stderr.decode("utf-8", "replace") if proc_result.stderr else ""

    def __repr__(self):
        return "status %d, stderr: %s" % (self.status, self.err)


def environment(extra=None):
    env = dict(os.environ)
    for name in ("KORVEX_HOME", "NLS_LANG", "KORVEX_DES_KEY", "KORVEX_DES_KEY_FILE",
                 "XDG_CONFIG_HOME"):
        env.pop(name, None)
    env["HOME"] = ENV["home"]
    env.setdefault("KORVEX_COMMON_PASSWORD", COMMON_PASSWORD)
    for name, value in (extra or {}).items():
        if value is None:
            env.pop(name, None)
        else:
            env[name] = value
    return env


def run(program, args, env=None, cwd=None, preexec_fn=None, stderr=subprocess.PIPE):
    cmd = [os.path.join(ENV["prefix"], "bin", program)] + list(args)
    return Run(subprocess.run(cmd, stdout=subprocess.PIPE, stderr=stderr, env=environment(env),
                              cwd=cwd or ENV["work"], preexec_fn=preexec_fn, timeout=600))


def export(args, **kw):
    return run("korvex-export", ["-c", ENV["connect"]] + list(args), **kw)


def pg_connect_for(base, name):
    """The server of a libpq connect string with the database name replaced."""
    scheme = base.find("://")
    if scheme < 0:
        return base + " dbname=" + name  # later keys win
    rest = base[scheme + 3:]
    cut = min([i for i in (rest.find("/"), rest.find("?")) if i >= 0] or [len(rest)])
    query = rest.find("?")
    return base[:scheme + 3] + rest[:cut] + "/" + name + (rest[query:] if query >= 0 else "")


def psql(connect, sql):
    out = subprocess.run(["psql", connect, "-X", "-q", "-At", "-F", "\x1f", "-v", "ON_ERROR_STOP=1",
                          "-c", sql], stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=True)
    return out.stdout.decode("utf-8")


def new_store(name):
    """A new, empty store of the run's engine: (the connect string korvex-store
    makes and loads it with, the one korvex-export reads it with).  On
    PostgreSQL the store is made as the server's user of KORVEX_TEST_PG and
    exported as its login role."""
    if ENV["engine"] == "sqlite":
        connect = "sqlite:" + os.path.join(ENV["work"], name + ".db")
        return connect, connect
    database = "korvex_e2e_%s_%d" % (name, os.getpid())
    psql(os.environ["KORVEX_TEST_PG"],
         "CREATE DATABASE %s TEMPLATE template0 ENCODING 'UTF8' LOCALE 'C'" % database)
    _databases.append(database)
    admin = pg_connect_for(os.environ["KORVEX_TEST_PG"], database)
    return admin, admin + " user=vmqcommon"


# --- LDIF, as python-ldap writes it -------------------------------------------


def text(s):
    return s.encode("utf-8")


def to_ldif(entries):
    """[(dn, {type: [bytes values]})] as LDIF bytes."""
    out = io.StringIO()
    writer = ldif.LDIFWriter(out, cols=76)
    for dn, attrs in entries:
        writer.unparse(dn, attrs)
    return out.getvalue().encode("utf-8")



def load_directory(entries, suffix):
    """Makes the store of ENV anew for suffix and loads entries into it."""
    path = os.path.join(ENV["work"], "directory.ldif")
    with open(path, "wb") as f:
        f.write(to_ldif(entries))
    r = run("korvex-store", ["init", "-c", ENV["admin_connect"], "--suffix", suffix, "--force"])
    assert r.status == 0, r
    r = run("korvex-store", ["load", "-c", ENV["admin_connect"], path])
    assert r.status == 0, r


class WorkFolderCase(unittest.TestCase):
    """A test case with a scratch folder of its own (self.dir) below ENV's."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(dir=ENV["work"])

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def out(self, name="out.ldif"):
        return os.path.join(self.dir, name)

# --- OpenLDAP, as the peer that judges our LDIF ------------------------------


def slapd_tool(name):
    return shutil.which(name) or ("/usr/sbin/" + name if os.path.exists("/usr/sbin/" + name) else None)


def slapd_conf(folder, suffix, schemas=("core", "cosine", "inetorgperson", "nis")):
    """A standalone slapd.conf for a back-mdb database in folder/db; its path."""
    db = os.path.join(folder, "db")
    os.makedirs(db, exist_ok=True)
    conf = os.path.join(folder, "slapd.conf")
    with open(conf, "w") as f:
        for schema in schemas:
            f.write("include %s/%s.schema\n" % (SCHEMA_DIR, schema))
        f.write("modulepath /usr/lib/ldap\nmoduleload back_mdb\n")
        f.write('database mdb\nsuffix "%s"\ndirectory %s\n' % (suffix, db))
    return conf


def slapadd(conf, ldif_path, dry_run=False):
    """slapadd's verdict: (status, stderr text)."""
    args = [slapd_tool("slapadd")] + (["-u"] if dry_run else []) + ["-f", conf, "-l", ldif_path]
    r = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300)
    return r.returncode, (r.stdout + r.stderr).decode("utf-8", "replace")


def slapcat(conf, ldif_path):
    r = subprocess.run([slapd_tool("slapcat"), "-f", conf, "-l", ldif_path],
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300)
    return r.returncode, (r.stdout + r.stderr).decode("utf-8", "replace")


# --- the run ----------------------------------------------------------------


def main(engine, build, argv, before=None):
    """Sets up ENV for engine, runs before() (when given) and the tests of
    __main__; cleans up after.  Returns the exit status (SKIP on PostgreSQL
    without KORVEX_TEST_PG)."""
    ENV["engine"] = engine
    ENV["build"] = os.path.abspath(build)
    work = tempfile.mkdtemp(prefix="korvex-e2e-")
    os.chmod(work, 0o755)
    ENV["work"] = work
    try:
        if engine == "postgresql":
            if not os.environ.get("KORVEX_TEST_PG", ""):
                print("SKIP: KORVEX_TEST_PG is not set: PostgreSQL end-to-end cases skipped")
                return SKIP
            ENV["admin_connect"], ENV["connect"] = new_store("main")
            ENV["database"] = _databases[-1]
        else:
            ENV["sqlite_path"] = os.path.join(work, "store.db")
            ENV["admin_connect"], ENV["connect"] = new_store("store")
        ENV["home"] = os.path.join(work, "home")
        os.mkdir(ENV["home"], 0o700)
        prefix = os.path.join(work, "prefix")
        subprocess.run(["cmake", "--install", build, "--prefix", prefix], check=True,
                       stdout=subprocess.DEVNULL)
        ENV["prefix"] = prefix
        if before is not None:
            before()
        program = unittest.main(argv=[sys.argv[0]] + list(argv), exit=False, verbosity=2)
        return 0 if program.result.wasSuccessful() else 1
    finally:
        for database in _databases:
            psql(os.environ["KORVEX_TEST_PG"], "DROP DATABASE IF EXISTS %s" % database)
        shutil.rmtree(work, ignore_errors=True)
