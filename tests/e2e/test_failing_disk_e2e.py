#!/usr/bin/env python3
"""The host program on file systems that really fail: a tiny tmpfs filled up,
files that a non-root user may not read or write, a MESSAGES.RA of more than
4 GiB, a VELMAR.DAT without a write bit. Each run ends with its exit code and
a message whose reason line is the cause of the call that failed, and leaves
nothing behind but what it says.

The tmpfs is mounted (as root) on a folder of the test's own and unmounted
after; the non-root runs are the user nobody's.
"""

import os
import re
import subprocess
import tempfile
import unittest

import harness as h

PAGE = 4096
NOBODY = 65534


class TinyDisk:
    """A tmpfs of a few pages on a fresh folder, made full up to pages_free
    pages by a filler file."""

    def __init__(self, case, pages=64):
        self.path = tempfile.mkdtemp(prefix="velmar-tiny-")
        os.chmod(self.path, 0o755)
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%d,mode=0755" % (pages * PAGE), "tmpfs",
                                  self.path], capture_output=True)
        if mounted.returncode != 0:
            os.rmdir(self.path)
            raise unittest.SkipTest("cannot mount a tmpfs here: %r" % mounted.stderr[-200:])
        case.addCleanup(self.remove)

    def write(self, name, content):
        with open(os.path.join(self.path, name), "wb") as f:
            f.write(content)

    def fill(self, pages_free):
        filler = os.path.join(self.path, "FILLER.BIN")
        fd = os.open(filler, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
        try:
            while os.write(fd, b"\xAA" * PAGE) == PAGE:
                pass
        except OSError:
            pass
        finally:
            os.close(fd)
        size = os.path.getsize(filler)
        os.truncate(filler, size - size % PAGE - pages_free * PAGE)

    def names(self):
        return sorted(n for n in os.listdir(self.path) if n != "FILLER.BIN")

    def remove(self):
        subprocess.run(["umount", "-l", self.path], capture_output=True)
        os.rmdir(self.path)


def node(case, board_path, door=None, log=None):
    """The node's own folder, VELMAR.CFG naming board_path, readable by all."""
    cfg = h.cfg_text(path=board_path)
    if log:
        cfg += b"log " + log.encode() + b"\r\n"
    here = h.Board(cfg=cfg, door=False, records=False)
    case.addCleanup(here.remove)
    os.chmod(here.path, 0o755)
    os.chmod(here.file("VELMAR.CFG"), 0o644)
    return here


def drive_to_keep(run, line=b"Kept line here"):
    pos = 0
    for prompt, keys in ((b"change it? ", b"Y\r"), (b"length:\r\n   :", line + b"\r"), (b"(Q)uit: ", b"K\r")):
        pos = run.wait_caller(prompt, after=pos)
        run.answer_caller(keys)


def as_nobody():
    os.setgroups([])
    os.setgid(NOBODY)
    os.setuid(NOBODY)


DATA = b"ANN ADAMS   Hers\r\nFIRST LAST   The old line of the caller\r\n"
RECORDS = h.messages(h.some_used((0, 1, 7, 199)))


class FullTmpfs(unittest.TestCase):
    """One page free: enough for the board's lock, none for what a run adds."""

    def disk(self):
        disk = TinyDisk(self)
        disk.write("DORINFO1.DEF", h.door_text())
        disk.write("MESSAGES.RA", RECORDS)
        disk.write("VELMAR.DAT", DATA)
        return disk

    def test_rewrite_of_the_data_file_says_the_full_disk(self):
        disk = self.disk()
        here = node(self, disk.path)
        disk.fill(pages_free=1)
        with h.Run(here, ["update"]) as run:
            drive_to_keep(run)
            result = run.finish()
        self.assertEqual(result.code, 11)
        self.assertRegex(result.stdout, rb"I can't write work file: VL[0-9A-F]{6}\.TMP! .*VELMAR\.DAT is "
                         rb"unchanged\.\nLinux says: No space left on device\n$")
        with open(os.path.join(disk.path, "VELMAR.DAT"), "rb") as f:
            self.assertEqual(f.read(), DATA)
        self.assertEqual(disk.names(), ["DORINFO1.DEF", "MESSAGES.RA", "VELMAR.DAT"])

    def test_folder_pass_writes_in_place_on_a_full_disk(self):
        disk = self.disk()
        here = node(self, disk.path)
        disk.fill(pages_free=1)
        result = h.run(here, ["apply"])
        self.assertEqual(result.code, 0, result.stdout)
        self.assertIn(b"Origin line changed in 4 folders", result.caller)
        with open(os.path.join(disk.path, "MESSAGES.RA"), "rb") as f:
            written = f.read()
        self.assertEqual(written[66:67 + 26], b"\x1aThe old line of the caller")
        self.assertEqual(disk.names(), ["DORINFO1.DEF", "MESSAGES.RA", "VELMAR.DAT"])

    def test_log_line_that_finds_no_room_is_said_and_changes_no_exit_code(self):
        disk = self.disk()
        log = os.path.join(disk.path, "VELMAR.LOG")
        here = node(self, disk.path, log=log)
        disk.fill(pages_free=1)
        result = h.run(here, [])
        self.assertEqual(result.code, 0, result.stdout)
        self.assertTrue(result.stdout.endswith(b"I can't write log file: " + log.encode() +
                                               b"!\nLinux says: No space left on device\n"), result.stdout)
        # The log file that the run made stays, empty: the line goes in whole
        # or not at all.
        self.assertEqual(os.path.getsize(log), 0)
        self.assertEqual(disk.names(), ["DORINFO1.DEF", "MESSAGES.RA", "VELMAR.DAT", "VELMAR.LOG"])


class NotForThisUser(unittest.TestCase):
    """The board's files with modes that keep the user nobody out: each said
    as there but refused, never as missing, with the open's own reason."""

    def check(self, name, mode, args, code, said):
        board = h.Board(cfg=False, door=h.door_text(port="COM0"), records=RECORDS, data=DATA)
        self.addCleanup(board.remove)
        os.chmod(board.path, 0o777)
        for each in ("DORINFO1.DEF", "MESSAGES.RA", "VELMAR.DAT"):
            os.chmod(board.file(each), 0o666)
        os.chmod(board.file(name), mode)
        here = node(self, board.path)
        result = h.run(here, args, preexec_fn=as_nobody)
        self.assertEqual(result.code, code, result.stdout)
        self.assertRegex(result.stdout, said)
        with open(board.file("MESSAGES.RA"), "rb") as f:
            self.assertEqual(f.read(), RECORDS)
        self.assertEqual(h.left_behind(board.path), [])

    def test_door_file_it_may_not_read(self):
        self.check("DORINFO1.DEF", 0o000, ["apply"], 10,
                   rb"^Unable to read door file: .*DORINFO1\.DEF!\nLinux says: Permission denied\n$")

    def test_data_file_it_may_not_read_is_no_missing_one(self):
        # Taken for a missing one, the default line would go into every folder.
        self.check("VELMAR.DAT", 0o000, ["apply"], 10,
                   rb"\nI can't read file: .*VELMAR\.DAT!\nLinux says: Permission denied\n$")

    def test_messages_file_it_may_not_open(self):
        self.check("MESSAGES.RA", 0o000, ["apply"], 10, rb"\nFile .*MESSAGES\.RA is read-only!\n$")

    def test_messages_file_it_may_only_read(self):
        self.check("MESSAGES.RA", 0o444, ["apply"], 10, rb"\nFile .*MESSAGES\.RA is read-only!\n$")


class BeyondDos(h.BoardCase):
    def test_messages_file_of_more_than_4_gib_is_refused_by_its_size(self):
        board = self.board(cfg=lambda here: h.cfg_text(path=here), door=h.door_text(port="COM0"), records=RECORDS)
        size = (1 << 32) + 128
        os.truncate(board.file("MESSAGES.RA"), size)
        result = h.run(board, ["apply"])
        self.assertEqual(result.code, 10)
        self.assertTrue(result.stdout.endswith(b"MESSAGES.RA! Result 0\nLinux says nothing: the file is 4 GiB or "
                                               b"more, too long for a DOS file\n"), result.stdout)
        self.assertEqual(os.path.getsize(board.file("MESSAGES.RA")), size)
        with open(board.file("MESSAGES.RA"), "rb") as f:
            self.assertEqual(f.read(len(RECORDS)), RECORDS)


class ReadOnlyData(h.BoardCase):
    def test_data_file_without_a_write_bit_is_said_before_the_banner_even_to_root(self):
        board = self.board(cfg=lambda here: h.cfg_text(path=here), records=RECORDS, data=DATA)
        os.chmod(board.file("VELMAR.DAT"), 0o444)
        with h.Run(board, ["update"]) as run:
            result = run.finish()
        self.assertEqual(result.code, 10)
        self.assertRegex(result.stdout, rb"\nFile .*VELMAR\.DAT is read-only!\n$")
        self.assertEqual(result.caller, b"")
        self.assertEqual(board.read("VELMAR.DAT"), DATA)

    def test_data_file_made_read_only_during_the_call_is_never_replaced_even_by_root(self):
        board = self.board(cfg=lambda here: h.cfg_text(path=here), records=RECORDS, data=DATA)
        with h.Run(board, ["update"]) as run:
            pos = run.wait_caller(b"change it? ")
            os.chmod(board.file("VELMAR.DAT"), 0o444)
            run.answer_caller(b"Y\r")
            for prompt, keys in ((b"length:\r\n   :", b"Kept line here\r"), (b"(Q)uit: ", b"K\r")):
                pos = run.wait_caller(prompt, after=pos)
                run.answer_caller(keys)
            result = run.finish()
        self.assertEqual(result.code, 11)
        self.assertRegex(result.stdout, rb"I can't put work file VL[0-9A-F]{6}\.TMP in place of .*VELMAR\.DAT! "
                         rb"It is unchanged\.\nLinux says: Permission denied\n$")
        self.assertEqual(board.read("VELMAR.DAT"), DATA)
        self.assertEqual(os.stat(board.file("VELMAR.DAT")).st_mode & 0o777, 0o444)
        self.assertEqual(h.left_behind(board.path), [])
        with open(board.file("MESSAGES.RA"), "rb") as f:
            self.assertEqual(f.read(), RECORDS)


if __name__ == "__main__":
    unittest.main()
