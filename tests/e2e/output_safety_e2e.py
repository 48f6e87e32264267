#!/usr/bin/python3
"""korvex-export's output files and messages, run as a user runs the programs.

    output_safety_e2e.py --build BUILD_DIR

The programs run from BUILD_DIR/bin against a SQLite store of some ten
thousand entries made here.  Shown: an export ended by any signal leaves the
target as it was and no temporary file; one killed with SIGKILL leaves a
temporary file that the next export to the folder removes; the file size
limit is a clear error; exports raced by a process that plants links at
every temporary name in a folder everybody may write never change another
file nor report success with the output elsewhere; and a table of failures
with the exact first line each prints (PostgreSQL's slot exhaustion on a
throwaway cluster of its own when the server binaries are there).
"""

import argparse
import os
import pwd
import random
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

DES_KEY = "0123456789ABCDEF"
COMMON_PASSWORD = "korvex-test-common"
SUFFIX = "o=x"
ENV = {}  # filled by main()


def program(name):
    return os.path.join(ENV["build"], "bin", name)


def environment(extra=None):
    env = dict(os.environ)
    for name in ("KORVEX_HOME", "NLS_LANG"):
        env.pop(name, None)
    env["KORVEX_DES_KEY"] = DES_KEY
    env["KORVEX_COMMON_PASSWORD"] = COMMON_PASSWORD
    env.update(extra or {})
    return env


def run(name, args, preexec_fn=None, env=None):
    return subprocess.run([program(name)] + list(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          env=environment(env), preexec_fn=preexec_fn, timeout=300)


def export(args, connect=None, **kw):
    return run("korvex-export", ["-c", connect or ENV["connect"]] + list(args), **kw)


def first_line(result):
    return result.stderr.decode("utf-8", "replace").split("\n")[0]


def is_temp(name):
    return ".korvex-tmp." in name


def make_store(folder, entries):
    path = os.path.join(folder, "store.db")
    ldif = os.path.join(folder, "data.ldif")
    with open(ldif, "w") as f:
        f.write("dn: o=x\nobjectClass: organization\no: x\n\n")
        for i in range(entries):
            f.write("dn: cn=p%06d,o=x\nobjectClass: person\ncn: p%06d\nsn: %s\n"
                    "description: %s\n\n" % (i, i, "n" * 40, "d" * 200))
    for args in (["init", "-c", "sqlite:" + path, "--suffix", SUFFIX], ["load", "-c", "sqlite:" + path, ldif]):
        r = run("korvex-store", args)
        assert r.returncode == 0, r.stderr
    return path


def start_export(target, preexec_fn=None):
    return subprocess.Popen([program("korvex-export"), "-c", ENV["connect"], "-f", target],
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=environment(),
                            preexec_fn=preexec_fn)


def catch_writing(proc, folder):
    """Stops proc once its temporary file is there; False when it ended first."""
    while proc.poll() is None:
        if any(is_temp(n) for n in os.listdir(folder)):
            proc.send_signal(signal.SIGSTOP)
            return True
    return False


def as_from_a_terminal():
    """The export as a terminal user starts it: no core files, and none of
    the signals under test ignored (a shell ignores SIGINT and SIGQUIT for
    the background jobs of a script, and the export keeps such a choice)."""
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
    for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGPIPE, signal.SIGQUIT):
        signal.signal(sig, signal.SIG_DFL)


class Signals(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(dir=ENV["work"])
        self.target = os.path.join(self.dir, "out.ldif")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def good(self):
        with open(self.target, "wb") as f:
            f.write(b"the last good export\n")

    def assert_untouched(self, why):
        with open(self.target, "rb") as f:
            self.assertEqual(f.read(), b"the last good export\n", why)
        self.assertEqual(sorted(os.listdir(self.dir)), ["out.ldif"], why)

    def test_every_ending_signal_removes_the_temporary_file(self):
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGPIPE, signal.SIGQUIT):
            caught = False
            for _ in range(20):
                self.good()
                proc = start_export(self.target, preexec_fn=as_from_a_terminal)
                if not catch_writing(proc, self.dir):
                    proc.communicate()
                    continue
                proc.send_signal(sig)
                proc.send_signal(signal.SIGCONT)
                _, err = proc.communicate(timeout=60)
                # It ends by the signal, so that its caller sees why.
                self.assertEqual(proc.returncode, -sig, (sig, err))
                self.assert_untouched(signal.Signals(sig).name)
                caught = True
                break
            self.assertTrue(caught, "the export always ended before %s could reach it" % sig)

    def test_a_killed_export_leaves_a_file_the_next_one_removes(self):
        self.good()
        proc = start_export(self.target)
        self.assertTrue(catch_writing(proc, self.dir))
        proc.send_signal(signal.SIGKILL)
        proc.communicate()
        left = [n for n in os.listdir(self.dir) if is_temp(n)]
        self.assertEqual(len(left), 1, os.listdir(self.dir))
        # Recognisable: whose it was, by name.
        self.assertTrue(left[0].startswith(".out.ldif.korvex-tmp.%d." % proc.pid), left)
        # Another user's file and a link of that form stay; only this user's
        # leftover of an ended process goes.
        other = os.path.join(self.dir, ".other.ldif.korvex-tmp.%d.0123456789abcdef" % proc.pid)
        os.symlink(self.target, other)
        r = export(["-f", os.path.join(self.dir, "second.ldif")])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(sorted(os.listdir(self.dir)), sorted(["out.ldif", "second.ldif", os.path.basename(other)]))
        with open(self.target, "rb") as f:
            self.assertEqual(f.read(), b"the last good export\n")

    def test_the_file_size_limit_is_a_clear_error(self):
        self.good()

        def limit():
            resource.setrlimit(resource.RLIMIT_FSIZE, (256 * 1024, 256 * 1024))

        r = export(["-f", self.target], preexec_fn=limit)
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertEqual(first_line(r), "korvex-export: cannot write the file %s: the file size limit "
                         "(ulimit -f) was reached." % self.target)
        self.assert_untouched("ulimit -f")

    def test_new_files_are_private(self):
        r = export(["-f", self.target])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(os.stat(self.target).st_mode & 0o777, 0o600)


class Race(unittest.TestCase):
    """A planter, as another user where the test can be one, replaces every
    temporary file it sees in a folder everybody may write (no sticky bit)
    with a link to a victim file."""

    def test_planted_links_never_change_another_file(self):
        folder = tempfile.mkdtemp(dir=ENV["work"])
        os.chmod(folder, 0o777)
        victim_dir = tempfile.mkdtemp(dir=ENV["work"])
        os.chmod(victim_dir, 0o755)
        victim = os.path.join(victim_dir, "victim")
        with open(victim, "wb") as f:
            f.write(b"secret\n")
        os.chmod(victim, 0o644)
        before = os.stat(victim)
        target = os.path.join(folder, "out.ldif")
        reference = os.path.join(ENV["work"], "reference.ldif")
        r = export(["-f", reference])
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(reference, "rb") as f:
            expected = f.read()
        read, write = os.pipe()
        planter = os.fork()
        if planter == 0:
            os.close(read)
            try:
                if os.geteuid() == 0:
                    os.setuid(pwd.getpwnam("nobody").pw_uid)
                planted = 0
                deadline = time.time() + 600
                chance = random.Random(os.getpid())
                while time.time() < deadline:
                    # Pauses of random length: some exports meet a planted
                    # link, some do not.
                    time.sleep(chance.uniform(0, 0.4))
                    for name in os.listdir(folder):
                        if not is_temp(name):
                            continue
                        path = os.path.join(folder, name)
                        try:
                            os.unlink(path)
                            if planted % 2:
                                try:
                                    os.link(victim, path)
                                except OSError:
                                    os.symlink(victim, path)
                            else:
                                os.symlink(victim, path)
                            planted += 1
                            os.write(write, b".")
                        except OSError:
                            pass
            finally:
                os._exit(0)
        os.close(write)
        os.set_blocking(read, False)
        succeeded = failed = planted = 0
        try:
            for i in range(100):
                prior = None
                if os.path.isfile(target) and not os.path.islink(target):
                    with open(target, "rb") as f:
                        prior = f.read()
                r = export(["-f", target])
                if r.returncode == 0:
                    succeeded += 1
                    st = os.lstat(target)
                    self.assertTrue(os.path.isfile(target) and not os.path.islink(target), i)
                    self.assertNotEqual(st.st_ino, before.st_ino, i)
                    with open(target, "rb") as f:
                        self.assertEqual(f.read(), expected, "export %d: the output is not the export" % i)
                else:
                    failed += 1
                    self.assertEqual(r.returncode, 1, r.stderr)
                    said = b"korvex-export: cannot write the file %s: " % target.encode()
                    if said + b"someone else removed or replaced its temporary file." in r.stderr:
                        # The target is as it was, and the export says so.
                        self.assertIn(b"was not changed", r.stderr)
                        if prior is None:
                            self.assertFalse(os.path.isfile(target) and not os.path.islink(target), i)
                        else:
                            with open(target, "rb") as f:
                                self.assertEqual(f.read(), prior, i)
                    else:
                        # A new target took the planted link: said, and not
                        # called unchanged.
                        self.assertIn(said + b"someone else put another file in its place", r.stderr)
                        self.assertNotIn(b"was not changed", r.stderr)
                with open(victim, "rb") as f:
                    self.assertEqual(f.read(), b"secret\n", i)
                now = os.stat(victim)
                self.assertEqual((now.st_size, now.st_mtime_ns, now.st_mode), (before.st_size, before.st_mtime_ns,
                                                                              before.st_mode), i)
                if os.path.islink(target):
                    os.unlink(target)  # put right, so that every export starts alike
                try:
                    planted += len(os.read(read, 1 << 16))
                except BlockingIOError:
                    pass
        finally:
            os.kill(planter, signal.SIGKILL)
            os.waitpid(planter, 0)
            os.close(read)
        print("race: %d exports succeeded, %d failed, %d names planted" % (succeeded, failed, planted))
        self.assertGreater(planted, 0, "the planter never met a temporary file")
        self.assertGreater(succeeded, 0)


class Messages(unittest.TestCase):
    """The exact first line of each failure."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(dir=ENV["work"])
        os.chmod(self.dir, 0o755)

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def test_first_lines(self):
        missing = os.path.join(self.dir, "nodir", "store.db")
        truncated = os.path.join(self.dir, "truncated.db")
        with open(ENV["store"], "rb") as f, open(truncated, "wb") as g:
            g.write(f.read(100))
        out = os.path.join(self.dir, "out.ldif")
        cases = [
            ("missing store folder", ["-c", "sqlite:" + missing, "-f", out],
             "korvex-export: cannot connect to the directory store: %s: No such file or directory." % missing),
            ("truncated store", ["-c", "sqlite:" + truncated, "-f", out],
             "korvex-export: cannot connect to the directory store: %s is damaged or is not a store: "
             "database disk image is malformed." % truncated),
            ("output folder missing", ["-f", os.path.join(self.dir, "none", "out.ldif")],
             "korvex-export: cannot open the file %s: No such file or directory." % os.path.join(self.dir, "none",
                                                                                              "out.ldif")),
            ("control bytes in -b", ["-b", "ou=a\x1b[31m\x7f,o=x", "-f", out],
             'korvex-export: no entry found at or below the base DN "ou=a\\x1b[31m\\x7f,o=x".'),
            ("control bytes in -f", ["-f", os.path.join(self.dir, "none", "\x1b]0;x\x07.ldif")],
             "korvex-export: cannot open the file %s: No such file or directory."
             % os.path.join(self.dir, "none", "\\x1b]0;x\\x07.ldif")),
        ]
        for what, args, line in cases:
            if args[0] != "-c":
                args = ["-c", ENV["connect"]] + args
            r = run("korvex-export", args)
            self.assertEqual(r.returncode, 1, (what, r.stderr))
            self.assertEqual(first_line(r), line, what)
            # Said once, with the program's name: no untagged library lines.
            for other in r.stderr.decode("utf-8", "replace").split("\n")[1:]:
                self.assertTrue(other == "" or other.startswith("korvex-export: "), (what, other))
        self.assertEqual([n for n in os.listdir(self.dir) if n.startswith("out")], [])

    def test_an_output_folder_the_user_may_not_write(self):
        if os.geteuid() != 0:
            self.skipTest("needs root to run the export as another user")
        nobody = pwd.getpwnam("nobody")
        home = tempfile.mkdtemp(dir=ENV["work"])
        os.chmod(home, 0o755)
        store = os.path.join(home, "store.db")
        shutil.copyfile(ENV["store"], store)
        locked = os.path.join(home, "locked")
        os.mkdir(locked, 0o555)
        for p in (home, store):
            os.chown(p, nobody.pw_uid, nobody.pw_gid)

        def as_nobody():
            os.setgid(nobody.pw_gid)
            os.setgroups([])
            os.setuid(nobody.pw_uid)

        target = os.path.join(locked, "out.ldif")
        r = export(["-f", target], connect="sqlite:" + store, preexec_fn=as_nobody)
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertEqual(first_line(r), "korvex-export: cannot open the file %s: Permission denied." % target)
        self.assertEqual(os.listdir(locked), [])

    def test_postgresql_without_a_free_connection_slot(self):
        pgdir = tempfile.mkdtemp(prefix="pg-outfile.", dir="/tmp")
        cluster = os.path.join(ENV["source"], "scripts", "pg-test-cluster")
        started = subprocess.run([cluster, "start", pgdir], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if started.returncode != 0:
            shutil.rmtree(pgdir, ignore_errors=True)
            self.skipTest("no PostgreSQL test cluster: " + started.stderr.decode().strip())
        holders = []
        try:
            base = started.stdout.decode().strip()
            with open(os.path.join(pgdir, "port")) as f:
                port = f.read().strip()
            subprocess.run(["psql", base, "-X", "-q", "-c", "CREATE DATABASE slots TEMPLATE template0 "
                            "ENCODING 'UTF8' LOCALE 'C'"], check=True, stdout=subprocess.DEVNULL)
            connect = base + " dbname=slots"
            r = run("korvex-store", ["init", "-c", connect, "--suffix", SUFFIX])
            self.assertEqual(r.returncode, 0, r.stderr)
            for setting in ("max_connections = 4", "superuser_reserved_connections = 0"):
                subprocess.run(["psql", base, "-X", "-q", "-c", "ALTER SYSTEM SET " + setting], check=True)
            pgbin = max(d for d in (os.path.join("/usr/lib/postgresql", v, "bin")
                                    for v in os.listdir("/usr/lib/postgresql")) if os.path.exists(d + "/pg_ctl"))
            ctl = [os.path.join(pgbin, "pg_ctl"), "-D", os.path.join(pgdir, "data"), "-l",
                   os.path.join(pgdir, "server.log"), "-w", "restart"]
            if os.geteuid() == 0:
                ctl = ["runuser", "-u", "postgres", "--"] + ctl
            subprocess.run(ctl, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            def hold():
                return subprocess.Popen(["psql", base, "-X", "-q", "-c", "select pg_sleep(120)"],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

            holders = [hold() for _ in range(4)]
            # A holder that met the probe's connection found no slot and ended:
            # it is started again until the holders have every slot.
            deadline = time.time() + 60
            full = False
            while time.time() < deadline and not full:
                holders = [h if h.poll() is None else hold() for h in holders]
                time.sleep(0.5)
                probe = subprocess.run(["psql", base, "-X", "-At", "-c", "select 1"], stdout=subprocess.PIPE,
                                       stderr=subprocess.PIPE)
                full = b"too many clients" in probe.stderr
            self.assertTrue(full, "the holders never took every slot: %s" % probe.stderr)
            r = export(["-f", os.path.join(self.dir, "out.ldif")], connect=connect)
            self.assertEqual(r.returncode, 1, r.stderr)
            self.assertEqual(first_line(r),
                             "korvex-export: cannot connect to the directory store: the database server has no "
                             "free connection slot (PostgreSQL logon failed: connection to server at "
                             "\"127.0.0.1\", port %s failed: FATAL:  sorry, too many clients already); try "
                             "again when fewer sessions are open, or raise max_connections." % port)
            self.assertNotIn("KORVEX_COMMON_PASSWORD", r.stderr.decode())
        finally:
            for h in holders:
                h.kill()
                h.wait()
            subprocess.run([cluster, "stop", pgdir], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            shutil.rmtree(pgdir, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    args, rest = parser.parse_known_args()
    ENV["build"] = os.path.abspath(args.build)
    ENV["source"] = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    work = tempfile.mkdtemp(prefix="korvex-outfile-e2e-")
    os.chmod(work, 0o755)  # others (the planter, nobody) must reach the folders inside
    ENV["work"] = work
    try:
        ENV["store"] = make_store(work, 10000)
        ENV["connect"] = "sqlite:" + ENV["store"]
        result = unittest.main(argv=[sys.argv[0]] + rest, exit=False, verbosity=2).result
        return 0 if result.wasSuccessful() else 1
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
