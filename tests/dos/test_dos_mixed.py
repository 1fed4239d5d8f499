#!/usr/bin/env python3
"""One board folder served three ways at once, as a board of several
machines has it: by smbd (DOSBox nodes whose board drive is an smbnetfs
mount of it), by the DOS network redirector's server (FreeDOS nodes with the
board as F:, test_dos_network.py's network) and by sshd (a host node through
an sshfs mount), with a host node on the folder itself. The board's files
are in lower case, as the redirector needs.

Each round the FreeDOS and DOSBox nodes keep a line each, all at once, while
the two host nodes keep lines one run after another until the DOS nodes are
done. After every round: each caller's line is in the data file once and
every other line as it was (lost), every exit code true to what the run said
(untrue), every run ended 0 (failed), no lock, guard or work file is left,
and no file stands twice in two cases.

- With the Samba settings that README gives for a folder that the redirector
  serves too (the case made one: lower): nothing lost, failed, untrue or left.
- With Samba's defaults (the case that each client gives kept): no line is
  lost silently. A run that cannot keep its line says so and ends non-zero,
  and every line that a run said it kept is in a data file of the folder.

Usage: test_dos_mixed.py --com build/dos/VELMAR.COM --host build/velmar [unittest options]
Exits with 77 (skipped) when DOSBox, QEMU or mtools is not installed.
"""

import os
import random
import shutil
import subprocess
import sys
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
import test_dos_network as net  # noqa: E402
import test_dos_nodes  # noqa: E402
from test_dos import read_file  # noqa: E402

FREEDOS_NODES = 2
DOSBOX_NODES = 2
HOST_NODES = 2  # one on the folder, one through sshfs
ROUNDS = 10
# What README gives for a folder that Samba and the redirector serve at once.
ONE_CASE = ["preserve case = no", "short preserve case = no", "default case = lower", "case sensitive = no"]


def name(n):
    return b"NODE CALLER%d" % n


def line(n, r, k=0):
    return b"Node %d kept this in round %02d, run %02d" % (n, r, k)


class HostCall(harness.Call):
    """harness.Call whose keys go in through communicate: a run that ends
    before it reads them (a refused board) breaks no pipe."""

    def __init__(self, node, line):
        environment = {k: v for k, v in os.environ.items() if k != "VELMAR_BINARY"}
        self.line = line
        self.process = subprocess.Popen([harness.binary(), "update"], cwd=node.path, env=environment,
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.keys = b"y\r" + line + b"\r" + b"k\r"
        self.code = self.stdout = None

    def finish(self, timeout=150):
        try:
            out, _ = self.process.communicate(self.keys, timeout=timeout)
            code = self.process.returncode
        except subprocess.TimeoutExpired:
            self.process.kill()
            out, _ = self.process.communicate()
            code = None
        self.code, self.stdout = code, out
        return code


def data_files(board):
    """Every data file of the folder, in any case: name, its lines."""
    return {n: harness.data_lines(read_file(os.path.join(board, n)))
            for n in os.listdir(board) if n.lower() == "velmar.dat"}


def mixed_rounds(samba):
    root, board = net.new_board()
    seed = int(os.environ.get("VELMAR_SEED", time.time_ns() % 1000000))
    rng = random.Random(seed)
    figures = types.SimpleNamespace(seed=seed, runs=0, lost=0, untrue=0, failed=0, left=0, faults=[], said=[])
    faults = figures.faults
    dos_count = FREEDOS_NODES + DOSBOX_NODES
    kept = {}
    try:
        with smb_share.SmbShare(board, samba=samba) as smb, net.Network(board, FREEDOS_NODES) as network, \
                harness.Share(board) as ssh:
            folders = [board, ssh.mount]
            hosts = [harness.node_board(folders[i], "NODE", "CALLER%d" % (dos_count + i)) for i in range(HOST_NODES)]
            for r in range(ROUNDS):
                round_root = os.path.join(root, "round%d" % r)
                os.makedirs(round_root)
                nodes = []
                for n in range(FREEDOS_NODES):
                    nodes.append(("FreeDOS", net.DosNode(network, n, round_root, "NODE", "CALLER%d" % n,
                                                         net.keeping(line(n, r), n in kept))))
                for n in range(FREEDOS_NODES, dos_count):
                    script = test_dos_nodes.keeping(line(n, r), existing=n in kept) + [
                        ("type", b"\r"), ("expect", b"folders", None, test_dos_nodes.FOLDERS_LIMIT)]
                    nodes.append(("DOSBox", test_dos_nodes.DosNode(round_root, "b%d" % n, smb.mount, "NODE",
                                                                   "CALLER%d" % n, script)))
                finished = threading.Event()
                host_calls = [[] for _ in hosts]

                def keep_on(i):
                    k = 0
                    while not finished.is_set() or k == 0:
                        time.sleep(rng.uniform(0.5, 2.0))
                        call = HostCall(hosts[i], line(dos_count + i, r, k))
                        call.finish()
                        host_calls[i].append(call)
                        k += 1

                threads = [threading.Thread(target=keep_on, args=(i,)) for i in range(HOST_NODES)]
                for t in threads:
                    t.start()
                calls = []
                for n, (kind, node) in enumerate(nodes):
                    where = "round %d %s node %d" % (r, kind, n)
                    try:
                        result = node.finish()
                    except Exception as e:  # a machine that hung: told with the rest
                        faults.append("%s did not end: %s" % (where, e))
                        figures.failed += 1
                        continue
                    if result.error:
                        faults.append("%s: %s" % (where, result.error))
                    code = result.code
                    if isinstance(code, (bytes, str)) and str(code).strip().isdigit():
                        code = int(code)
                    calls.append((n, where, types.SimpleNamespace(
                        code=code, stdout=getattr(result, "stdout", None) or getattr(result, "screen", None) or b"",
                        line=line(n, r))))
                finished.set()
                for t in threads:
                    t.join()
                for i, made in enumerate(host_calls):
                    for k, call in enumerate(made):
                        # A later run of the node replaces the line: the
                        # lookup of the next that looked (a refused run
                        # changes nothing) tells what was stored.
                        call.next = next((c for c in made[k + 1:] if b"\nOrigin: " in (c.stdout or b"")), None)
                        calls.append((dos_count + i, "round %d host node %d (%s) run %d"
                                      % (r, dos_count + i, "local" if i == 0 else "sshfs", k), call))

                files = data_files(board)
                everything = [l for lines in files.values() for l in lines]
                for n, where, call in calls:
                    figures.runs += 1
                    later = getattr(call, "next", None)
                    if later is not None:
                        found = net.FOUND.search(later.stdout or b"")
                        stored = bool(found) and found.group(2) == call.line
                    else:
                        stored = name(n) + b"   " + call.line in everything
                    wrong = harness.untrue(call, stored)
                    if wrong:
                        figures.untrue += 1
                        faults.append("%s: untrue: %s" % (where, wrong))
                    if call.code != 0:
                        figures.failed += 1
                        figures.said.append("%s: exit %s: %r" % (where, call.code, call.stdout[-200:]))
                    # A run that failed in the folder pass has stored its line.
                    if call.code == 0 or stored:
                        kept[n] = call.line
                # Every other caller's line, and every line that a run said it
                # kept (its last one), is in a data file of the folder.
                missing = [l for l in harness.data_lines(net.OTHERS) if l not in everything]
                missing += [name(n) + b"   " + kept[n] for n in kept if name(n) + b"   " + kept[n] not in everything]
                if missing:
                    figures.lost += len(missing)
                    faults.append("round %d: %d lines in no data file, %r ..." % (r, len(missing), missing[:2]))
                if len(files) != 1:
                    faults.append("round %d: data files %s" % (r, sorted(files)))
                names = os.listdir(board)
                left = harness.left_behind(board)
                if left:
                    figures.left += len(left)
                    faults.append("round %d: left in the board folder: %s" % (r, left))
                    for f in left:
                        os.remove(os.path.join(board, f))
                twice = sorted(n for n in names if sum(1 for m in names if m.lower() == n.lower()) > 1)
                if twice:
                    faults.append("round %d: files in two cases: %s" % (r, twice))
            for host in hosts:
                host.remove()
        return figures
    finally:
        shutil.rmtree(root, ignore_errors=True)


_scenarios = test_dos.Scenarios({"one_case": lambda: mixed_rounds(ONE_CASE), "samba_defaults": lambda: mixed_rounds([])},
                                errors=lambda figures: [])
setUpModule = _scenarios.start
tearDownModule = _scenarios.stop


def show(title, figures):
    print("\n%s (seed %d): %d FreeDOS on the redirector, %d DOSBox on smbnetfs, a host node local and one on sshfs, "
          "%d rounds, %d runs: lines lost %d, failed %d, untrue %d, left %d"
          % (title, figures.seed, FREEDOS_NODES, DOSBOX_NODES, ROUNDS, figures.runs, figures.lost, figures.failed,
             figures.untrue, figures.left), file=sys.stderr)
    for fault in figures.faults:
        print("  " + fault, file=sys.stderr)


class MixedShares(unittest.TestCase):
    maxDiff = None

    def test_readme_settings_lose_nothing(self):
        figures = _scenarios.get("one_case")
        show("Samba as README sets it", figures)
        for said in figures.said:
            print("  " + said, file=sys.stderr)
        self.assertEqual((figures.lost, figures.failed, figures.untrue, figures.left, figures.faults),
                         (0, 0, 0, 0, []), "seed %d" % figures.seed)

    def test_samba_defaults_lose_no_line_silently(self):
        figures = _scenarios.get("samba_defaults")
        show("Samba's defaults", figures)
        for said in figures.said[:12]:
            print("  " + said, file=sys.stderr)
        self.assertEqual((figures.lost, figures.untrue), (0, 0), "seed %d" % figures.seed)


if __name__ == "__main__":
    test_dos.main()
