#!/usr/bin/env python3
"""Nodes of a board on a DOS network: FreeDOS machines under QEMU (with
--machine edrdos, Enhanced DR-DOS ones) that reach the board folder through
a network redirector, beside the host program on that folder itself.

The redirector is EtherDFS (tests/dos/etherdfs/, see its README.md): an
NE2000 packet driver and the ETHERDFS client on each DOS machine, the Linux
folder served over raw Ethernet by ethersrv, built here from its source in
a copy. The network is a namespace of the test's own with a bridge and one
tap per machine; ethersrv and the machines run in it. Each DOS machine has
its caller on COM2 (a Unix socket, which no namespace divides) and the board
as drive F:. This server keeps every name in lower case, so the board's
files are lower case too (messages.ra, velmar.dat), and the host program
must make its lock in that case for the two programs to share one; its
create-new truncates a file that is there, so the DOS program must look
before it creates.

Rounds: three DOS nodes keep a line each, all at once, and meanwhile two
host nodes keep lines one run after another until the DOS nodes are done,
every run logged into one velmar.log (the DOS nodes' through the
redirector), which holds a whole line for every run at the end.
After every round each caller's line is in velmar.dat once and every other
line as it was (lines lost), every exit code is true to what the run said
(untrue), every run ended 0 (failed), no lock, guard or work file is left,
and no file stands twice in two cases, nor any in upper case at any moment.

A live lock: a DOS node beside a lock that another run holds and renews
never takes it: its create-new is busy, the lock keeps the holder's content
throughout, nothing is changed, and the run says so.

Usage: test_dos_network.py --com build/dos/VELMAR.COM --host build/velmar [--machine MACHINE] [unittest options]
Exits with 77 (skipped) when QEMU or mtools is not installed.
"""

import os
import random
import re
import secrets
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import types
import unittest

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
sys.path.insert(0, os.path.join(here, "..", "e2e"))

import harness  # noqa: E402
import qemu_machine  # noqa: E402
import test_dos  # noqa: E402
from test_dos import read_file, write_file  # noqa: E402

PARTS = os.path.join(here, "etherdfs")
DOS_NODES = 3
HOST_NODES = 2
ROUNDS = 4
FOLDERS_LIMIT = 150  # seconds a DOS caller waits for the folders after the keep answer
USED = set(range(0, 200, 3))
OTHERS = b"".join(b"CALLER %04d   The origin line of caller number %04d\r\n" % (i, i) for i in range(100))


def name(n):
    return b"NODE CALLER%d" % n


def line(n, r, k=0):
    # One length for all, so that a folder written over by another run shows
    # nothing of the line it held.
    return b"Node %d kept this in round %02d, run %02d" % (n, r, k)


def origin(board, i):
    with open(os.path.join(board, "messages.ra"), "rb") as f:
        f.seek(i * harness.RECORD)
        record = f.read(harness.RECORD)
    return record[67:67 + record[66]]


# ---- The network --------------------------------------------------------------


class Network:
    """A namespace with a bridge and taps tap0 .. tap<machines - 1>, and
    ethersrv serving board on the bridge. Raises SkipTest where the machine
    has no tap devices or namespaces."""

    def __init__(self, board, machines):
        self.board = board
        self.machines = machines
        self.name = "velmar-net-%d-%s" % (os.getpid(), secrets.token_hex(3))
        self.work = tempfile.mkdtemp(prefix="velmar-net-")
        self.made = False
        self.server = None

    def __enter__(self):
        try:
            self.start()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *_):
        self.close()

    def inside(self, *command):
        return ["ip", "netns", "exec", self.name] + list(command)

    def run(self, *command):
        done = subprocess.run(self.inside(*command), capture_output=True)
        if done.returncode != 0:
            raise AssertionError("%s: %r" % (" ".join(command), done.stderr))

    def start(self):
        if not os.path.exists("/dev/net/tun"):
            raise unittest.SkipTest("no /dev/net/tun: this machine has no tap devices")
        for program in ("ip", "make", "gcc"):
            if not shutil.which(program):
                raise unittest.SkipTest("%s is missing (scripts/setup installs iproute2, make, gcc)" % program)
        made = subprocess.run(["ip", "netns", "add", self.name], capture_output=True)
        if made.returncode != 0:
            raise unittest.SkipTest("no network namespace can be made here: %r" % made.stderr)
        self.made = True
        self.run("ip", "link", "set", "lo", "up")
        self.run("ip", "link", "add", "br0", "type", "bridge")
        for n in range(self.machines):
            tap = subprocess.run(self.inside("ip", "tuntap", "add", "dev", "tap%d" % n, "mode", "tap"),
                                 capture_output=True)
            if tap.returncode != 0:
                raise unittest.SkipTest("no tap device can be made here: %r" % tap.stderr)
            self.run("ip", "link", "set", "tap%d" % n, "master", "br0", "up")
        self.run("ip", "link", "set", "br0", "up")

        # The server from its source, in a copy whose instance lock lies in
        # the test's own folder: its own lives in /var/run, one per machine.
        source = os.path.join(self.work, "ethersrv")
        shutil.copytree(os.path.join(PARTS, "ethersrv"), source)
        lock = os.path.join(self.work, "ethersrv.lock")
        with open(os.path.join(source, "ethersrv.c")) as f:
            text = f.read()
        assert "/var/run/ethersrv.lock" in text
        with open(os.path.join(source, "ethersrv.c"), "w") as f:
            f.write(text.replace("/var/run/ethersrv.lock", lock))
        built = subprocess.run(["make", "-C", source, "CC=gcc"], capture_output=True)
        if built.returncode != 0:
            raise AssertionError("ethersrv did not build: %r" % built.stderr[-2000:])
        self.server_log = open(os.path.join(self.work, "ethersrv.log"), "wb")
        self.server = subprocess.Popen(self.inside(os.path.join(source, "ethersrv"), "-f", "br0", self.board),
                                       stdin=subprocess.DEVNULL, stdout=self.server_log,
                                       stderr=subprocess.STDOUT)
        # It makes its instance lock once its raw socket is open.
        deadline = time.monotonic() + 60
        while not os.path.exists(lock):
            if self.server.poll() is not None or time.monotonic() > deadline:
                self.server_log.flush()
                raise AssertionError("ethersrv did not start: %r" % read_file(self.server_log.name))
            time.sleep(0.05)

    def close(self):
        if self.server:
            if self.server.poll() is None:
                self.server.terminate()
                try:
                    self.server.wait(20)
                except subprocess.TimeoutExpired:
                    self.server.kill()
                    self.server.wait()
            self.server_log.close()
            self.server = None
        if self.made:
            subprocess.run(["ip", "netns", "del", self.name], capture_output=True)
            self.made = False
        shutil.rmtree(self.work, ignore_errors=True)


class Caller(test_dos.Caller):
    """The caller of test_dos on a Unix socket, which the machine's COM2
    connects to from inside the namespace."""

    def __init__(self, script, path):
        self.script = script
        self.path = path
        self.server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.server.bind(path)
        self.server.listen(1)
        self.server.settimeout(0.5)
        self.received = bytearray()
        self.moments = {}
        self.error = None
        self.closed = False
        self.cursor = 0
        self.change = threading.Condition()
        self.stopped = threading.Event()
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()


def dos_system():
    """The QEMU machine of the DOS nodes: FreeDOS unless --machine names
    another."""
    return test_dos.MACHINE if test_dos.on_qemu() else "freedos"


class Machine(qemu_machine.Qemu):
    """FreeDOS under QEMU in the network's namespace, on tap number tap: the
    NE2000 packet driver and ETHERDFS map the server's drive as F:, then
    C:\\RUN.BAT runs. drive is the folder of C:; the caller's socket is
    caller_path."""

    def __init__(self, network, tap, work, drive, caller_path):
        self.work = work
        self.drive = drive
        self.disk = os.path.join(work, "hd.img")
        self.boot = os.path.join(work, "a.img")
        self.floppy = None
        self.monitor_path = os.path.join(work, "monitor.sock")
        self._monitor = None
        extra = os.path.join(work, "boot")
        os.makedirs(extra)
        for part in ("NE2000.COM", "ETHERDFS.EXE"):
            shutil.copy(os.path.join(PARTS, part), extra)
        system = dos_system()
        write_file(os.path.join(extra, "CONFIG.SYS"), (qemu_machine.config_sys(system) or b"") + b"LASTDRIVE=Z\r\n")
        qemu_machine.make_disk(self.disk, drive)
        # No ECHO behind an IF: SvarCOM would make the file even when the
        # test is false.
        qemu_machine.make_boot_floppy(self.boot, [
            "A:\\NE2000.COM 0x60 10 0x300 > NUL",
            "A:\\ETHERDFS.EXE :: C-F > NUL",
            "IF NOT ERRORLEVEL 1 GOTO MAPPED",
            "ECHO F: not mapped> C:\\NOMAP.TXT",
            ":MAPPED",
            "C:", "CALL RUN.BAT"], extra, system=system)
        command = network.inside(
            qemu_machine.QEMU, "-accel", "tcg", "-m", "16", "-display", "none", "-no-reboot", "-boot", "a",
            "-drive", "file=%s,format=raw,if=floppy,index=0" % self.boot,
            "-drive", "file=%s,format=raw,if=ide,index=0" % self.disk,
            "-netdev", "tap,id=n0,ifname=tap%d,script=no,downscript=no" % tap,
            "-device", "ne2k_isa,iobase=0x300,irq=10,netdev=n0,mac=52:54:00:ed:f5:%02x" % (tap + 1),
            "-chardev", "socket,id=caller,path=%s,server=off" % caller_path,
            "-serial", "null", "-serial", "chardev:caller", "-serial", "null", "-serial", "null",
            "-device", "isa-debug-exit,iobase=0xf4,iosize=0x04",
            "-monitor", "unix:%s,server=on,wait=off" % self.monitor_path)
        with open(os.path.join(work, "qemu.log"), "wb") as log:
            self.process = subprocess.Popen(command, cwd=work, stdin=subprocess.DEVNULL, stdout=log,
                                            stderr=subprocess.STDOUT)
        self.pid = self.process.pid


class DosNode:
    """VELMAR.COM with arguments on a DOS machine of the network, caller
    first last, whose script the caller runs."""

    def __init__(self, network, tap, root, first, last, script, arguments="update", log=None):
        work = os.path.join(root, "dos%d" % tap)
        self.drive = os.path.join(work, "c")
        os.makedirs(self.drive)
        shutil.copy(test_dos.COM_FILE, os.path.join(self.drive, "VELMAR.COM"))
        write_file(os.path.join(self.drive, "LINGER.COM"), test_dos.LINGER_PROGRAM)
        write_file(os.path.join(self.drive, "VELMAR.CFG"),
                   b"default Greetings from the night owls\r\npath F:\\\r\nsecurity 20\r\ndoor C:\\DORINFO1.DEF\r\n" +
                   (b"log " + log.encode() + b"\r\n" if log else b""))
        write_file(os.path.join(self.drive, "DORINFO1.DEF"),
                   harness.door_text(port="COM2", first=first, last=last, security="50"))
        batch = ["@ECHO OFF", "VELMAR.COM %s > SCREEN0.TXT" % arguments] + test_dos.exit_chain(0) + ["LINGER.COM"]
        write_file(os.path.join(self.drive, "RUN.BAT"), ("\r\n".join(batch) + "\r\n").encode())
        self.caller = Caller(script, os.path.join(work, "caller.sock"))
        self.machine = Machine(network, tap, work, self.drive, self.caller.path)

    def finish(self):
        error = None
        try:
            self.machine.wait(test_dos.RUN_LIMIT)
        except AssertionError as e:
            error = str(e)
        self.caller.stop()
        code = read_file(os.path.join(self.drive, "EXIT0.TXT"))
        if read_file(os.path.join(self.drive, "NOMAP.TXT")):
            error = "ETHERDFS could not map F:"
        return types.SimpleNamespace(code=int(code.strip()) if code and code.strip().isdigit() else code,
                                     stdout=read_file(os.path.join(self.drive, "SCREEN0.TXT")) or b"",
                                     error=error or self.caller.error)


def keeping(keep, existing):
    return [("expect", b"change it? " if existing else b"create one? ", None, 150), ("type", b"y\r"),
            ("expect", b"   :"),
            ("type", keep + b"\r"), ("expect", b"(Q)uit: "), ("type", b"K"), ("type", b"\r"),
            ("expect", b"folders", None, FOLDERS_LIMIT)]


def new_board():
    root = tempfile.mkdtemp(prefix="velmar-net-")
    board = os.path.join(root, "board")
    os.makedirs(board)
    # As the server keeps every name: in lower case.
    write_file(os.path.join(board, "messages.ra"), b"".join(harness.some_used(USED)))
    write_file(os.path.join(board, "velmar.dat"), OTHERS)
    return root, board


FOUND = re.compile(rb"Origin: (\d+) '([^']*)'")
LOG_LINE = re.compile(rb"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \| update \| NODE CALLER(\d) \| .* \| exit \d+$")


def rounds():
    """The rounds of DOS and host nodes; returns the figures and faults."""
    root, board = new_board()
    seed = int(os.environ.get("VELMAR_SEED", time.time_ns() % 1000000))
    rng = random.Random(seed)
    figures = types.SimpleNamespace(seed=seed, runs=0, dos_runs=0, host_runs=0, lost=0, untrue=0, failed=0,
                                    faults=[])
    faults = figures.faults
    hosts = []
    for n in range(DOS_NODES, DOS_NODES + HOST_NODES):
        node = harness.node_board(board, "NODE", "CALLER%d" % n, log=os.path.join(board, "VELMAR.LOG"))
        hosts.append(node)
    kept = {}
    runs_of = {}  # node: its runs, each of which logs a line
    # On a board kept in lower case nothing is ever made in upper case: a
    # host node's lock so spelled would lock nothing against the DOS nodes'.
    upper = set()
    watching = threading.Event()

    def watch():
        while not watching.is_set():
            upper.update(n for n in os.listdir(board) if n != n.lower())
            time.sleep(0.002)

    watcher = threading.Thread(target=watch, daemon=True)
    watcher.start()
    try:
        with Network(board, DOS_NODES) as network:
            for r in range(ROUNDS):
                round_root = os.path.join(root, "round%d" % r)
                dos = [DosNode(network, n, round_root, "NODE", "CALLER%d" % n, keeping(line(n, r), n in kept),
                               log="F:\\VELMAR.LOG")
                       for n in range(DOS_NODES)]
                finished = threading.Event()
                host_calls = [[] for _ in hosts]

                def keep_on(i):
                    # Runs one after another, each a while after the last (a
                    # caller's dialogue takes longer), until the DOS nodes of
                    # the round have all ended.
                    k = 0
                    while not finished.is_set() or k == 0:
                        time.sleep(rng.uniform(0.5, 2.0))
                        call = harness.Call(hosts[i], line(DOS_NODES + i, r, k))
                        call.finish()
                        host_calls[i].append(call)
                        k += 1

                threads = [threading.Thread(target=keep_on, args=(i,)) for i in range(len(hosts))]
                for t in threads:
                    t.start()
                results = [node.finish() for node in dos]
                finished.set()
                for t in threads:
                    t.join()
                lines = harness.data_lines(read_file(os.path.join(board, "velmar.dat")))
                others = [l for l in lines if not l.startswith(b"NODE ")]
                if others != harness.data_lines(OTHERS):
                    missing = len(set(harness.data_lines(OTHERS)) - set(others))
                    figures.lost += missing
                    faults.append("round %d: other callers' lines lost or garbled: %d missing" % (r, missing))

                def judge(n, where, call, stored):
                    wrong = harness.untrue(call, stored)
                    if wrong:
                        figures.untrue += 1
                        faults.append("%s: untrue: %s" % (where, wrong))
                    if call.code != 0:
                        figures.failed += 1
                        faults.append("%s: exit %s: %r" % (where, call.code, call.stdout[-300:]))
                    if call.code == 0:
                        kept[n] = call.line

                for n, result in enumerate(results):
                    where = "round %d DOS node %d" % (r, n)
                    if result.error:
                        faults.append("%s: %s" % (where, result.error))
                    result.line = line(n, r)
                    judge(n, where, result, [l for l in lines if l.startswith(name(n) + b"   ")] ==
                          [name(n) + b"   " + line(n, r)])
                for i, calls in enumerate(host_calls):
                    n = DOS_NODES + i
                    for k, call in enumerate(calls):
                        where = "round %d host node %d run %d" % (r, n, k)
                        if k + 1 < len(calls):
                            # The next run's lookup tells what was stored.
                            found = FOUND.search(calls[k + 1].stdout)
                            stored = bool(found) and found.group(2) == call.line
                        else:
                            stored = [l for l in lines if l.startswith(name(n) + b"   ")] == \
                                [name(n) + b"   " + call.line]
                        judge(n, where, call, stored)
                    figures.host_runs += len(calls)
                figures.dos_runs += len(results)
                for n in range(DOS_NODES):
                    runs_of[n] = runs_of.get(n, 0) + 1
                for i, calls in enumerate(host_calls):
                    runs_of[DOS_NODES + i] = runs_of.get(DOS_NODES + i, 0) + len(calls)
                for n in range(DOS_NODES + HOST_NODES):
                    mine = [l for l in lines if l.startswith(name(n) + b"   ")]
                    expected = [name(n) + b"   " + kept[n]] if n in kept else []
                    if mine != expected:
                        figures.lost += 1
                        faults.append("round %d node %d: its lines in velmar.dat are %r, not %r"
                                      % (r, n, mine, expected))
                origins = {origin(board, i) for i in USED}
                if len(origins) != 1:
                    faults.append("round %d: the folders hold %r" % (r, sorted(origins)[:4]))
                names = os.listdir(board)
                left = harness.left_behind(board)
                if left:
                    faults.append("round %d: left in the board folder: %s" % (r, left))
                    for f in left:
                        os.remove(os.path.join(board, f))
                twice = sorted(n for n in names if sum(1 for m in names if m.lower() == n.lower()) > 1)
                if twice:
                    faults.append("round %d: files in two cases: %s" % (r, twice))
        figures.runs = figures.dos_runs + figures.host_runs
        # One log, which DOS nodes write through the redirector and host
        # nodes on the folder: a whole line for every run.
        entries = (read_file(os.path.join(board, "velmar.log")) or b"").split(b"\r\n")
        if entries[-1] != b"":
            faults.append("the log ends in a line cut short: %r" % entries[-1][-120:])
        logged = {}
        for entry in entries[:-1]:
            match = LOG_LINE.match(entry)
            if match:
                logged[int(match.group(1))] = logged.get(int(match.group(1)), 0) + 1
            else:
                faults.append("a log line that is not whole: %r" % entry[:160])
        for n, count in sorted(runs_of.items()):
            if logged.get(n, 0) != count:
                faults.append("node %d has %d log lines for %d runs" % (n, logged.get(n, 0), count))
        figures.logged = len(entries) - 1
        watching.set()
        watcher.join()
        if upper:
            faults.append("made in upper case on the lower-case board: %s" % sorted(upper))
        return figures
    finally:
        watching.set()
        shutil.rmtree(root, ignore_errors=True)


def beside_live_lock():
    """A DOS node's apply run while another run holds velmar.lck and renews
    it every second; the lock's content is sampled throughout."""
    root, board = new_board()
    try:
        with Network(board, 1) as network:
            holder = harness.LiveHolder(os.path.join(board, "velmar.lck"))
            holder.start()
            before = read_file(os.path.join(board, "messages.ra"))
            seen = set()
            watching = threading.Event()

            def watch():
                while not watching.is_set():
                    content = read_file(os.path.join(board, "velmar.lck"))
                    if content is not None:
                        seen.add(content)
                    time.sleep(0.005)

            watcher = threading.Thread(target=watch, daemon=True)
            watcher.start()
            node = DosNode(network, 0, root, "NODE", "CALLER0", [], arguments="apply")
            result = node.finish()
            watching.set()
            watcher.join()
            holder.stop()
            return types.SimpleNamespace(result=result, seen=seen, changed=read_file(os.path.join(board,
                                                                                               "messages.ra")) != before,
                                         names=sorted(os.listdir(board)))
    finally:
        shutil.rmtree(root, ignore_errors=True)


_scenarios = test_dos.Scenarios({"rounds": rounds, "live_lock": beside_live_lock},
                                errors=lambda outcome: [])
setUpModule = _scenarios.start
tearDownModule = _scenarios.stop
scenario = _scenarios.get


class DosNetwork(unittest.TestCase):
    maxDiff = None

    def test_dos_and_host_nodes_keep_lines_together(self):
        figures = scenario("rounds")
        print("\nDOS network (EtherDFS, seed %d): %d nodes (%d %s on the redirector, %d host), %d rounds, "
              "%d runs (%d DOS, %d host): lines lost %d, untrue %d, failed %d; %d log lines"
              % (figures.seed, DOS_NODES + HOST_NODES, DOS_NODES, dos_system(), HOST_NODES, ROUNDS, figures.runs,
                 figures.dos_runs, figures.host_runs, figures.lost, figures.untrue, figures.failed,
                 getattr(figures, "logged", 0)),
              file=sys.stderr)
        for fault in figures.faults:
            print("  " + fault, file=sys.stderr)
        self.assertEqual(len(figures.faults), 0, "seed %d: %d faults (above)" % (figures.seed, len(figures.faults)))

    def test_a_dos_create_new_over_a_live_lock_is_busy(self):
        outcome = scenario("live_lock")
        result = outcome.result
        self.assertIsNone(result.error)
        self.assertIn(b"The board's files stay locked by another run: F:\\VELMAR.LCK! Nothing is changed.",
                      result.stdout)
        self.assertNotEqual(result.code, 0)
        # The holder's lock was never truncated or written by the DOS node.
        self.assertTrue(all(c.startswith(b"LIVE") and len(c) == 8 for c in outcome.seen), sorted(outcome.seen))
        self.assertFalse(outcome.changed, "messages.ra was written beside a live lock")
        self.assertEqual(outcome.names, ["messages.ra", "velmar.dat", "velmar.lck"])


if __name__ == "__main__":
    test_dos.main()
