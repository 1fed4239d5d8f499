#!/usr/bin/env python3
"""VELMAR.COM on what only a real DOS kernel shows: FreeDOS under QEMU, or
with --machine edrdos or edrdos-freecom Enhanced DR-DOS (with SvarCOM, with
FreeCOM). The door must answer alike on both kernels, though they differ
beneath it: Enhanced DR-DOS makes a Ctrl-C of a Ctrl-Break, and gives error
83 for a call that a critical error failed, whatever its cause.

- Critical errors for real: the board on floppy B:, its medium ejected or
  write-protected through QEMU's monitor while the caller is at a question,
  so that the rewrite or the folder pass meets "drive not ready" or "write
  protect". The door's handler fails the call: the run ends with the
  operation's message and exit code, and the kernel's "Abort, Retry, Fail?"
  never shows.
- Ctrl-C and Ctrl-Break typed at the local keyboard (the monitor's sendkey)
  at a question and at the entry: the door goes on, Ctrl-C is the key 3 like
  any other, Ctrl-Break no key, and the text screen holds nothing the door
  did not print (the kernel's "^C"). And while a local apply waits on a dead
  run's lock with BREAK on: nothing follows the door's output.
- A drive letter that is a second name of another drive (B: on a machine
  with one floppy drive): the setup refuses it at once with a message that
  names it, never the kernel's "Insert diskette for drive B:".

Every run's local screen (standard output) goes to a file; the text screen,
which the door clears at its start, is saved after each run and must then be
blank.

Usage: test_freedos.py --com build/dos/VELMAR.COM --host build/velmar [--machine MACHINE] [unittest options]
Exits with 77 (skipped) when qemu-system-i386 or mtools is not installed.
"""

import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import test_dos as d  # noqa: E402
import test_dos_machine as m  # noqa: E402
from qemu_machine import screen_lines  # noqa: E402

QUESTION = b"Would you like to change it? "
ENTRY = b"   :"
KEEP = b"(Q)uit: "
NEW_LINE = b"Kept through Ctrl-C and Ctrl-Break"
# The limit for an echo that the door gives at once: a key the kernel ate
# never comes.
ECHO_LIMIT = 60


def monitor(self, connection, command):
    """A script step: a command to QEMU's monitor, once the machine is
    known."""
    deadline = time.monotonic() + 30
    while getattr(self, "machine", None) is None:
        if time.monotonic() > deadline:
            raise AssertionError("no machine for the monitor")
        time.sleep(0.05)
    self.machine.monitor(command)


d.Caller.monitor = monitor


def floppy_board_files():
    return {"DORINFO1.DEF": d.door_file(b"COM2", b"50"), "VELMAR.DAT": d.DATA, "MESSAGES.RA": d.messages(201)}


def floppy_board(read_only=()):
    """A board floppy with the test board's files in its root, those named
    in read_only with the read-only attribute."""
    return m.floppy(floppy_board_files(), 400, read_only)


def on_floppy(letter):
    return {"VELMAR.CFG": m.floppy_config(letter)}


def write_protect(self, connection):
    """A script step: the board floppy becomes write-protected."""
    monitor(self, connection, "change floppy1 %s raw read-only" % self.machine.floppy)


d.Caller.write_protect = write_protect


def screen_shows(self, connection, text):
    """A script step: waits until the machine's text screen shows text."""
    deadline = time.monotonic() + d.RUN_LIMIT
    while getattr(self, "machine", None) is None or not any(text in line for line in self.machine.screen()):
        if time.monotonic() > deadline:
            raise AssertionError("the screen never showed %r" % text)
        time.sleep(0.2)


d.Caller.screen_shows = screen_shows

# A lock that a dead run left: the door watches it for 30 s before it takes
# it, reading no key meanwhile.
DEAD_LOCK = b"A mark of a run that died"


def lock_waits(n):
    """BREAK on before the run (Enhanced DR-DOS boots with it off)."""
    return ["BREAK1.COM"], []


def dialogue_to_keep(line=b"A line that never gets stored\r"):
    return [("expect", QUESTION), ("type", b"y\r"), ("expect", ENTRY), ("type", line), ("expect", KEEP)]


SCENARIOS = {
    # Ctrl-C and Ctrl-Break at the question, then at the entry. At the
    # question Ctrl-C is the key 3, a control byte that an answer ignores:
    # the x typed after it at the same keyboard, echoed and erased again,
    # shows that both were taken. At the entry it draws the bell. Ctrl-Break
    # brings the door no key at all.
    "breaks": lambda: m.Machine(d.board(), ["update"], [
        ("expect", QUESTION),
        ("monitor", "sendkey ctrl-c"), ("monitor", "sendkey ctrl-pause"),
        ("monitor", "sendkey x"), ("expect", b"x", None, ECHO_LIMIT),
        ("type", b"\by\r"),
        ("expect", ENTRY),
        ("monitor", "sendkey ctrl-c"), ("expect", b"\a", None, ECHO_LIMIT),
        ("monitor", "sendkey ctrl-pause"),
        ("type", NEW_LINE + b"\r"),
        ("expect", KEEP), ("type", b"k\r"), ("expect", b"folders\r\n")], show_screen=True, console=True).finish(),
    # Ctrl-C and Ctrl-Break while a local apply waits on a dead run's lock
    # with BREAK on: the door reads no key then, and none of them may show
    # after its output (DOS's "^C", printed at the program's last calls).
    "breaks_at_lock": lambda: m.Machine(dict(d.board(DORINFO1_DEF=d.door_file(b"COM0", b"50"), VELMAR_LCK=DEAD_LOCK),
                                             **{"BREAK1.COM": m.BREAK_ON_PROGRAM}), ["apply"], [
        ("screen_shows", "User: 'JOHN DOE'"),
        ("monitor", "sendkey ctrl-c"), ("monitor", "sendkey ctrl-pause"), ("monitor", "sendkey ctrl-c")],
        show_screen=True, console=True, around=lock_waits).finish(),
    # The medium taken out at the question: the lookup is done, the rewrite
    # of the kept line meets "drive not ready".
    "ejected": lambda: m.Machine(on_floppy("B:"), ["update"], [
        ("expect", QUESTION), ("monitor", "eject -f floppy1"), ("type", b"y\r"),
        ("expect", ENTRY), ("type", b"A line for a floppy that is gone\r"), ("expect", KEEP), ("type", b"k\r")],
        floppy=floppy_board(), show_screen=True).finish(),
    # Write-protected at the keep question: the rewrite meets it.
    "protected_rewrite": lambda: m.Machine(on_floppy("B:"), ["update"], dialogue_to_keep() + [
        ("write_protect",), ("type", b"k\r")], floppy=floppy_board(), show_screen=True).finish(),
    # Write-protected at the first question, answered no: the folder pass
    # meets it.
    "protected_folders": lambda: m.Machine(on_floppy("B:"), ["update"], [
        ("expect", QUESTION), ("write_protect",), ("type", b"n\r")], floppy=floppy_board(),
        show_screen=True).finish(),
    # The read-only attribute on VELMAR.DAT: an update says it before its
    # banner, asking the caller nothing. On MESSAGES.RA: said as read-only,
    # not as missing.
    "read_only_data": lambda: m.Machine(on_floppy("B:"), ["update"], [],
                                        floppy=floppy_board(["VELMAR.DAT"]), show_screen=True).finish(),
    "read_only_messages": lambda: m.Machine(on_floppy("B:"), ["apply"], floppy=floppy_board(["MESSAGES.RA"]),
                                            show_screen=True).finish(),
    # One floppy drive: B: is a second name of A:.
    "alias": lambda: m.Machine(on_floppy("B:"), ["apply"], show_screen=True).finish(),
    # The board on the hard disk, the log on B:: no line goes to the log,
    # where the kernel would ask for the other diskette.
    "alias_log": lambda: m.Machine(dict(d.board(), **{"VELMAR.CFG": d.CONFIG + b"log B:\\VELMAR.LOG\r\n"}),
                                   ["apply"], show_screen=True).finish(),
}

# The same keys for the host program, a local call: Ctrl-Break gives the door
# no key.
BREAK_KEYS = b"\x03x\by\r" + b"\x03" + NEW_LINE + b"\r" + b"k\r"

_scenarios = d.Scenarios(SCENARIOS)
setUpModule = _scenarios.start
tearDownModule = _scenarios.stop
scenario = _scenarios.get


def rendered(output):
    """The text screen that output, written from the top of a cleared
    screen through the BIOS's teletype, leaves: as screen_lines gives it."""
    rows = [bytearray(b" " * 80) for _ in range(25)]
    row = column = 0
    for byte in output:
        if byte == 13:
            column = 0
        elif byte == 10:
            row += 1
        elif byte == 8:
            column = max(column - 1, 0)
        elif byte != 7:
            rows[row][column] = byte
            column += 1
            if column == 80:
                column, row = 0, row + 1
        if row == 25:
            rows = rows[1:] + [bytearray(b" " * 80)]
            row = 24
    return [bytes(line).decode("cp437").rstrip() for line in rows]


class Screen(unittest.TestCase):
    def assertBlank(self, run, n=0):
        lines = screen_lines(run.shown[n])
        self.assertEqual([line for line in lines if line], [], "\n".join(lines))


class Breaks(Screen):
    """Ctrl-C and Ctrl-Break at the local keyboard, the door's standard
    output the console."""

    def test_ctrl_c_and_ctrl_break_are_keys_and_nothing_else(self):
        run = scenario("breaks")
        self.assertEqual(run.exit_codes, [b"0\r\n"])
        self.assertEqual(run.received, (
            b"\r\n\r\nVelmar Version 1.0. \r\n"
            b"\r\n\r\nYour origin line is:\r\n   'Old origin of John Doe'\r\n\r\nWould you like to change it? "
            b"x\b \by\r\n"
            b"\r\n\r\nEnter new origin line:\r\nMust be from 10 to 60 characters in length:\r\n   :"
            b"\a" + NEW_LINE + b"\r\n"
            b"\r\n\r\nI have '" + NEW_LINE + b"'\r\n"
            b"\r\n\r\nShould I (K)eep, (T)ry again, (Q)uit: k\r\n" + d.SETTING_ORIGINS))
        self.assertEqual(run.files["VELMAR.DAT"], d.DATA.replace(b"Old origin of John Doe", NEW_LINE))

    def test_the_screen_holds_what_the_door_printed_and_no_more(self):
        run = scenario("breaks")
        screen = []
        host = d.run_host(d.board(), ["update"], BREAK_KEYS, screen)
        self.assertEqual(host["VELMAR.DAT"], run.files["VELMAR.DAT"])
        self.assertNotIn(b"^C", screen[0])
        self.assertEqual(screen_lines(run.shown[0]), rendered(screen[0].replace(b"\n", b"\r\n")))


class BreaksAtLock(Screen):
    """Keys that the door did not read are not DOS's to take once BREAK is
    back on."""

    def test_nothing_follows_the_door_output(self):
        run = scenario("breaks_at_lock")
        self.assertEqual(run.exit_codes, [b"0\r\n"])
        lines = [line for line in screen_lines(run.shown[0]) if line]
        self.assertEqual(lines[:2], ["User: 'JOHN DOE'", "Origin: 1 'Old origin of John Doe'"])
        self.assertEqual(lines[-3:], ["Setting origins...", "Origin line changed in 197 folders",
                                      d.PAST_AREAS.decode().rstrip()])
        self.assertNotIn("^C", "\n".join(lines))
        self.assertNotIn("VELMAR.LCK", run.files)


class BoardFloppy(Screen):
    def check(self, name, code, message, unchanged):
        run = scenario(name)
        self.assertEqual(run.exit_codes, [code])
        self.assertTrue(run.screens[0].endswith(message), run.screens[0])
        self.assertBlank(run)
        files = m.floppy_files(run.image)
        for file in unchanged:
            self.assertEqual(files[file], floppy_board_files()[file], file)
        self.assertEqual(sorted(files), sorted(list(floppy_board_files()) + ["FILLER.BIN"]))


class CriticalErrors(BoardFloppy):
    """The board's floppy gone or write-protected: the operation that meets
    it fails with its own message and exit code, with no prompt."""

    # The message has the critical error's cause on its second line (31:
    # general failure, for a drive without its medium): FreeDOS gives it,
    # Enhanced DR-DOS gives 83 and the door's handler keeps the cause.
    def test_medium_ejected_before_the_rewrite(self):
        self.check("ejected", b"11\r\n", b"I can't create lock file: B:\\VELMAR.LCK!\r\nDOS error 31\r\n", [])

    def test_write_protected_at_the_rewrite(self):
        self.check("protected_rewrite", b"11\r\n",
                   b"I can't create lock file: B:\\VELMAR.LCK!\r\nDOS error 19: write-protected\r\n",
                   ["VELMAR.DAT", "MESSAGES.RA"])

    def test_write_protected_at_the_folder_pass(self):
        self.check("protected_folders", b"10\r\n",
                   b"I can't create lock file: B:\\VELMAR.LCK!\r\nDOS error 19: write-protected\r\n",
                   ["VELMAR.DAT", "MESSAGES.RA"])


class ReadOnly(BoardFloppy):
    """Files with DOS's read-only attribute: nothing of them changes, and no
    VELMAR.OLD or work file is left behind."""

    def test_read_only_data_file_is_said_before_the_banner(self):
        run = scenario("read_only_data")
        self.assertNotIn(b"Velmar Version", run.screens[0])
        self.check("read_only_data", b"10\r\n", b"File B:\\VELMAR.DAT is read-only!\r\n",
                   ["VELMAR.DAT", "MESSAGES.RA"])

    def test_read_only_messages_file_is_said_as_such(self):
        self.check("read_only_messages", b"10\r\n", b"File B:\\MESSAGES.RA is read-only!\r\n",
                   ["VELMAR.DAT", "MESSAGES.RA"])


class SecondName(Screen):
    def test_a_drive_that_is_a_second_name_is_refused_at_once(self):
        run = scenario("alias")
        self.assertEqual(run.exit_codes, [b"10\r\n"])
        self.assertEqual(run.screens[0], b"Drive B: is only a second name of drive A: here!\r\n")
        self.assertBlank(run)

    def test_a_log_on_a_second_name_gets_no_line(self):
        run = scenario("alias_log")
        self.assertEqual(run.exit_codes, [b"10\r\n"])
        self.assertEqual(run.screens[0], b"Drive B: is only a second name of drive A: here!\r\n")
        self.assertBlank(run)


def main():
    if "--machine" not in sys.argv:
        sys.argv += ["--machine", "freedos"]
    d.main()


if __name__ == "__main__":
    main()
