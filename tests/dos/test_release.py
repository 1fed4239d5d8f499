#!/usr/bin/env python3
"""The release archive VELMAR.ZIP, as a sysop gets it.

The archive is built by its one command from a clean copy of the source tree
(the files git tracks, in a fresh build folder), then checked member by
member: names, line ends, widths, characters, and a VELMAR.COM equal to the
one the other tests run. Then it is unpacked into an empty drive A: of a DOS
machine (a DOSBox folder, or QEMU's boot floppy under FreeDOS) and the
install steps of its own VELMAR.DOC are run as DOS commands, as the
guide writes them, with the sample VELMAR.CFG as it comes; the three command
lines of the guide then serve one call from the door directory.

Usage: test_release.py --source DIR --com build/dos/VELMAR.COM [--machine MACHINE] [unittest options]
Exits with 77 (skipped) when the machine is not installed or DIR is no git checkout.
"""

import argparse
import io
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile

import test_dos
from test_dos import LINGER_PROGRAM, Caller, door_file, exit_chain, messages, read_file, write_file

SOURCE = None
COM_FILE = None
MEMBERS = ["VELMAR.COM", "VELMAR.DOC", "VELMAR.CFG", "FILE_ID.DIZ"]

_work = None
_built = {}  # what the clean build left: "zip" (the archive's bytes), "com"


def setUpModule():
    global _work
    _work = tempfile.mkdtemp(prefix="velmar-release-")
    tree = os.path.join(_work, "tree")
    listed = subprocess.run(["git", "-C", SOURCE, "ls-files", "-z"], check=True, capture_output=True).stdout
    for name in listed.decode().split("\0"):
        if name and os.path.isfile(os.path.join(SOURCE, name)):
            os.makedirs(os.path.dirname(os.path.join(tree, name)), exist_ok=True)
            shutil.copy2(os.path.join(SOURCE, name), os.path.join(tree, name))
    build = os.path.join(tree, "build")
    subprocess.run(["cmake", "-S", tree, "-B", build, "-G", "Ninja", "-DVELMAR_TESTS=OFF"], check=True,
                   stdout=subprocess.DEVNULL)
    # The command the README gives.
    subprocess.run(["cmake", "--build", "build", "--target", "dist"], cwd=tree, check=True,
                   stdout=subprocess.DEVNULL)
    _built["zip"] = read_file(os.path.join(build, "dist", "VELMAR.ZIP"))
    _built["com"] = read_file(os.path.join(build, "dos", "VELMAR.COM"))


def tearDownModule():
    shutil.rmtree(_work, ignore_errors=True)


def archive():
    return zipfile.ZipFile(io.BytesIO(_built["zip"]))


def member(name):
    return archive().read(name)


def section(doc, title):
    """The text of the guide's section with that title, up to the next one."""
    found = re.search(r"^\d+\. %s\r\n-+\r\n(.*?)(?=^\d+\. [A-Z' ]+\r\n-+\r\n|\Z)" % re.escape(title), doc,
                      re.M | re.S)
    if not found:
        raise AssertionError("VELMAR.DOC has no section %r" % title)
    return found.group(1)


class Archive(unittest.TestCase):

    def test_members_and_their_names(self):
        infos = archive().infolist()
        self.assertEqual([info.filename for info in infos], MEMBERS)
        for info in infos:
            with self.subTest(info.filename):
                self.assertRegex(info.filename, r"^[A-Z0-9_]{1,8}(\.[A-Z0-9_]{1,3})?$")
                # What a DOS unzip program reads: deflated or stored, no
                # UTF-8 name flag, no data descriptor, no extra fields.
                self.assertIn(info.compress_type, (zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED))
                self.assertEqual(info.flag_bits & 0x0808, 0)
                self.assertEqual(info.extra, b"")
                self.assertEqual(info.create_system, 0)

    def test_the_program_is_the_one_the_tests_run(self):
        self.assertEqual(member("VELMAR.COM"), _built["com"])
        self.assertEqual(member("VELMAR.COM"), read_file(COM_FILE))

    def test_text_files_are_plain_ascii_with_dos_line_ends_and_fit_their_width(self):
        # name, widest line, most lines
        for name, width, most in (("VELMAR.DOC", 79, None), ("VELMAR.CFG", 79, None),
                                  ("FILE_ID.DIZ", 45, 10)):
            with self.subTest(name):
                text = member(name)
                self.assertRegex(text, rb"\A(?:[\x20-\x7e]*\r\n)+\Z")
                lines = text.split(b"\r\n")[:-1]
                self.assertEqual([line for line in lines if len(line) > width], [])
                if most is not None:
                    self.assertLessEqual(len(lines), most)

    def test_the_version_is_the_programs(self):
        version = re.search(rb"Velmar Version (\d+\.\d+)\.", member("VELMAR.COM")).group(1)
        for name in ("VELMAR.DOC", "FILE_ID.DIZ"):
            with self.subTest(name):
                self.assertTrue(member(name).startswith(b"VELMAR " + version + b" - "), member(name)[:60])


# ---- The guide's install steps on the DOS machine -------------------------------------


def install_commands(doc):
    """The DOS commands of the guide's INSTALLING section, in order: every
    line shown at a prompt such as C:\\> or C:\\DOORS\\VELMAR>."""
    return re.findall(r"^ +[A-Z]:\\[^>\r\n]*> (.+?)\r$", section(doc, "INSTALLING"), re.M)


def command_lines(doc):
    """The three command lines of the guide's table."""
    return re.findall(r"^  (VELMAR(?: [A-Z]+)?)  +\S", section(doc, "THE THREE COMMAND LINES"), re.M)


def run_install(doc, script):
    """Unpacks the archive into an empty drive A:, lays a board in C:\\BOARD
    (DORINFO1.DEF naming COM2, MESSAGES.RA), runs the guide's commands, and
    then each of its command lines as one call would: at log-on, from the
    menu, after the call. Returns (drive C: folder, caller, runs)."""
    work = tempfile.mkdtemp(prefix="dosbox-", dir=_work)
    floppy, drive = os.path.join(work, "a"), os.path.join(work, "c")
    os.makedirs(floppy)
    archive().extractall(floppy)
    os.makedirs(os.path.join(drive, "BOARD"))
    write_file(os.path.join(drive, "BOARD", "DORINFO1.DEF"), door_file(b"COM2", b"50"))
    write_file(os.path.join(drive, "BOARD", "MESSAGES.RA"), messages(201))
    write_file(os.path.join(drive, "LINGER.COM"), LINGER_PROGRAM)

    commands = install_commands(doc)
    lines = command_lines(doc)
    order = {"VELMAR APPLY": 0, "VELMAR UPDATE": 1, "VELMAR": 2}
    if sorted(lines) != sorted(order) or commands[-1] not in lines:
        raise AssertionError("the guide's commands %r and command lines %r" % (commands, lines))
    runs = sorted(lines, key=order.get)
    batch = ["@ECHO OFF"] + commands[:-1]
    for n, line in enumerate(runs):
        batch.append("%s > C:\\SCREEN%d.TXT" % (line, n))
        batch += exit_chain(n)
        batch.append("COPY C:\\BOARD\\MESSAGES.RA C:\\AFTER%d.RA > NUL" % n)
    batch.append("C:\\LINGER.COM")
    write_file(os.path.join(drive, "RUN.BAT"), ("\r\n".join(batch) + "\r\n").encode())

    caller = Caller(script)
    try:
        test_dos.start_machine(work, drive, caller.port, drive_a=floppy).wait(test_dos.RUN_LIMIT)
    finally:
        caller.stop()
    return drive, caller, runs


DEFAULT_LINE = b"The Old Mill BBS * Greetings from the night owls"  # the sample VELMAR.CFG's
NEW_LINE = b"Installed from VELMAR.ZIP"


def origin(record):
    return record[67:67 + record[66]]


class Install(unittest.TestCase):

    def test_the_guides_steps_install_a_door_that_serves_a_call(self):
        drive, caller, runs = run_install(member("VELMAR.DOC").decode("ascii"), [
            ("expect", b"folders\r\n"),
            ("expect", b"create one? "), ("type", b"y\r"),
            ("expect", b"   :"), ("type", NEW_LINE + b"\r"),
            ("expect", b"(Q)uit: "), ("type", b"k\r"),
            ("expect", b"folders\r\n"),
            ("expect", b"folders\r\n")])
        self.assertIsNone(caller.error)
        self.assertEqual(runs, ["VELMAR APPLY", "VELMAR UPDATE", "VELMAR"])
        door = os.path.join(drive, "DOORS", "VELMAR")
        self.assertEqual([read_file(os.path.join(door, "EXIT%d.TXT" % n)) for n in range(3)], [b"0\r\n"] * 3)
        self.assertEqual(read_file(os.path.join(door, "VELMAR.COM")), member("VELMAR.COM"))
        self.assertEqual(read_file(os.path.join(door, "VELMAR.CFG")), member("VELMAR.CFG"))
        # Log-on: the caller has no line yet, so the default goes in; the
        # menu: the kept line; after the call: the default again. The
        # bytes before the origin and the unused folders stay as they were.
        afters = [read_file(os.path.join(drive, "AFTER%d.RA" % n)) for n in range(3)]
        self.assertEqual([origin(ra[:128]) for ra in afters], [DEFAULT_LINE, NEW_LINE, DEFAULT_LINE])
        original = messages(201)
        for ra in afters:
            self.assertEqual(len(ra), len(original))
            self.assertEqual(ra[:66], original[:66])
            self.assertEqual(ra[128:256], original[128:256])
        self.assertEqual(sorted(os.listdir(os.path.join(drive, "BOARD"))),
                         ["DORINFO1.DEF", "MESSAGES.RA", "VELMAR.DAT", "VELMAR.LOG"])
        # The sample's log: a line for each of the three runs.
        log = read_file(os.path.join(drive, "BOARD", "VELMAR.LOG")).split(b"\r\n")
        self.assertEqual([line.endswith(b" | exit 0") for line in log], [True, True, True, False], log)
        self.assertEqual(read_file(os.path.join(drive, "BOARD", "VELMAR.DAT")), b"JOHN DOE   " + NEW_LINE + b"\r\n")
        self.assertEqual(caller.received.count(b"Origin line changed in 197 folders\r\n"), 3)


def main():
    global SOURCE, COM_FILE
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--source", required=True)
    parser.add_argument("--com", required=True)
    parser.add_argument("--machine", choices=test_dos.MACHINES, default="dosbox")
    options, rest = parser.parse_known_args()
    SOURCE = os.path.abspath(options.source)
    COM_FILE = os.path.abspath(options.com)
    test_dos.MACHINE = options.machine
    if test_dos.on_qemu() and not test_dos.qemu_machine.available():
        print("qemu-system-i386 or mtools is not installed: release tests skipped")
        sys.exit(77)
    if options.machine == "dosbox" and not test_dos.DOSBOX:
        print("dosbox is not installed: release tests skipped")
        sys.exit(77)
    if subprocess.run(["git", "-C", SOURCE, "rev-parse"], capture_output=True).returncode != 0:
        print("%s is no git checkout: release tests skipped" % SOURCE)
        sys.exit(77)
    unittest.main(argv=[sys.argv[0]] + rest)


if __name__ == "__main__":
    main()
