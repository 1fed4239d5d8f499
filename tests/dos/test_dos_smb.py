#!/usr/bin/env python3
"""DOSBox nodes whose board drive is an SMB share, beside host nodes on the
board folder itself: a board whose DOS nodes run on a second machine.

An smbd of the test's own serves the board folder and smbnetfs mounts it
(tests/e2e/smb_share.py); each DOSBox mounts that mount as D:. Four DOSBox
nodes keep a line each round, all at once, the runs logged through the
share into D:\\VELMAR.LOG, while two host nodes keep lines one run after
another on the folder itself, logged there into the same file, until the
DOSBox nodes are done. Through this client a lock that one node removes
stays until every client that read it has closed it, and DOSBox's create
is refused meanwhile; DOSBox's create-new is a look and then a truncating
create. Every run must end 0, every caller's line be in VELMAR.DAT once and
every other line as it was, and no lock, guard or work file be left.

Usage: test_dos_smb.py --com build/dos/VELMAR.COM --host build/velmar [unittest options]
Exits with 77 (skipped) when dosbox is not installed.
"""

import os
import random
import shutil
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
import smb_share  # noqa: E402
import test_dos  # noqa: E402
import test_dos_nodes  # noqa: E402
from test_dos import read_file, write_file  # noqa: E402

DOS_NODES = 4
HOST_NODES = 2
ROUNDS = 5
RECORDS = 201
OTHERS = b"".join(b"CALLER %04d   The origin line of caller number %04d\r\n" % (i, i) for i in range(500))


def name(n):
    return b"NODE CALLER%d" % n


def line(n, r, k=0):
    return b"Node %d kept this in round %02d, run %02d" % (n, r, k)


class DosboxOnSmb(unittest.TestCase):
    maxDiff = None

    def test_dosbox_nodes_on_an_smb_drive_beside_host_nodes_all_end_0(self):
        root = tempfile.mkdtemp(prefix="velmar-dsmb-")
        self.addCleanup(shutil.rmtree, root, True)
        board = os.path.join(root, "board")
        os.makedirs(board)
        write_file(os.path.join(board, "VELMAR.DAT"), OTHERS)
        write_file(os.path.join(board, "MESSAGES.RA"), test_dos.messages(RECORDS))
        seed = int(os.environ.get("VELMAR_SEED", time.time_ns() % 1000000))
        rng = random.Random(seed)
        hosts = [harness.node_board(board, "NODE", "CALLER%d" % n, log=os.path.join(board, "VELMAR.LOG"))
                 for n in range(DOS_NODES, DOS_NODES + HOST_NODES)]
        for host in hosts:
            self.addCleanup(host.remove)
        faults = []
        kept = {}
        dos_runs = host_runs = lost = untrue = failed = 0
        logged_config = test_dos_nodes.config
        with smb_share.SmbShare(board) as share:
            for r in range(ROUNDS):
                round_root = os.path.join(root, "round%d" % r)
                os.makedirs(round_root)
                # The DOS nodes log through the share.
                test_dos_nodes.config = lambda path, door: logged_config(path, door) + b"log D:\\VELMAR.LOG\r\n"
                try:
                    dos = [test_dos_nodes.DosNode(round_root, "n%d" % n, share.mount, "NODE", "CALLER%d" % n,
                                                  test_dos_nodes.keeping(line(n, r), existing=n in kept) +
                                                  [("type", b"\r"),
                                                   ("expect", b"folders", None, test_dos_nodes.FOLDERS_LIMIT)])
                           for n in range(DOS_NODES)]
                finally:
                    test_dos_nodes.config = logged_config
                finished = threading.Event()
                host_calls = [[] for _ in hosts]

                def keep_on(i):
                    k = 0
                    while not finished.is_set() or k == 0:
                        time.sleep(rng.uniform(0.2, 1.0))
                        call = harness.Call(hosts[i], line(DOS_NODES + i, r, k))
                        call.finish()
                        host_calls[i].append(call)
                        k += 1

                threads = [threading.Thread(target=keep_on, args=(i,)) for i in range(len(hosts))]
                for t in threads:
                    t.start()
                results = []
                for node in dos:
                    try:
                        results.append(node.finish())
                    except Exception as e:  # a DOSBox that hung: told with the rest
                        results.append(None)
                        faults.append("round %d: a DOSBox did not end: %s" % (r, e))
                finished.set()
                for t in threads:
                    t.join()
                lines = harness.data_lines(read_file(os.path.join(board, "VELMAR.DAT")))
                others = [l for l in lines if not l.startswith(b"NODE ")]
                if others != harness.data_lines(OTHERS):
                    missing = len(set(harness.data_lines(OTHERS)) - set(others))
                    lost += missing
                    faults.append("round %d: other callers' lines lost or garbled: %d missing" % (r, missing))

                for n, result in enumerate(results):
                    if result is None:
                        failed += 1
                        continue
                    dos_runs += 1
                    where = "round %d DOSBox node %d" % (r, n)
                    if result.error:
                        faults.append("%s: %s" % (where, result.error))
                    call = types.SimpleNamespace(
                        code=int(result.code) if result.code and result.code.isdigit() else result.code,
                        stdout=result.screen or b"")
                    if harness.untrue(call, [l for l in lines if l.startswith(name(n) + b"   ")] ==
                                      [name(n) + b"   " + line(n, r)]):
                        untrue += 1
                        faults.append("%s: untrue: exit %s, %r" % (where, call.code, call.stdout[-300:]))
                    if call.code != 0:
                        failed += 1
                        faults.append("%s: exit %s: %r" % (where, call.code, call.stdout[-300:]))
                    else:
                        kept[n] = line(n, r)
                for i, calls in enumerate(host_calls):
                    n = DOS_NODES + i
                    for k, call in enumerate(calls):
                        host_runs += 1
                        if call.code != 0:
                            failed += 1
                            faults.append("round %d host node %d run %d: exit %s: %r"
                                          % (r, n, k, call.code, call.stdout[-300:]))
                        else:
                            kept[n] = call.line
                    last = calls[-1]
                    if harness.untrue(last, [l for l in lines if l.startswith(name(n) + b"   ")] ==
                                      [name(n) + b"   " + last.line]):
                        untrue += 1
                        faults.append("round %d host node %d: untrue: exit %s" % (r, n, last.code))
                for n in range(DOS_NODES + HOST_NODES):
                    mine = [l for l in lines if l.startswith(name(n) + b"   ")]
                    expected = [name(n) + b"   " + kept[n]] if n in kept else []
                    if mine != expected:
                        lost += 1
                        faults.append("round %d node %d: its lines in VELMAR.DAT are %r, not %r"
                                      % (r, n, mine, expected))
                left = harness.left_behind(board)
                if left:
                    faults.append("round %d: left in the board folder: %s" % (r, left))
                    for f in left:
                        os.remove(os.path.join(board, f))
        print("\nDOSBox on SMB (seed %d): %d nodes (%d DOSBox through smbnetfs, %d host), %d rounds, %d runs "
              "(%d DOS, %d host): lines lost %d, untrue %d, failed %d"
              % (seed, DOS_NODES + HOST_NODES, DOS_NODES, HOST_NODES, ROUNDS, dos_runs + host_runs, dos_runs,
                 host_runs, lost, untrue, failed), file=sys.stderr)
        for fault in faults:
            print("  " + fault, file=sys.stderr)
        self.assertEqual(len(faults), 0, "seed %d: %d faults (above)" % (seed, len(faults)))


if __name__ == "__main__":
    test_dos.main()
