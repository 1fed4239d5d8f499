#!/usr/bin/env python3
"""`scripts/demo dos` (with --machine freedos, `scripts/demo freedos`) and
`scripts/demo` run to their end, with the keys of a person at the terminal
scripted: the demo runs on a pseudo-terminal, and the test types each key
once it has seen what a person would wait for (the question, the echo of the
key before).

The dialogue the person sees under DOSBox is the one that VELMAR.DOC shows
as its example, line for line; the run's log line is shown after it; the
terminal is as it was once the demo ends, and the demo's folders are gone.

Usage: test_demo.py --source DIR --build DIR [--machine freedos] [unittest options]
The DOS demo is skipped when its machine is not installed; with --machine
freedos the host program's demo is left to the DOSBox run.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import termios
import threading
import time
import unittest

SOURCE = None
BUILD = None
MACHINE = "dos"  # the demo's mode: dos (DOSBox) or freedos (QEMU)
STARTS = {"dos": b"Press Enter to start DOSBox... ", "freedos": b"Press Enter to start QEMU... "}
NEEDED = {"dos": ("dosbox",), "freedos": ("qemu-system-i386", "mformat", "mcopy")}
SETTLE = 0.15  # as tests/dos/test_dos.py: the door drops keys while it sends
LIMIT = 200  # seconds for the whole demo


class Terminal:
    """A pseudo-terminal with the demo on its slave side; keeps every byte
    the demo writes."""

    def __init__(self, command, environment):
        self.master, slave = os.openpty()
        self.settings = termios.tcgetattr(self.master)
        self.output = bytearray()
        self.cursor = 0
        self.closed = False
        self.change = threading.Condition()
        self.process = subprocess.Popen(command, cwd=SOURCE, env=environment, stdin=slave, stdout=slave,
                                        stderr=slave, start_new_session=True)
        os.close(slave)
        self.reader = threading.Thread(target=self.read, daemon=True)
        self.reader.start()

    def read(self):
        while True:
            try:
                data = os.read(self.master, 4096)
            except OSError:  # EIO once no one holds the slave
                data = b""
            with self.change:
                if not data:
                    self.closed = True
                    self.change.notify_all()
                    return
                self.output += data
                self.change.notify_all()

    def wait_for(self, text, limit=90):
        deadline = time.monotonic() + limit
        with self.change:
            while True:
                at = self.output.find(text, self.cursor)
                if at >= 0:
                    self.cursor = at + len(text)
                    return
                left = deadline - time.monotonic()
                if self.closed or left <= 0:
                    raise AssertionError("the terminal never showed %r; it showed:\n%s" %
                                         (text, self.output.decode("latin-1")))
                self.change.wait(left)

    def type(self, keys):
        for key in keys:
            time.sleep(SETTLE)
            os.write(self.master, bytes([key]))
            self.wait_for(b"\r\n" if key == 13 else bytes([key]))

    def finish(self):
        code = self.process.wait(LIMIT)
        self.reader.join(LIMIT)
        settings = termios.tcgetattr(self.master)
        os.close(self.master)
        return code, bytes(self.output), settings


def doc_example():
    """The lines of the example dialogue of VELMAR.DOC, blank ones left out."""
    with open(os.path.join(SOURCE, "release", "VELMAR.DOC")) as f:
        doc = f.read()
    block = re.search(r"^4\. THE CALLER'S DIALOGUE\n-+\n\n[^\n]*:\n\n(.*?)\n\n- ", doc, re.M | re.S).group(1)
    return [line[4:] for line in block.split("\n") if line.strip()]


def shown_lines(text):
    return [line.rstrip() for line in text.decode("latin-1").splitlines() if line.strip()]


LOG_LINE = re.compile(rb"\r\n== VELMAR.LOG: the line of this run ==\r\n"
                      rb"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \| update \| GUEST CALLER \| "
                      rb"line kept: Greetings from the mill pond; 171 folders written \| exit 0\r\n\r\n")
DATA_AFTER = ["== VELMAR.DAT after ==",
              "SYSOP MILLER   The Old Mill BBS * Home of the night owls",
              "ANNA BERG   Anna at the Old Mill - mind the gap",
              "GUEST CALLER   Greetings from the mill pond"]


class Demo(unittest.TestCase):

    def start(self, *mode):
        work = tempfile.mkdtemp(prefix="velmar-demo-test-")
        self.addCleanup(shutil.rmtree, work, True)
        environment = dict(os.environ, VELMAR_BUILD=BUILD, TMPDIR=work, TERM="dumb")
        environment.pop("VELMAR_DEMO_KEEP", None)
        return work, Terminal([os.path.join(SOURCE, "scripts", "demo")] + list(mode), environment)

    def keep_a_line(self, starts, *mode):
        """Runs the demo in mode as a person would, keeping a line; returns
        the demo's work folder and everything it wrote, once it ended well
        with the terminal as it was."""
        work, terminal = self.start(*mode)
        try:
            terminal.wait_for(starts)
            os.write(terminal.master, b"\r")
            terminal.wait_for(b"create one? ")
            terminal.type(b"y\r")
            terminal.wait_for(b"   :")
            terminal.type(b"Greetings from the mill pond\r")
            terminal.wait_for(b"(Q)uit: ")
            terminal.type(b"k\r")
            terminal.wait_for(b"== VELMAR.DAT after ==")
        finally:
            code, output, settings = terminal.finish()
        self.assertEqual(code, 0, output)
        self.assertEqual(settings, terminal.settings)
        return work, output

    def assert_ended_clean(self, work, output):
        """The log line shown, the board's folder named and removed, and
        DOSBox's too."""
        self.assertRegex(output, LOG_LINE)
        board = re.search(rb"^Sample board in (\S+)\r$", output, re.M).group(1)
        self.assertTrue(output.endswith(b"The sample board's folder " + board + b" is removed "
                                        b"(VELMAR_DEMO_KEEP=1 keeps it).\r\n"), output[-300:])
        self.assertEqual(os.listdir(work), [])

    def test_the_dos_demo_runs_a_whole_call_to_its_end(self):
        if not all(shutil.which(program) for program in NEEDED[MACHINE]):
            self.skipTest("%s is not installed" % " or ".join(NEEDED[MACHINE]))
        work, output = self.keep_a_line(STARTS[MACHINE], MACHINE)

        dialogue = output[output.index(b"Velmar Version"):output.index(b"== VELMAR.COM ended")]
        self.assertEqual(shown_lines(dialogue), doc_example())
        self.assertIn(b"\r\n== VELMAR.COM ended with exit code 0 ==\r\n", output)
        after = shown_lines(output[output.index(b"== Folder records after"):])
        self.assertEqual(after[1:3], ["record  title                                     origin",
                                      "     0  General 0                                 Greetings from the mill pond"])
        self.assertEqual(after[-5:-1], DATA_AFTER)
        self.assert_ended_clean(work, output)

    def test_the_host_demo_runs_a_whole_call_to_its_end(self):
        if MACHINE != "dos":
            self.skipTest("the host program's demo runs with the DOSBox one")
        work, output = self.keep_a_line(b"Press Enter to start the door... ")
        self.assertIn(b"\r\n== velmar ended with exit code 0 ==\r\n", output)
        self.assertEqual(shown_lines(output[output.index(b"== VELMAR.DAT after"):])[:4], DATA_AFTER)
        self.assert_ended_clean(work, output)


def main():
    global SOURCE, BUILD, MACHINE
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--source", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--machine", choices=("dosbox", "freedos"), default="dosbox")
    options, rest = parser.parse_known_args()
    SOURCE = os.path.abspath(options.source)
    BUILD = os.path.abspath(options.build)
    MACHINE = "freedos" if options.machine == "freedos" else "dos"
    unittest.main(argv=[sys.argv[0]] + rest)


if __name__ == "__main__":
    main()
