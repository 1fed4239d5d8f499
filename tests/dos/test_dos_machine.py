#!/usr/bin/env python3
"""VELMAR.COM and the machine under it, for real under DOSBox or a real
DOS kernel under QEMU (FreeDOS, Enhanced DR-DOS): a caller who hangs up, a burst of keys after a silence, a drive that
is not there, a full disk (a small floppy image), and the console as the
next program at the board finds it.

The fixtures (the caller on the serial port, the board, the exit code chain)
are those of test_dos.py; the machine is started here by Machine, which the
idle benchmark in bench/ uses as well.

Usage: test_dos_machine.py --com build/dos/VELMAR.COM [--machine MACHINE] [unittest options]
Exits with 77 (skipped) when the machine is not installed.
"""

import os
import re
import shutil
import struct
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import test_dos as d  # noqa: E402

RUN_LIMIT = d.RUN_LIMIT


class Machine:
    """One DOS machine running RUN.BAT: VELMAR.COM once for each argument
    text of runs, with the caller of script on serial port 2. The board's
    files go onto drive C:, or into a floppy image on d.floppy_drive() with
    floppy. With show_screen the text screen is saved after each run
    (SHOWNn.BIN), with console the door's standard output stays the console.
    around(n), when given, gives the batch lines to put before and after run
    n. options go to d.start_machine."""

    def __init__(self, files, runs, script=(), floppy=None, show_screen=False, console=False, around=None,
                 **options):
        self.work = tempfile.mkdtemp(prefix="velmar-dosm-")
        self.drive = os.path.join(self.work, "c")
        d.setup_board(self.drive, files)
        shutil.copy(d.COM_FILE, os.path.join(self.drive, "VELMAR.COM"))
        d.write_file(os.path.join(self.drive, "LINGER.COM"), d.LINGER_PROGRAM)
        self.runs = runs
        batch = ["@ECHO OFF"]
        if show_screen:
            d.write_file(os.path.join(self.drive, "SHOW.COM"), d.qemu_machine.SCREEN_PROGRAM)
        for n, arguments in enumerate(runs):
            before, after = around(n) if around else ((), ())
            batch += before
            batch.append(("VELMAR.COM %s" % arguments).rstrip() + ("" if console else " > SCREEN%d.TXT" % n))
            batch += d.exit_chain(n)
            if show_screen:
                batch.append("SHOW.COM > SHOWN%d.BIN" % n)
            batch += after
        batch.append("LINGER.COM")
        d.write_file(os.path.join(self.drive, "RUN.BAT"), ("\r\n".join(batch) + "\r\n").encode())

        self.image = None
        if floppy is not None:
            self.image = os.path.join(self.work, "FLOPPY.IMG")
            d.write_file(self.image, floppy)
        self.caller = d.Caller(script)
        self.started = time.monotonic()
        self.process = d.start_machine(self.work, self.drive, self.caller.port, floppy=self.image, **options)
        self.caller.machine = self.process

    def cpu_seconds(self):
        """User and system time of the machine so far, from /proc."""
        with open("/proc/%d/stat" % self.process.pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def finish(self):
        """Waits for the machine to end; returns what the runs left."""
        try:
            self.process.wait(RUN_LIMIT)
        finally:
            self.process.kill()
            self.ended = time.monotonic()
            self.caller.stop()
        result = Outcome(self)
        shutil.rmtree(self.work, ignore_errors=True)
        return result


class Outcome:
    def __init__(self, machine):
        drive = machine.drive
        self.caller = machine.caller
        self.received = bytes(machine.caller.received)
        self.exit_codes = [d.read_file(os.path.join(drive, "EXIT%d.TXT" % n)) for n in range(len(machine.runs))]
        self.screens = [d.read_file(os.path.join(drive, "SCREEN%d.TXT" % n)) for n in range(len(machine.runs))]
        # What the batch's own programs wrote to files of the drive's root.
        self.texts = {name: d.read_file(os.path.join(drive, name)) for name in os.listdir(drive)
                      if name.endswith(".TXT")}
        # The text screen after each run, with show_screen.
        self.shown = [d.read_file(os.path.join(drive, "SHOWN%d.BIN" % n)) for n in range(len(machine.runs))]
        board_folder = os.path.join(drive, "BOARD")
        self.files = {name: d.read_file(os.path.join(board_folder, name)) for name in os.listdir(board_folder)}
        self.image = d.read_file(machine.image) if machine.image else None
        self.ended = machine.ended


def run(*args, **options):
    return Machine(*args, **options).finish()


# ---- A floppy image --------------------------------------------------------------
#
# A 1.44 MB FAT12 floppy: 512-byte sectors, one sector a cluster, 2 FATs of
# 9 sectors, 224 root entries; files in the root, stored one after another.

SECTORS = 2880
FAT_SECTORS = 9
ROOT_ENTRIES = 224
DATA_START = 1 + 2 * FAT_SECTORS + ROOT_ENTRIES * 32 // 512  # first sector of cluster 2


def fat12_set(fat, cluster, value):
    at = cluster * 3 // 2
    pair = fat[at] | fat[at + 1] << 8
    pair = (pair & 0x000F) | value << 4 if cluster & 1 else (pair & 0xF000) | value
    fat[at], fat[at + 1] = pair & 0xFF, pair >> 8


def fat12_get(fat, cluster):
    at = cluster * 3 // 2
    pair = fat[at] | fat[at + 1] << 8
    return pair >> 4 if cluster & 1 else pair & 0xFFF


def floppy(files, free_clusters, read_only=()):
    """An image holding files (name: bytes, 8.3 upper case) and a filler
    file FILLER.BIN that leaves exactly free_clusters clusters free; the
    files named in read_only have DOS's read-only attribute."""
    image = bytearray(SECTORS * 512)
    image[0:3] = b"\xeb\x3c\x90"
    image[3:62] = (b"VELMAR  " + struct.pack("<HBHBHHBHHHII", 512, 1, 1, 2, ROOT_ENTRIES, SECTORS, 0xF0,
                                            FAT_SECTORS, 18, 2, 0, 0) +
                   b"\x00\x00\x29" + b"\x12\x34\x56\x78" + b"VELMARTEST " + b"FAT12   ")
    image[510:512] = b"\x55\xaa"
    fat = bytearray(FAT_SECTORS * 512)
    fat[0:3] = b"\xf0\xff\xff"
    clusters = SECTORS - DATA_START
    used = sum((len(data) + 511) // 512 for data in files.values())
    filler = clusters - used - free_clusters
    files = dict(files, **{"FILLER.BIN": b"\0" * (filler * 512)})
    root = bytearray()
    cluster = 2
    for name, data in files.items():
        count = (len(data) + 511) // 512
        first = cluster if count else 0
        for k in range(count):
            fat12_set(fat, cluster + k, 0xFFF if k == count - 1 else cluster + k + 1)
            at = (DATA_START + cluster + k - 2) * 512
            image[at:at + 512] = data[k * 512:(k + 1) * 512].ljust(512, b"\0")
        cluster += count
        base, _, extension = name.partition(".")
        attribute = b"\x21" if name in read_only else b"\x20"
        root += (base.ljust(8).encode() + extension.ljust(3).encode() + attribute + bytes(10) +
                 struct.pack("<HHHI", 0, 0x21, first, len(data)))
    for copy in range(2):
        at = (1 + copy * FAT_SECTORS) * 512
        image[at:at + len(fat)] = fat
    at = (1 + 2 * FAT_SECTORS) * 512
    image[at:at + len(root)] = root
    return bytes(image)


def floppy_files(image):
    """The files in the root of a floppy image, by name."""
    fat = image[512:512 + FAT_SECTORS * 512]
    files = {}
    at = (1 + 2 * FAT_SECTORS) * 512
    for k in range(ROOT_ENTRIES):
        entry = image[at + 32 * k:at + 32 * (k + 1)]
        if entry[0] == 0:
            break
        if entry[0] == 0xE5 or entry[11] & 0x18:
            continue
        name = entry[0:8].decode().rstrip()
        extension = entry[8:11].decode().rstrip()
        cluster, size = struct.unpack("<HI", entry[26:32])
        data = bytearray()
        while 2 <= cluster < 0xFF8 and len(data) < size:
            sector = DATA_START + cluster - 2
            data += image[sector * 512:(sector + 1) * 512]
            cluster = fat12_get(fat, cluster)
        files[name + ("." + extension if extension else "")] = bytes(data[:size])
    return files


# ---- Scenarios ----------------------------------------------------------------------

# The time limit of an answer, and what DOSBox may add to it on a busy
# machine: the send that times out (a second), the folders, its own end.
# Without the end of the line at the first time-out the runs take 61 s and
# 46 s.
TIME_LIMIT = 31
SLACK = 15

QUESTION = b"Would you like to change it? "
# A whole answer with its Enter, and a whole origin line with its Enter, each
# in one write after a silence in which the door has long been halting.
# Until the echo of what is typed throws no input away, keys that arrive
# together are lost above the platform, and the burst cannot be taken whole.
BURSTS_TAKEN = True
BURST_LINE = b"Greetings from the attic, sent in one write\r"

# The data file for the full disk: large enough that its copy cannot fit in
# the two clusters left free.
BIG_DATA = d.DATA + b"".join(b"CALLER %04d   Origin line of caller %04d\r\n" % (i, i) for i in range(100))


# The console as the next program at the board finds it, written to
# standard output as "BREAK b BINARY m FLAG f\r\n": b the BREAK setting
# (3300h), m bit 5 (binary) of standard input's device information (4400h):
# the console's, which the batch's standard output shares when that is not
# redirected), f bit 7 of 0040:0071, the flag of a Ctrl-Break. The flag is
# read first and cleared, before any DOS call: a flag left standing with
# BREAK on would stop the batch at the shell's "Terminate batch file?".
#   mov ax,40h / mov es,ax / mov al,es:[71h] / and byte es:[71h],7Fh
#   rol al,1 / and al,1 / add [flag],al
#   mov ax,3300h / int 21h / add [break],dl
#   mov ax,4400h / xor bx,bx / int 21h / mov al,dl / shr al,5 / and al,1 / add [binary],al
#   mov ah,40h / mov bx,1 / mov cx,25 / mov dx,text / int 21h / mov ax,4C00h / int 21h
#   text: db "BREAK 0 BINARY 0 FLAG 0",13,10
STATE_PROGRAM = bytes.fromhex(
    "b84000" "8ec0" "26a07100" "2680267100" "7f" "d0c0" "2401" "00065a01"
    "b80033" "cd21" "00164a01"
    "b80044" "31db" "cd21" "88d0" "c0e805" "2401" "00065301"
    "b440" "bb0100" "b91900" "ba4401" "cd21" "b8004c" "cd21") + b"BREAK 0 BINARY 0 FLAG 0\r\n"
# The vector of interrupt 1Bh (the BIOS's Ctrl-Break), which the door takes
# for its run, written to standard output as its offset and segment:
#   mov ax,351Bh / int 21h / mov [11Fh],bx / mov [121h],es
#   mov ah,40h / mov bx,1 / mov cx,4 / mov dx,11Fh / int 21h / mov ax,4C00h / int 21h
VECTOR_PROGRAM = bytes.fromhex("b81b35cd21891e1f018c062101b440bb0100b90400ba1f01cd21b8004ccd21")
# BREAK on and off (3301h), and the flag of a Ctrl-Break set as the keyboard
# BIOS sets it (or byte 0040:0071, 80h).
BREAK_ON_PROGRAM = bytes.fromhex("b80133b201cd21b8004ccd21")
BREAK_OFF_PROGRAM = bytes.fromhex("b80133b200cd21b8004ccd21")
CTRL_BREAK_PROGRAM = bytes.fromhex("b840008ec026800e710080b8004ccd21")


def console_runs(n):
    """Run 0 with BREAK on; run 1 with BREAK off and a Ctrl-Break's flag
    standing, which a local call that reads no key never clears itself. The
    console is looked at before and after each."""
    before = ["BREAK1.COM" if n == 0 else "BREAK0.COM", "STATE.COM > BEFORE%d.TXT" % n,
              "VECTOR.COM > VBEFORE%d.TXT" % n]
    if n == 1:
        before.append("CTRLBRK.COM")
    return before, ["STATE.COM > AFTER%d.TXT" % n, "VECTOR.COM > VAFTER%d.TXT" % n]


def floppy_config(drive=None):
    return (b"default Greetings from the night owls\r\n"
            b"path %s\\\r\n"
            b"security 20\r\n" % (drive or d.floppy_drive()).encode())


def dialogue_until_entry():
    return [("expect", QUESTION), ("type", b"y\r"), ("expect", b"   :")]


SCENARIOS = {
    # The caller hangs up at the first question: the door must end within the
    # time limit, though every byte it sends then times out.
    "hung_up_at_question": lambda: run(d.board(), ["update"], [
        ("expect", QUESTION, "asked"), ("hang_up",)]),
    # The caller hangs up once the folder writer has begun to report.
    "hung_up_in_folders": lambda: run(d.board(), ["update"], [
        ("expect", QUESTION), ("type", b"n\r"), ("expect", b"Setting", "writing"), ("hang_up",)]),
    "burst_after_silence": lambda: run(d.board(), ["update"], dialogue_until_entry() + [
        ("silence", 3.0), ("send", BURST_LINE), ("expect", b"(Q)uit: "),
        ("silence", 3.0), ("send", b"k\r"), ("expect", b"folders\r\n")]),
    # The door file names a port the machine does not have (the board's is
    # COM2): said at the first send, the folders written all the same.
    "wrong_port": lambda: run(d.board(DORINFO1_DEF=d.door_file(b"COM3", b"50")), ["apply"]),
    # Local calls (no port, no key read) with the door's standard output the
    # console: what the run changed for itself (BREAK off, the console
    # binary) is put back, and a Ctrl-Break's flag is not left standing.
    "console_restored": lambda: run(dict(d.board(DORINFO1_DEF=d.door_file(b"COM0", b"50")), **{
        "STATE.COM": STATE_PROGRAM, "BREAK1.COM": BREAK_ON_PROGRAM, "BREAK0.COM": BREAK_OFF_PROGRAM,
        "CTRLBRK.COM": CTRL_BREAK_PROGRAM, "VECTOR.COM": VECTOR_PROGRAM}), ["apply", "apply"], console=True,
        around=console_runs),
    # In the update mode a port that the serial service lacks (neither
    # machine has a COM5) ends the run before the banner.
    "absent_port_update": lambda: run(d.board(DORINFO1_DEF=d.door_file(b"COM5", b"50")), ["update"]),
    "missing_drive": lambda: run(dict(d.board(), **{"VELMAR.CFG": floppy_config("Q:")}),
                                 ["apply"]),
    "full_disk": lambda: run({"VELMAR.CFG": floppy_config()}, ["update"], dialogue_until_entry() + [
        ("type", b"A line for the full disk\r"), ("expect", b"(Q)uit: "), ("type", b"k\r")],
        floppy=floppy({"DORINFO1.DEF": d.door_file(b"COM2", b"50"), "VELMAR.DAT": BIG_DATA,
                       "MESSAGES.RA": d.messages(3)}, 2)),
}


def hang_up(self, connection):
    connection.shutdown(2)
    connection.close()


def silence(self, connection, seconds):
    time.sleep(seconds)


def send(self, connection, data):
    connection.sendall(data)


d.Caller.hang_up = hang_up
d.Caller.silence = silence
d.Caller.send = send

_scenarios = d.Scenarios(SCENARIOS)
setUpModule = _scenarios.start
tearDownModule = _scenarios.stop
scenario = _scenarios.get


# ---- Tests ---------------------------------------------------------------------------


class HangUp(unittest.TestCase):
    """A caller whose line is gone holds the node no longer than the time
    limit: the first send that times out ends the talk on the line."""

    def test_at_a_question_the_run_ends_within_the_time_limit(self):
        run = scenario("hung_up_at_question")
        self.assertEqual(run.exit_codes, [b"11\r\n"])
        self.assertLessEqual(run.ended - run.caller.moments["asked"], TIME_LIMIT + SLACK)
        # The first send after the hang-up times out and says so once.
        # SeaBIOS's interrupt 14h over QEMU's UART never times out a send
        # when the caller's side is gone: there the time limit alone ends it.
        gone = b"" if d.on_qemu() else b"\r\nThe caller's line is gone (COM2).\r\n"
        self.assertTrue(run.screens[0].endswith(QUESTION + gone + b"\r\n!!! Keyboard Timed out !!!\r\n"),
                        run.screens[0])
        self.assertEqual(run.files["MESSAGES.RA"], d.messages(201))

    def test_during_the_folders_they_are_still_written(self):
        run = scenario("hung_up_in_folders")
        self.assertEqual(run.exit_codes, [b"0\r\n"])
        self.assertLessEqual(run.ended - run.caller.moments["writing"], SLACK)
        self.assertTrue(run.screens[0].endswith(d.SETTING_ORIGINS + d.PAST_AREAS), run.screens[0])
        ra = run.files["MESSAGES.RA"]
        self.assertEqual(ra[:128], d.written(0, b"Old origin of John Doe"))
        self.assertEqual(ra[198 * 128:199 * 128], d.written(198, b"Old origin of John Doe"))


class Burst(unittest.TestCase):
    @unittest.skipUnless(BURSTS_TAKEN, "the echo still throws the next waiting key away")
    def test_keys_after_a_silence_are_taken_whole(self):
        run = scenario("burst_after_silence")
        self.assertEqual(run.exit_codes, [b"0\r\n"])
        self.assertIn(b"I have '" + BURST_LINE[:-1] + b"'", run.received)
        self.assertIn(b"JOHN DOE   " + BURST_LINE[:-1] + b"\r\n", run.files["VELMAR.DAT"])


class WrongPort(unittest.TestCase):
    def test_apply_run_on_a_port_the_machine_lacks_says_nothing_of_a_caller(self):
        # DOSBox has no COM3 here: an apply run, which needs no caller, never
        # had a caller's line to lose. The QEMU machine has a UART for each
        # of COM1 to COM4, with nothing on the others: a port that is there
        # but has no caller cannot be told from a silent caller.
        run = scenario("wrong_port")
        self.assertEqual(run.exit_codes, [b"0\r\n"])
        self.assertEqual(run.screens[0], b"User: 'JOHN DOE'\r\nOrigin: 1 'Old origin of John Doe'\r\n" +
                         d.SETTING_ORIGINS + d.PAST_AREAS)
        self.assertEqual(run.received, b"")

    def test_update_on_a_port_the_service_lacks_ends_before_the_banner(self):
        run = scenario("absent_port_update")
        self.assertEqual(run.exit_codes, [b"10\r\n"])
        self.assertEqual(run.screens[0], b"User: 'JOHN DOE'\r\nCOM5 of line 4 of BOARD\\DORINFO1.DEF isn't there!\r\n")
        self.assertEqual(run.received, b"")
        self.assertEqual(run.files["MESSAGES.RA"], d.messages(201))


class Console(unittest.TestCase):
    """The next program at the board finds the console as the batch had it
    before the door: BREAK, the console's device mode, the Ctrl-Break
    interrupt's vector, and no Ctrl-Break standing. DOSBox keeps no device
    mode (it takes no change of it): there BREAK, the vector and the flag
    show."""

    def test_a_run_leaves_the_console_as_it_found_it(self):
        run = scenario("console_restored")
        self.assertEqual(run.exit_codes, [b"0\r\n", b"0\r\n"])
        for n, found in enumerate((b"BREAK 1 BINARY 0 FLAG 0\r\n", b"BREAK 0 BINARY 0 FLAG 0\r\n")):
            self.assertEqual(run.texts["BEFORE%d.TXT" % n], found, "before run %d" % n)
            self.assertEqual(run.texts["AFTER%d.TXT" % n], found, "after run %d" % n)
            # The Ctrl-Break vector is the one the run found: the door's
            # handler goes with its memory.
            self.assertEqual(len(run.texts["VBEFORE%d.TXT" % n]), 4)
            self.assertEqual(run.texts["VAFTER%d.TXT" % n], run.texts["VBEFORE%d.TXT" % n], "run %d" % n)
        self.assertEqual(run.files["MESSAGES.RA"][:128], d.written(0, b"Old origin of John Doe"))


class Disks(unittest.TestCase):
    def test_missing_drive_ends_the_run_with_its_message(self):
        # No "Abort, Retry, Fail?" holds the node: the run ends by itself.
        run = scenario("missing_drive")
        self.assertEqual(run.exit_codes, [b"10\r\n"])
        self.assertIn(b"Q:\\", run.screens[0])

    def test_full_disk_leaves_the_data_file_unchanged(self):
        run = scenario("full_disk")
        self.assertEqual(run.exit_codes, [b"11\r\n"])
        self.assertRegex(run.screens[0],
                         rb"I can't write work file: VL[0-9A-F]{6}\.TMP! " + re.escape(d.floppy_drive().encode()) +
                         rb"\\VELMAR\.DAT is unchanged\.\r\nDOS error 39: disk full\r\n$")
        files = floppy_files(run.image)
        self.assertEqual(files["VELMAR.DAT"], BIG_DATA)
        self.assertEqual([name for name in files if name.endswith(".TMP")], [])


if __name__ == "__main__":
    d.main()
