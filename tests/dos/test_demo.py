#!/usr/bin/env python3
"""`scripts/demo dos` (with --machine freedos, `scripts/demo freedos`) and
`scripts/demo` run to their end, with the keys of a person at the terminal
scripted: the demo runs on a pseudo-terminal, and the test types each key
once it has seen what a person would wait for (the question, the echo of the
key before).

The dialogue the person sees under DOSBox is the one that VELMAR.DOC shows
as its example, line for line; the run's log line is shown after it; the
terminal is as it was once the demo ends, and the demo's folders are gone.
Every demo gives the caller the same hint before the call, and leaves
nothing behind when the window is closed or Ctrl-C pressed. Each demo's
scripts/setup asks only for what it runs; a fresh copy of the tree runs the
local demo as a user who is not root, with only the build tools there.

Usage: test_demo.py --source DIR --build DIR [--machine freedos] [unittest options]
The DOS demo is skipped when its machine is not installed; with --machine
freedos the host program's demo is left to the DOSBox run.
"""

import argparse
import os
import re
import shutil
import signal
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

    def __init__(self, command, environment, cwd=None):
        self.master, slave = os.openpty()
        self.settings = termios.tcgetattr(self.master)
        self.output = bytearray()
        self.cursor = 0
        self.closed = False
        self.change = threading.Condition()
        self.process = subprocess.Popen(command, cwd=cwd or SOURCE, env=environment, stdin=slave, stdout=slave,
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


# What every demo says before the call.
HINT = (b"End each answer with Enter, within 30 seconds of its question. A new origin line needs\r\n"
        b"10 to 60 characters: a shorter one (Enter alone too) is the way out without a change, so\r\n")
# The packages that each demo's scripts/setup asks for: what it runs.
BUILD_TOOLS = ["g++", "cmake", "ninja-build", "libncurses-dev", "python3"]
SETUP_LISTS = {
    "local": BUILD_TOOLS,
    "dos": BUILD_TOOLS + ["clang", "lld", "llvm", "dosbox"],
    "freedos": BUILD_TOOLS + ["clang", "lld", "llvm", "qemu-system-x86", "mtools"],
}
# The user, not root, of the fresh copy's demo.
DEMO_USER = 61038


def stand_ins(folder, installed):
    """A dpkg-query that says only the packages of installed are installed,
    and an apt-get that writes what it was asked into APT.TXT, in folder:
    put first on PATH, they let a test see what scripts/setup would install
    without installing or removing anything."""
    os.makedirs(folder, exist_ok=True)
    os.chmod(folder, 0o755)
    with open(os.path.join(folder, "dpkg-query"), "w") as f:
        f.write("#!/bin/sh\nfor p in %s; do [ \"$p\" = \"$3\" ] && printf 'install ok installed' && exit 0; done\n"
                "exit 1\n" % " ".join(installed))
    with open(os.path.join(folder, "apt-get"), "w") as f:
        f.write("#!/bin/sh\necho \"$@\" >> %s\n" % os.path.join(folder, "APT.TXT"))
    for name in ("dpkg-query", "apt-get"):
        os.chmod(os.path.join(folder, name), 0o755)
    return folder


def copy_tree(into):
    """The files of the checkout as a fresh clone has them (the tracked
    ones, as they stand in the work tree)."""
    tracked = subprocess.run(["git", "-C", SOURCE, "ls-files", "-z"], capture_output=True, check=True).stdout
    for name in tracked.decode().split("\0"):
        if name and os.path.isfile(os.path.join(SOURCE, name)):
            os.makedirs(os.path.dirname(os.path.join(into, name)), exist_ok=True)
            shutil.copy2(os.path.join(SOURCE, name), os.path.join(into, name))


def processes_naming(text):
    """The processes whose command line holds text."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                if text.encode() in f.read():
                    found.append(pid)
        except OSError:
            pass
    return found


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
            terminal.wait_for(HINT)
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

    def test_every_demo_leaves_nothing_behind_however_it_ends(self):
        # Closing the window hangs the terminal up and has the shell send
        # SIGHUP to the demo's process group; Ctrl-C at the prompt (the
        # terminal not yet raw) is SIGINT to it. During the call the
        # terminal is raw: Ctrl-C is a key for the door then.
        modes = {"dos": [(), ("dos",)], "freedos": [("freedos",)]}[MACHINE]
        starts = {(): b"Press Enter to start the door... ", ("dos",): STARTS["dos"],
                  ("freedos",): STARTS["freedos"]}
        CASES = [
            ("Ctrl-C at the prompt", "prompt", signal.SIGINT, False),
            ("the window closed at the prompt", "prompt", signal.SIGHUP, True),
            ("the window closed during the call", "call", signal.SIGHUP, True),
        ]
        for mode in modes:
            if mode and not all(shutil.which(program) for program in NEEDED[mode[0]]):
                continue
            for name, when, number, hang_up in CASES:
                with self.subTest(mode=mode or "local", case=name):
                    work, terminal = self.start(*mode)
                    terminal.wait_for(starts[mode])
                    if when == "call":
                        os.write(terminal.master, b"\r")
                        terminal.wait_for(b"create one? ")
                    if hang_up:
                        os.close(terminal.master)
                    # The signal again and again until the demo ends, as a
                    # closed window may send it more than once, while the
                    # demo is already on its way out.
                    deadline = time.monotonic() + LIMIT
                    while terminal.process.poll() is None and time.monotonic() < deadline:
                        try:
                            os.killpg(terminal.process.pid, number)
                        except ProcessLookupError:
                            break
                        time.sleep(0.002)
                    terminal.process.wait(LIMIT)
                    if not hang_up:
                        terminal.reader.join(LIMIT)
                        self.assertEqual(termios.tcgetattr(terminal.master), terminal.settings)
                        os.close(terminal.master)
                        self.assertNotIn(b"Traceback", terminal.output)
                    deadline = time.monotonic() + 60
                    while (os.listdir(work) or processes_naming(work)) and time.monotonic() < deadline:
                        time.sleep(0.1)
                    self.assertEqual(os.listdir(work), [], [os.path.join(r, f) for r, _, fs in os.walk(work) for f in fs])
                    self.assertEqual(processes_naming(work), [])

    def test_each_demo_asks_only_for_what_it_runs(self):
        # Nothing installed: as a user who is not root, the demo's setup
        # names the packages and why, and installs nothing; as root it
        # installs them, and scripts/test's setup all of its own.
        for mode, packages in SETUP_LISTS.items():
            for root in (False, True):
                with self.subTest(mode=mode, root=root):
                    folder = tempfile.mkdtemp(prefix="velmar-setup-test-")
                    self.addCleanup(shutil.rmtree, folder, True)
                    stand_ins(folder, [])
                    command = [os.path.join(SOURCE, "scripts", "setup"), mode]
                    if root and os.geteuid() != 0:
                        continue
                    if not root and os.geteuid() == 0:
                        command = ["setpriv", "--reuid=%d" % DEMO_USER, "--regid=%d" % DEMO_USER,
                                   "--clear-groups", "--"] + command
                    done = subprocess.run(command, capture_output=True, env=dict(
                        os.environ, PATH=folder + os.pathsep + os.environ["PATH"]))
                    asked = ""
                    if os.path.exists(os.path.join(folder, "APT.TXT")):
                        with open(os.path.join(folder, "APT.TXT")) as f:
                            asked = f.read()
                    if root:
                        self.assertEqual(done.returncode, 0, done)
                        self.assertIn("install -y -qq --no-install-recommends %s\n" % " ".join(packages), asked)
                    else:
                        self.assertEqual(done.returncode, 1, done)
                        self.assertEqual(asked, "")
                        said = done.stderr.decode()
                        self.assertIn("setup: not installed: %s\n" % " ".join(packages), said)
                        self.assertIn("setup: needed for the", said)
                        self.assertIn("apt-get install --no-install-recommends %s\n" % " ".join(packages), said)
        folder = tempfile.mkdtemp(prefix="velmar-setup-test-")
        self.addCleanup(shutil.rmtree, folder, True)
        everything = subprocess.run([os.path.join(SOURCE, "scripts", "setup")], capture_output=True,
                                    env=dict(os.environ, PATH=stand_ins(folder, []) + os.pathsep + os.environ["PATH"]))
        for package in ("libgtest-dev", "samba", "smbnetfs", "qemu-system-x86", "dosbox", "openssh-server"):
            self.assertIn(package.encode(), everything.stdout + everything.stderr)

    def test_a_fresh_copy_runs_the_local_demo_as_a_user_with_only_the_build_tools(self):
        if MACHINE != "dos":
            self.skipTest("run with the DOSBox demo's tests")
        if os.geteuid() != 0 or not shutil.which("setpriv"):
            self.skipTest("needs root and setpriv to run the demo as another user")
        home = tempfile.mkdtemp(prefix="velmar-fresh-")
        self.addCleanup(shutil.rmtree, home, True)
        os.chmod(home, 0o755)
        tree = os.path.join(home, "velmar")
        copy_tree(tree)
        work = os.path.join(home, "tmp")
        os.mkdir(work)
        # Only the build tools are installed, as far as the demo can tell.
        tools = stand_ins(os.path.join(home, "bin"), BUILD_TOOLS)
        for folder, _, files in os.walk(home):
            for name in [folder] + [os.path.join(folder, f) for f in files]:
                os.chown(name, DEMO_USER, DEMO_USER)
        environment = dict(os.environ, TMPDIR=work, TERM="dumb", HOME=home,
                           PATH=tools + os.pathsep + os.environ["PATH"])
        for name in ("VELMAR_BUILD", "VELMAR_DEMO_KEEP"):
            environment.pop(name, None)
        user = ["setpriv", "--reuid=%d" % DEMO_USER, "--regid=%d" % DEMO_USER, "--clear-groups", "--"]
        # The DOSBox demo says what it lacks and stops before it builds.
        refused = subprocess.run(user + [os.path.join(tree, "scripts", "demo"), "dos"], cwd=tree, env=environment,
                                 capture_output=True, stdin=subprocess.DEVNULL)
        self.assertEqual(refused.returncode, 1, refused)
        self.assertIn(b"setup: not installed: clang lld llvm dosbox\n", refused.stderr)
        self.assertFalse(os.path.exists(os.path.join(tree, "build-demo")))
        terminal = Terminal(user + [os.path.join(tree, "scripts", "demo")], environment, cwd=tree)
        try:
            terminal.wait_for(HINT, limit=LIMIT)
            terminal.wait_for(b"Press Enter to start the door... ")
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
        self.assertEqual(shown_lines(output[output.index(b"== VELMAR.DAT after"):])[:4], DATA_AFTER)
        self.assertFalse(os.path.exists(os.path.join(tools, "APT.TXT")))
        self.assertEqual(os.listdir(work), [])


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
