#!/usr/bin/env python3
"""VELMAR.COM run for real on a DOS machine: DOSBox, or with --machine
freedos, edrdos or edrdos-freecom a real DOS kernel under QEMU
(qemu_machine.py): FreeDOS with FreeCOM, Enhanced DR-DOS with SvarCOM or
with FreeCOM.

Each scenario mounts a fresh folder as drive C: (QEMU gets a disk image made
from it and copied back after the run), runs the door from a batch
file with its standard output (the local screen) in a file and its exit code
caught by an IF ERRORLEVEL chain, and puts the caller on the door's serial
port: DOSBox's nullmodem, or QEMU's serial port, connects to a TCP listener
of this test, which types the caller's keys and records every byte the
caller receives. The scenarios run side by side, each machine on its own
port.

Where both programs can do the same run, the host program does it too (a
local call, COM0, with the keys on standard input), and the files the two
leave must be equal byte for byte.

Usage: test_dos.py --com build/dos/VELMAR.COM --host build/velmar [--machine MACHINE] [unittest options]
Exits with 77 (skipped) when the machine (dosbox, or qemu-system-i386 and
mtools) is not installed.
"""

import argparse
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import qemu_machine  # noqa: E402

COM_FILE = None
HOST_PROGRAM = None
DOSBOX = shutil.which("dosbox")
# The DOS machine of the scenarios: "dosbox", or a QEMU machine of
# qemu_machine.SYSTEMS ("freedos", "edrdos", "edrdos-freecom").
MACHINE = "dosbox"
MACHINES = ("dosbox",) + tuple(qemu_machine.SYSTEMS)


def on_qemu():
    """The machine is a real DOS kernel under QEMU."""
    return MACHINE in qemu_machine.SYSTEMS


def kernel():
    """The DOS of the machine: "dosbox" (DOSBox's own), "freedos" or
    "edrdos"."""
    return qemu_machine.SYSTEMS[MACHINE][0] if on_qemu() else "dosbox"

# A caller's keys go one at a time, each after the door has echoed the one
# before: the door throws away any byte that is waiting while it sends.
SETTLE = 0.15
RUN_LIMIT = 300  # seconds for one machine's run, the time-out scenario included, on a loaded machine

# ---- Fixtures -----------------------------------------------------------------

CONFIG = (b"; Velmar on the test board\r\n"
          b"default Greetings from the night owls\r\n"
          b"path BOARD\r\n"
          b"security 20\r\n")


def door_file(port, level):
    return (b"THE TEST BOARD\r\nSYSOP\r\nONE\r\n" + port + b"\r\n38400 BAUD,N,8,1\r\n0\r\n"
            b"JOHN\r\nDOE\r\nSPRINGFIELD\r\n0\r\n" + level + b"\r\n")


DATA = (b"ANNA SMITH   Anna's corner of the net\r\n"
        b"JOHN DOE   Old origin of John Doe\r\n"
        b"MARY JONES   Mary's place\r\n")

OLD_ORIGIN = b"An origin line of forty characters, old."
assert len(OLD_ORIGIN) == 40
UNUSED = (1, 5, 199)  # folder slots with title_length 0


def folder(index, title_length, origin_length, origin):
    """One 128-byte folder record: title_length, title[40], 25 other bytes,
    origin_length, origin[61]."""
    title = b"Folder %03d" % index
    other = bytes((index + k) & 0xFF for k in range(25))
    return (bytes([title_length]) + title.ljust(40, b"\0") + other + bytes([origin_length]) +
            origin.ljust(61, b"\0"))


def messages(count):
    return b"".join(folder(i, 0 if i in UNUSED else 10, 40, OLD_ORIGIN) for i in range(count))


def written(index, origin):
    """A used record after the door wrote origin (at most 61 characters)
    into it: the rest of the old origin field stays."""
    return folder(index, 10, len(origin), origin + OLD_ORIGIN[len(origin):])


# A tiny DOS program for the batch: sets the BIOS tick count (0040:006C) to
# a given value and returns. mov ax,40h / mov es,ax / mov dword es:[6Ch],n / ret
def set_ticks_program(ticks):
    return b"\xb8\x40\x00\x8e\xc0\x66\x26\xc7\x06\x6c\x00" + ticks.to_bytes(4, "little") + b"\xc3"


# A tiny DOS program for the batch: waits until the BIOS tick count has moved
# on by 9 (half a second) and returns, so that DOSBox has sent the last bytes
# on the line before it ends.
#   mov ax,40h / mov es,ax / mov bx,es:[6Ch] / add bx,9
#   again: mov ax,es:[6Ch] / sub ax,bx / js again / ret
LINGER_PROGRAM = b"\xb8\x40\x00\x8e\xc0\x26\x8b\x1e\x6c\x00\x83\xc3\x09\x26\xa1\x6c\x00\x29\xd8\x78\xf8\xc3"

# ---- The caller ---------------------------------------------------------------


class Caller:
    """The TCP listener that DOSBox's nullmodem connects to: runs a script of
    steps against what it receives, and keeps every received byte."""

    def __init__(self, script):
        self.script = script
        self.server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.server.bind(("127.0.0.1", 0))
        self.server.listen(1)
        self.server.settimeout(0.5)
        self.port = self.server.getsockname()[1]
        self.received = bytearray()
        self.moments = {}  # step label -> time.monotonic() when it matched
        self.error = None
        self.closed = False
        self.cursor = 0
        self.change = threading.Condition()
        self.stopped = threading.Event()
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        connection = None
        while connection is None and not self.stopped.is_set():
            try:
                connection, _ = self.server.accept()
            except socket.timeout:
                pass
        # The listener stays open until the machine has ended (stop): a
        # DOSBox nullmodem whose line was hung up connects again, and on a
        # port given up meanwhile it would reach another test's caller.
        if connection is None:
            self.error = "DOSBox never connected to the caller's port"
            return
        reader = threading.Thread(target=self.read, args=(connection,), daemon=True)
        reader.start()
        try:
            for step in self.script:
                getattr(self, step[0])(connection, *step[1:])
        except Exception as e:  # reported by the test that owns the run
            self.error = "%s (received so far: %r)" % (e, bytes(self.received))
        reader.join(RUN_LIMIT)
        connection.close()

    def stop(self):
        """DOSBox has ended: stop waiting for it to connect."""
        self.stopped.set()
        self.thread.join(RUN_LIMIT)
        self.server.close()

    def read(self, connection):
        while True:
            try:
                data = connection.recv(4096)
            except OSError:
                data = b""
            with self.change:
                if not data:
                    self.closed = True
                    self.change.notify_all()
                    return
                self.received += data
                self.change.notify_all()

    def wait_for(self, text, limit):
        deadline = time.monotonic() + limit
        with self.change:
            while True:
                at = self.received.find(text, self.cursor)
                if at >= 0:
                    self.cursor = at + len(text)
                    return
                left = deadline - time.monotonic()
                if self.closed or left <= 0:
                    raise AssertionError("the caller never received %r" % text)
                self.change.wait(left)

    # Steps of a script.

    def expect(self, connection, text, label=None, limit=150):
        self.wait_for(text, limit)
        if label:
            self.moments[label] = time.monotonic()

    def type(self, connection, keys, pause=0.0):
        for key in keys:
            time.sleep(SETTLE + pause)
            connection.sendall(bytes([key]))
            echo = {13: b"\r\n", 8: b"\b \b", 9: b"\a"}.get(key, bytes([key]))
            self.wait_for(echo, 30)


# ---- Runs ---------------------------------------------------------------------


class Run:
    """What one DOSBox run left: per run of the door its exit code, local
    screen and MESSAGES.RA; the bytes the caller received; the board
    folder's files at the end, by name."""

    def __init__(self, drive, caller, runs, elapsed):
        self.caller = caller
        self.received = bytes(caller.received)
        self.exit_codes = [read_file(os.path.join(drive, "EXIT%d.TXT" % n)) for n in range(len(runs))]
        self.screens = [read_file(os.path.join(drive, "SCREEN%d.TXT" % n)) for n in range(len(runs))]
        self.folders = [read_file(os.path.join(drive, "AFTER%d.RA" % n)) for n in range(len(runs))]
        board_folder = os.path.join(drive, "BOARD")
        self.files = {name: read_file(os.path.join(board_folder, name)) for name in os.listdir(board_folder)}
        self.elapsed = elapsed

    def file(self, name):
        return self.files.get(name)

    def exists(self, name):
        return name in self.files


def read_file(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


def write_file(path, data):
    with open(path, "wb") as f:
        f.write(data)


def exit_chain(n):
    """Batch lines that write the exit code of the program just run into
    EXITn.TXT: 0, 10, 11, or OTHER. They also give DOSBox time to send the
    last bytes on the line before it ends."""
    lines = []
    for code, label in ((12, "O"), (11, "B"), (10, "A"), (1, "O")):
        lines.append("IF ERRORLEVEL %d GOTO X%d%s" % (code, n, label))
    lines += ["ECHO 0> EXIT%d.TXT" % n, "GOTO X%dE" % n]
    for label, text in (("A", "10"), ("B", "11"), ("O", "OTHER")):
        lines += [":X%d%s" % (n, label), "ECHO %s> EXIT%d.TXT" % (text, n), "GOTO X%dE" % n]
    lines.append(":X%dE" % n)
    return lines


def setup_board(drive, files):
    os.makedirs(os.path.join(drive, "BOARD"))
    for name, data in files.items():
        write_file(os.path.join(drive, name), data)


def start_dosbox(work, mounts, caller_port, serial=2, cycles="fixed 3000", variables=None):
    """Starts one DOSBox, its configuration, home and log in the folder work:
    mounts are (drive letter, host folder) pairs, or whole lines for the
    [autoexec] (an imgmount); the serial port number serial is the caller's
    TCP port caller_port; it runs C:\\RUN.BAT and ends. variables: more for its
    environment (a clock of libfaketime). Returns the process."""
    serial_lines = []
    for n in range(1, 5):
        if n == serial:
            serial_lines.append("serial%d=nullmodem server:127.0.0.1 port:%d transparent:1 rxdelay:1000" % (n, caller_port))
        else:
            serial_lines.append("serial%d=disabled" % n)
    config = "\n".join([
        "[sdl]", "output=surface", "autolock=false",
        "[dosbox]", "memsize=4",
        "[cpu]", "core=normal", "cycles=" + cycles,
        "[mixer]", "nosound=true",
        "[speaker]", "pcspeaker=false", "tandy=off", "disney=false",
        "[midi]", "mpu401=none", "mididevice=none",
        "[dos]", "xms=false", "ems=false", "umb=false", "keyboardlayout=none",
        "[ipx]", "ipx=false",
        "[serial]"] + serial_lines + ["[autoexec]"] +
        [mount if isinstance(mount, str) else "mount %s \"%s\"" % mount for mount in mounts] +
        ["c:", "call RUN.BAT", "exit", ""])
    config_path = os.path.join(work, "dosbox.conf")
    write_file(config_path, config.encode())

    home = os.path.join(work, "home")
    os.makedirs(home)
    environment = dict(os.environ, HOME=home, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy")
    environment.update(variables or {})
    with open(os.path.join(work, "dosbox.log"), "wb") as log:
        return subprocess.Popen([DOSBOX, "-conf", config_path, "-noconsole"], cwd=work, env=environment,
                                stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)


def finish_dosbox(dosbox):
    """Waits for a DOSBox started by start_dosbox to end; one that outlives
    RUN_LIMIT is killed and fails the run."""
    try:
        dosbox.wait(RUN_LIMIT)
    except subprocess.TimeoutExpired:
        dosbox.kill()
        dosbox.wait()
        raise


class Dosbox:
    """A DOSBox of start_dosbox, as start_machine gives it."""

    def __init__(self, process):
        self.process = process
        self.pid = process.pid

    def poll(self):
        return self.process.poll()

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()

    def wait(self, limit=RUN_LIMIT):
        try:
            return self.process.wait(limit)
        except subprocess.TimeoutExpired:
            self.kill()
            raise AssertionError("DOSBox still ran after %d s" % limit)


def floppy_drive():
    """The drive letter of a board floppy: QEMU boots from A:, so there it is
    the second floppy drive."""
    return "B:" if on_qemu() else "A:"


def start_machine(work, drive, caller_port, serial=2, floppy=None, drive_a=None, cycles="fixed 3000"):
    """Starts the DOS machine of MACHINE on the folder drive as C:, running
    C:\\RUN.BAT, its serial port number serial connected to caller_port, the
    floppy image floppy (if any) as floppy_drive(), the files of the folder
    drive_a (if any) on A: (QEMU's boot floppy); cycles is DOSBox's.
    Returns it: wait(limit) waits for its end (and fails past limit), pid,
    poll() and kill() as a process's."""
    if on_qemu():
        return qemu_machine.Qemu(work, drive, caller_port, serial, floppy=floppy, boot_extra=drive_a,
                                 system=MACHINE)
    mounts = [("c", drive)]
    if drive_a is not None:
        mounts.append(("a", drive_a))
    if floppy is not None:
        mounts.append('imgmount a "%s" -t floppy' % floppy)
    return Dosbox(start_dosbox(work, mounts, caller_port, serial, cycles))


def run_dos(files, runs, script=(), serial=2, fresh=False):
    """Runs VELMAR.COM once for each argument text in runs, in one DOS
    machine whose serial port number serial is the caller. With fresh, every run
    starts from the MESSAGES.RA of files. Returns a Run."""
    work = tempfile.mkdtemp(prefix="velmar-dos-")
    drive = os.path.join(work, "c")
    setup_board(drive, files)
    shutil.copy(COM_FILE, os.path.join(drive, "VELMAR.COM"))
    write_file(os.path.join(drive, "LINGER.COM"), LINGER_PROGRAM)
    batch = ["@ECHO OFF"]
    if fresh:
        shutil.copy(os.path.join(drive, "BOARD", "MESSAGES.RA"), os.path.join(drive, "ORIGINAL.RA"))
    for n, arguments in enumerate(runs):
        if fresh:
            batch.append("COPY ORIGINAL.RA BOARD\\MESSAGES.RA > NUL")
        batch.append(("VELMAR.COM %s" % arguments).rstrip() + " > SCREEN%d.TXT" % n)
        batch += exit_chain(n)
        batch.append("COPY BOARD\\MESSAGES.RA AFTER%d.RA > NUL" % n)
    batch.append("LINGER.COM")
    write_file(os.path.join(drive, "RUN.BAT"), ("\r\n".join(batch) + "\r\n").encode())

    caller = Caller(script)
    started = time.monotonic()
    machine = start_machine(work, drive, caller.port, serial)
    caller.machine = machine
    try:
        machine.wait(RUN_LIMIT)
    finally:
        caller.stop()
    elapsed = time.monotonic() - started
    result = Run(drive, caller, runs, elapsed)
    shutil.rmtree(work, ignore_errors=True)
    return result


def run_host(files, arguments, keys, screen=None):
    """The host program on the same files as a local call: DORINFO1.DEF names
    COM0 and the keys come on standard input. Returns the files of its board
    folder after the run, by name; with a list for screen, its local screen
    is appended to it."""
    work = tempfile.mkdtemp(prefix="velmar-dos-host-")
    files = dict(files)
    files["BOARD/DORINFO1.DEF"] = door_file(b"COM0", b"50")
    setup_board(work, files)
    done = subprocess.run([HOST_PROGRAM] + arguments, cwd=work, input=keys, stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL, timeout=60)
    if screen is not None:
        screen.append(done.stdout)
    board_folder = os.path.join(work, "BOARD")
    result = {name: read_file(os.path.join(board_folder, name)) for name in os.listdir(board_folder)}
    shutil.rmtree(work, ignore_errors=True)
    return result


# ---- Scenarios -------------------------------------------------------------------

BOARD_FILES = {
    "VELMAR.CFG": CONFIG,
    "BOARD/DORINFO1.DEF": door_file(b"COM2", b"50"),
    "BOARD/VELMAR.DAT": DATA,
    "BOARD/MESSAGES.RA": messages(201),
}


def board(**changes):
    files = dict(BOARD_FILES)
    for name, data in changes.items():
        name = "BOARD/" + name.replace("_", ".")
        if data is None:
            files.pop(name, None)
        else:
            files[name] = data
    return files


NEW_LINE = b"Velmar on DOS, via the nullmodem"
# The keys of a whole update dialogue: yes; a first line, tried again; the
# second line typed with a tab (refused) and a corrected typo; keep.
DIALOGUE_KEYS = (b"y\r" + b"A first line to throw away\r" + b"t\r" + b"Velmar on\t DOX\bS, via the nullmodem\r" +
                 b"K\r")
DIALOGUE_SCRIPT = [
    ("expect", b"Would you like to change it? "),
    ("type", b"y\r"),
    ("expect", b"   :"),
    ("type", b"A first line to throw away\r"),
    ("expect", b"(Q)uit: "),
    ("type", b"t\r"),
    ("expect", b"   :"),
    ("type", b"Velmar on\t DOX\bS, via the nullmodem\r"),
    ("expect", b"(Q)uit: "),
    ("type", b"K\r"),
]
DATA_KEPT = (b"ANNA SMITH   Anna's corner of the net\r\n"
             b"JOHN DOE   Velmar on DOS, via the nullmodem\r\n"
             b"MARY JONES   Mary's place\r\n")
SETTING_ORIGINS = b"\r\nSetting origins...\r\nOrigin line changed in 197 folders\r\n"
# The local screen's end of the folder pass: the board's 201st record is
# left as it was, and said.
PAST_AREAS = b"1 areas past the 200th left as they were\r\n"


def odd_lines(tag):
    """Lines that the lookup and the rewrite must not take for JOHN DOE's, or
    must carry otherwise than as they stand: near misses of the name, carriage
    returns and line feeds alone, tabs and bytes above 127, a long line whose
    second piece begins with the name, empty lines."""
    return [b"JOHN DOES   a longer name " + tag + b"\r\n", b"JOHN DO   a shorter one\r\n",
            b"JOhN SMITH   differs first in letter case\r\n", b"john smith   lower case\r\n",
            b"JOHN\rDOF   a carriage return in the name\r\n", b" JOHN DOF   a blank ahead\r\n",
            b"\tJOHN DOF   a tab ahead\r\n", b"MARY\nJONES   a line feed alone\r\n",
            b"MARY\rJONES   a carriage return alone\r\n", b"M\x8eRY J\x99NES\t  bytes above 127\r\n",
            b"X" * 199 + b"JOHN DOE   a second piece\r\n", b"\r\n", b"\n", b"MARY JONES   no carriage return\n",
            b"JOHN DOE\r\rX   carriage returns in the name\r\n", b"JOHN DOEX   " + b"Y" * 300 + b"\r\n"]


def stream_sizes():
    """The DOS streams' buffers as the build sets them: the rewrite's first
    reader's and the lone reader's (the lookup's)."""
    cmake = open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "platform", "dos",
                              "dos.cmake")).read()
    size = {}
    for name in ("FIRST", "ALONE"):
        at = cmake.index("-DVELMAR_STREAM_%s=" % name) + len("-DVELMAR_STREAM_%s=" % name)
        size[name] = int(cmake[at:].split()[0].rstrip(")"))
    return size["FIRST"], size["ALONE"]


SCANNED_FILLER = b"MARY JONES   A line of another caller\r\n"
# The lines of the odd lines ahead of the caller's, as the readers count them
# (the long one is two, text mode ends a line at a line feed alone).
ODD_LINES_COUNTED = 19
SCANNED_FIRST = stream_sizes()[0] // len(SCANNED_FILLER) - 3
SCANNED_THIRD = (stream_sizes()[1] - (SCANNED_FIRST + 30) * len(SCANNED_FILLER) -
                 len(b"".join(odd_lines(b"one")))) // len(SCANNED_FILLER) - 3
# The lines ahead of the caller's.
SCANNED_AHEAD = SCANNED_FIRST + 30 + SCANNED_THIRD + 30 + 2 * ODD_LINES_COUNTED


def scanned_data(name=b"john doe"):
    """A VELMAR.DAT whose odd lines lie on both sides of the end of the DOS
    rewrite's first buffer and of the lookup's (it reads alone), and whose
    caller's line comes behind them, its name spelled as given (text mode
    drops a carriage return in it, and letter case does not count), with a
    second one and a Ctrl-Z further on."""
    first, alone = stream_sizes()
    filler = SCANNED_FILLER
    head = filler * SCANNED_FIRST + b"".join(odd_lines(b"one")) + filler * 30
    assert len(filler) * SCANNED_FIRST < first < len(head) - len(filler) * 30
    third = filler * SCANNED_THIRD + b"".join(odd_lines(b"three"))
    assert len(head) + len(filler) * SCANNED_THIRD < alone < len(head) + len(third)
    head += third + filler * 30
    return (head + name + b"   The caller's line, behind the border\r\n" + b"".join(odd_lines(b"two")) +
            filler * 250 + b"JOHN DOE   A second line for the caller\r\n" + filler * 3 +
            b"\x1aAfter the Ctrl-Z\r\nJOHN DOE   hidden\r\n")


SCENARIOS = {
    "default": lambda: run_dos(board(), [""], [("expect", b"folders\r\n")]),
    "apply": lambda: run_dos(board(), ["  APPLY\tnow", "now apply", '"apply"'], [
        ("expect", b"folders\r\n"), ("expect", b"folders\r\n"), ("expect", b"folders\r\n")], fresh=True),
    "refused": lambda: run_dos(board(DORINFO1_DEF=door_file(b"COM2", b"19")), ["update"],
                               [("expect", b"origin line.\r\n")]),
    "kept": lambda: run_dos(board(), ["update"], DIALOGUE_SCRIPT + [("expect", b"folders\r\n")]),
    "recovered": lambda: run_dos(board(VELMAR_DAT=None, VELMAR_OLD=DATA, VELMAR_TMP=b"half a work file"),
                                 ["update"], DIALOGUE_SCRIPT + [("expect", b"folders\r\n")]),
    "scanned": lambda: run_dos(board(VELMAR_DAT=scanned_data()), ["apply", "update"],
                               [("expect", b"folders\r\n")] + DIALOGUE_SCRIPT + [("expect", b"folders\r\n")]),
    "scanned_return": lambda: run_dos(board(VELMAR_DAT=scanned_data(b"JOHN\r DOE")), ["apply"],
                                      [("expect", b"folders\r\n")]),
    "no_messages": lambda: run_dos(board(MESSAGES_RA=None), [""]),
    "short_messages": lambda: run_dos(board(MESSAGES_RA=messages(150)), ["apply"],
                                      [("expect", b"folders\r\n")]),
    "local_call": lambda: run_dos(board(DORINFO1_DEF=door_file(b"COM0", b"50")), [""], serial=1),
    "timeout": lambda: run_dos(board(VELMAR_DAT=None), ["update"], [
        ("expect", b"create one? ", "asked"),
        ("type", b"maybe", 4.0),
        ("expect", b"!!! Keyboard Timed out !!!\r\n", "cut off", 90)]),
}

class Scenarios:
    """DOSBox runs that all start side by side when a test module begins and
    that each test awaits by name: a module sets setUpModule, tearDownModule
    and scenario from one of these. errors(run) gives the failures of a run's
    callers, which fail the test that asks for it."""

    def __init__(self, starts, errors=lambda run: [run.caller.error] if run.caller.error else []):
        self.starts = starts
        self.errors = errors
        self.pool = None
        self.futures = {}

    def start(self):
        self.pool = ThreadPoolExecutor(max_workers=len(self.starts))
        for name, start in self.starts.items():
            self.futures[name] = self.pool.submit(start)

    def stop(self):
        self.pool.shutdown(wait=True)

    def get(self, name):
        run = self.futures[name].result()
        errors = self.errors(run)
        if errors:
            raise AssertionError("%s: %s" % (name, "; ".join(errors)))
        return run


_scenarios = Scenarios(SCENARIOS)
setUpModule = _scenarios.start
tearDownModule = _scenarios.stop
scenario = _scenarios.get


# ---- Tests ----------------------------------------------------------------------


class Modes(unittest.TestCase):
    """The three run modes, chosen by the first word of the command tail."""

    def test_default_mode_writes_the_default_line_into_every_used_folder(self):
        run = scenario("default")
        self.assertEqual(run.exit_codes, [b"0\r\n"])
        self.assertEqual(run.received, SETTING_ORIGINS)
        self.assertEqual(run.screens[0],
                         b"User: 'JOHN DOE'\r\nOrigin: 1 'Old origin of John Doe'\r\n" + SETTING_ORIGINS + PAST_AREAS)
        ra = run.file("MESSAGES.RA")
        self.assertEqual(len(ra), 201 * 128)
        self.assertEqual(ra[:128], written(0, b"Greetings from the night owls"))
        self.assertEqual(ra[128:256], folder(1, 0, 40, OLD_ORIGIN))
        self.assertEqual(ra[198 * 128:199 * 128], written(198, b"Greetings from the night owls"))
        self.assertEqual(ra[199 * 128:], folder(199, 0, 40, OLD_ORIGIN) + folder(200, 10, 40, OLD_ORIGIN))
        self.assertEqual(run.file("VELMAR.DAT"), DATA)

    def test_only_the_first_word_of_the_tail_chooses_the_mode(self):
        # '  APPLY<tab>now': apply; 'now apply': default; '"apply"': the
        # quotes dropped, apply.
        run = scenario("apply")
        self.assertEqual(run.exit_codes, [b"0\r\n"] * 3)
        self.assertEqual(run.received, SETTING_ORIGINS * 3)
        self.assertEqual([ra[:128] for ra in run.folders],
                         [written(0, b"Old origin of John Doe"), written(0, b"Greetings from the night owls"),
                          written(0, b"Old origin of John Doe")])
        self.assertEqual(run.file("VELMAR.DAT"), DATA)

    def test_refused_update_shows_banner_and_refusal_and_changes_nothing(self):
        run = scenario("refused")
        self.assertEqual(run.exit_codes, [b"0\r\n"])
        self.assertEqual(run.received, b"\r\n\r\nVelmar Version 1.0. \r\n"
                         b"Your security level doesn't allow updates to your origin line.\r\n")
        self.assertEqual(run.file("MESSAGES.RA"), messages(201))
        self.assertEqual(run.file("VELMAR.DAT"), DATA)

    def test_local_call_never_touches_the_port(self):
        run = scenario("local_call")
        self.assertEqual(run.exit_codes, [b"0\r\n"])
        self.assertEqual(run.received, b"")
        self.assertTrue(run.screens[0].endswith(SETTING_ORIGINS + PAST_AREAS), run.screens[0])


class Dialogue(unittest.TestCase):
    """A whole update dialogue over the serial line, and the files it leaves."""

    def test_caller_sees_every_prompt_and_echo(self):
        run = scenario("kept")
        self.assertEqual(run.exit_codes, [b"0\r\n"])
        self.assertEqual(run.received, (
            b"\r\n\r\nVelmar Version 1.0. \r\n"
            b"\r\n\r\nYour origin line is:\r\n   'Old origin of John Doe'\r\n\r\nWould you like to change it? "
            b"y\r\n"
            b"\r\n\r\nEnter new origin line:\r\nMust be from 10 to 60 characters in length:\r\n   :"
            b"A first line to throw away\r\n"
            b"\r\n\r\nI have 'A first line to throw away'\r\n"
            b"\r\n\r\nShould I (K)eep, (T)ry again, (Q)uit: t\r\n"
            b"\r\n\r\nEnter new origin line:\r\nMust be from 10 to 60 characters in length:\r\n   :"
            b"Velmar on\a DOX\b \bS, via the nullmodem\r\n"
            b"\r\n\r\nI have 'Velmar on DOS, via the nullmodem'\r\n"
            b"\r\n\r\nShould I (K)eep, (T)ry again, (Q)uit: K\r\n" + SETTING_ORIGINS))

    def test_kept_line_is_stored_and_written_into_the_folders(self):
        run = scenario("kept")
        self.assertEqual(run.file("VELMAR.DAT"), DATA_KEPT)
        ra = run.file("MESSAGES.RA")
        self.assertEqual(ra[:128], written(0, NEW_LINE))
        self.assertEqual(ra[200 * 128:], folder(200, 10, 40, OLD_ORIGIN))
        self.assertEqual(sorted(run.files), ["DORINFO1.DEF", "MESSAGES.RA", "VELMAR.DAT"])

    def test_both_programs_leave_the_same_files(self):
        run = scenario("kept")
        host = run_host(board(), ["update"], DIALOGUE_KEYS)
        for name in ("VELMAR.DAT", "MESSAGES.RA"):
            self.assertEqual(run.file(name), host[name], name)


class DataFile(unittest.TestCase):
    """The origin data file is replaced by renaming aside, and a replacement
    cut short is recovered."""

    def test_old_file_left_aside_is_recovered_and_replaced(self):
        # VELMAR.DAT missing and VELMAR.OLD present: a replacement that was
        # cut short. The lookup finds the caller's line in it, and after the
        # kept line no aside or work file remains.
        run = scenario("recovered")
        self.assertEqual(run.exit_codes, [b"0\r\n"])
        self.assertIn(b"Your origin line is:\r\n   'Old origin of John Doe'\r\n", run.received)
        self.assertEqual(run.file("VELMAR.DAT"), DATA_KEPT)
        self.assertFalse(run.exists("VELMAR.OLD"))
        self.assertFalse(run.exists("VELMAR.TMP"))
        host = run_host(board(VELMAR_DAT=None, VELMAR_OLD=DATA, VELMAR_TMP=b"half a work file"), ["update"],
                        DIALOGUE_KEYS)
        self.assertEqual(run.file("VELMAR.DAT"), host["VELMAR.DAT"])
        self.assertEqual(sorted(run.files), sorted(host))


class DataLines(unittest.TestCase):
    """The lookup and the rewrite of a large VELMAR.DAT of odd lines come out
    as the host program's, report and file byte for byte."""

    def test_lookup_and_rewrite_match_the_host_program(self):
        run = scenario("scanned")
        self.assertEqual(run.exit_codes, [b"0\r\n", b"0\r\n"])
        screen = []
        run_host(board(VELMAR_DAT=scanned_data()), ["apply"], b"", screen)
        report = screen[0].split(b"\n")[1]
        self.assertTrue(report.startswith(b"Origin: %d 'The caller's line, behind the border'" % SCANNED_AHEAD), report)
        self.assertEqual(run.screens[0].split(b"\r\n")[1], report)
        host = run_host(board(VELMAR_DAT=scanned_data()), ["update"], DIALOGUE_KEYS)
        self.assertEqual(run.file("VELMAR.DAT"), host["VELMAR.DAT"])
        # The first line for the caller is replaced in its place; the odd
        # lines come back as text mode writes them.
        kept = b"caller\r\nJOHN DOE   " + NEW_LINE + b"\r\nJOHN DOES   a longer name two\r\n"
        self.assertTrue(kept in host["VELMAR.DAT"] and b"A second line for the caller" in host["VELMAR.DAT"])

    def test_a_carriage_return_in_the_name_is_dropped(self):
        run = scenario("scanned_return")
        self.assertEqual(run.screens[0].split(b"\r\n")[1], b"Origin: %d 'The caller's line, behind the border'" % SCANNED_AHEAD)


class Failures(unittest.TestCase):
    def test_missing_messages_file(self):
        run = scenario("no_messages")
        self.assertEqual(run.exit_codes, [b"10\r\n"])
        self.assertEqual(run.received, b"")
        self.assertEqual(run.screens[0], b"User: 'JOHN DOE'\r\nOrigin: 1 'Old origin of John Doe'\r\n"
                         b"Couldn't find file: BOARD\\MESSAGES.RA!\r\nDOS error 2: file not found\r\n")

    def test_short_messages_file(self):
        # 150 records: a board with fewer areas; the pass ends with the file.
        run = scenario("short_messages")
        self.assertEqual(run.exit_codes, [b"0\r\n"])
        self.assertEqual(run.received, b"\r\nSetting origins...\r\nOrigin line changed in 148 folders\r\n")
        ra = run.file("MESSAGES.RA")
        self.assertEqual(len(ra), 150 * 128)
        self.assertEqual(ra[149 * 128:], written(149, b"Old origin of John Doe"))

    def test_time_out_ends_the_line_after_thirty_seconds(self):
        # Keys keep coming for the first 20 seconds: typing does not renew
        # the limit. The clock has whole-second steps, so the cut comes
        # between 30 and 31 seconds after the question.
        run = scenario("timeout")
        self.assertEqual(run.exit_codes, [b"11\r\n"])
        self.assertEqual(run.received, b"\r\n\r\nVelmar Version 1.0. \r\n"
                         b"\r\n\r\nYou have no origin line.\r\n\r\nWould you like to create one? maybe"
                         b"\r\n!!! Keyboard Timed out !!!\r\n")
        waited = run.caller.moments["cut off"] - run.caller.moments["asked"]
        self.assertGreaterEqual(waited, 29.5)
        self.assertEqual(run.file("MESSAGES.RA"), messages(201))
        self.assertFalse(run.exists("VELMAR.DAT"))


def main():
    """Runs the tests of the file started as the program, this one or one that
    imports it, with VELMAR.COM given by --com and, for the files whose tests
    run it too, the host program by --host."""
    global COM_FILE, HOST_PROGRAM, MACHINE
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--com", required=True)
    parser.add_argument("--host")
    parser.add_argument("--machine", choices=MACHINES, default="dosbox")
    options, rest = parser.parse_known_args()
    MACHINE = options.machine
    COM_FILE = os.path.abspath(options.com)
    if options.host:
        HOST_PROGRAM = os.path.abspath(options.host)
        os.environ["VELMAR_BINARY"] = HOST_PROGRAM
    if on_qemu() and not qemu_machine.available():
        print("qemu-system-i386 or mtools is not installed: %s tests skipped" % MACHINE)
        sys.exit(77)
    if MACHINE == "dosbox" and not DOSBOX:
        print("dosbox is not installed: DOSBox tests skipped")
        sys.exit(77)
    unittest.main(argv=[sys.argv[0]] + rest)


if __name__ == "__main__":
    main()
