#!/usr/bin/env python3
"""VELMAR.COM on FreeDOS, its board a folder of a Linux machine served by the
DOS network redirector (EtherDFS, as test_dos_network.py sets it up), where
the folder holds what other systems left there.

- One file twice, in two letter cases (VELMAR.DAT from an SMB client that
  keeps case, velmar.dat of the redirector's nodes): the server lists both,
  and the run is refused before it writes anything, naming the two.
- A VELMAR.DAT in capitals alone (an SMB client's rewrite where Samba keeps
  case), which the server lists but cannot open: a kept line makes no second
  data file of one line beside it; the run says that it cannot create the
  file and ends 10, the board as it was.
- A velmar.dat whose lines end in CR alone: the lookup takes no line from it
  (the folders get the default line) and a kept line is refused (exit 11),
  the file as it was: no other line lost or glued.

Usage: test_dos_shares.py --com build/dos/VELMAR.COM --host build/velmar [unittest options]
Exits with 77 (skipped) when QEMU or mtools is not installed.
"""

import os
import shutil
import sys
import types
import unittest

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
sys.path.insert(0, os.path.join(here, "..", "e2e"))

import test_dos  # noqa: E402
import test_dos_network as net  # noqa: E402
from test_dos import read_file, write_file  # noqa: E402

UPPER = b"CALLER 0001   A line that an SMB client's node kept\r\n"
CR_ONLY = b"ANNA SMITH   Anna's corner\rNODE CALLER0   Old origin of the caller\rMARY JONES   Mary's place\r"
KEPT = b"A line kept on the redirector"


def run_on(files, script, arguments, drop=()):
    """One DOS node's run on a board of the lower-case files of new_board
    with files (name: bytes) put beside or over them; what it said, the
    board's files before and after."""
    root, board = net.new_board()
    try:
        for name in drop:
            os.remove(os.path.join(board, name))
        for name, content in files.items():
            write_file(os.path.join(board, name), content)
        before = {n: read_file(os.path.join(board, n)) for n in os.listdir(board)}
        with net.Network(board, 1) as network:
            node = net.DosNode(network, 0, root, "NODE", "CALLER0", script, arguments=arguments,
                               log="F:\\VELMAR.LOG")
            result = node.finish()
        after = {n: read_file(os.path.join(board, n)) for n in os.listdir(board)}
        return types.SimpleNamespace(result=result, before=before, after=after)
    finally:
        shutil.rmtree(root, ignore_errors=True)


def keep_refused():
    return [("expect", b"create one? ", None, 150), ("type", b"y\r"), ("expect", b"   :"),
            ("type", KEPT + b"\r"), ("expect", b"(Q)uit: "), ("type", b"K"), ("type", b"\r")]


_scenarios = test_dos.Scenarios({
    "twins": lambda: run_on({"VELMAR.DAT": UPPER}, [], "apply"),
    "cr_only": lambda: run_on({"velmar.dat": CR_ONLY}, keep_refused(), "update"),
    "upper_only": lambda: run_on({"VELMAR.DAT": UPPER}, [], "update", drop=["velmar.dat"]),
}, errors=lambda outcome: [outcome.result.error] if outcome.result.error else [])
setUpModule = _scenarios.start
tearDownModule = _scenarios.stop


class Redirector(unittest.TestCase):
    maxDiff = None

    def test_one_name_in_two_cases_is_refused_before_anything_is_written(self):
        outcome = _scenarios.get("twins")
        self.assertEqual(outcome.result.code, 10, outcome.result.stdout)
        self.assertIn(b"Two files of one name: F:\\VELMAR.DAT and F:\\VELMAR.DAT!\r\n", outcome.result.stdout)
        log = outcome.after.pop("velmar.log", b"")
        self.assertIn(b"failed: Two files of one name", log)
        self.assertEqual(outcome.after, outcome.before)

    def test_a_file_listed_in_another_case_gets_no_second_beside_it(self):
        # The lookup finds it there and unreadable: no dialogue, and no
        # second one made beside it.
        outcome = _scenarios.get("upper_only")
        self.assertEqual(outcome.result.code, 10, outcome.result.stdout)
        self.assertTrue(outcome.result.stdout.endswith(
            b"I can't read file: F:\\VELMAR.DAT!\r\nDOS error 5: access denied\r\n"), outcome.result.stdout)
        outcome.after.pop("velmar.log", None)
        self.assertEqual(outcome.after, outcome.before)

    def test_cr_only_line_ends_lose_no_line(self):
        outcome = _scenarios.get("cr_only")
        said = b"F:\\VELMAR.DAT has CR-only line ends!\r\n"
        self.assertEqual(outcome.result.code, 11, outcome.result.stdout)
        self.assertIn(said + b"Origin: DEFAULT\r\n", outcome.result.stdout)
        self.assertTrue(outcome.result.stdout.endswith(said), outcome.result.stdout)
        outcome.after.pop("velmar.log", None)
        self.assertEqual(outcome.after, outcome.before)


if __name__ == "__main__":
    test_dos.main()
