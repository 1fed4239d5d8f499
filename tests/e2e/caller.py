"""A board folder and a caller for end-to-end runs of the host program.

Board builds a temporary board folder (VELMAR.CFG, DORINFO1.DEF, VELMAR.DAT,
MESSAGES.RA). Run starts the program in it with a pseudo-terminal as the
caller's serial port (COM2) and a pipe as the local keyboard, and collects
every byte the caller receives and every byte the local screen shows.

The program throws away input that arrives while it is sending (no
type-ahead), so a script waits until a prompt has fully arrived before it
answers, and types one byte at a time, each after the echo of the last.
"""

import os
import pathlib
import select
import shutil
import signal
import subprocess
import tempfile
import threading
import time
import tty

REPO = pathlib.Path(__file__).resolve().parents[2]
# VELMAR_BIN, or VELMAR_BINARY as the CTest set-up of this folder names it.
BINARY = pathlib.Path(
    os.environ.get("VELMAR_BIN") or os.environ.get("VELMAR_BINARY") or REPO / "build" / "velmar"
).resolve()

RECORD = 128
FOLDERS = 200

# How long the program may take to show what a step waits for.
STEP_TIMEOUT = 10.0
# Between an echo arriving and the program being ready for the next key
# (after sending a byte it still checks for a waiting byte to throw away),
# where the kernel does not tell when it sleeps waiting for input.
SETTLE = 0.05


def folder_record(title=b"", origin=b""):
    """One 128-byte MESSAGES.RA record; an empty title marks an unused slot."""
    rec = bytearray(RECORD)
    rec[0] = len(title)
    rec[1 : 1 + len(title)] = title
    rec[41:66] = bytes(range(0xC0, 0xC0 + 25))  # bytes the program must not touch
    rec[66] = len(origin)
    rec[67:128] = origin.ljust(61, b"~")
    return bytes(rec)


def door_file(first, last, port="COM2", security=50):
    lines = [
        "THE BOARD",
        "SYSOP",
        "NAME",
        port,
        "2400 BAUD,N,8,1",
        "0",
        first,
        last,
        "SOMEWHERE",
        "0",
        str(security),
    ]
    return "".join(line + "\r\n" for line in lines).encode()


class Board:
    """A temporary board folder; the configuration's path is the folder itself."""

    def __init__(self, first="Name", last="Surname", port="COM2", security=50, data=None, folders=None):
        self.dir = pathlib.Path(tempfile.mkdtemp(prefix="velmar-e2e-"))
        self.write(
            "VELMAR.CFG",
            b"default The default origin of the board\npath " + bytes(self.dir) + b"\nsecurity 20\n",
        )
        self.write("DORINFO1.DEF", door_file(first, last, port, security))
        if data is not None:
            self.write("VELMAR.DAT", data)
        if folders is None:
            folders = default_folders()
        self.write("MESSAGES.RA", b"".join(folders))

    def path(self, name):
        return self.dir / name

    def write(self, name, content):
        self.path(name).write_bytes(content)

    def read(self, name):
        return self.path(name).read_bytes()

    def exists(self, name):
        return self.path(name).exists()

    def snapshot(self):
        """Every file of the folder by name, with its content."""
        return {p.name: p.read_bytes() for p in sorted(self.dir.iterdir())}

    def folder(self, index):
        data = self.read("MESSAGES.RA")
        return data[index * RECORD : (index + 1) * RECORD]

    def remove(self):
        shutil.rmtree(self.dir, ignore_errors=True)


# The used slots of the default MESSAGES.RA; every other one of the 200 is unused.
USED_FOLDERS = (0, 1, 7, 199)


def default_folders():
    recs = []
    for i in range(FOLDERS):
        if i in USED_FOLDERS:
            recs.append(folder_record(b"Folder %d" % i, b"An old origin of forty characters here.."))
        else:
            recs.append(folder_record())
    return recs


def with_origin(record, origin):
    """The record as the folder writer leaves it for an origin line of at most 61 characters."""
    return record[:66] + bytes([len(origin)]) + origin + record[67 + len(origin) :]


class Collector:
    """Collects the bytes read from a file descriptor, in a thread."""

    def __init__(self, fd):
        self.fd = fd
        self.data = bytearray()
        self.cond = threading.Condition()
        self.closed = False
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while True:
            try:
                chunk = os.read(self.fd, 65536)
            except OSError:
                chunk = b""
            with self.cond:
                if not chunk:
                    self.closed = True
                    self.cond.notify_all()
                    return
                self.data += chunk
                self.cond.notify_all()

    def bytes(self):
        with self.cond:
            return bytes(self.data)

    def wait(self, predicate, timeout=STEP_TIMEOUT):
        """Waits until predicate(data) holds; False when the time runs out."""
        deadline = time.monotonic() + timeout
        with self.cond:
            while not predicate(self.data):
                left = deadline - time.monotonic()
                if left <= 0 or (self.closed and not predicate(self.data)):
                    return predicate(self.data)
                self.cond.wait(min(left, 0.5))
            return True


class Run:
    """One run of the host program in a board folder.

    The caller's bytes are written to `line` (the pseudo-terminal master) and
    what the caller receives is collected in `caller`; the keyboard is a pipe
    written through `key`, the local screen is collected in `screen`.
    """

    def __init__(self, board, *args, preexec_fn=None):
        self.board = board
        self.master, self.slave = os.openpty()
        # Byte-transparent from the first byte, before the program opens it.
        tty.setraw(self.master)
        tty.setraw(self.slave)
        env = dict(os.environ)
        env["VELMAR_COM2"] = os.ttyname(self.slave)
        key_read, self.key_fd = os.pipe()
        screen_fd, screen_write = os.pipe()
        self.started = time.monotonic()
        self.proc = subprocess.Popen(
            [str(BINARY), *args],
            cwd=board.dir,
            env=env,
            stdin=key_read,
            stdout=screen_write,
            stderr=subprocess.STDOUT,
            preexec_fn=preexec_fn,
            close_fds=True,
        )
        os.close(key_read)
        os.close(screen_write)
        self.caller = Collector(self.master)
        self.screen = Collector(screen_fd)
        self.code = None
        self.rusage = None

    # ---- sides -----------------------------------------------------------

    def _side(self, local):
        return (self.screen, self.key_fd) if local else (self.caller, self.master)

    def wait_text(self, text, local=False, start=0, timeout=STEP_TIMEOUT):
        """Waits until text has arrived at or after position start; returns the position after it."""
        got, _ = self._side(local)
        if not got.wait(lambda d: d.find(text, start) >= 0, timeout):
            raise AssertionError(
                "%r did not arrive within %.0f s; received so far: %r" % (text, timeout, got.bytes()[start:])
            )
        return got.bytes().find(text, start) + len(text)

    def await_input(self):
        """Returns once the program sleeps in poll(), which it does only while
        it waits for input, so that a byte written now is read, not thrown
        away by the end of an echo. Without the kernel's word, a pause."""
        deadline = time.monotonic() + STEP_TIMEOUT
        while time.monotonic() < deadline:
            try:
                with open("/proc/%d/wchan" % self.proc.pid) as f:
                    where = f.read()
            except OSError:
                where = ""
            if where in ("", "0"):
                time.sleep(SETTLE)
                return
            if "poll" in where:
                return
            time.sleep(0.0005)

    def answer(self, prompt, keys, local=False, start=0):
        """Waits for prompt (from start), then types keys one by one, each once
        the answer to the one before (its echo, the bell, an erase) has begun
        to arrive and the program waits for input again. Returns the position
        after what has arrived. A carriage return is typed last and not waited
        for: what follows it is the next prompt or the end."""
        got, fd = self._side(local)
        pos = self.wait_text(prompt, local, start)
        for k in keys:
            self.await_input()
            mark = len(got.bytes())
            os.write(fd, bytes([k]))
            if k == 13:
                return mark
            if not got.wait(lambda d: len(d) > mark):
                raise AssertionError("no answer to %r; received so far: %r" % (bytes([k]), got.bytes()[pos:]))
            pos = len(got.bytes())
        return pos

    # ---- end -----------------------------------------------------------

    def wait(self, timeout=STEP_TIMEOUT):
        """Waits for the end of the program; returns its exit code (negative: the signal)."""
        deadline = time.monotonic() + timeout
        while self.code is None:
            pid, status, rusage = os.wait4(self.proc.pid, os.WNOHANG)
            if pid:
                self._reaped(status, rusage)
                break
            if time.monotonic() > deadline:
                self.kill()
                raise AssertionError("the program did not end within %.0f s" % timeout)
            time.sleep(0.005)
        self.close()
        return self.code

    def kill(self, sig=signal.SIGKILL):
        if self.code is None:
            os.kill(self.proc.pid, sig)
            deadline = time.monotonic() + 5.0
            while True:
                pid, status, rusage = os.wait4(self.proc.pid, os.WNOHANG)
                if pid:
                    break
                if time.monotonic() > deadline and sig != signal.SIGKILL:
                    sig = signal.SIGKILL
                    os.kill(self.proc.pid, sig)
                time.sleep(0.001)
            self._reaped(status, rusage)
        self.close()
        return self.code

    def _reaped(self, status, rusage):
        self.code = os.waitstatus_to_exitcode(status)
        self.rusage = rusage
        self.ended = time.monotonic()
        self.proc.returncode = self.code

    def cpu_seconds(self):
        return self.rusage.ru_utime + self.rusage.ru_stime

    def close(self):
        """Lets the collectors take what is still under way, then closes every descriptor."""
        self.screen.thread.join(2.0)
        # The slave stays open until the collector has drained what the
        # program sent, so the caller's side never sees a hangup first.
        deadline = time.monotonic() + 2.0
        while self.master >= 0 and time.monotonic() < deadline:
            if not select.select([self.master], [], [], 0)[0]:
                break
            time.sleep(0.001)
        for fd in (self.key_fd, self.slave):
            try:
                os.close(fd)
            except OSError:
                pass
        self.key_fd = self.slave = -1
        self.caller.thread.join(2.0)
        try:
            os.close(self.master)
        except OSError:
            pass
        self.master = -1

