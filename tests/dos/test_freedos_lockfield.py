#!/usr/bin/env python3
"""The board's lock with FreeDOS nodes on a DOS network redirector
(EtherDFS, as in test_dos_network.py), whose server opens a file by name for
every read and write, beside host nodes on the folder itself.

- A FreeDOS node held inside its renewal of the lock, after its check of
  the mark and before its write (a resident program holds that write until a
  key comes), while a host node breaks the lock
  and keeps its line; then another run holds the lock and the FreeDOS node
  goes on: nothing it writes lands in that lock, it writes no folder after
  the break and ends non-zero saying its lock was lost.
- A FreeDOS waiter whose DOS time is set a minute forward (function 2Dh,
  which moves the BIOS tick count) a few seconds into its wait, while a live
  holder renews its lock every 2 s: the live lock is not broken and the
  wait does not end early.
- The redirector's server stopped 40 s while two FreeDOS nodes wait for a
  lock that is given back meanwhile: the create-new that a run sends into
  the silence lands when the server goes on; the run is still there to take
  the empty file it made, so no empty lock stands, and each node's next run
  ends 0.

Usage: test_freedos_lockfield.py --com build/dos/VELMAR.COM --host build/velmar [unittest options]
Exits with 77 (skipped) when QEMU or mtools is not installed.
"""

import os
import re
import shutil
import signal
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
import test_dos  # noqa: E402
import test_dos_lockfield as field  # noqa: E402
import test_dos_network as network  # noqa: E402
from test_dos import read_file, write_file  # noqa: E402

WAIT = 150
HELD = b"The board's files stay locked by another run: F:\\VELMAR.LCK! Nothing is changed."
LOST_IN_FOLDERS = b"Lock file F:\\VELMAR.LCK is no longer this run's! This run writes no more folders."
KEPT = b"The host caller keeps this line now!!"
SERVER_STOP = 40  # seconds

# A resident program for the batch that holds a run inside its first renewal
# of the lock, after its look at the mark and before its write: the first
# write of 8 bytes to a file opened for reading and writing whose name ends
# in ".L" and two characters (the lock, or a file of the lock beside it),
# unless the file was just made by create-new (function 5Bh: that write
# fills a new file; a look, 3D00h, in between ends that). It marks the hold
# with 'H' at 0040:00F0 (physical 4F0h), halts until the BIOS keyboard
# buffer holds a key, takes the key, marks 'G' and lets the write go on.
# Assembled from:
#   start: jmp install / old21: dd 0 / handle: dw 0FFFFh / armed: db 1
#   fresh: db 0
#   hook21: cmp ah,40h / je wrote / cmp ah,3Eh / je closed / cmp ah,3Dh
#         je opened / cmp ah,5Bh / je created
#   chain: jmp far cs:[old21]
#   wrote: cmp cx,8 / jne chain / cmp bx,cs:[handle] / jne chain
#         cmp byte cs:[armed],1 / jne chain / mov byte cs:[armed],0
#         push ax / push es / mov ax,40h / mov es,ax / mov byte es:[0F0h],'H'
#         sti
#   look: mov ax,es:[1Ah] / cmp es:[1Ch],ax / jne key / hlt / jmp look
#   key:  add ax,2 / cmp es:[82h],ax / jb next / mov ax,es:[80h]
#   next: mov es:[1Ah],ax / mov byte es:[0F0h],'G' / pop es / pop ax
#         jmp chain
#   closed: cmp bx,cs:[handle] / jne chain / mov word cs:[handle],0FFFFh
#         jmp chain
#   created: call named / jne chain / mov byte cs:[fresh],1 / jmp chain
#   opened: call named / jne chain / cmp al,2 / je both
#         mov byte cs:[fresh],0 / jmp chain
#   both: cmp byte cs:[fresh],0 / je kept / mov byte cs:[fresh],0 / jmp chain
#   kept: pushf / call far cs:[old21] / jc done / mov cs:[handle],ax
#   done: retf 2
#   named: (ZF: the name at DS:DX ends in "." "L" or "l" and two more)
#         push si / mov si,dx / (si to the name's zero) / cmp byte [si-4],'.'
#         jne out / cmp byte [si-3],'L' / je out / cmp byte [si-3],'l'
#   out:  pop si / ret
#   install: keeps the vector of 21h (35h), sets it to hook21 (25h), stays
#         resident up to install (31h).
HOLD_PROGRAM = bytes.fromhex(
    "e9df0000000000ffff010080fc40741480fc3e746180fc3d747980fc5b74672eff2e030183f90875f62e3b1e070175ef2e803e09"
    "010175e72ec6060901005006b840008ec026c606f00048fb26a11a00263b061c007503f4ebf283c002263b068200720426a18000"
    "26a31a0026c606f000470758eba92e3b1e070175a22ec7060701ffffeb99e83c0075942ec6060a0101eb8ce82f0075873c027409"
    "2ec6060a0100e97aff2e803e0a010074092ec6060a0100e969ff9c2eff1e030172042ea30701ca02005689d6803c00740346ebf8"
    "807cfc2e750a807cfd4c7404807cfd6c5ec3b82135cd21891e03018c060501ba0b01b82125cd21baf101b104d3eab80031cd21")
MARK = re.compile(r"4f0:\s*0x([0-9a-f]{2})")


def new_board(root):
    board = os.path.join(root, "board")
    os.makedirs(board)
    # As the server keeps every name: in lower case.
    write_file(os.path.join(board, "velmar.dat"), field.OTHERS + b"JOHN DOE   " + field.JOHN_LINE + b"\r\n")
    write_file(os.path.join(board, "messages.ra"), field.every_other())
    return board


class FreeDosNode:
    """VELMAR.COM runs on a FreeDOS machine of net (tap number tap), the
    board as F:. runs and programs as for field.DosNode."""

    def __init__(self, net, tap, root, runs=(("apply", ()),), programs=None):
        work = os.path.join(root, "dos%d" % tap)
        self.drive = os.path.join(work, "c")
        os.makedirs(self.drive)
        shutil.copy(test_dos.COM_FILE, os.path.join(self.drive, "VELMAR.COM"))
        write_file(os.path.join(self.drive, "LINGER.COM"), test_dos.LINGER_PROGRAM)
        for program, data in (programs or {}).items():
            write_file(os.path.join(self.drive, program), data)
        write_file(os.path.join(self.drive, "VELMAR.CFG"),
                   ("default %s\r\npath F:\\\r\nsecurity 20\r\ndoor C:\\DORINFO1.DEF\r\n"
                    % field.DEFAULT.decode()).encode())
        write_file(os.path.join(self.drive, "DORINFO1.DEF"), harness.door_text(port="COM2", first="JOHN", last="DOE"))
        batch = ["@ECHO OFF"]
        for k, (arguments, before) in enumerate(runs):
            batch += list(before) + ["VELMAR.COM %s > SCREEN%d.TXT" % (arguments, k)] + test_dos.exit_chain(k)
        batch.append("LINGER.COM")
        write_file(os.path.join(self.drive, "RUN.BAT"), ("\r\n".join(batch) + "\r\n").encode())
        self.runs = len(runs)
        self.caller = network.Caller([], os.path.join(work, "caller.sock"))
        self.started = time.monotonic()
        self.machine = network.Machine(net, tap, work, self.drive, self.caller.path)

    def mark(self):
        """The byte at 0040:00F0, as the hold program sets it."""
        found = MARK.search(self.machine.monitor("xp /1bx 0x4f0").decode(errors="replace"))
        return chr(int(found.group(1), 16)) if found else None

    def finish(self):
        self.error = None
        try:
            self.machine.wait(test_dos.RUN_LIMIT)
        except AssertionError as e:
            self.error = str(e)
        self.elapsed = time.monotonic() - self.started
        self.caller.stop()
        if read_file(os.path.join(self.drive, "NOMAP.TXT")):
            self.error = "ETHERDFS could not map F:"
        self.codes, self.screens = [], []
        for k in range(self.runs):
            code = read_file(os.path.join(self.drive, "EXIT%d.TXT" % k))
            self.codes.append(code.strip().decode() if code else None)
            self.screens.append(read_file(os.path.join(self.drive, "SCREEN%d.TXT" % k)) or b"")
        return self


def on_network(make, machines=1):
    def scenario():
        root = tempfile.mkdtemp(prefix="velmar-fdlock-")
        try:
            board = new_board(root)
            try:
                with network.Network(board, machines) as net:
                    outcome = make(net, board, root)
            except unittest.SkipTest as e:
                return types.SimpleNamespace(skipped=str(e))
            outcome.skipped = None
            return outcome
        finally:
            shutil.rmtree(root, ignore_errors=True)

    return scenario


def held_in_renewal(net, board, root):
    lock = os.path.join(board, "velmar.lck")
    node = FreeDosNode(net, 0, root, [("apply", ["HOLD.COM"])], {"HOLD.COM": HOLD_PROGRAM})
    deadline = time.monotonic() + WAIT
    while node.mark() != "H":
        if node.machine.poll() is not None or time.monotonic() > deadline:
            node.finish()
            return types.SimpleNamespace(error="the FreeDOS node was never held in a renewal: exit %s, %r"
                                         % (node.codes, node.screens))
        time.sleep(0.2)
    held = read_file(lock)
    host = harness.node_board(board, "HOST", "CALLER")
    call = harness.Call(host, KEPT)
    call.finish(WAIT)
    host.remove()
    if read_file(lock) is not None:
        os.remove(lock)
    # Another run holds the lock now, and does not renew it in this while.
    other = harness.LiveHolder(lock, every=3600, new=True)
    other.start()
    before = read_file(os.path.join(board, "messages.ra"))
    node.machine.monitor("sendkey a")
    node.finish()
    after = read_file(os.path.join(board, "messages.ra"))
    lock_after = read_file(lock)
    other.stop()
    if lock_after is not None:
        os.remove(lock)
    written = [i for i, (a, b) in enumerate(zip(field.origins(before), field.origins(after))) if a != b]
    return types.SimpleNamespace(error=node.error, node=node, call=call, held=held, written=written,
                                 lock_after=lock_after, data=read_file(os.path.join(board, "velmar.dat")),
                                 left=field.strays(board))


def time_set_forward(net, board, root):
    lock = os.path.join(board, "velmar.lck")
    holder = harness.LiveHolder(lock, every=2.0)
    holder.start()
    watch = field.LockWatch(lock)
    watch.start()
    before = read_file(os.path.join(board, "messages.ra"))
    # A minute forward, five seconds of ticks after the program is loaded.
    node = FreeDosNode(net, 0, root, [("apply", ["STEP.COM"])],
                       {"STEP.COM": field.step_program(91, set_time=True)}).finish()
    watch.stop()
    holder.stop()
    return types.SimpleNamespace(error=node.error, node=node, seen=watch.seen, missing=watch.missing,
                                 changed=read_file(os.path.join(board, "messages.ra")) != before,
                                 renewals=holder.renewals, left=sorted(os.listdir(board)))


# An empty lock that stands this long was made by a create-new that landed
# after its run had given it up: nobody fills it, and the next run waits for
# it as for a dead lock. A run that takes such a file as its own fills it at
# once.
EMPTY_STOOD = 20  # seconds


class EmptyWatch(threading.Thread):
    """Samples a lock file until stop(): self.longest is the longest stretch
    of seconds for which it stood there empty."""

    def __init__(self, path):
        super().__init__(daemon=True)
        self.path = path
        self.longest = 0.0
        self.stopping = threading.Event()

    def run(self):
        since = None
        while not self.stopping.is_set():
            now = time.monotonic()
            if read_file(self.path) == b"":
                since = now if since is None else since
                self.longest = max(self.longest, now - since)
            else:
                since = None
            time.sleep(0.02)

    def stop(self):
        self.stopping.set()
        self.join(WAIT)


MAPPED = "BOARD MAPPED"
RUN_REACHES_WAIT = 5  # seconds
FIRST_ENDED = "FIRST RUN ENDED"
KEY_TAKEN = "KEY TAKEN"


def server_stopped(net, board, root):
    """A live holder keeps the lock while two FreeDOS nodes wait; once both
    have mapped the board and started their runs the server is stopped for
    40 s, and the holder gives the lock back at once; once the server goes
    on, a key lets each batch's PAUSE through to a second run as soon as its
    screen says that the first run has ended (a key that came during the
    run would be thrown away at its end)."""
    lock = os.path.join(board, "velmar.lck")
    holder = harness.LiveHolder(lock)
    holder.start()
    second = ["ECHO " + FIRST_ENDED, "PAUSE > NUL", "ECHO " + KEY_TAKEN]
    nodes = [FreeDosNode(net, tap, root, [("apply", ["ECHO " + MAPPED]), ("apply", second)]) for tap in range(2)]
    # The server stops once both machines have mapped the board (a loaded
    # machine boots in far more than the usual few seconds) and their first
    # runs have had a few seconds to reach the wait for the lock.
    deadline = time.monotonic() + WAIT
    waiting = list(nodes)
    while waiting and time.monotonic() < deadline:
        for node in list(waiting):
            if node.machine.poll() is not None or MAPPED in "\n".join(node.machine.screen()):
                waiting.remove(node)
        time.sleep(0.5)
    time.sleep(RUN_REACHES_WAIT)
    os.kill(net.server.pid, signal.SIGSTOP)
    stopped = time.monotonic()
    holder.stop()
    os.remove(lock)
    empty = EmptyWatch(lock)
    empty.start()
    while time.monotonic() < stopped + SERVER_STOP:
        time.sleep(0.1)
    os.kill(net.server.pid, signal.SIGCONT)
    resumed = time.monotonic()
    # A node's key went through once its batch says so, or once its second
    # run has cleared the screen.
    waiting = list(nodes)
    for node in nodes:
        node.first_ended = None
    deadline = time.monotonic() + WAIT
    while waiting and time.monotonic() < deadline:
        for node in list(waiting):
            try:
                shown = "\n".join(node.machine.screen()) if node.machine.poll() is None else None
            except OSError:
                if node.machine.poll() is None:
                    raise
                shown = None
            if shown is None or KEY_TAKEN in shown or (node.first_ended is not None and FIRST_ENDED not in shown):
                waiting.remove(node)
            elif FIRST_ENDED in shown:
                if node.first_ended is None:
                    node.first_ended = time.monotonic() - resumed
                node.machine.monitor("sendkey ret")
        time.sleep(0.5)
    for node in nodes:
        node.finish()
    empty.stop()
    return types.SimpleNamespace(error="; ".join(n.error for n in nodes if n.error) or None, nodes=nodes,
                                 left=field.strays(board), lock=read_file(lock), empty=empty.longest,
                                 folders=set(field.origins(read_file(os.path.join(board, "messages.ra")))[0::2]))


SCENARIOS = {
    "held_in_renewal": on_network(held_in_renewal),
    "time_set_forward": on_network(time_set_forward),
    "server_stopped": on_network(server_stopped, machines=2),
}

_scenarios = test_dos.Scenarios(SCENARIOS, lambda outcome: [outcome.error] if getattr(outcome, "error", None)
                                else [])
setUpModule = _scenarios.start
tearDownModule = _scenarios.stop


def scenario(name):
    outcome = _scenarios.get(name)
    if outcome.skipped:
        raise unittest.SkipTest(outcome.skipped)
    return outcome


def report(text):
    print("\n" + text, file=sys.stderr)


class HeldInRenewal(unittest.TestCase):
    maxDiff = None

    def test_a_renewal_held_past_a_break_lands_in_no_other_lock(self):
        outcome = scenario("held_in_renewal")
        node, call = outcome.node, outcome.call
        lines = harness.data_lines(outcome.data)
        report("FreeDOS node held in its renewal on the redirector: the host node ended %s after %.1f s; the FreeDOS "
               "node, let go, ended %s, wrote %d folders after the break; the other run's lock then held %r"
               % (call.code, call.ended - call.started, node.codes[0], len(outcome.written), outcome.lock_after))
        # Held past the filling of its lock: the lock bore its mark.
        self.assertEqual(len(outcome.held or b""), 8, "held before its lock was filled: %r" % outcome.held)
        faults = []
        if call.code != 0 or b"HOST CALLER   " + KEPT not in lines:
            faults.append("host node: exit %s: %r" % (call.code, call.stdout[-300:]))
        if outcome.lock_after != b"LIVE0000":
            faults.append("the lock of the run that held it became %r" % outcome.lock_after)
        if outcome.written:
            faults.append("the FreeDOS node wrote %d folders after the break" % len(outcome.written))
        if node.codes[0] in ("0", None) or LOST_IN_FOLDERS not in node.screens[0]:
            faults.append("FreeDOS node: exit %s: %r" % (node.codes[0], node.screens[0][-300:]))
        if outcome.left:
            faults.append("left: %s" % outcome.left)
        self.assertEqual(faults, [])


class TimeSetForward(unittest.TestCase):
    maxDiff = None

    def test_a_dos_time_set_forward_breaks_no_live_lock_and_ends_no_wait_early(self):
        outcome = scenario("time_set_forward")
        node = outcome.node
        broken = outcome.missing or any(not c.startswith(b"LIVE") for c in outcome.seen)
        report("FreeDOS waiter, its time set a minute forward (2Dh), the holder renewing every 2 s (%d times): exit %s "
               "after %.1f s; the live lock broken: %s; folders written: %s"
               % (outcome.renewals, node.codes[0], node.elapsed, "yes" if broken else "no",
                  "yes" if outcome.changed else "no"))
        faults = []
        if broken:
            faults.append("the live lock was broken or written: %s" % sorted(outcome.seen)[:4])
        if outcome.changed:
            faults.append("folders written beside a live lock")
        if node.codes[0] != "10" or HELD not in node.screens[0]:
            faults.append("exit %s: %r" % (node.codes[0], node.screens[0][-200:]))
        # A step may cost the wait the margin of one look, no more.
        if node.elapsed < field.EARLIEST:
            faults.append("the wait ended after %.1f s of real time" % node.elapsed)
        self.assertEqual(faults, [])


class ServerStopped(unittest.TestCase):
    maxDiff = None

    def test_a_server_that_stops_leaves_no_empty_lock(self):
        outcome = scenario("server_stopped")
        report("the redirector's server stopped %d s under two waiting DOS runs (%s): exits %s, the first runs ended "
               "%s s after it went on: %r; an empty lock stood at most %.1f s; left %s (lock %r)"
               % (SERVER_STOP, network.dos_system(), [node.codes for node in outcome.nodes],
                  ["%.1f" % n.first_ended if n.first_ended is not None else "-" for n in outcome.nodes],
                  [node.screens[0][-120:] for node in outcome.nodes], outcome.empty, outcome.left, outcome.lock))
        faults = []
        if outcome.empty >= EMPTY_STOOD:
            faults.append("an empty lock stood %.1f s" % outcome.empty)
        if outcome.left:
            faults.append("left: %s (the lock holds %r)" % (outcome.left, outcome.lock))
        for n, node in enumerate(outcome.nodes):
            # The first run may give up on a server that does not answer
            # within its wait, saying so; the second, after it, keeps on.
            if node.codes[0] not in ("0", "10"):
                faults.append("node %d, first run: exit %s: %r" % (n, node.codes[0], node.screens[0][-300:]))
            if node.codes[1] != "0":
                faults.append("node %d, the next run: exit %s: %r" % (n, node.codes[1], node.screens[1][-300:]))
        if outcome.folders != {field.JOHN_LINE}:
            faults.append("the folders hold %s" % sorted(outcome.folders)[:3])
        self.assertEqual(faults, [])


# The scenarios that each test class needs: a run that names classes starts
# only theirs.
NEEDED = {"HeldInRenewal": "held_in_renewal", "TimeSetForward": "time_set_forward",
          "ServerStopped": "server_stopped"}

if __name__ == "__main__":
    named = [NEEDED[word.split(".")[0]] for word in sys.argv[1:] if word.split(".")[0] in NEEDED]
    if named:
        _scenarios.starts = {name: SCENARIOS[name] for name in named}
    test_dos.main()
