"""Runs the host program build/velmar on a board folder made for each test.

The caller's serial port is a pseudo-terminal: the program gets its slave
side through VELMAR_COM<n>, the test holds the master (what the caller types
and receives) and keeps a slave descriptor of its own open, so that the line
does not hang up when the program closes it. The keyboard is a pipe unless a
test asks for another kind. Standard output is captured.

The binary is named by the environment variable VELMAR_BINARY.

Typical use:

    board = Board(door=door_text(port="COM2"), records=[folder(b"General")] * 200)
    with Run(board, ["update"]) as run:
        run.wait_caller(b"create one? ")
        run.answer_caller(b"N\r")      # one byte at a time, as the program reads
        result = run.finish()
    result.code, result.stdout, result.caller
"""

import os
import pwd
import re
import select
import shutil
import signal
import socket
import subprocess
import tempfile
import termios
import threading
import time
import tty
import unittest

RECORD = 128
# Each run's work file has a name of its own, made from its lock's mark.
WORK_NAME = re.compile(rb"VL[0-9A-F]{6}\.TMP")
TIMEOUT = 20.0
# Once a collector is stopped (the program has ended), how long the fd must
# stay silent before it is taken to have nothing more: a pseudo-terminal
# hands on what was written to its other side a moment later. Only while
# the test still holds the slave; once no one does, the master reads what
# is left and then EIO.
QUIET = 0.02


def binary():
    path = os.environ.get("VELMAR_BINARY")
    if not path:
        raise RuntimeError("VELMAR_BINARY must name build/velmar")
    return path


# ---- Board files -------------------------------------------------------------


def any_work(text):
    """text with every run's work file name written as VLxxxxxx.TMP."""
    return WORK_NAME.sub(b"VLxxxxxx.TMP", text)


def cfg_text(default="Greetings from the night owls", path=".", security="20"):
    """VELMAR.CFG with the three statements; None leaves one out."""
    lines = ["; written by the test"]
    if default is not None:
        lines.append("default " + default)
    if path is not None:
        lines.append("path " + path)
    if security is not None:
        lines.append("security " + str(security))
    return ("\r\n".join(lines) + "\r\n").encode("latin-1")


def door_text(port="COM2", first="FIRST", last="LAST", security="50"):
    """DORINFO1.DEF of eleven lines with the port, the name and the level."""
    lines = ["THE TEST BBS", "SYSOP", "NAME", port, "38400 BAUD,N,8,1", "0", first, last,
             "SPRINGFIELD", "1", str(security)]
    return ("\r\n".join(lines) + "\r\n").encode("latin-1")


def folder(title=b"", origin=b"", unknown=None):
    """One 128-byte record of MESSAGES.RA: title and origin as counted
    strings, the bytes after the counted ones filled with a pattern so that a
    write past them shows."""
    if unknown is None:
        unknown = bytes(range(0x40, 0x40 + 25))
    record = bytearray(RECORD)
    record[0] = len(title)
    record[1:1 + len(title)] = title
    record[41:66] = unknown
    record[66] = len(origin)
    record[67:128] = (origin + b"~" * 61)[:61]
    return bytes(record)


def some_used(places, origin=b"An old origin of forty characters here..", count=200):
    """count records: folder "Folder <i>" with origin at each of the places,
    an unused one (empty title, the same pattern) everywhere else."""
    return [folder(b"Folder %d" % i, origin) if i in places else folder() for i in range(count)]


def unused(fill=0x55):
    """A record whose title_length is 0, its other bytes all fill."""
    return bytes([0]) + bytes([fill]) * (RECORD - 1)


def messages(records):
    return b"".join(records)


class Board:
    """A board folder in a temporary directory: VELMAR.CFG, DORINFO1.DEF and
    MESSAGES.RA, each as given (bytes, or a list of records for MESSAGES.RA),
    a default one when not given, none at all for False. VELMAR.DAT only
    when data is given. cfg may also be a function of the board's path, for
    a configuration that names the board's own folder:
    cfg=lambda here: cfg_text(path=here)."""

    def __init__(self, cfg=None, door=None, records=None, data=None):
        self.path = tempfile.mkdtemp(prefix="velmar-e2e-")
        if cfg is None:
            cfg = cfg_text()
        elif callable(cfg):
            cfg = cfg(self.path)
        if door is None:
            door = door_text()
        if records is None:
            records = [folder(b"General", b"old origin")] * 200
        if cfg is not False:
            self.write("VELMAR.CFG", cfg)
        if door is not False:
            self.write("DORINFO1.DEF", door)
        if records is not False:
            self.write("MESSAGES.RA", records if isinstance(records, bytes) else messages(records))
        if data is not None:
            self.write("VELMAR.DAT", data)

    def file(self, name):
        return os.path.join(self.path, name)

    def write(self, name, content):
        full = self.file(name)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            f.write(content)

    def read(self, name):
        with open(self.file(name), "rb") as f:
            return f.read()

    def exists(self, name):
        return os.path.exists(self.file(name))

    def work_files(self):
        """The work files of runs (VL??????.TMP, or an earlier version's
        VELMAR.TMP) in the board folder."""
        return [n for n in os.listdir(self.path)
                if n == "VELMAR.TMP" or WORK_NAME.fullmatch(n.encode())]

    def listing(self):
        """Every file below the board with its content: for "nothing changed"."""
        found = {}
        for top, _, names in os.walk(self.path):
            for name in names:
                full = os.path.join(top, name)
                with open(full, "rb") as f:
                    found[os.path.relpath(full, self.path)] = f.read()
        return found

    def record(self, index):
        content = self.read("MESSAGES.RA")
        return content[index * RECORD:(index + 1) * RECORD]

    def remove(self):
        shutil.rmtree(self.path, ignore_errors=True)


# ---- Pseudo-terminals --------------------------------------------------------


class BoardCase(unittest.TestCase):
    """A test case whose boards are removed when it ends."""

    def board(self, **files):
        board = Board(**files)
        self.addCleanup(board.remove)
        return board


class Pty:
    """A pseudo-terminal: master for the test, slave_name for the program,
    and a slave descriptor kept open by the test."""

    def __init__(self, raw=True):
        self.master, self.slave = os.openpty()
        self.slave_name = os.ttyname(self.slave)
        if raw:
            tty.setraw(self.slave)
        os.set_blocking(self.master, False)

    def attributes(self):
        return termios.tcgetattr(self.slave)

    def close_slave(self):
        if self.slave >= 0:
            os.close(self.slave)
            self.slave = -1

    def close(self):
        # Once only: a second close could hit a descriptor number that has
        # been handed out again since.
        for fd in (self.master, self.slave):
            if fd >= 0:
                try:
                    os.close(fd)
                except OSError:
                    pass
        self.master = self.slave = -1


class Collector(threading.Thread):
    """Gathers every byte readable from fd until stop() and the fd has
    nothing more to give: its end, EIO, or QUIET seconds without a byte."""

    def __init__(self, fd):
        super().__init__(daemon=True)
        self.fd = fd
        self.data = bytearray()
        self.lock = threading.Lock()
        self.stopping = threading.Event()
        self.changed = threading.Condition(self.lock)
        # Written by stop(), so that the wait for bytes ends at once.
        self.wake_read, self.wake_write = os.pipe()

    def run(self):
        while True:
            stopping = self.stopping.is_set()
            if stopping:
                ready, _, _ = select.select([self.fd], [], [], QUIET)
            else:
                ready, _, _ = select.select([self.fd, self.wake_read], [], [])
            if self.fd in ready:
                try:
                    chunk = os.read(self.fd, 65536)
                except BlockingIOError:
                    continue
                except OSError:
                    break  # EIO: the other side is gone
                if not chunk:
                    break
                with self.lock:
                    self.data += chunk
                    self.changed.notify_all()
            elif stopping:
                break

    def bytes(self):
        with self.lock:
            return bytes(self.data)

    def wait_for(self, text, timeout=TIMEOUT, after=0):
        """Waits until text has arrived (at or after offset after); returns
        the offset just past it. Fails the wait with what did arrive."""
        deadline = time.monotonic() + timeout
        with self.lock:
            while True:
                at = self.data.find(text, after)
                if at >= 0:
                    return at + len(text)
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError("waited for %r; got %r" % (text, bytes(self.data)))
                self.changed.wait(min(left, 0.1))

    def stop(self):
        self.stopping.set()
        os.write(self.wake_write, b"!")
        self.join(TIMEOUT)
        for fd in (self.wake_read, self.wake_write):
            os.close(fd)
        self.wake_read = self.wake_write = -1


class Result:
    def __init__(self, code, stdout, caller, stderr):
        self.code = code          # exit code; -N when ended by signal N
        self.stdout = stdout      # the local screen, byte for byte
        self.caller = caller      # what the caller received, byte for byte
        self.stderr = stderr

    def __repr__(self):
        return "Result(code=%r, stdout=%r, caller=%r)" % (self.code, self.stdout, self.caller)


class Run:
    """The program running on a board.

    com: the COM number whose VELMAR_COM<com> names the caller's pty (None:
    no binding is set). port_raw: put the pty's slave in raw mode first, so
    that what the caller types is not echoed or held before the program
    takes the line over. keyboard: "pipe" (default), "null" (/dev/null),
    "closed" (no standard input at all), "ended" (a pipe already at its end)
    or "pty" (a pseudo-terminal; self.keyboard_pty). env: extra variables.
    preexec_fn: run in the child before the program starts (a setrlimit).
    screen: a descriptor to give the program as its standard output instead
    of a pipe that the test reads (the Result's stdout is then empty).
    closed: standard descriptors (0, 1, 2) that the program starts without.

    The program is reaped with os.wait4, so that once it has ended
    self.rusage holds the resources it used itself (cpu_seconds()), and
    self.started and self.ended the monotonic times of its start and of
    its end as seen here.
    """

    def __init__(self, board, args=(), com=2, port_raw=True, keyboard="pipe", env=None,
                 stdout_pty=False, preexec_fn=None, screen=None, closed=()):
        self.board = board
        self.port = Pty(raw=port_raw)
        self.keyboard_pty = None
        self.stdout_pty = None
        environment = {k: v for k, v in os.environ.items() if not k.startswith("VELMAR_COM")}
        environment.pop("VELMAR_BINARY", None)
        if com is not None:
            environment["VELMAR_COM%d" % com] = self.port.slave_name
        environment.update(env or {})

        stdin = subprocess.PIPE
        command = [binary()] + list(args)
        keep = []
        if keyboard == "null":
            stdin = subprocess.DEVNULL
        elif keyboard == "ended":
            read_end, write_end = os.pipe()
            os.close(write_end)
            stdin = read_end
            keep.append(read_end)
        elif keyboard == "closed":
            closed = tuple(closed) + (0,)
        elif keyboard == "pty":
            self.keyboard_pty = Pty(raw=False)
            stdin = self.keyboard_pty.slave
        # The terminals' settings as the program finds them.
        self.port_before = self.port.attributes()
        self.keyboard_before = self.keyboard_pty.attributes() if self.keyboard_pty else None
        stdout = subprocess.PIPE
        if stdout_pty:
            self.stdout_pty = Pty(raw=False)
            stdout = self.stdout_pty.slave
        elif screen is not None:
            stdout = screen
        if closed:
            if 0 in closed:
                stdin = subprocess.DEVNULL
            shut = " ".join("%d>&-" % fd for fd in sorted(set(closed)))
            command = ["/bin/sh", "-c", 'exec "$0" "$@" ' + shut] + command

        self.rusage = None
        self.ended = None
        self.started = time.monotonic()
        self.process = subprocess.Popen(command, cwd=board.path, env=environment, stdin=stdin,
                                        stdout=stdout, stderr=subprocess.PIPE,
                                        start_new_session=keyboard == "pty", preexec_fn=preexec_fn)
        for fd in keep:
            os.close(fd)
        self.keys = self.process.stdin
        self.caller = Collector(self.port.master)
        self.caller.start()
        self.screen = None
        if stdout_pty or screen is None:
            screen = self.stdout_pty.master if stdout_pty else self.process.stdout.fileno()
            self.screen = Collector(screen)
            self.screen.start()
        self.result = None

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.kill()

    def wait_caller(self, text, timeout=TIMEOUT, after=0):
        return self.caller.wait_for(text, timeout, after)

    def wait_screen(self, text, timeout=TIMEOUT, after=0):
        return self.screen.wait_for(text, timeout, after)

    def wait_idle(self, timeout=TIMEOUT):
        """Waits until the program sleeps in poll(), which it does only while
        it waits for input: bytes sent after this are read, not swallowed by
        the echo of earlier text."""
        deadline = time.monotonic() + timeout
        wchan = "/proc/%d/wchan" % self.process.pid
        while time.monotonic() < deadline:
            try:
                with open(wchan) as f:
                    where = f.read()
            except OSError:
                where = ""
            if where in ("", "0"):
                time.sleep(0.5)  # no kernel help here: a settling pause
                return
            if "poll" in where:
                return
            if self.poll() is not None:
                raise AssertionError("the program ended while input was awaited")
            time.sleep(0.001)
        raise AssertionError("the program never waited for input")

    def type_caller(self, data):
        """Writes data on the line at once, as a caller typing fast would."""
        os.write(self.port.master, data)

    def answer_caller(self, data, echo=True):
        """Types data on the line one byte at a time, each once the program
        waits for input and the byte before it has been echoed: every byte
        sent to the caller throws one waiting byte away, so faster typing
        loses bytes. With echo=False the bytes are ones that the program
        drops unechoed, and each is given a moment instead."""
        self._paced(data, self.type_caller, echo)

    def answer_key(self, data, echo=True):
        """As answer_caller, at the local keyboard."""
        self._paced(data, self.type_key, echo)

    def _paced(self, data, put, echo):
        for byte in data:
            self.wait_idle()
            seen = len(self.screen.bytes())
            put(bytes([byte]))
            # Every byte that is taken is echoed on the local screen.
            deadline = time.monotonic() + (TIMEOUT if echo else 0.3)
            while len(self.screen.bytes()) == seen and time.monotonic() < deadline:
                if self.poll() is not None:
                    return
                time.sleep(0.001)
            if echo and len(self.screen.bytes()) == seen:
                raise AssertionError("no echo of %r; screen %r" % (bytes([byte]), self.screen.bytes()))

    def type_key(self, data):
        if self.keyboard_pty:
            os.write(self.keyboard_pty.master, data)
        else:
            self.keys.write(data)
            self.keys.flush()

    def end_keys(self):
        if self.keys:
            self.keys.close()
            self.keys = None

    def poll(self):
        """The exit code once the program has ended, None while it runs.
        Never Popen's poll() or wait(): they would reap the program without
        its resource usage."""
        if self.process.returncode is None:
            pid, status, usage = os.wait4(self.process.pid, os.WNOHANG)
            if pid:
                self.ended = time.monotonic()
                self.rusage = usage
                self.process.returncode = os.waitstatus_to_exitcode(status)
        return self.process.returncode

    def cpu_seconds(self):
        """The processor time, user and system, the ended program used."""
        return self.rusage.ru_utime + self.rusage.ru_stime

    def kill(self, number=signal.SIGKILL):
        """Ends the program with signal number (then SIGKILL, should it
        outlive that by 5 s), reaps it and returns its Result as finish()
        does; the Result as it was when the program had ended already."""
        if self.poll() is None:
            self.signal(number)
            deadline = time.monotonic() + 5.0
            while self.poll() is None:
                if number != signal.SIGKILL and time.monotonic() > deadline:
                    number = signal.SIGKILL
                    self.signal(number)
                time.sleep(0.001)
        return self.finish()

    # After kill(): from here on the class body's signal is this method, not
    # the module whose SIGKILL kill() takes as its default.
    def signal(self, number=signal.SIGTERM):
        if self.poll() is None:
            os.kill(self.process.pid, number)

    def _reap(self, timeout):
        deadline = time.monotonic() + timeout
        while self.poll() is None:
            if time.monotonic() > deadline:
                return None
            time.sleep(0.001)
        return self.process.returncode

    def finish(self, timeout=TIMEOUT):
        """Waits for the end of the program and returns its Result; closes
        the pseudo-terminals."""
        result = self._end(timeout, hang_up=True)
        self.close_ptys()
        return result

    def close_ptys(self):
        for p in (self.port, self.keyboard_pty, self.stdout_pty):
            if p:
                p.close()

    def finish_keeping_port(self, timeout=TIMEOUT):
        """As finish, with the pseudo-terminals still open, so that their
        settings after the run can be read; close_ptys() then."""
        return self._end(timeout, hang_up=False)

    def _end(self, timeout, hang_up):
        if self.result:
            return self.result
        code = self._reap(timeout)
        if code is None:
            self.signal(signal.SIGKILL)
            self._reap(TIMEOUT)
            raise AssertionError("the program did not end; caller got %r, screen %r"
                                 % (self.caller.bytes(), self.screen.bytes()))
        if self.keys:
            try:
                self.keys.close()
            except BrokenPipeError:
                pass
        if hang_up:
            # The program is gone; without the test's slaves the collectors
            # end at EIO, with nothing under way left behind.
            for p in (self.port, self.stdout_pty):
                if p:
                    p.close_slave()
        self.caller.stop()
        if self.screen:
            self.screen.stop()
        stderr = self.process.stderr.read()
        self.process.stderr.close()
        if self.process.stdout:
            self.process.stdout.close()
        screen = self.screen.bytes() if self.screen else b""
        self.result = Result(code, screen, self.caller.bytes(), stderr)
        return self.result


def run(board, args=(), keys=b"", **options):
    """Runs the program to its end with keys in the keyboard pipe (then
    ended) and no caller input; returns its Result."""
    with Run(board, args, **options) as running:
        if keys:
            running.type_key(keys)
        running.end_keys()
        return running.finish()


# ---- Nodes of one board --------------------------------------------------------
#
# A node is a folder of its own with VELMAR.CFG (path: the board folder as
# that node sees it) and DORINFO1.DEF (a local call, COM0): several nodes
# share one VELMAR.DAT and MESSAGES.RA.

# What no run may leave in the board folder once it has ended: the lock, its
# life file or a file of it set aside, an older guard, a work file (a run's own name, or the old shared
# one), a data file set aside.
LEFT_BEHIND = re.compile(r"^(VELMAR\.(LCK|BRK|TMP|OLD)|VL[0-9A-F]{6}\.(TMP|LIV|OFF))$", re.IGNORECASE)
# A work file as a run's open descriptor names it.
WORK_FILE = re.compile(r"/(VELMAR|VL[0-9A-F]{6})\.TMP$", re.IGNORECASE)


def node_board(shared, first, last, log=None):
    """A node's folder on the board folder shared (a path), its caller
    first last; log: the path of the run log, when one is kept."""

    def cfg(here):
        text = cfg_text(path=shared) + b"door " + os.path.join(here, "DORINFO1.DEF").encode() + b"\r\n"
        if log:
            text += b"log " + log.encode() + b"\r\n"
        return text

    return Board(cfg=cfg, door=door_text(port="COM0", first=first, last=last), records=False)


def left_behind(folder):
    return sorted(name for name in os.listdir(folder) if LEFT_BEHIND.match(name))


def data_lines(data):
    if not data:
        return []
    return data.split(b"\r\n")[:-1] if data.endswith(b"\r\n") else data.split(b"\r\n")


class Call:
    """One node's run as a plain process, all its keys given at once: with
    line, an update in which the caller keeps that line; else a run with
    args (apply). env: extra variables, such as a skewed clock."""

    def __init__(self, node, line=None, args=None, env=None):
        if args is None:
            args = ["update"] if line is not None else ["apply"]
        environment = {k: v for k, v in os.environ.items() if k != "VELMAR_BINARY"}
        environment.update(env or {})
        self.line = line
        self.started = time.monotonic()
        self.process = subprocess.Popen([binary()] + list(args), cwd=node.path, env=environment,
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.pid = self.process.pid
        # A run that fails before its dialogue (a full disk) may end before
        # it reads its keys: the pipe is then closed, which its exit code and
        # its output tell, not the write.
        try:
            if line is not None:
                self.process.stdin.write(b"y\r" + line + b"\r" + b"k\r")
            self.process.stdin.close()
        except BrokenPipeError:
            pass
        self.process.stdin = None
        self.code = self.stdout = None

    def finish(self, timeout=150):
        """Waits for the end; returns the exit code (-N: signal N) and fills
        self.code and self.stdout. A run that outlives timeout is killed and
        reported as code None."""
        try:
            out, _ = self.process.communicate(timeout=timeout)
            code = self.process.returncode
        except subprocess.TimeoutExpired:
            self.process.kill()
            out, _ = self.process.communicate()
            code = None
        self.ended = time.monotonic()
        self.code, self.stdout = code, out
        return code


def untrue(call, stored):
    """What is untrue in what a finished update run told about its caller's
    line, stored telling whether that line is in VELMAR.DAT; None when all
    is true. Exit 0 says the line is kept; 11, that it is not; 10, that it
    is not unless the rewrite was through before the folder pass failed."""
    said = "exit %s, line %s: %r" % (call.code, "stored" if stored else "absent", call.stdout[-240:])
    if call.code == 0:
        if not stored or b"Origin line changed" not in call.stdout:
            return said
    elif call.code == 11:
        if stored:
            return said
    elif call.code == 10:
        if stored and b"Setting origins" not in call.stdout:
            return said
    else:
        return said
    return None


# ---- Field conditions: clocks, a second machine, a holder that lives -----------

FAKETIME_LIBRARIES = ("/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1",
                      "/usr/lib/aarch64-linux-gnu/faketime/libfaketime.so.1",
                      "/usr/lib/faketime/libfaketime.so.1")


def skewed_clock(offset):
    """Variables that set a program's calendar clock off by offset
    (libfaketime's words: "+40", "-40", "+1d"); its run clock and the time
    stamps it reads stay true. Skips the test when libfaketime is missing."""
    for library in FAKETIME_LIBRARIES:
        if os.path.exists(library):
            return {"LD_PRELOAD": library, "FAKETIME": offset, "DONT_FAKE_MONOTONIC": "1",
                    "FAKETIME_DONT_FAKE_MONOTONIC": "1", "NO_FAKE_STAT": "1"}
    raise unittest.SkipTest("libfaketime is not installed (scripts/setup installs package faketime)")


def open_files(pid):
    """The paths that process pid has open, None once it is gone."""
    folder = "/proc/%d/fd" % pid
    try:
        names = os.listdir(folder)
    except OSError:
        return None
    paths = []
    for name in names:
        try:
            paths.append(os.readlink(os.path.join(folder, name)))
        except OSError:
            pass
    return paths


def stop_inside(pid, inside, timeout=TIMEOUT):
    """Watches process pid until one of its open files satisfies inside,
    then stops it (SIGSTOP). True when it is stopped with such a file still
    open; False when it ended, or went past that stretch before the signal
    took hold (it then runs on)."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        paths = open_files(pid)
        if paths is None:
            return False
        if any(inside(p) for p in paths):
            try:
                os.kill(pid, signal.SIGSTOP)
            except ProcessLookupError:
                return False
            # The stop has taken hold once the state says so; a run that
            # ended first (a zombie, or gone) never stops.
            while not process_stopped(pid):
                if open_files(pid) is None or process_state(pid) in (None, "Z", "X"):
                    return False
                if time.monotonic() > deadline:
                    raise AssertionError("process %d neither stopped nor ended" % pid)
                time.sleep(0.0005)
            paths = open_files(pid)
            if paths is not None and any(inside(p) for p in paths):
                return True
            os.kill(pid, signal.SIGCONT)
            return False
    return False


def process_state(pid):
    """The state letter of process pid (R, S, T, Z ...), None when gone."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0]
    except (OSError, IndexError):
        return None


def process_stopped(pid):
    return process_state(pid) in ("T", "t")


class SizeWatch(threading.Thread):
    """Samples the sizes of files until stop(); self.shrunk lists every
    size that was smaller than the one seen before it."""

    def __init__(self, paths):
        super().__init__(daemon=True)
        self.paths = paths
        self.shrunk = []
        self.samples = 0
        self.stopping = threading.Event()

    def run(self):
        last = {}
        while not self.stopping.is_set():
            for path in self.paths:
                try:
                    size = os.stat(path).st_size
                except FileNotFoundError:
                    size = 0  # replaced by renaming aside: gone a moment
                    if path.endswith("VELMAR.DAT"):
                        continue
                if size < last.get(path, 0):
                    self.shrunk.append("%s: %d after %d" % (os.path.basename(path), size, last[path]))
                last[path] = size
            self.samples += 1
            time.sleep(0.001)

    def stop(self):
        self.stopping.set()
        self.join(TIMEOUT)


class LiveHolder(threading.Thread):
    """Another run that holds the lock at path and lives: it writes the file
    and then gives it new content (8 bytes, in place) every second, until
    stop() (which leaves the file). The last content written is in
    self.content."""

    def __init__(self, path, every=1.0, new=False):
        super().__init__(daemon=True)
        self.path = path
        self.every = every
        self.renewals = 0
        self.content = b"LIVE0000"
        # new: made as a run makes it, only where there is none (else
        # FileExistsError).
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | (os.O_EXCL if new else os.O_TRUNC), 0o666)
        try:
            os.write(fd, self.content)
        finally:
            os.close(fd)
        self.stopping = threading.Event()

    def run(self):
        while not self.stopping.wait(self.every):
            self.renewals += 1
            content = b"LIVE%04d" % (self.renewals % 10000)
            fd = os.open(self.path, os.O_WRONLY)
            try:
                os.pwrite(fd, content, 0)
            finally:
                os.close(fd)
            self.content = content

    def stop(self):
        self.stopping.set()
        self.join(TIMEOUT)


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Share:
    """A folder seen as a second machine sees it: an sshd of its own on the
    loopback (host and client keys made for it) serves folder, and sshfs
    mounts it at self.mount, caching nothing. Use as a context manager; raises SkipTest, with
    the reason, where FUSE or sshd cannot work here. relay: a function that is given sshd's port
    and returns the port that sshfs is to connect to instead (a relay in between)."""

    def __init__(self, folder, relay=None):
        self.folder = folder
        self.relay = relay
        self.sshd = self.sshfs = None
        self.work = tempfile.mkdtemp(prefix="velmar-share-")
        self.mount = os.path.join(self.work, "mnt")

    def __enter__(self):
        try:
            self.start()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *_):
        self.close()

    def file(self, name):
        return os.path.join(self.work, name)

    def start(self):
        sshd = "/usr/sbin/sshd"
        for program in (sshd, shutil.which("sshfs"), shutil.which("fusermount3") or shutil.which("fusermount")):
            if not program or not os.path.exists(program):
                raise unittest.SkipTest("sshd, sshfs or fusermount is missing (scripts/setup installs packages "
                                        "openssh-server, sshfs, fuse3)")
        if not os.path.exists("/dev/fuse"):
            raise unittest.SkipTest("no /dev/fuse: FUSE cannot work on this machine")
        # sshd insists on its privilege separation folder.
        try:
            os.makedirs("/run/sshd", mode=0o755, exist_ok=True)
        except OSError as e:
            raise unittest.SkipTest("sshd cannot have /run/sshd: %s" % e)
        for key in ("host_key", "client_key"):
            made = subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", self.file(key)],
                                  capture_output=True)
            if made.returncode != 0:
                raise unittest.SkipTest("ssh-keygen failed: %r" % made.stderr)
        shutil.copy(self.file("client_key.pub"), self.file("authorized_keys"))
        user = pwd.getpwuid(os.getuid()).pw_name
        for attempt in range(5):
            port = free_port()
            with open(self.file("sshd_config"), "w") as f:
                f.write("\n".join([
                    "Port %d" % port, "ListenAddress 127.0.0.1", "HostKey " + self.file("host_key"),
                    "AuthorizedKeysFile " + self.file("authorized_keys"), "PidFile none", "StrictModes no",
                    "UsePAM no", "PasswordAuthentication no", "KbdInteractiveAuthentication no",
                    "PermitRootLogin prohibit-password", "AllowUsers " + user,
                    "Subsystem sftp internal-sftp", ""]))
            self.sshd = subprocess.Popen([sshd, "-D", "-e", "-f", self.file("sshd_config")],
                                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                         stderr=subprocess.PIPE)
            said = self.sshd_listening()
            if said is True:
                break
            self.stop_sshd()
            if b"Address already in use" not in said:
                raise unittest.SkipTest("sshd cannot run here: %r" % said[-400:])
        else:
            raise unittest.SkipTest("sshd found no free port")
        if self.relay:
            port = self.relay(port)
        with open(self.file("host_key.pub"), "rb") as f:
            host_key = f.read()
        with open(self.file("known_hosts"), "wb") as f:
            f.write(b"[127.0.0.1]:%d " % port + host_key)
        os.makedirs(self.mount)
        self.sshfs = subprocess.Popen(
            ["sshfs", "-f", "-F", "/dev/null", "-p", str(port),
             "-o", "IdentityFile=" + self.file("client_key"),
             "-o", "UserKnownHostsFile=" + self.file("known_hosts"),
             "-o", "StrictHostKeyChecking=yes", "-o", "BatchMode=yes",
             # A share of a board's files caches no names, attributes or
             # content: what one machine did, the other sees at once.
             "-o", "dir_cache=no,entry_timeout=0,attr_timeout=0,negative_timeout=0",
             "%s@127.0.0.1:%s" % (user, self.folder), self.mount],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        deadline = time.monotonic() + 30
        while not os.path.ismount(self.mount):
            if self.sshfs.poll() is not None:
                reason = self.sshfs.stderr.read()
                self.sshfs.stderr.close()
                self.sshfs = None
                raise unittest.SkipTest("sshfs cannot mount here: %r" % reason[-400:])
            if time.monotonic() > deadline:
                raise AssertionError("sshfs did not mount within 30 s")
            time.sleep(0.05)

    def sshd_listening(self):
        """True once sshd says that it listens; what it said if it ended."""
        said = b""
        while True:
            line = self.sshd.stderr.readline()
            if not line:
                self.sshd.wait()
                return said
            said += line
            if b"Server listening on 127.0.0.1" in line:
                # Drain what it says later, so that it never blocks on it.
                threading.Thread(target=self.sshd.stderr.read, daemon=True).start()
                return True

    def stop_sshd(self):
        if self.sshd:
            if self.sshd.poll() is None:
                self.sshd.kill()
            self.sshd.wait()
            self.sshd.stderr.close()
            self.sshd = None

    def close(self):
        if self.sshfs:
            if os.path.ismount(self.mount):
                subprocess.run([shutil.which("fusermount3") or "fusermount", "-u", "-z", self.mount],
                               capture_output=True)
            try:
                self.sshfs.wait(TIMEOUT)
            except subprocess.TimeoutExpired:
                self.sshfs.kill()
                self.sshfs.wait()
            self.sshfs.stderr.close()
            self.sshfs = None
        self.stop_sshd()
        shutil.rmtree(self.work, ignore_errors=True)
