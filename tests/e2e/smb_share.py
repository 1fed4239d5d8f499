"""A board folder served over SMB, as a second machine of the board sees it.

An smbd of the test's own (Debian's samba) serves folder as the share
"board": a private smb.conf, its own state folders, and a Samba account
made for the run with a password of its own. It listens on 127.0.0.1:445
in a network namespace made for it, so that tests side by side never meet
on a port. smbnetfs (FUSE) mounts it, its network that namespace too, and
self.mount is the share's folder in that mount, caching nothing: what one
machine did, the other sees at once. No kernel CIFS client is needed.

Use as a context manager; it raises SkipTest, saying why, where the machine
cannot give what it needs (no /dev/fuse, no network namespaces).

Also: probe(), how the share answers the file operations that a lock and a
log rely on.
"""

import errno
import os
import pwd
import secrets
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

LIMIT = 60.0  # seconds for smbd to start and for the mount to answer


def _kill_group(process):
    """Ends process and the processes it forked (its own session)."""
    if process.poll() is None:
        try:
            os.killpg(process.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        try:
            process.wait(20)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()
    try:
        os.killpg(process.pid, signal.SIGKILL)  # children that outlived it
    except (ProcessLookupError, PermissionError):
        pass


class SmbShare:
    """settings: more lines for the share's section of smb.conf (such as
    "force user = nobody")."""

    def __init__(self, folder, options="entry_timeout=0,attr_timeout=0,negative_timeout=0", samba=(),
                 settings=()):
        self.folder = folder
        self.options = options  # smbnetfs's mount options
        # Lines added to the share's section of smb.conf (settings: the same).
        self.samba = list(samba) + list(settings)
        self.work = tempfile.mkdtemp(prefix="velmar-smb-")
        self.namespace = "velmar-smb-%d-%s" % (os.getpid(), secrets.token_hex(3))
        self.have_namespace = False
        self.smbd = self.smbnetfs = None
        self.top = os.path.join(self.work, "mnt")
        self.mount = os.path.join(self.top, "127.0.0.1", "board")

    def __enter__(self):
        try:
            self.start()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *_):
        self.close()

    def file(self, *names):
        return os.path.join(self.work, *names)

    def start(self):
        for program in ("smbd", "smbpasswd", "smbnetfs", "nsenter", "ip"):
            if not shutil.which(program) and not os.path.exists("/usr/sbin/" + program):
                raise unittest.SkipTest("%s is missing (scripts/setup installs packages samba, smbnetfs, "
                                        "fuse3, iproute2, util-linux)" % program)
        if not os.path.exists("/dev/fuse"):
            raise unittest.SkipTest("no /dev/fuse: FUSE cannot work on this machine")
        made = subprocess.run(["ip", "netns", "add", self.namespace], capture_output=True)
        if made.returncode != 0:
            raise unittest.SkipTest("no network namespace can be made here: %r" % made.stderr)
        self.have_namespace = True
        subprocess.run(["ip", "netns", "exec", self.namespace, "ip", "link", "set", "lo", "up"], check=True)

        for name in ("private", "lock", "state", "cache", "pid", "log", "home/.smb"):
            os.makedirs(self.file(*name.split("/")))
        os.makedirs(self.top)
        user = pwd.getpwuid(os.getuid()).pw_name
        password = secrets.token_hex(8)
        conf = self.file("smb.conf")
        with open(conf, "w") as f:
            f.write("\n".join([
                "[global]",
                "server role = standalone server",
                "interfaces = 127.0.0.1", "bind interfaces only = yes", "smb ports = 445",
                "disable netbios = yes",
                "private dir = " + self.file("private"), "lock directory = " + self.file("lock"),
                "state directory = " + self.file("state"), "cache directory = " + self.file("cache"),
                "pid directory = " + self.file("pid"), "ncalrpc dir = " + self.file("state", "ncalrpc"),
                "log file = " + self.file("log", "smbd.log"),
                "passdb backend = tdbsam:" + self.file("private", "passdb.tdb"),
                "map to guest = never", "load printers = no", "printcap name = /dev/null",
                "disable spoolss = yes",
                "[board]", "path = " + self.folder, "read only = no"] + self.samba + [""]))
        added = subprocess.run(["smbpasswd", "-c", conf, "-s", "-a", user],
                               input=("%s\n%s\n" % (password, password)).encode(), capture_output=True)
        if added.returncode != 0:
            raise AssertionError("smbpasswd could not add %s: %r" % (user, added.stderr + added.stdout))

        self.smbd_log = open(self.file("log", "smbd.out"), "wb")
        self.smbd = subprocess.Popen(
            ["nsenter", "--net=/run/netns/" + self.namespace, "smbd", "-F", "--no-process-group", "-s", conf,
             "--debug-stdout", "-d", "1"],
            stdin=subprocess.DEVNULL, stdout=self.smbd_log, stderr=subprocess.STDOUT, start_new_session=True)

        with open(self.file("home", ".smb", "smbnetfs.conf"), "w") as f:
            f.write('auth "%s" "%s"\nhost 127.0.0.1 visible=true\nsmb_query_browsers false\n' % (user, password))
        os.chmod(self.file("home", ".smb", "smbnetfs.conf"), 0o600)
        self.smbnetfs_log = open(self.file("log", "smbnetfs.log"), "wb")
        self.smbnetfs = subprocess.Popen(
            ["nsenter", "--net=/run/netns/" + self.namespace, "smbnetfs", self.top, "-f",
             "-o", self.options],
            env=dict(os.environ, HOME=self.file("home")), stdin=subprocess.DEVNULL, stdout=self.smbnetfs_log,
            stderr=subprocess.STDOUT, start_new_session=True)
        deadline = time.monotonic() + LIMIT
        while True:
            if self.smbnetfs.poll() is not None:
                raise AssertionError("smbnetfs ended: %r" % self._said("smbnetfs.log"))
            if self.smbd.poll() is not None:
                raise AssertionError("smbd ended: %r" % self._said("smbd.out"))
            try:
                os.listdir(self.mount)
                break
            except OSError as e:
                if time.monotonic() > deadline:
                    raise AssertionError("the share did not answer through smbnetfs within %d s: %s; %r"
                                         % (LIMIT, e, self._said("smbnetfs.log") + self._said("smbd.out")))
            time.sleep(0.1)

    def _said(self, name):
        with open(self.file("log", name), "rb") as f:
            return f.read()[-1500:]

    def close(self):
        if self.smbnetfs:
            if os.path.ismount(self.top):
                subprocess.run([shutil.which("fusermount3") or "fusermount", "-u", "-z", self.top],
                               capture_output=True)
            _kill_group(self.smbnetfs)
            self.smbnetfs = None
            self.smbnetfs_log.close()
        if self.smbd:
            _kill_group(self.smbd)
            self.smbd_log.close()
            self.smbd = None
        if self.have_namespace:
            subprocess.run(["ip", "netns", "del", self.namespace], capture_output=True)
            self.have_namespace = False
        shutil.rmtree(self.work, ignore_errors=True)


def _answer(operation):
    try:
        said = operation()
        return "ok" if said is None else said
    except OSError as e:
        return errno.errorcode.get(e.errno, str(e.errno))


def wait_until_it_answers(path, limit=30):
    """Seconds until a stat of path succeeds (a mount that answers errors
    for a while after a failed call)."""
    started = time.monotonic()
    while time.monotonic() - started < limit:
        try:
            os.stat(path)
            break
        except OSError:
            time.sleep(0.01)
    return time.monotonic() - started


def probe(local, remote):
    """How the share answers what the board's lock and log rely on, each
    tried through it (remote: the folder as the share shows it; local: the
    same folder on the server's side). Returns (operation, answer) pairs;
    every file it made is gone again."""
    def there(name):
        return os.path.join(remote, name)

    def put(name, content):
        with open(os.path.join(local, name), "wb") as f:
            f.write(content)

    answers = []
    put("PROBE1.TMP", b"one")
    answers.append(("create-new over a file that is there", _answer(
        lambda: os.close(os.open(there("PROBE1.TMP"), os.O_WRONLY | os.O_CREAT | os.O_EXCL)))))
    held = os.open(there("PROBE1.TMP"), os.O_RDONLY)
    answers.append(("removal of a file open through the share", _answer(lambda: os.unlink(there("PROBE1.TMP")))))
    os.close(held)
    put("PROBE2.TMP", b"two")

    def rename_over():
        os.rename(there("PROBE2.TMP"), there("PROBE1.TMP"))
        with open(os.path.join(local, "PROBE1.TMP"), "rb") as f:
            return "ok, the target replaced" if f.read() == b"two" else "ok, the target kept"

    answers.append(("rename over a file that is there", _answer(rename_over)))

    def sync():
        fd = os.open(there("PROBE1.TMP"), os.O_WRONLY)
        try:
            os.write(fd, b"2")
            os.fsync(fd)
        finally:
            os.close(fd)

    answers.append(("sync (fsync) of a written file", _answer(sync)))

    def at_end(flags, tail):
        def write():
            fd = os.open(there("PROBE1.TMP"), flags | os.O_CREAT)
            try:
                os.lseek(fd, 0, os.SEEK_END)
                os.write(fd, tail)
            finally:
                os.close(fd)
            with open(os.path.join(local, "PROBE1.TMP"), "rb") as f:
                return "ok" if f.read().endswith(tail) else "ok, but not at the end"
        return write

    # The log's way: read and write, at the end (before any call that
    # fails has spoilt the mount).
    answers.insert(0, ("open for reading and writing, positioned at the end, and write",
                       _answer(at_end(os.O_RDWR, b"+rw"))))
    answers.append(("open for writing alone, positioned at the end, and write",
                    _answer(at_end(os.O_WRONLY, b"+w"))))
    wait_until_it_answers(there("PROBE1.TMP"))

    def append():
        fd = os.open(there("PROBE1.TMP"), os.O_WRONLY | os.O_APPEND)
        try:
            os.write(fd, b"appended")
        finally:
            os.close(fd)

    answers.append(("open for append (O_APPEND) and write", _answer(append)))

    answers.append(("calls failing after that", "%.2f s" % wait_until_it_answers(there("PROBE1.TMP"))))
    for name in ("PROBE1.TMP", "PROBE2.TMP"):
        try:
            os.remove(os.path.join(local, name))
        except FileNotFoundError:
            pass
    return answers
