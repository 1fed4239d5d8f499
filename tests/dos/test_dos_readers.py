#!/usr/bin/env python3
"""Files as a sysop's board leaves them, read by VELMAR.COM under DOSBox
and by the host program alike: a MESSAGES.RA of 50 message areas, one whose
last record is cut short, and a VELMAR.DAT whose text ends with a Ctrl-Z
right after a line end, as DOS editors and COPY /A leave a file.

Usage: test_dos_readers.py --com build/dos/VELMAR.COM --host build/velmar [unittest options]
Exits with 77 (skipped) when dosbox is not installed.
"""

import os
import shutil
import subprocess
import tempfile
import unittest

import test_dos as td

CONFIG_WITH_LOG = td.CONFIG + b"log BOARD\\VELMAR.LOG\r\n"

# The text ends with the line end of its last line, then a Ctrl-Z: the
# file's last byte.
DATA_Z = (b"ANNA SMITH   Anna's corner of the net\r\n"
          b"MARY JONES   Mary's place\r\n\x1a")
FIRST_LINE = b"A first line kept on DOS"
SECOND_LINE = b"The second line, in its place"


def keep(question, line):
    """The caller's steps of an update that keeps line."""
    return [("expect", question), ("type", b"y\r"), ("expect", b"   :"), ("type", line + b"\r"),
            ("expect", b"(Q)uit: "), ("type", b"K\r"), ("expect", b"folders\r\n")]


CTRL_Z_SCRIPT = keep(b"create one? ", FIRST_LINE) + keep(b"change it? ", SECOND_LINE)
CTRL_Z_KEYS = [b"y\r" + FIRST_LINE + b"\rK\r", b"y\r" + SECOND_LINE + b"\rK\r"]

# A board name of 250 characters on line 1, and a caller's city of 398
# characters and 99 on line 9: each is one line, and the level is line 11's.
LONG_FIELDS = (b"B" * 250 + b"\r\nSYSOP\r\nONE\r\nCOM2\r\n38400 BAUD,N,8,1\r\n0\r\nJOHN\r\nDOE\r\n" +
               b"X" * 398 + b"99\r\n0\r\n5\r\n")
# The caller's line emptied by hand: the name and the separator alone.
DATA_BLANK = (b"ANNA SMITH   Anna's corner of the net\r\n"
              b"JOHN DOE   \r\n"
              b"MARY JONES   Mary's place\r\n")

# Lines ended by CR alone, as another system's editor leaves them, the
# caller's in the middle: read as one line, they glued or lost the others.
DATA_CR = b"ANNA SMITH   Anna's corner of the net\rJOHN DOE   Old origin of John Doe\rMARY JONES   Mary's place\r"
CR_SCRIPT = [("expect", b"folders\r\n"), ("expect", b"create one? "), ("type", b"y\r"), ("expect", b"   :"),
             ("type", FIRST_LINE + b"\r"), ("expect", b"(Q)uit: "), ("type", b"K\r")]

# name: (board changes, runs, the caller's script)
PLANS = {
    "long_fields": (dict(DORINFO1_DEF=LONG_FIELDS), ["update"], [("expect", b"your origin line.\r\n")]),
    "blank_line": (dict(VELMAR_DAT=DATA_BLANK), ["apply"], [("expect", b"folders\r\n")]),
    "fifty": (dict(MESSAGES_RA=td.messages(50)), ["apply", ""], [("expect", b"folders\r\n")] * 2),
    "cut": (dict(MESSAGES_RA=td.messages(150) + b"\x0a" * 64), ["apply"], [("expect", b"folders\r\n")]),
    "ctrl_z": (dict(VELMAR_DAT=DATA_Z), ["update", "update"], CTRL_Z_SCRIPT),
    "cr_only": (dict(VELMAR_DAT=DATA_CR), ["apply", "update"], CR_SCRIPT),
}


def files_of(changes):
    files = td.board(**changes)
    files["VELMAR.CFG"] = CONFIG_WITH_LOG
    return files


def host_runs(changes, runs, keys):
    """The host program through the same runs in one board folder, a local
    call with the keys on standard input: its screens and its board files."""
    work = tempfile.mkdtemp(prefix="velmar-dos-readers-")
    files = files_of(changes)
    files["BOARD/DORINFO1.DEF"] = td.door_file(b"COM0", b"50")
    td.setup_board(work, files)
    try:
        screens = []
        for arguments, typed in zip(runs, keys):
            done = subprocess.run([td.HOST_PROGRAM] + ([arguments] if arguments else []), cwd=work, input=typed,
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=60)
            screens.append(done.stdout)
        board_folder = os.path.join(work, "BOARD")
        return screens, {name: td.read_file(os.path.join(board_folder, name)) for name in os.listdir(board_folder)}
    finally:
        shutil.rmtree(work, ignore_errors=True)


def log_notes(log):
    """What happened, by line of the log: the field between the name and the
    exit code, and the exit code."""
    return [line.split(b" | ", 3)[3] for line in log.split(b"\r\n")[:-1]]


_scenarios = td.Scenarios(dict({name: (lambda plan=plan: td.run_dos(files_of(plan[0]), plan[1], plan[2], fresh=True))
                                for name, plan in PLANS.items()},
                               no_config=lambda: td.run_dos({name: data for name, data in files_of({}).items()
                                                             if name != "VELMAR.CFG"}, ["apply"])))
setUpModule = _scenarios.start
tearDownModule = _scenarios.stop


class FewerAreas(unittest.TestCase):
    """A board of 50 message areas has a MESSAGES.RA of 50 records: the
    folders are written and the run ends as any other does."""

    def test_fifty_records(self):
        run = _scenarios.get("fifty")
        self.assertEqual(run.exit_codes, [b"0\r\n", b"0\r\n"])
        count = b"\r\nSetting origins...\r\nOrigin line changed in 48 folders\r\n"
        self.assertEqual(run.received, count * 2)
        self.assertEqual(run.screens[0], b"User: 'JOHN DOE'\r\nOrigin: 1 'Old origin of John Doe'\r\n" + count)
        self.assertEqual(run.folders[0][:128], td.written(0, b"Old origin of John Doe"))
        ra = run.file("MESSAGES.RA")
        self.assertEqual(len(ra), 50 * 128)
        self.assertEqual(ra[49 * 128:], td.written(49, b"Greetings from the night owls"))
        self.assertEqual(log_notes(run.file("VELMAR.LOG")),
                         [b"own line; 48 folders written | exit 0", b"default line; 48 folders written | exit 0"])
        _, host = host_runs(PLANS["fifty"][0], ["apply", ""], [b"", b""])
        self.assertEqual(ra, host["MESSAGES.RA"])

    def test_last_record_cut_short(self):
        run = _scenarios.get("cut")
        self.assertEqual(run.exit_codes, [b"10\r\n"])
        self.assertEqual(run.received, b"\r\nSetting origins...\r\nOrigin line changed in 148 folders\r\n")
        self.assertTrue(run.screens[0].endswith(
            b"Origin line changed in 148 folders\r\n"
            b"Record 150 of file BOARD\\MESSAGES.RA holds only 64 of 128 bytes! Left as it is.\r\n"), run.screens[0])
        ra = run.file("MESSAGES.RA")
        self.assertEqual(ra[149 * 128:], td.written(149, b"Old origin of John Doe") + b"\x0a" * 64)
        self.assertEqual(log_notes(run.file("VELMAR.LOG")), [
            b"own line; 148 folders written; failed: Record 150 of file BOARD\\MESSAGES.RA holds only 64 of 128 "
            b"bytes! Left as it is. | exit 10"])
        _, host = host_runs(PLANS["cut"][0], ["apply"], [b""])
        self.assertEqual(ra, host["MESSAGES.RA"])


class SysopsHand(unittest.TestCase):
    """Door-file fields of any length, and a caller's line emptied by hand."""

    def test_long_fields_move_no_line(self):
        run = _scenarios.get("long_fields")
        self.assertEqual(run.exit_codes, [b"0\r\n"])
        self.assertTrue(run.screens[0].startswith(b"User: 'JOHN DOE'\r\n"), run.screens[0])
        self.assertIn(b"Your security level doesn't allow updates to your origin line.\r\n", run.received)
        self.assertEqual(log_notes(run.file("VELMAR.LOG")), [b"update refused | exit 0"])
        self.assertEqual(run.file("MESSAGES.RA"), td.messages(201))

    def test_blank_stored_line_is_no_line(self):
        run = _scenarios.get("blank_line")
        self.assertEqual(run.exit_codes, [b"0\r\n"])
        self.assertEqual(run.screens[0].split(b"\r\n")[1], b"Origin: DEFAULT")
        self.assertEqual(log_notes(run.file("VELMAR.LOG")),
                         [b"line blank; default line; 197 folders written; 1 areas past the 200th left as they were"
                          b" | exit 0"])
        ra = run.file("MESSAGES.RA")
        self.assertEqual(ra[:128], td.written(0, b"Greetings from the night owls"))
        _, host = host_runs(PLANS["blank_line"][0], ["apply"], [b""])
        self.assertEqual(ra, host["MESSAGES.RA"])


class NoConfiguration(unittest.TestCase):
    """VELMAR.CFG not there: the message says the folder in which it was
    looked for, as DOS names the current one (drive and folder)."""

    def test_message_names_the_current_folder(self):
        run = _scenarios.get("no_config")
        self.assertEqual(run.exit_codes, [b"10\r\n"])
        self.assertEqual(run.screens[0], b"Unable to locate config file: VELMAR.CFG!\r\nCurrent folder: C:\\\r\n"
                         b"DOS error 2: file not found\r\n")


class CtrlZ(unittest.TestCase):
    """A Ctrl-Z right after the last line end: a new caller's line goes ahead
    of it, where the next lookup finds it, and replaces it in its place the
    next time; the Ctrl-Z stays the file's last byte."""

    def test_line_added_and_replaced_ahead_of_the_ctrl_z(self):
        run = _scenarios.get("ctrl_z")
        self.assertEqual(run.exit_codes, [b"0\r\n", b"0\r\n"])
        self.assertEqual(run.screens[0].split(b"\r\n")[1], b"Origin: DEFAULT")
        self.assertEqual(run.screens[1].split(b"\r\n")[1], b"Origin: 2 '" + FIRST_LINE + b"'")
        self.assertEqual(run.file("VELMAR.DAT"),
                         b"ANNA SMITH   Anna's corner of the net\r\nMARY JONES   Mary's place\r\n"
                         b"JOHN DOE   " + SECOND_LINE + b"\r\n\x1a")
        self.assertEqual(sorted(run.files), ["DORINFO1.DEF", "MESSAGES.RA", "VELMAR.DAT", "VELMAR.LOG"])
        screens, host = host_runs(PLANS["ctrl_z"][0], ["update", "update"], CTRL_Z_KEYS)
        self.assertEqual(screens[1].split(b"\n")[1], b"Origin: 2 '" + FIRST_LINE + b"'")
        self.assertEqual(run.file("VELMAR.DAT"), host["VELMAR.DAT"])


class CrOnly(unittest.TestCase):
    """A VELMAR.DAT of CR-only line ends: no line is taken from it as one
    glued line (the apply run writes the default line and says why), and a
    kept line is refused with the file left as it was, on both programs."""

    def test_no_line_lost_or_glued(self):
        run = _scenarios.get("cr_only")
        said = b"BOARD\\VELMAR.DAT has CR-only line ends!\r\n"
        self.assertEqual(run.exit_codes, [b"0\r\n", b"11\r\n"])
        self.assertEqual(run.screens[0].split(b"\r\n")[1:3], [said[:-2], b"Origin: DEFAULT"])
        self.assertTrue(run.screens[1].endswith(said), run.screens[1])
        self.assertEqual(run.file("VELMAR.DAT"), DATA_CR)
        self.assertEqual(run.folders[0][:128], td.written(0, b"Greetings from the night owls"))
        self.assertEqual(sorted(run.files), ["DORINFO1.DEF", "MESSAGES.RA", "VELMAR.DAT", "VELMAR.LOG"])
        self.assertEqual(log_notes(run.file("VELMAR.LOG"))[1], b"failed: " + said[:-2] + b" | exit 11")
        screens, host = host_runs(PLANS["cr_only"][0], ["apply", "update"], [b"", b"y\r" + FIRST_LINE + b"\rK\r"])
        self.assertIn(b"BOARD/VELMAR.DAT has CR-only line ends!\nOrigin: DEFAULT\n".replace(b"/", b"\\"), screens[0])
        self.assertTrue(screens[1].endswith(b"BOARD\\VELMAR.DAT has CR-only line ends!\n"), screens[1])
        self.assertEqual(host["VELMAR.DAT"], DATA_CR)


if __name__ == "__main__":
    td.main()
