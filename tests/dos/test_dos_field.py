#!/usr/bin/env python3
"""The board's lock as the field meets it, with whole DOS machines for nodes.

- A DOSBox node stopped for 40 s (SIGSTOP of the DOSBox process) in its
  folder pass, after its first write of folders, and one stopped in its
  rewrite of a large VELMAR.DAT, while host nodes (build/velmar) keep lines:
  the host nodes take the dead-looking lock over; when the DOSBox goes on,
  another run (the test, renewing the lock) holds it. The stopped node must
  write no folder and no VELMAR.DAT after that (but for the one write that
  was under way when its machine stopped: plain files cannot call it back),
  leave that lock alone, and end with an exit code that is not 0; every
  other caller's line is kept.
- Two DOSBox nodes started at one moment on one board, each in its own
  directory with its own door file, their BIOS clocks set alike: their marks
  and work files differ, and both lines are kept.
- DOSBox nodes reaching the board through an sshfs mount whose link adds
  100 ms each way (slow_link.py between sshfs and sshd): the emulated clock
  falls behind while DOSBox waits on the share. No live lock is broken, no
  line lost, and a DOS run that waits for a lock gives up, or breaks a dead
  one, within about 35 s of real time.
- What the machines' clocks do meanwhile: a tiny program prints the BIOS tick
  count, the DOS time (int 21h 2Ch) and the CMOS clock before and after a
  stall, under DOSBox and FreeDOS/QEMU; the CMOS clock keeps real time.

The scenarios run side by side; each prints its figures.

Usage: test_dos_field.py --com build/dos/VELMAR.COM --host build/velmar [unittest options]
Exits with 77 (skipped) when dosbox is not installed.
"""

import os
import re
import shutil
import signal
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
import slow_link  # noqa: E402
import test_dos  # noqa: E402
from test_dos import read_file, write_file  # noqa: E402

STALL = 40  # seconds a stopped machine stays stopped
ATTEMPTS = 8  # DOSBox runs tried until one is stopped at the moment asked for
WAIT = 150  # seconds to wait for what a step expects, on a loaded machine
DELAY = 0.1  # seconds the slow link adds each way
RECORD = 128
FOLDERS = 200
WORK_NAME = re.compile(r"^VL[0-9A-F]{6}\.TMP$")
DEFAULT = b"Greetings from the night owls"

# ---- Fixtures -----------------------------------------------------------------


def stored(name, line):
    return name + b"   " + line + b"\r\n"


def caller_lines(count):
    return [stored(b"CALLER %05d" % n, b"Origin line of caller number %05d" % n) for n in range(count)]


def lines_of(data):
    return data.split(b"\r\n")[:-1] if data else []


# Every line kept in these scenarios has one length, so that a folder written
# over holds nothing of the line it had.
DOS_LINE = b"The DOS node's caller keeps its line"
HOST_LINES = [b"Host node %d's caller keeps this line" % n for n in range(4)]
NODE_LINES = [b"Node %d of the two keeps its own line" % n for n in (1, 2)]
FAR_LINES = [b"Far node %d's caller keeps this line!" % n for n in (1, 2)]
assert len({len(line) for line in [DOS_LINE] + HOST_LINES + NODE_LINES + FAR_LINES}) == 1

OLD_ORIGIN = test_dos.OLD_ORIGIN


def all_used():
    """MESSAGES.RA of 200 used folders: each block of the pass is one write."""
    return b"".join(test_dos.folder(i, 10, 40, OLD_ORIGIN) for i in range(FOLDERS))


def every_other():
    """MESSAGES.RA whose even folders are used, the odd ones not, as on a
    board whose areas come and go: each used folder is a write of its own,
    and the pass does little but wait on the file."""
    return b"".join(test_dos.folder(i, 0 if i % 2 else 10, 40, OLD_ORIGIN) for i in range(FOLDERS))


def origins(ra):
    return [ra[i * RECORD + 67:i * RECORD + 67 + ra[i * RECORD + 66]] for i in range(len(ra) // RECORD)]


def config(path, door_name):
    return ("default %s\r\npath %s\r\nsecurity 20\r\ndoor %s\r\n" % (DEFAULT.decode(), path, door_name)).encode()


def keeping(line, existing):
    """A caller's dialogue up to the keep answer, its Enter not typed yet."""
    return [("expect", b"change it? " if existing else b"create one? "),
            ("type", b"y\r"),
            ("expect", b"   :"),
            ("type", line + b"\r"),
            ("expect", b"(Q)uit: "),
            ("type", b"K")]


# ---- Machines and nodes -----------------------------------------------------------


class NodeCaller(test_dos.Caller):
    """A DOSBox node's caller; a step may meet the other nodes' callers."""

    def meet(self, _, barrier):
        barrier.wait(WAIT)


class DosNode:
    """VELMAR.COM with arguments in a DOSBox of its own: C: its own folder,
    the door run in C:\\<directory> with its VELMAR.CFG (path D:\\) and door
    file <door>; D: the board folder (board, a host path, a share's mount
    too). ticks: a BIOS tick count that the batch sets just before the door
    runs."""

    def __init__(self, root, name, board, first, last, script=(), arguments="update", directory="NODE",
                 door="DORINFO1.DEF", ticks=None, cycles="fixed 3000"):
        work = os.path.join(root, name)
        self.drive = os.path.join(work, "c")
        self.folder = os.path.join(self.drive, directory)
        os.makedirs(self.folder)
        shutil.copy(test_dos.COM_FILE, os.path.join(self.drive, "VELMAR.COM"))
        write_file(os.path.join(self.drive, "LINGER.COM"), test_dos.LINGER_PROGRAM)
        write_file(os.path.join(self.folder, "VELMAR.CFG"), config("D:\\", "C:\\%s\\%s" % (directory, door)))
        write_file(os.path.join(self.folder, door), harness.door_text(port="COM2", first=first, last=last))
        batch = ["@ECHO OFF", "CD \\" + directory]
        if ticks is not None:
            write_file(os.path.join(self.drive, "TICKS.COM"), test_dos.set_ticks_program(ticks))
            batch.append("C:\\TICKS.COM")
        batch.append(("C:\\VELMAR.COM " + arguments).rstrip() + " > SCREEN0.TXT")
        batch += test_dos.exit_chain(0) + ["C:\\LINGER.COM"]
        write_file(os.path.join(self.drive, "RUN.BAT"), ("\r\n".join(batch) + "\r\n").encode())
        self.caller = NodeCaller(list(script))
        self.started = time.monotonic()
        self.dosbox = test_dos.start_dosbox(work, [("c", self.drive), ("d", board)], self.caller.port,
                                            cycles=cycles)
        self.pid = self.dosbox.pid

    def finish(self, limit=test_dos.RUN_LIMIT):
        """What the run left; a DOSBox that outlives limit seconds from its
        start is killed and its exit code is None."""
        try:
            self.dosbox.wait(max(1, self.started + limit - time.monotonic()))
        except subprocess.TimeoutExpired:
            self.dosbox.kill()
            self.dosbox.wait()
        ended = time.monotonic()
        self.caller.stop()
        code = read_file(os.path.join(self.folder, "EXIT0.TXT"))
        return types.SimpleNamespace(code=code.strip().decode() if code else None,
                                     screen=read_file(os.path.join(self.folder, "SCREEN0.TXT")) or b"",
                                     error=self.caller.error, elapsed=ended - self.started)


def host_node(root, board, n, line):
    """A host node's update run in a folder of its own under root, its
    caller HOST CALLER<n> keeping line (all keys at once): a harness.Call."""
    folder = harness.node_board(board, "HOST", "CALLER%d" % n)
    call = harness.Call(folder, line)
    call.folder = folder
    return call


def host_name(n):
    return b"HOST CALLER%d" % n


def stop_when(pid, moment, limit=WAIT):
    """Polls moment() until it holds, then stops process pid (SIGSTOP) and
    waits for the stop to take hold. True when pid is stopped; False when it
    ended first or the moment never came."""
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        if harness.process_state(pid) in (None, "Z", "X"):
            return False
        if moment():
            os.kill(pid, signal.SIGSTOP)
            while not harness.process_stopped(pid):
                if harness.process_state(pid) in (None, "Z", "X"):
                    return False
                if time.monotonic() > deadline:
                    raise AssertionError("process %d neither stopped nor ended" % pid)
                time.sleep(0.0005)
            return True
        time.sleep(0.001)
    return False


# ---- A node stopped inside its work ------------------------------------------------


def stopped_node(inside):
    """A DOSBox node (the caller JOHN DOE, with a line in VELMAR.DAT) stopped
    for STALL seconds inside its folder pass ("folders": an apply run on a
    board whose every other folder is used, stopped once its first write is
    in MESSAGES.RA) or its rewrite
    ("rewrite": an update keeping DOS_LINE, stopped once its work file is in
    the board folder), while two host nodes keep lines; then the test takes
    the lock as a live run would and the DOSBox goes on. Tried afresh until
    a run is stopped at that moment."""

    def scenario():
        for attempt in range(1, ATTEMPTS + 1):
            outcome = stopped_once(inside)
            if outcome is not None:
                outcome.attempts = attempt
                return outcome
        return types.SimpleNamespace(error="no DOSBox run was stopped %s in %d tries" % (inside, ATTEMPTS))

    return scenario


def stopped_once(inside):
    root = tempfile.mkdtemp(prefix="velmar-field-")
    try:
        board = os.path.join(root, "board")
        os.makedirs(board)
        others = caller_lines(20000 if inside == "rewrite" else 200)
        data = b"".join(others[:100] + [stored(b"JOHN DOE", DOS_LINE if inside == "folders" else
                                               b"Old origin of John Doe")] + others[100:])
        write_file(os.path.join(board, "VELMAR.DAT"), data)
        # In the folder pass each used folder is a write of its own, whatever
        # the block that the pass reads at once.
        folders = every_other() if inside == "folders" else all_used()
        used = sum(1 for i in range(FOLDERS) if folders[i * RECORD] != 0)
        write_file(os.path.join(board, "MESSAGES.RA"), folders)
        ra_path = os.path.join(board, "MESSAGES.RA")
        if inside == "folders":
            node = DosNode(root, "dos", board, "JOHN", "DOE", arguments="apply")

            def moment():
                ra = read_file(ra_path)
                return ra is not None and origins(ra[:RECORD]) == [DOS_LINE]
        else:
            node = DosNode(root, "dos", board, "JOHN", "DOE", keeping(DOS_LINE, True) + [("type", b"\r")])

            def moment():
                return any(WORK_NAME.match(name) for name in os.listdir(board))
        if not stop_when(node.pid, moment):
            node.finish()
            return None
        stopped = time.monotonic()
        at_stop = origins(read_file(ra_path))
        if inside == "folders" and at_stop.count(DOS_LINE) == used:
            # The pass was through before the stop took hold.
            os.kill(node.pid, signal.SIGCONT)
            node.finish()
            return None
        calls = [host_node(root, board, n, HOST_LINES[n]) for n in range(2)]
        for call in calls:
            call.finish(WAIT)
        # The stall itself lasts STALL seconds, whatever the hosts do.
        while time.monotonic() < stopped + STALL:
            time.sleep(0.1)
        stall = time.monotonic() - stopped
        still_stopped = harness.process_state(node.pid)
        lock = os.path.join(board, "VELMAR.LCK")
        left = read_file(lock)
        holder = harness.LiveHolder(lock) if left is None else None
        if holder:
            holder.start()
        before = {name: read_file(os.path.join(board, name)) for name in ("VELMAR.DAT", "MESSAGES.RA")}
        os.kill(node.pid, signal.SIGCONT)
        result = node.finish()
        after = {name: read_file(os.path.join(board, name)) for name in ("VELMAR.DAT", "MESSAGES.RA")}
        lock_after = read_file(lock)
        if holder:
            holder.stop()
            os.remove(lock)
        written_after = [i for i, (a, b) in enumerate(zip(origins(before["MESSAGES.RA"]),
                                                          origins(after["MESSAGES.RA"]))) if a != b]
        return types.SimpleNamespace(
            error=result.error, node=result, calls=calls, at_stop=at_stop.count(DOS_LINE), stall=stall,
            still_stopped=still_stopped, left_lock=left, holder=holder, lock_after=lock_after,
            written_after=written_after, data_changed=before["VELMAR.DAT"] != after["VELMAR.DAT"],
            data=after["VELMAR.DAT"], ra=after["MESSAGES.RA"], others=others, attempts=0,
            left_files=sorted(name for name in os.listdir(board) if harness.LEFT_BEHIND.match(name)))
    finally:
        shutil.rmtree(root, ignore_errors=True)


# ---- Two nodes started at one moment -------------------------------------------------


class Watch(threading.Thread):
    """Samples a board folder until stop(): for each DOSBox (pid), every
    work file that it has open in the board folder, with the lock's contents
    seen meanwhile."""

    def __init__(self, board, pids):
        super().__init__(daemon=True)
        self.board = os.path.realpath(board)
        self.pids = pids
        self.works = {pid: {} for pid in pids}  # work file name -> lock contents seen meanwhile
        self.stopping = threading.Event()

    def run(self):
        lock = os.path.join(self.board, "VELMAR.LCK")
        while not self.stopping.is_set():
            for pid in self.pids:
                for path in harness.open_files(pid) or ():
                    base = os.path.basename(path)
                    if os.path.dirname(path) == self.board and WORK_NAME.match(base):
                        seen = self.works[pid].setdefault(base, set())
                        now = read_file(lock)
                        if now:
                            seen.add(now)
            time.sleep(0.002)

    def stop(self):
        self.stopping.set()
        self.join(WAIT)


def same_moment():
    """Two DOSBox nodes started at one moment on one board: node 1 in
    C:\\NODE1 with DORINFO1.DEF, its caller ALAN TURING; node 2 in C:\\NODE2
    with DORINFO2.DEF, ADAM TURING (names of one length). Each batch sets the
    BIOS tick count to one value just before the door, as two machines whose
    clocks agree would have it. The callers keep their lines at one moment."""
    root = tempfile.mkdtemp(prefix="velmar-field-")
    try:
        board = os.path.join(root, "board")
        os.makedirs(board)
        others = caller_lines(3000)
        write_file(os.path.join(board, "VELMAR.DAT"), b"".join(others))
        write_file(os.path.join(board, "MESSAGES.RA"), all_used())
        barrier = threading.Barrier(2)
        made = []
        for n, first in ((1, "ALAN"), (2, "ADAM")):
            script = keeping(NODE_LINES[n - 1], False) + [("meet", barrier), ("type", b"\r"),
                                                           ("expect", b"folders", None, WAIT)]
            made.append(DosNode(root, "n%d" % n, board, first, "TURING", script, directory="NODE%d" % n,
                                door="DORINFO%d.DEF" % n, ticks=0x000F0000))
        watch = Watch(board, [node.pid for node in made])
        watch.start()
        results = [node.finish() for node in made]
        watch.stop()
        files = {name: read_file(os.path.join(board, name)) for name in os.listdir(board)}
        return types.SimpleNamespace(error="; ".join(r.error for r in results if r.error) or None, nodes=results,
                                     works=[watch.works[node.pid] for node in made],
                                     files=files, others=others)
    finally:
        shutil.rmtree(root, ignore_errors=True)


# ---- Nodes on a far share ----------------------------------------------------------


def on_share(make):
    """Runs make(board, mount, root) with a fresh board folder served through
    sshfs over the slow link (mount: the share's mount point, as DOSBox's D:);
    returns what make returns, with the bytes the link carried."""

    def scenario():
        root = tempfile.mkdtemp(prefix="velmar-field-")
        board = os.path.join(root, "board")
        os.makedirs(board)
        link = slow_link.SlowLink(DELAY)
        try:
            with harness.Share(board, relay=link.to) as share:
                outcome = make(board, share.mount, root)
        except unittest.SkipTest as e:
            return types.SimpleNamespace(error=None, skipped=str(e))
        finally:
            link.close()
            shutil.rmtree(root, ignore_errors=True)
        outcome.skipped = None
        outcome.relayed = link.relayed
        return outcome

    return scenario


SHARE_OTHERS = caller_lines(2000)
SHARE_LIMIT = 600  # seconds for a DOSBox node's run through the share


def share_round(board, mount, root):
    """A DOS node keeps a line through the share (DOS CALLER1); once its
    work file is in the board folder (it holds the lock), a host node on the
    board folder itself keeps a line: it waits for a live lock on a slow
    share. Every other folder is used, so that the folder pass, a hundred
    writes through the share, takes longer than a lock is trusted unchanged,
    while the emulated clock hardly moves; the host node's pass, should it
    break in, leaves folders of two lines."""
    write_file(os.path.join(board, "VELMAR.DAT"), b"".join(SHARE_OTHERS))
    write_file(os.path.join(board, "MESSAGES.RA"), every_other())
    stands = LockStands(board)
    stands.start()
    lines = {b"DOS CALLER1": FAR_LINES[0]}
    one = DosNode(root, "one", mount, "DOS", "CALLER1",
                  keeping(lines[b"DOS CALLER1"], False) + [("type", b"\r"),
                                                           ("expect", b"folders", None, SHARE_LIMIT)])
    if not stop_when_seen(lambda: any(WORK_NAME.match(name) for name in os.listdir(board)), WAIT):
        stands.stop()
        return types.SimpleNamespace(error="the DOS node never began its rewrite", nodes=[one.finish()])
    host = host_node(root, board, 0, HOST_LINES[0])
    # A hundred folder writes, each after a look at the lock, through the
    # share take minutes.
    results = [one.finish(SHARE_LIMIT)]
    host.finish(SHARE_LIMIT)
    stands.stop()
    files = {name: read_file(os.path.join(board, name)) for name in os.listdir(board)}
    return types.SimpleNamespace(error="; ".join(r.error for r in results if r.error) or None, nodes=results,
                                 host=host, lines=lines, files=files, longest=stands.longest, live=stands.live)


class LockStands(threading.Thread):
    """Samples the lock file of a board folder until stop(). self.longest:
    the longest stretch of seconds for which one content stood there;
    self.live: the longest such stretch after which the same file (the same
    inode) took another content, renewed by its holder, which lived
    throughout."""

    def __init__(self, board):
        super().__init__(daemon=True)
        self.path = os.path.join(board, "VELMAR.LCK")
        self.longest = self.live = 0.0
        self.stopping = threading.Event()

    def sample(self):
        try:
            fd = os.open(self.path, os.O_RDONLY)
        except OSError:
            return None
        try:
            return os.fstat(fd).st_ino, os.read(fd, 64)
        finally:
            os.close(fd)

    def run(self):
        seen = since = None
        while not self.stopping.is_set():
            now = time.monotonic()
            sample = self.sample()
            if sample != seen:
                if seen and sample and sample[0] == seen[0]:
                    self.live = max(self.live, now - since)
                seen, since = sample, now
            elif seen is not None:
                self.longest = max(self.longest, now - since)
            time.sleep(0.005)

    def stop(self):
        self.stopping.set()
        self.join(WAIT)


def stop_when_seen(moment, limit):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        if moment():
            return True
        time.sleep(0.01)
    return False


def share_wait(lock):
    """A DOS node (apply) through the share meets a lock: "live", one that
    the test holds and renews every second, or "dead", one left unchanged
    by a run that died."""

    def make(board, mount, root):
        write_file(os.path.join(board, "VELMAR.DAT"), b"".join(SHARE_OTHERS))
        write_file(os.path.join(board, "MESSAGES.RA"), all_used())
        path = os.path.join(board, "VELMAR.LCK")
        holder = None
        if lock == "live":
            holder = harness.LiveHolder(path)
            holder.start()
        else:
            write_file(path, b"D3ADRUN1")
        node = DosNode(root, "one", mount, "JOHN", "DOE", arguments="apply")
        # The moment the dead lock goes, from the machine's start: the wait.
        broken = []

        def watch():
            while node.dosbox.poll() is None and not broken:
                if read_file(path) != b"D3ADRUN1":
                    broken.append(time.monotonic() - node.started)
                time.sleep(0.01)

        watcher = threading.Thread(target=watch, daemon=True)
        if lock == "dead":
            watcher.start()
        result = node.finish()
        if holder:
            holder.stop()
        if lock == "dead":
            watcher.join(WAIT)
        files = {name: read_file(os.path.join(board, name)) for name in os.listdir(board)}
        return types.SimpleNamespace(error=result.error, node=result, files=files,
                                     renewals=holder.renewals if holder else 0,
                                     broken=broken[0] if broken else None)

    return make


# ---- The machines' clocks ----------------------------------------------------------

# A tiny DOS program that prints on COM2, twelve times and once more at the
# end, a line "T <BIOS tick count> D <CX DX of int 21h 2Ch> C <CMOS hour,
# minute, second, register B>", all in hex, and between two lines waits
# about a second of the BIOS tick count, or, given a file name in its
# command tail, reads that whole file once. Assembled from:
#         mov cl,[80h] / mov si,81h / xor ch,ch / mov di,si / add di,cx
#         mov byte [di],0 ; the tail's CR ends the name
#   skip: cmp byte [si],' ' / jne named / inc si / jmp skip
#   named: mov [name],si / mov bp,12
#   again: call report / mov si,[name] / cmp byte [si],0 / je ticks
#         mov dx,si / mov ax,3D00h / int 21h / jc next / mov bx,ax
#   rd:   mov ah,3Fh / mov cx,1000h / mov dx,buffer / int 21h / jc cl
#         test ax,ax / jnz rd
#   cl:   mov ah,3Eh / int 21h / jmp next
#   ticks: mov ax,40h / mov es,ax / mov bx,es:[6Ch] / add bx,18
#   w:    sti / hlt / mov ax,es:[6Ch] / sub ax,bx / js w
#   next: dec bp / jnz again / call report / ret
#   report: 'T' / eax = es:[6Ch] (es = 40h) / hex32 / 'D' / mov ah,2Ch
#         int 21h / eax = cx:dx / hex32 / 'C' / wait while CMOS[0Ah] bit 7
#         edi = CMOS[4]:CMOS[2]:CMOS[0]:CMOS[0Bh] / hex32 / CR / LF
#   hex32: eight hex digits of eax and a space; putc: int 14h AH=1, DX=1
CLOCKS_PROGRAM = bytes.fromhex(
    "8a0e8000be810030ed89f701cfc60500803c20750346ebf88936fd01bd0c00e848008b36fd01803c00742189f2b8003dcd21"
    "722f89c3b43fb90010baff01cd21720485c075f0b43ecd21eb17b840008ec0268b1e6c0083c312fbf426a16c0029d878f64d"
    "75b9e80100c3b054e88200b840008ec06626a16c00e85700b044e87000b42ccd2189c866c1e01089d0e84300b043e85c00b0"
    "0ae670e471a88075f6b004e81e00b002e81900b000e81400b00be80f006689f8e81a00b00de83300b00aeb2fe670e47166c1"
    "e70888c489fa88e289d7c3b9080066c1c0046650240f04303c397602040751e80700596658e2e7b0206650b401ba0100cd14"
    "6658c30000")
TICKS_PER_SECOND = 1193182 / 65536


def bcd(value):
    return (value >> 4) * 10 + (value & 0x0F)


def clock_reading(line):
    """(BIOS ticks, DOS seconds of the day, CMOS seconds of the day) of one
    line of CLOCKS_PROGRAM."""
    fields = line.split()
    ticks = int(fields[0][1:], 16)
    dos = int(fields[1][1:], 16)
    cmos = int(fields[2][1:], 16)
    dos_seconds = (dos >> 24) * 3600 + (dos >> 16 & 0xFF) * 60 + (dos >> 8 & 0xFF) + (dos & 0xFF) / 100
    hour, minute, second, register_b = cmos >> 24, cmos >> 16 & 0xFF, cmos >> 8 & 0xFF, cmos & 0xFF
    if not register_b & 0x04:
        hour, minute, second = bcd(hour), bcd(minute), bcd(second)
    return ticks, dos_seconds, hour * 3600 + minute * 60 + second


class ClockListener:
    """The TCP listener that the machine's COM2 connects to: every line it
    receives, with the moment (time.monotonic()) it came."""

    def __init__(self):
        self.server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.server.bind(("127.0.0.1", 0))
        self.server.listen(1)
        self.server.settimeout(WAIT)
        self.port = self.server.getsockname()[1]
        self.lines = []
        self.change = threading.Condition()
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        try:
            connection, _ = self.server.accept()
        except OSError:
            return
        pending = b""
        while True:
            try:
                data = connection.recv(4096)
            except OSError:
                data = b""
            if not data:
                break
            pending += data
            while b"\r\n" in pending:
                line, pending = pending.split(b"\r\n", 1)
                with self.change:
                    self.lines.append((time.monotonic(), line.decode("latin-1")))
                    self.change.notify_all()
        connection.close()

    def wait_lines(self, count, limit=WAIT):
        deadline = time.monotonic() + limit
        with self.change:
            while len(self.lines) < count:
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError("the clock program printed %d lines, not %d" % (len(self.lines), count))
                self.change.wait(left)

    def close(self):
        self.server.close()
        self.thread.join(WAIT)


CLOCK_LINES = 13
CLOCK_STALL = 10  # seconds a machine is stopped between two readings


def clocks(machine, stall):
    """CLOCKS_PROGRAM on machine ("dosbox", or a QEMU machine of
    qemu_machine.SYSTEMS: "freedos", "edrdos"): stall "stopped" stops
    the emulator for CLOCK_STALL seconds after its fourth line; "share"
    (DOSBox's: QEMU's drives are images, no share) makes it read a file of
    100 KB on D:, a share over the slow link, between its lines. Returns the
    lines with their moments."""

    def run(work, share_folder=None):
        drive = os.path.join(work, "c")
        os.makedirs(drive)
        write_file(os.path.join(drive, "CLOCKS.COM"), CLOCKS_PROGRAM)
        write_file(os.path.join(drive, "LINGER.COM"), test_dos.LINGER_PROGRAM)
        tail = ""
        if share_folder:
            write_file(os.path.join(share_folder, "BIG.DAT"), bytes(range(256)) * 400)
            tail = " D:\\BIG.DAT"
        write_file(os.path.join(drive, "RUN.BAT"), ("@ECHO OFF\r\nCLOCKS.COM%s\r\nLINGER.COM\r\n" % tail).encode())
        listener = ClockListener()
        try:
            if machine in qemu_machine.SYSTEMS:
                emulator = qemu_machine.Qemu(work, drive, listener.port, system=machine)
            else:
                mounts = [("c", drive)] + ([("d", share_folder)] if share_folder else [])
                emulator = test_dos.Dosbox(test_dos.start_dosbox(work, mounts, listener.port))
            try:
                if stall == "stopped":
                    listener.wait_lines(4)
                    os.kill(emulator.pid, signal.SIGSTOP)
                    stopped = time.monotonic()
                    while time.monotonic() < stopped + CLOCK_STALL:
                        time.sleep(0.1)
                    os.kill(emulator.pid, signal.SIGCONT)
                listener.wait_lines(CLOCK_LINES, test_dos.RUN_LIMIT)
            finally:
                emulator.kill()
        finally:
            listener.close()
        return types.SimpleNamespace(error=None, lines=list(listener.lines), machine=machine, stall=stall)

    def scenario():
        if machine in qemu_machine.SYSTEMS and not qemu_machine.available():
            return types.SimpleNamespace(error=None, skipped="qemu-system-i386 or mtools is not installed")
        if stall == "stopped":
            work = tempfile.mkdtemp(prefix="velmar-clocks-")
            try:
                outcome = run(work)
            finally:
                shutil.rmtree(work, ignore_errors=True)
            outcome.skipped = None
            return outcome

        def make(board, mount, root):
            work = os.path.join(root, "machine")
            os.makedirs(work)
            return run(work, mount)

        return on_share(make)()

    return scenario


SCENARIOS = {
    "stopped_in_folders": stopped_node("folders"),
    "stopped_in_rewrite": stopped_node("rewrite"),
    "same_moment": same_moment,
    "share_round": on_share(share_round),
    "share_live_lock": on_share(share_wait("live")),
    "share_dead_lock": on_share(share_wait("dead")),
    "clocks_dosbox_stopped": clocks("dosbox", "stopped"),
    "clocks_freedos_stopped": clocks("freedos", "stopped"),
    "clocks_edrdos_stopped": clocks("edrdos", "stopped"),
    "clocks_dosbox_share": clocks("dosbox", "share"),
}

_scenarios = test_dos.Scenarios(SCENARIOS, lambda outcome: [outcome.error] if outcome.error else [])
setUpModule = _scenarios.start
tearDownModule = _scenarios.stop


def scenario(name):
    outcome = _scenarios.get(name)
    if getattr(outcome, "skipped", None):
        raise unittest.SkipTest(outcome.skipped)
    return outcome


def report(text):
    print("\n" + text, file=sys.stderr)


LOST = b" is no longer this run's!"


class StoppedNode(unittest.TestCase):
    """A DOSBox node stopped for 40 s while it holds the lock, beside host
    nodes that keep lines meanwhile."""

    def check(self, name, inside):
        outcome = scenario(name)
        node = outcome.node
        self.assertIn(outcome.still_stopped, ("T", "t"), "the DOSBox was not stopped throughout")
        self.assertIsNone(outcome.left_lock, "the host nodes left a lock behind")
        lines = lines_of(outcome.data)
        faults = []
        for n, call in enumerate(outcome.calls):
            mine = [line for line in lines if line.startswith(host_name(n) + b"   ")]
            if mine != [stored(host_name(n), HOST_LINES[n])[:-2]] or call.code != 0:
                faults.append("host node %d: exit %s, its lines %r: %r" % (n, call.code, mine, call.stdout[-200:]))
        others = [line for line in lines if line.startswith(b"CALLER ")]
        lost = len(lines_of(b"".join(outcome.others))) - len(set(others) & set(lines_of(b"".join(outcome.others))))
        if lost:
            faults.append("%d other callers' lines lost" % lost)
        john = [line for line in lines if line.startswith(b"JOHN DOE   ")]
        # One write that was under way when the machine stopped may land
        # after the break (one folder here), no more.
        written = outcome.written_after
        if len(written) > 1:
            faults.append("the stopped node wrote %d folders after its lock was broken: %s"
                          % (len(written), written))
        if outcome.data_changed:
            faults.append("the stopped node replaced VELMAR.DAT after its lock was broken")
        if not (outcome.lock_after or b"").startswith(b"LIVE"):
            faults.append("the stopped node removed or wrote the lock of the run that held it: %r"
                          % outcome.lock_after)
        if node.code == "0" or node.code is None:
            faults.append("the stopped node ended with exit %s: %r" % (node.code, node.screen[-200:]))
        elif LOST not in node.screen:
            faults.append("the stopped node's exit %s says nothing of its lost lock: %r"
                          % (node.code, node.screen[-200:]))
        if inside == "rewrite" and john != [stored(b"JOHN DOE", b"Old origin of John Doe")[:-2]]:
            faults.append("JOHN DOE's lines are %r after exit %s" % (john, node.code))
        if outcome.left_files:
            faults.append("left in the board folder: %s" % outcome.left_files)
        report("DOSBox node stopped in its %s (try %d): %d folders written at the stop, stopped %.0f s; "
               "2 host nodes kept lines meanwhile (exits %s); the stopped node's exit %s, folders it wrote after "
               "its lock was broken %d, VELMAR.DAT replaced after it %s; lines lost %d"
               % ("folder pass" if inside == "folders" else "rewrite", outcome.attempts, outcome.at_stop,
                  outcome.stall, [c.code for c in outcome.calls], node.code, len(written),
                  "yes" if outcome.data_changed else "no", lost + sum(1 for f in faults if f.startswith("host"))))
        self.assertEqual(faults, [])

    def test_stopped_in_its_folder_pass(self):
        self.check("stopped_in_folders", "folders")

    def test_stopped_in_its_rewrite(self):
        self.check("stopped_in_rewrite", "rewrite")


def data_faults(files, others, kept, before=None):
    """What is wrong with VELMAR.DAT and MESSAGES.RA after the runs: kept
    maps each caller's name to the line that their run said it kept (None
    for a run that said it kept nothing); before is MESSAGES.RA as it was
    (all_used() when not given)."""
    faults = []
    lines = lines_of(files.get("VELMAR.DAT"))
    if [line for line in lines if line.startswith(b"CALLER ")] != lines_of(b"".join(others)):
        faults.append("other callers' lines lost or changed")
    for name, line in kept.items():
        mine = [l for l in lines if l.startswith(name + b"   ")]
        if mine != ([stored(name, line)[:-2]] if line else []):
            faults.append("%s: lines %r, its run said %r" % (name.decode(), mine, line))
    ra = files.get("MESSAGES.RA") or b""
    before = before or all_used()
    used = [i for i in range(FOLDERS) if before[i * RECORD] != 0]
    written = {origins(ra)[i] for i in used} if len(ra) == len(before) else set()
    if len(written) != 1 or not written <= {l for l in kept.values() if l}:
        faults.append("the folders hold %r" % sorted(written)[:4])
    elif any(ra[i * RECORD:(i + 1) * RECORD] != before[i * RECORD:(i + 1) * RECORD]
             for i in range(FOLDERS) if i not in used):
        faults.append("unused folders written")
    left = sorted(name for name in files if harness.LEFT_BEHIND.match(name))
    if left:
        faults.append("left in the board folder: %s" % left)
    return faults


class SameMoment(unittest.TestCase):

    def test_two_nodes_started_at_one_moment_have_their_own_marks(self):
        outcome = scenario("same_moment")
        codes = [node.code for node in outcome.nodes]
        names = [set(works) for works in outcome.works]
        marks = [set().union(*works.values()) if works else set() for works in outcome.works]
        report("two DOSBox nodes started at one moment: exits %s; work files %s; marks while each rewrote %s"
               % (codes, [sorted(n) for n in names], [sorted(m.hex() for m in ms) for ms in marks]))
        faults = data_faults(outcome.files, outcome.others,
                             {b"ALAN TURING": NODE_LINES[0] if codes[0] == "0" else None,
                              b"ADAM TURING": NODE_LINES[1] if codes[1] == "0" else None})
        if codes != ["0", "0"]:
            faults.append("exits %s: %r" % (codes, [node.screen[-160:] for node in outcome.nodes]))
        if not all(names) or names[0] & names[1]:
            faults.append("work files %s" % names)
        if marks[0] & marks[1]:
            faults.append("both nodes rewrote under the marks %s" % sorted(m.hex() for m in marks[0] & marks[1]))
        self.assertEqual(faults, [])


class FarShare(unittest.TestCase):
    """DOSBox nodes whose board drive is an sshfs share with 100 ms each way."""

    def test_nodes_on_a_far_share_break_no_live_lock_and_lose_no_line(self):
        outcome = scenario("share_round")
        host = outcome.host
        runs = [(b"DOS CALLER1", outcome.nodes[0].code, outcome.nodes[0].screen)]
        runs.append((host_name(0), str(host.code), host.stdout))
        lines = dict(outcome.lines)
        lines[host_name(0)] = HOST_LINES[0]
        kept = {name: lines[name] if code == "0" else None for name, code, _ in runs}
        faults = data_faults(outcome.files, SHARE_OTHERS, kept, every_other())
        broken = [name.decode() for name, _, screen in runs if LOST in screen]
        if broken:
            faults.append("live locks broken: the runs of %s lost theirs" % broken)
        untrue = []
        data = lines_of(outcome.files.get("VELMAR.DAT"))
        for name, code, screen in runs:
            stored_line = stored(name, lines[name])[:-2] in data
            if code not in ("0", "10", "11") or (code == "0") != stored_line or \
                    (code == "0" and b"Origin line changed" not in screen):
                untrue.append("%s: exit %s, line %s: %r" % (name.decode(), code, "stored" if stored_line else
                                                           "absent", screen[-160:]))
        faults += untrue
        # A waiter judges a lock dead once its content has stood 30 s.
        if outcome.live >= 30:
            faults.append("a live lock stood unchanged for %.1f s" % outcome.live)
        # Folders that hold another line than most: a pass that went on
        # after its lock was broken.
        ra = outcome.files.get("MESSAGES.RA") or b""
        held = [line for i, line in enumerate(origins(ra)) if i % 2 == 0]
        second = len(held) - max(held.count(line) for line in set(held)) if held else 0
        waits = [node.elapsed for node in outcome.nodes] + [host.ended - host.started]
        report("far share (%d ms each way): 2 runs (DOSBox through the share, host), exits %s; live locks "
               "broken %d; folders of a second line %d; lines lost %d; untrue exit codes %d; runs took %s s; the lock's content stood at most "
               "%.1f s, a live one %.1f s; %d bytes over the link"
               % (DELAY * 1000, [code for _, code, _ in runs], len(broken), second,
                  sum(1 for f in faults if "lines" in f or "lost" in f), len(untrue),
                  ["%.1f" % w for w in waits], outcome.longest, outcome.live, outcome.relayed))
        self.assertEqual(faults, [])

    def test_dos_waiter_on_a_far_share_gives_up_on_a_live_lock_in_real_time(self):
        outcome = scenario("share_live_lock")
        node = outcome.node
        report("far share: a DOS run waiting on a live lock (renewed %d times) ended exit %s after %.1f s"
               % (outcome.renewals, node.code, node.elapsed))
        self.assertEqual(node.code, "10", node.screen)
        self.assertIn(b"stay locked by another run", node.screen)
        self.assertTrue(outcome.files["VELMAR.LCK"].startswith(b"LIVE"))
        self.assertEqual(outcome.files["MESSAGES.RA"], all_used())
        # 35 s of real time, and what DOSBox takes to start and end.
        self.assertGreaterEqual(node.elapsed, 34)
        self.assertLessEqual(node.elapsed, 75)

    def test_dos_waiter_on_a_far_share_breaks_a_dead_lock_in_real_time(self):
        outcome = scenario("share_dead_lock")
        node = outcome.node
        report("far share: a DOS run meeting a dead lock broke it %s s after its machine started and ended exit "
               "%s after %.1f s" % ("%.1f" % outcome.broken if outcome.broken else "never", node.code,
                                    node.elapsed))
        self.assertIsNotNone(outcome.broken, "the dead lock was never broken: %r" % node.screen)
        # Watched unchanged past 30 s of real time before it was broken; the
        # machine's start and a break through the share take some seconds.
        self.assertGreaterEqual(outcome.broken, 30)
        self.assertLessEqual(outcome.broken, 60)
        self.assertEqual(node.code, "0", node.screen)
        self.assertNotIn("VELMAR.LCK", outcome.files)
        self.assertEqual(set(origins(outcome.files["MESSAGES.RA"])), {DEFAULT})


class Clocks(unittest.TestCase):
    """What a DOS machine's three clocks count while its emulator is stopped
    or waits on a far share: only the CMOS clock keeps real time."""

    def test_the_cmos_clock_keeps_real_time_through_a_stall(self):
        for name in ("clocks_dosbox_stopped", "clocks_freedos_stopped", "clocks_edrdos_stopped",
                     "clocks_dosbox_share"):
            with self.subTest(name):
                outcome = scenario(name)
                readings = [(moment, clock_reading(line)) for moment, line in outcome.lines]
                if outcome.stall == "stopped":
                    (start, a), (end, b) = readings[3], readings[4]
                else:
                    (start, a), (end, b) = readings[0], readings[-1]
                real = end - start
                ticks = (b[0] - a[0]) / TICKS_PER_SECOND
                dos = (b[1] - a[1]) % 86400
                cmos = (b[2] - a[2]) % 86400
                report("%s %s: over %.1f s of real time the BIOS tick count moved %.1f s, the DOS time %.1f s, "
                       "the CMOS clock %d s" % (outcome.machine, "stopped %d s" % CLOCK_STALL if outcome.stall ==
                                                "stopped" else "reading a file on a far share", real, ticks, dos,
                                                cmos))
                # Whole seconds; and on the share a line's last bytes leave
                # the emulated port only once the emulated time moves on
                # again, up to one read of the file later.
                slack = 2.5 if outcome.stall == "stopped" else 2.5 + real / (len(readings) - 1)
                self.assertLessEqual(abs(cmos - real), slack, outcome.lines)


if __name__ == "__main__":
    test_dos.main()
