#!/usr/bin/env python3
"""VELMAR.COM under DOSBox on a board folder that is a tiny tmpfs filled up,
one page left for the board's lock. DOSBox answers a write that the host
disk refuses as done, so the door looks at what it wrote by its length: the
rewrite of VELMAR.DAT ends with its message and "DOS error 39: disk full",
the file as it was and no work file left; the folder pass, which writes in
place, writes every folder; the log line that finds no room is said.

The tmpfs is mounted (as root) on a folder of the run's own and unmounted
after; without the right to mount, the tests are skipped.
"""

import os
import shutil
import subprocess
import tempfile
import unittest

import test_dos as d

PAGE = 4096
QUESTION = b"Would you like to change it? "
KEEP_LINE = [("expect", QUESTION), ("type", b"y\r"), ("expect", b"   :"), ("type", b"A line for the full disk\r"),
             ("expect", b"(Q)uit: "), ("type", b"k\r")]
LOG_CONFIG = d.CONFIG + b"log BOARD\\VELMAR.LOG\r\n"


REMOVE_TREE = shutil.rmtree


def mountable():
    folder = tempfile.mkdtemp(prefix="velmar-dos-probe-")
    done = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%d" % PAGE, "tmpfs", folder], capture_output=True)
    if done.returncode == 0:
        subprocess.run(["umount", folder])
    os.rmdir(folder)
    return done.returncode == 0


def full_board(drive, files):
    """setup_board of test_dos, with the board folder a tmpfs of 64 pages
    filled up to one page."""
    board = os.path.join(drive, "BOARD")
    os.makedirs(board)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%d" % (64 * PAGE), "tmpfs", board], check=True)
    full_board.mounted.append(board)
    for name, data in files.items():
        d.write_file(os.path.join(drive, name), data)
    filler = os.path.join(board, "FILLER.BIN")
    fd = os.open(filler, os.O_WRONLY | os.O_CREAT, 0o644)
    try:
        while os.write(fd, b"\xAA" * PAGE) == PAGE:
            pass
    except OSError:
        pass
    finally:
        os.close(fd)
    size = os.path.getsize(filler)
    os.truncate(filler, size - size % PAGE - PAGE)


full_board.mounted = []


def run_full(files, mode, script=()):
    """run_dos of test_dos on the full tmpfs; unmounts it after."""
    setup, rmtree = d.setup_board, d.shutil.rmtree

    def remove(path, ignore_errors=False):
        while full_board.mounted:
            subprocess.run(["umount", "-l", full_board.mounted.pop()], capture_output=True)
        REMOVE_TREE(path, ignore_errors=ignore_errors)

    d.setup_board, d.shutil.rmtree = full_board, remove
    try:
        return d.run_dos(files, [mode], script)
    finally:
        d.setup_board, d.shutil.rmtree = setup, rmtree


class FullTmpfs(unittest.TestCase):
    def setUp(self):
        if d.MACHINE != "dosbox":
            self.skipTest("a tmpfs under the board is DOSBox's: the QEMU machine's board is a floppy")
        if not mountable():
            self.skipTest("cannot mount a tmpfs here")

    def test_rewrite_of_the_data_file_says_the_full_disk(self):
        run = run_full(d.board(), "update", KEEP_LINE)
        self.assertEqual(run.exit_codes, [b"11\r\n"])
        self.assertRegex(run.screens[0], rb"I can't write work file: VL[0-9A-F]{6}\.TMP! BOARD\\VELMAR\.DAT is "
                         rb"unchanged\.\r\nDOS error 39: disk full\r\n$")
        self.assertEqual(run.files["VELMAR.DAT"], d.DATA)
        self.assertEqual(sorted(run.files), ["DORINFO1.DEF", "FILLER.BIN", "MESSAGES.RA", "VELMAR.DAT"])

    def test_folder_pass_writes_in_place(self):
        run = run_full(d.board(), "apply")
        self.assertEqual(run.exit_codes, [b"0\r\n"])
        self.assertTrue(run.screens[0].endswith(d.SETTING_ORIGINS + d.PAST_AREAS), run.screens[0])
        self.assertEqual(sorted(run.files), ["DORINFO1.DEF", "FILLER.BIN", "MESSAGES.RA", "VELMAR.DAT"])

    def test_log_line_that_finds_no_room_is_said(self):
        files = dict(d.board(), **{"VELMAR.CFG": LOG_CONFIG})
        run = run_full(files, "apply")
        self.assertEqual(run.exit_codes, [b"0\r\n"])
        self.assertTrue(run.screens[0].endswith(b"I can't write log file: BOARD\\VELMAR.LOG!\r\n"
                                                b"DOS error 39: disk full\r\n"), run.screens[0])
        self.assertEqual(run.files.get("VELMAR.LOG", b""), b"")


if __name__ == "__main__":
    d.main()
