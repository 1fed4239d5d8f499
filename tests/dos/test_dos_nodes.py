#!/usr/bin/env python3
"""Several nodes on one board folder, for real under DOSBox.

Each node has a folder of its own, mounted as C: with VELMAR.COM, its own
VELMAR.CFG (path D:\\, door C:\\DORINFO1.DEF) and its own door file; the
shared board folder with VELMAR.DAT and MESSAGES.RA is D: in every DOSBox.
The host program can be a node too: a local call (COM0) in a folder of its
own whose VELMAR.CFG names the board folder by its host path. Every node has
its caller, and the callers go through the update dialogue side by side:
each waits at the keep question until all have reached it, so that no node
is done before another has looked its caller up. Then they keep their lines
in turn, or as close to the same moment as the test can make it. However
the board's lock VELMAR.LCK orders them, VELMAR.DAT must end with every kept
line once in its place and every other line as it was, and MESSAGES.RA with
one caller's line in every used folder, whole.

A lock left by a dead run, whatever its content or time stamp, is taken once
it has been seen unchanged for 30 s; one that a live run keeps renewing ends
the run with a message that names it, having changed nothing. A DOSBox node
stopped for 40 s in its rewrite beside a host node, and one whose DOS clock
is a day ahead beside two others, lose no line and tell the truth.

Usage: test_dos_nodes.py --com build/dos/VELMAR.COM --host build/velmar [unittest options]
Exits with 77 (skipped) when dosbox is not installed.
"""

import datetime
import os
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
from test_dos import messages, read_file, write_file, written  # noqa: E402

MEETING = 120  # seconds a node waits at a meeting point for the others
STALL = 40  # seconds a stopped DOSBox stays stopped
# Seconds a node's caller waits for the folders after the keep answer: its
# turn may come after other nodes' rewrites under DOSBox, slow on a busy
# machine.
FOLDERS_LIMIT = 120

# ---- Fixtures -----------------------------------------------------------------


def set_date_program(days_ahead):
    """A tiny DOS program that sets the DOS date days_ahead days after the
    host's: mov ah,2Bh / mov cx,year / mov dh,month / mov dl,day /
    int 21h / ret."""
    day = datetime.date.today() + datetime.timedelta(days=days_ahead)
    return (b"\xb4\x2b\xb9" + day.year.to_bytes(2, "little") + b"\xb6" + bytes([day.month]) + b"\xb2" +
            bytes([day.day]) + b"\xcd\x21\xc3")


def stored(name, line):
    return name + b"   " + line + b"\r\n"


# Many callers, so that a rewrite takes a while under DOSBox and the nodes'
# turns overlap. JOHN DOE's line stands in the middle, behind a longer name
# that is not his.
OTHERS = [stored(b"CALLER %04d" % n, b"Origin line of caller number %04d" % n) for n in range(1500)]
DATA = b"".join(OTHERS[:700] + [stored(b"JOHN DOE JR", b"Junior's own line"),
                                stored(b"JOHN DOE", b"Old origin of John Doe")] + OTHERS[700:])

# The kept lines have one length, so that a folder that one node wrote after
# the other holds nothing of the other's line.
LINES = (b"Kept on node one, at the same board!", b"Kept on node two, at the same board!",
         b"Kept on the host, at the same board!")
assert len({len(line) for line in LINES}) == 1
USED = [i for i in range(200) if i not in test_dos.UNUSED]
RECORDS = 201


def door(port, first, last):
    return harness.door_text(port=port, first=first, last=last, security="50")


def config(path, door_name):
    return ("default Greetings from the night owls\r\npath %s\r\nsecurity 20\r\ndoor %s\r\n" %
            (path, door_name)).encode()


def keeping(line, existing):
    """The dialogue up to the keep answer, its Enter not typed yet."""
    return [("expect", b"change it? " if existing else b"create one? "),
            ("type", b"y\r"),
            ("expect", b"   :"),
            ("type", line + b"\r"),
            ("expect", b"(Q)uit: "),
            ("type", b"K")]


# ---- Nodes ----------------------------------------------------------------------


class Steps:
    """Steps of a node's script that wait for the other nodes: meet (all
    nodes at this point), signal and wait_for_signal (one node done)."""

    def meet(self, _, barrier):
        barrier.wait(MEETING)

    def signal(self, _, event):
        event.set()

    def wait_for_signal(self, _, event):
        if not event.wait(MEETING):
            raise AssertionError("the other node never got done")


class NodeCaller(Steps, test_dos.Caller):
    pass


class DosNode:
    """VELMAR.COM with arguments in a DOSBox of its own, C: its folder, D:
    the board's; its caller on COM2 runs script."""

    def __init__(self, root, name, board, first, last, script, arguments="update", days_ahead=0):
        work = os.path.join(root, name)
        self.drive = os.path.join(work, "c")
        os.makedirs(self.drive)
        shutil.copy(test_dos.COM_FILE, os.path.join(self.drive, "VELMAR.COM"))
        write_file(os.path.join(self.drive, "LINGER.COM"), test_dos.LINGER_PROGRAM)
        cfg = config("D:\\", "C:\\DORINFO1.DEF")
        batch = ["@ECHO OFF"]
        if days_ahead:
            # DOSBox's shell has no DATE command: a tiny program sets the
            # DOS date, and the node's own log shows the date it ran on.
            write_file(os.path.join(self.drive, "SETDATE.COM"), set_date_program(days_ahead))
            batch.append("SETDATE.COM")
            cfg += b"log C:\\VELMAR.LOG\r\n"
        write_file(os.path.join(self.drive, "VELMAR.CFG"), cfg)
        write_file(os.path.join(self.drive, "DORINFO1.DEF"), door("COM2", first, last))
        batch.append(("VELMAR.COM " + arguments).rstrip() + " > SCREEN0.TXT")
        batch += test_dos.exit_chain(0) + ["LINGER.COM"]
        write_file(os.path.join(self.drive, "RUN.BAT"), ("\r\n".join(batch) + "\r\n").encode())
        self.caller = NodeCaller(script)
        self.dosbox = test_dos.start_dosbox(work, [("c", self.drive), ("d", board)], self.caller.port)

    def finish(self):
        test_dos.finish_dosbox(self.dosbox)
        self.caller.stop()
        code = read_file(os.path.join(self.drive, "EXIT0.TXT"))
        return types.SimpleNamespace(code=code.strip().decode() if code else None,
                                     screen=read_file(os.path.join(self.drive, "SCREEN0.TXT")),
                                     log=read_file(os.path.join(self.drive, "VELMAR.LOG")),
                                     error=self.caller.error, stall=getattr(self, "stall", None))


class HostNode:
    """build/velmar update in a folder of its own, a local call: script's
    keys come at the local keyboard, its texts are waited for on the local
    screen. With start_after (events), the run starts once they are all set:
    the host program goes through the dialogue in a moment, where a DOSBox
    node takes many seconds, and each question of the dialogue has its own
    limit of 30 s, so a host node that started with a DOSBox one would spend
    that time waiting for it at the keep question."""

    def __init__(self, root, board, first, last, script, start_after=()):
        self.start_after = start_after
        folder = os.path.join(root, "host")
        os.makedirs(folder)
        write_file(os.path.join(folder, "VELMAR.CFG"), config(board, "DORINFO1.DEF"))
        write_file(os.path.join(folder, "DORINFO1.DEF"), door("COM0", first, last))
        self.folder = types.SimpleNamespace(path=folder)
        self.script = script
        self.result = types.SimpleNamespace(code=None, screen=None, error="the host node never ended")
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        for event in self.start_after:
            if not event.wait(MEETING):
                self.result.error = "the DOSBox nodes never reached their keep question"
                return
        run = harness.Run(self.folder, ["update"], com=None)
        cursor = 0
        error = None
        try:
            for step in self.script:
                if step[0] == "expect":
                    # It may wait for a DOSBox node's rewrite first.
                    cursor = run.wait_screen(step[1], test_dos.RUN_LIMIT, cursor)
                elif step[0] == "type":
                    run.answer_key(step[1])
                else:
                    getattr(Steps, step[0])(self, None, step[1])
        except Exception as e:  # reported by the test that owns the run
            error = "%s (screen so far: %r)" % (e, run.screen.bytes())
        run.end_keys()
        ended = run.kill() if error else run.finish(test_dos.RUN_LIMIT)
        self.result = types.SimpleNamespace(code=str(ended.code), screen=ended.stdout, error=error)

    def finish(self):
        self.thread.join(test_dos.RUN_LIMIT)
        return self.result


class Outcome:
    """What the nodes left: each node's exit code, screen and caller error;
    the board folder's files by name; the seconds from the first start to
    the last end."""

    def __init__(self, nodes, board, elapsed):
        self.nodes = nodes
        self.files = {name: read_file(os.path.join(board, name)) for name in os.listdir(board)}
        self.elapsed = elapsed


def run_board(make_nodes, lock=None, watch=False):
    """Starts the nodes that make_nodes(root, board) returns on a fresh board
    folder (DATA, 201 folders) and waits for all of them. lock: a VELMAR.LCK
    there from the start, (content, time stamp in seconds from now) of one
    that a run that died left, or "live" for one that another run holds and
    renews throughout. watch: sample the files' sizes for shrinking."""
    root = tempfile.mkdtemp(prefix="velmar-nodes-")
    board = os.path.join(root, "board")
    os.makedirs(board)
    write_file(os.path.join(board, "VELMAR.DAT"), DATA)
    write_file(os.path.join(board, "MESSAGES.RA"), messages(RECORDS))
    holder = None
    if lock == "live":
        holder = harness.LiveHolder(os.path.join(board, "VELMAR.LCK"))
        holder.start()
    elif lock is not None:
        path = os.path.join(board, "VELMAR.LCK")
        write_file(path, lock[0])
        stamp = time.time() + lock[1]
        os.utime(path, (stamp, stamp))
    sizes = harness.SizeWatch([os.path.join(board, name) for name in ("VELMAR.DAT", "MESSAGES.RA")])
    if watch:
        sizes.start()
    started = time.monotonic()
    try:
        nodes = make_nodes(root, board)
        results = [node.finish() for node in nodes]
        elapsed = time.monotonic() - started
        if holder:
            holder.stop()
        if watch:
            sizes.stop()
        outcome = Outcome(results, board, elapsed)
        outcome.shrunk = sizes.shrunk
        outcome.renewals = holder.renewals if holder else 0
        return outcome
    finally:
        if holder:
            holder.stop()
        shutil.rmtree(root, ignore_errors=True)


def two_nodes(host, in_turn):
    """Node one, in DOSBox, is JOHN DOE, who has a line; the other node (the
    host program with host, else a second DOSBox) is a new caller, ADA
    LOVELACE, or, in_turn, both are new callers and node one keeps first,
    the other once node one's caller has seen the folders set."""

    def make(root, board):
        barrier = threading.Barrier(2)
        done = threading.Event()
        ready = threading.Event()
        first = keeping(LINES[0], existing=not in_turn) + [("signal", ready), ("meet", barrier), ("type", b"\r"),
                                                           ("expect", b"folders", None, FOLDERS_LIMIT),
                                                           ("signal", done)]
        second_line = LINES[2] if host else LINES[1]
        second = keeping(second_line, existing=False) + [("meet", barrier)]
        if in_turn:
            second.append(("wait_for_signal", done))
        second += [("type", b"\r"), ("expect", b"folders", None, FOLDERS_LIMIT)]
        one = DosNode(root, "one", board, "ALAN" if in_turn else "JOHN", "TURING" if in_turn else "DOE", first)
        if host:
            return [one, HostNode(root, board, "ADA", "LOVELACE", second, start_after=[ready])]
        return [one, DosNode(root, "two", board, "ADA", "LOVELACE", second)]

    return lambda: run_board(make)


def lock_node(arguments, lock):
    return lambda: run_board(lambda root, board: [DosNode(root, "one", board, "JOHN", "DOE", [], arguments)],
                             lock=lock)


def stalled_beside_host():
    """Node one, in DOSBox, is JOHN DOE, who keeps a line; once its rewrite
    is under way (its work file open in the board folder) its DOSBox is
    stopped for STALL seconds, and meanwhile ADA LOVELACE keeps a line on
    the host program. Then the DOSBox goes on."""

    def make(root, board):
        # The DOS program says on its screen alone how its rewrite ended.
        one = DosNode(root, "one", board, "JOHN", "DOE", keeping(LINES[0], existing=True) + [("type", b"\r")])
        folder = os.path.realpath(board)
        if not harness.stop_inside(one.dosbox.pid, lambda path: bool(harness.WORK_FILE.search(path)) and
                                   os.path.dirname(path) == folder, timeout=test_dos.RUN_LIMIT):
            one.stall = "DOSBox was never stopped in its rewrite"
            return [one]
        stopped = time.monotonic()
        host = HostNode(root, board, "ADA", "LOVELACE",
                        keeping(LINES[2], existing=False) + [("type", b"\r"), ("expect", b"folders")])
        # The stall itself lasts STALL seconds, whatever the host does.
        while time.monotonic() < stopped + STALL:
            time.sleep(0.1)
        one.stall = "stopped throughout" if harness.process_stopped(one.dosbox.pid) else "went on too soon"
        os.kill(one.dosbox.pid, signal.SIGCONT)
        return [one, host]

    return lambda: run_board(make, watch=True)


def day_ahead():
    """Three callers keep lines at the same moment: JOHN DOE, who has a line,
    in a DOSBox whose DOS clock is a day ahead; ALAN TURING in a second
    DOSBox; ADA LOVELACE on the host program."""

    def make(root, board):
        barrier = threading.Barrier(3)
        ready = [threading.Event(), threading.Event()]

        def script(line, existing, signal=()):
            return (keeping(line, existing) + list(signal) +
                    [("meet", barrier), ("type", b"\r"), ("expect", b"folders", None, FOLDERS_LIMIT)])

        return [DosNode(root, "one", board, "JOHN", "DOE", script(LINES[0], True, [("signal", ready[0])]),
                        days_ahead=1),
                DosNode(root, "two", board, "ALAN", "TURING", script(LINES[1], False, [("signal", ready[1])])),
                HostNode(root, board, "ADA", "LOVELACE", script(LINES[2], False), start_after=ready)]

    return lambda: run_board(make)


SCENARIOS = {
    "dos_in_turn": two_nodes(host=False, in_turn=True),
    "dos_same_moment": two_nodes(host=False, in_turn=False),
    "host_in_turn": two_nodes(host=True, in_turn=True),
    "host_same_moment": two_nodes(host=True, in_turn=False),
    # Locks that runs that died left: one as the old program left it, ten
    # minutes old; one bearing a mark, dated a day ahead of every clock.
    "dead_lock": lock_node("apply", (b"", -600)),
    "dead_lock_ahead": lock_node("apply", (b"D3ADRUN1", 86400)),
    "held_lock": lock_node("apply", "live"),
    "stalled": stalled_beside_host(),
    "day_ahead": day_ahead(),
}



def node_errors(outcome):
    errors = ["node %d: %s" % (n + 1, node.error) for n, node in enumerate(outcome.nodes) if node.error]
    stall = getattr(outcome.nodes[0], "stall", None)
    if stall not in (None, "stopped throughout"):
        errors.append("node 1: " + stall)
    return errors


_scenarios = test_dos.Scenarios(SCENARIOS, node_errors)
setUpModule = _scenarios.start
tearDownModule = _scenarios.stop
scenario = _scenarios.get


# ---- Tests ----------------------------------------------------------------------


class TwoNodes(unittest.TestCase):
    """Two callers in the dialogue at once on one board, each keeping a line."""

    def check(self, name, data, last_lines):
        outcome = scenario(name)
        self.assertEqual([node.code for node in outcome.nodes], ["0", "0"],
                         [node.screen for node in outcome.nodes])
        self.assertEqual(sorted(outcome.files), ["MESSAGES.RA", "VELMAR.DAT"])
        self.assertEqual(outcome.files["VELMAR.DAT"], data)
        # Every used folder holds the line of the node that wrote them last,
        # whole: never a mix of the two.
        ra = outcome.files["MESSAGES.RA"]
        self.assertEqual(len(ra), RECORDS * 128)
        origins = {ra[i * 128 + 67:i * 128 + 67 + ra[i * 128 + 66]] for i in USED}
        self.assertEqual(len(origins), 1, origins)
        line = origins.pop()
        self.assertIn(line, last_lines)
        expected = messages(RECORDS)
        for i in USED:
            expected = expected[:i * 128] + written(i, line) + expected[(i + 1) * 128:]
        self.assertEqual(ra, expected)

    def test_two_dosbox_nodes_keeping_in_turn(self):
        # Both callers new: the second rewrite must keep the line the first
        # appended while the second caller was in the dialogue.
        self.check("dos_in_turn", DATA + stored(b"ALAN TURING", LINES[0]) + stored(b"ADA LOVELACE", LINES[1]),
                   [LINES[1]])

    def test_two_dosbox_nodes_keeping_at_the_same_moment(self):
        # Whichever node has the lock first, JOHN DOE's line is replaced in
        # its place and ADA LOVELACE's is appended.
        self.check("dos_same_moment", DATA.replace(stored(b"JOHN DOE", b"Old origin of John Doe"),
                                                   stored(b"JOHN DOE", LINES[0])) +
                   stored(b"ADA LOVELACE", LINES[1]), LINES[:2])

    def test_dosbox_and_host_nodes_keeping_in_turn(self):
        self.check("host_in_turn", DATA + stored(b"ALAN TURING", LINES[0]) + stored(b"ADA LOVELACE", LINES[2]),
                   [LINES[2]])

    def test_dosbox_and_host_nodes_keeping_at_the_same_moment(self):
        self.check("host_same_moment", DATA.replace(stored(b"JOHN DOE", b"Old origin of John Doe"),
                                                    stored(b"JOHN DOE", LINES[0])) +
                   stored(b"ADA LOVELACE", LINES[2]), [LINES[0], LINES[2]])


class LeftLock(unittest.TestCase):
    """A lock that is there when the DOS program starts: judged by watching
    it on the run's own clock, whatever its content or time stamp."""

    def test_lock_of_a_dead_run_is_taken_after_watching_it(self):
        for name in ("dead_lock", "dead_lock_ahead"):
            with self.subTest(name):
                outcome = scenario(name)
                self.assertEqual(outcome.nodes[0].code, "0", outcome.nodes[0].screen)
                self.assertEqual(sorted(outcome.files), ["MESSAGES.RA", "VELMAR.DAT"])
                self.assertEqual(outcome.files["VELMAR.DAT"], DATA)
                self.assertEqual(outcome.files["MESSAGES.RA"][:128], written(0, b"Old origin of John Doe"))
                # Unchanged for 30 s of DOS's clock, which never runs ahead
                # of the host's and counts whole seconds.
                self.assertGreaterEqual(outcome.elapsed, 29)

    def test_lock_that_a_live_run_renews_ends_the_run_changing_nothing(self):
        outcome = scenario("held_lock")
        self.assertEqual(outcome.nodes[0].code, "10")
        self.assertEqual(outcome.nodes[0].screen, b"User: 'JOHN DOE'\r\n"
                         b"The board's files stay locked by another run: D:\\VELMAR.LCK! Nothing is changed.\r\n")
        self.assertEqual(sorted(outcome.files), ["MESSAGES.RA", "VELMAR.DAT", "VELMAR.LCK"])
        self.assertEqual((outcome.files["VELMAR.DAT"], outcome.files["MESSAGES.RA"]), (DATA, messages(RECORDS)))
        # The holder's lock is its own still.
        self.assertTrue(outcome.files["VELMAR.LCK"].startswith(b"LIVE"), outcome.files["VELMAR.LCK"])
        # The run waits for the lock by DOS's clock, which never runs ahead
        # of the host's: it cannot have given up sooner.
        self.assertGreaterEqual(outcome.elapsed, 35)
        print("\nheld lock under DOSBox: renewed %d times, the run gave up after %.1f s"
              % (outcome.renewals, outcome.elapsed), file=sys.stderr)


class Field(unittest.TestCase):
    """Nodes as a board of several machines meets them: one stalls in its
    rewrite, one has a DOS clock a day ahead."""

    def lines_of(self, data):
        return data.split(b"\r\n")[:-1]

    def test_dosbox_node_stopped_in_its_rewrite_beside_a_host_node(self):
        outcome = scenario("stalled")
        one, host = outcome.nodes
        lines = self.lines_of(outcome.files["VELMAR.DAT"])
        # The host node took the stalled node's lock over and kept its line.
        self.assertEqual(host.code, "0", host.screen)
        self.assertEqual(lines.count(stored(b"ADA LOVELACE", LINES[2])[:-2]), 1)
        # The stalled node's exit code is true: it lost the lock and left
        # its caller's line as it was, or it kept the line.
        john = [l for l in lines if l.startswith(b"JOHN DOE   ")]
        if one.code == "0":
            self.assertEqual(john, [stored(b"JOHN DOE", LINES[0])[:-2]])
        else:
            self.assertEqual(one.code, "11", one.screen)
            self.assertTrue(one.screen.endswith(b"Lock file D:\\VELMAR.LCK is no longer this run's! "
                                                b"This run's change is not made.\r\n"), one.screen)
            self.assertEqual(john, [stored(b"JOHN DOE", b"Old origin of John Doe")[:-2]])
        others = [l for l in lines if not l.startswith((b"JOHN DOE   ", b"ADA LOVELACE   "))]
        self.assertEqual(others, [l for l in self.lines_of(DATA) if not l.startswith(b"JOHN DOE   ")])
        self.assertEqual(outcome.shrunk, [])
        self.assertEqual(sorted(outcome.files), ["MESSAGES.RA", "VELMAR.DAT"])
        ra = outcome.files["MESSAGES.RA"]
        origins = {ra[i * 128 + 67:i * 128 + 67 + ra[i * 128 + 66]] for i in USED}
        self.assertEqual(origins, {LINES[2]} if one.code != "0" else origins & {LINES[0], LINES[2]})
        self.assertEqual(len(origins), 1)
        print("\nstalled DOSBox node: stopped %d s in its rewrite, exit %s; the host node's exit %s; lines lost 0"
              % (STALL, one.code, host.code), file=sys.stderr)

    def test_dosbox_node_a_day_ahead_beside_two_others(self):
        outcome = scenario("day_ahead")
        self.assertEqual([node.code for node in outcome.nodes], ["0", "0", "0"],
                         [node.screen for node in outcome.nodes])
        # Its own log shows the date its DOS clock had.
        tomorrow = (datetime.date.today() + datetime.timedelta(days=1)).isoformat().encode()
        self.assertTrue(outcome.nodes[0].log.startswith(tomorrow), outcome.nodes[0].log)
        lines = self.lines_of(outcome.files["VELMAR.DAT"])
        kept = [stored(b"ALAN TURING", LINES[1])[:-2], stored(b"ADA LOVELACE", LINES[2])[:-2]]
        expected = self.lines_of(DATA.replace(stored(b"JOHN DOE", b"Old origin of John Doe"),
                                              stored(b"JOHN DOE", LINES[0])))
        self.assertEqual(sorted(lines[len(expected):]), sorted(kept))
        self.assertEqual(lines[:len(expected)], expected)
        self.assertEqual(sorted(outcome.files), ["MESSAGES.RA", "VELMAR.DAT"])
        ra = outcome.files["MESSAGES.RA"]
        origins = {ra[i * 128 + 67:i * 128 + 67 + ra[i * 128 + 66]] for i in USED}
        self.assertEqual(len(origins), 1, origins)
        self.assertIn(origins.pop(), LINES)


if __name__ == "__main__":
    test_dos.main()
