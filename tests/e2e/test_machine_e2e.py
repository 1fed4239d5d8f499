"""The host program on a shared machine, as root and as a board user: files
planted in place of the board's (links, FIFOs, devices, directories) are
refused at once and nothing changes; a rewrite keeps the data file's mode
and owner; closed standard descriptors; a screen that nobody reads; every
signal that ends the program; a port that is no terminal device; a file
size limit."""

import os
import resource
import shutil
import signal
import stat
import tempfile
import termios
import unittest
from unittest import mock

import harness as h

NEW = b"A line kept on the machine"
KEEP = b"y\r" + NEW + b"\rk\r"
OLD_DATA = b"OTHER ONE   Their own line\r\nFIRST LAST   The caller's old line\r\n"
NEW_DATA = b"OTHER ONE   Their own line\r\nFIRST LAST   " + NEW + b"\r\n"
VICTIM = b"precious, and nobody's to overwrite\r\n"
TIMED_OUT = b"\r\n!!! Keyboard Timed out !!!\r\n"
BOARD_USER = 65534
BOARD_GROUP = 65534
OTHER_GROUP = 100

needs_root = unittest.skipUnless(os.geteuid() == 0, "needs root: files of other users")


def snapshot(board):
    """Every entry below the board as lstat sees it, never opened unless it
    is a regular file: content, link target, or kind."""
    found = {}
    for top, directories, names in os.walk(board.path):
        for name in directories + names:
            full = os.path.join(top, name)
            info = os.lstat(full)
            if stat.S_ISREG(info.st_mode):
                with open(full, "rb") as f:
                    found[name] = f.read()
            elif stat.S_ISLNK(info.st_mode):
                found[name] = ("link", os.readlink(full))
            else:
                found[name] = ("kind", stat.S_IFMT(info.st_mode))
    return found


def local_board(case, **files):
    """A board of a local call (COM0) with the caller's old line."""
    files.setdefault("door", h.door_text(port="COM0"))
    files.setdefault("data", OLD_DATA)
    return case.board(**files)


def signal_name(number):
    try:
        return signal.Signals(number).name
    except ValueError:
        return "SIGRTMIN+%d" % (number - signal.SIGRTMIN)


def as_user(uid, gid, groups=(), mask=0o077):
    def preexec():
        os.setgroups(list(groups))
        os.setgid(gid)
        os.setuid(uid)
        os.umask(mask)

    return preexec


def with_umask(mask):
    return lambda: os.umask(mask)


def reachable_by(uid, gid, path):
    """Whether every folder above path lets that user through."""
    folder = os.path.dirname(os.path.abspath(path))
    while True:
        info = os.stat(folder)
        bit = stat.S_IXUSR if info.st_uid == uid else stat.S_IXGRP if info.st_gid == gid else stat.S_IXOTH
        if not info.st_mode & bit:
            return False
        if folder == os.path.dirname(folder):
            return True
        folder = os.path.dirname(folder)


def program_for(case, uid, gid):
    """The runs of the case use a copy of the program that the user can
    reach: the checkout may lie in a home that other users cannot enter.
    Skips the case where no such place is at hand."""
    folder = tempfile.mkdtemp(prefix="velmar-e2e-program-")
    case.addCleanup(shutil.rmtree, folder, True)
    os.chmod(folder, 0o755)
    copy = os.path.join(folder, "velmar")
    shutil.copy(h.binary(), copy)
    os.chmod(copy, 0o755)
    if not reachable_by(uid, gid, copy):
        case.skipTest("user %d cannot reach the temporary folder %s to run the program" % (uid, folder))
    patch = mock.patch.object(h, "binary", lambda: copy)
    patch.start()
    case.addCleanup(patch.stop)


NOT_REGULAR = b"Linux says: not a regular file\n"
EXISTS = b"Linux says: File exists\n"


def NO_CONFIG(board):
    """No VELMAR.CFG to be had, said with the current folder: the board's."""
    return b"Unable to locate config file: VELMAR.CFG!\nCurrent folder: %s\n" % os.path.realpath(
        board.path).encode() + NOT_REGULAR


class PlantedFiles(h.BoardCase):
    """In place of each board file something that is not a regular file of
    its own. The run ends at once with the operation's usual message and
    code, and every entry of the board, the file a link points to included,
    is as it was."""

    def plant(self, board, name, kind):
        path = board.file(name)
        if os.path.lexists(path):
            os.remove(path)
        if kind == "link":
            board.write("elsewhere/VICTIM", VICTIM)
            os.symlink(board.file("elsewhere/VICTIM"), path)
        elif kind == "fifo":
            os.mkfifo(path)
        elif kind == "device":
            os.symlink("/dev/zero", path)
        elif kind == "directory":
            os.mkdir(path)

    CASES = [
        # name, kind, mode, exit code, end of the screen
        # with the system's reason after the message.
        # An update looks before its banner whether VELMAR.DAT can be replaced.
        ("VELMAR.DAT", "link", "update", 10, b"I can't replace file: .\\VELMAR.DAT!\n" + NOT_REGULAR),
        ("VELMAR.DAT", "fifo", "update", 10, b"I can't replace file: .\\VELMAR.DAT!\n" + NOT_REGULAR),
        ("VELMAR.DAT", "device", "update", 10, b"I can't replace file: .\\VELMAR.DAT!\n" + NOT_REGULAR),
        # A link is there, but is never written through.
        ("MESSAGES.RA", "link", "apply", 10,
         b"Couldn't write file: .\\MESSAGES.RA!\nLinux says: Too many levels of symbolic links\n"),
        ("MESSAGES.RA", "fifo", "apply", 10, b"Couldn't find file: .\\MESSAGES.RA!\n" + NOT_REGULAR),
        # A link to a device: the link is what refuses the write.
        ("MESSAGES.RA", "device", "apply", 10,
         b"Couldn't write file: .\\MESSAGES.RA!\nLinux says: Too many levels of symbolic links\n"),
        ("VELMAR.LCK", "link", "apply", 10, b"I can't create lock file: .\\VELMAR.LCK!\n" + NOT_REGULAR),
        ("VELMAR.LCK", "fifo", "apply", 10, b"I can't create lock file: .\\VELMAR.LCK!\n" + NOT_REGULAR),
        ("VELMAR.LCK", "directory", "apply", 10,
         b"I can't create lock file: .\\VELMAR.LCK!\nLinux says: Is a directory\n"),
        ("VELMAR.CFG", "fifo", "apply", 10, NO_CONFIG),
        ("VELMAR.CFG", "device", "apply", 10, NO_CONFIG),
        ("DORINFO1.DEF", "fifo", "apply", 10, b"Unable to locate door file: .\\DORINFO1.DEF!\n" + NOT_REGULAR),
        ("DORINFO1.DEF", "device", "apply", 10, b"Unable to locate door file: .\\DORINFO1.DEF!\n" + NOT_REGULAR),
    ]

    def test_refused_at_once_and_nothing_changes(self):
        for name, kind, mode, code, message in self.CASES:
            with self.subTest("%s as a %s" % (name, kind)):
                board = local_board(self)
                self.plant(board, name, kind)
                before = snapshot(board)
                if callable(message):
                    message = message(board)
                result = h.run(board, [mode], keys=KEEP if mode == "update" else b"")
                self.assertEqual(result.code, code, result)
                self.assertTrue(h.any_work(result.stdout).endswith(message), result.stdout[-200:])
                self.assertEqual(snapshot(board), before)

    def test_old_work_file_name_planted_is_left_alone(self):
        # Each run writes a work file of its own name: something put in
        # place of an earlier version's is never written, followed or taken.
        for kind in ("link", "fifo", "directory"):
            with self.subTest(kind):
                board = local_board(self)
                self.plant(board, "VELMAR.TMP", kind)
                result = h.run(board, ["update"], keys=KEEP)
                self.assertEqual(result.code, 0, result)
                self.assertTrue(result.stdout.endswith(b"Origin line changed in 200 folders\n"), result)
                self.assertTrue(os.path.lexists(board.file("VELMAR.TMP")))
                if kind == "link":
                    self.assertEqual(board.read("elsewhere/VICTIM"), VICTIM)
                self.assertEqual(board.work_files(), ["VELMAR.TMP"])

    def test_files_only_read_may_be_links(self):
        # The data file too, for the lookup: only its replacement refuses
        # a link (above).
        board = local_board(self)
        for name in ("VELMAR.CFG", "DORINFO1.DEF", "VELMAR.DAT"):
            os.rename(board.file(name), board.file("real-" + name))
            os.symlink("real-" + name, board.file(name))
        result = h.run(board, ["apply"])
        self.assertEqual(result.code, 0, result)
        self.assertEqual(result.stdout,
                         b"User: 'FIRST LAST'\nOrigin: 1 'The caller's old line'\n"
                         b"\nSetting origins...\nOrigin line changed in 200 folders\n")
        self.assertEqual(board.record(0)[66:67 + 21], b"\x15The caller's old line")


class ModeAndOwner(h.BoardCase):
    """The rewritten VELMAR.DAT has the mode, owner and group that it had,
    whatever the umask of the run; where the process may not give a file
    away it keeps what it can. A data file made by the rewrite gets the mode
    of any new file."""

    def rewrite(self, mode, owner, preexec_fn, directory_owner=None):
        board = local_board(self)
        data = board.file("VELMAR.DAT")
        os.chown(data, *owner)
        os.chmod(data, mode)
        if directory_owner:
            os.chown(board.path, *directory_owner)
            for name in ("VELMAR.CFG", "DORINFO1.DEF", "MESSAGES.RA"):
                os.chown(board.file(name), *directory_owner)
        result = h.run(board, ["update"], keys=KEEP, preexec_fn=preexec_fn)
        self.assertEqual(result.code, 0, result)
        self.assertEqual(board.read("VELMAR.DAT"), NEW_DATA)
        info = os.stat(data)
        return stat.S_IMODE(info.st_mode), (info.st_uid, info.st_gid)

    @needs_root
    def test_kept_as_root(self):
        owner = (BOARD_USER, BOARD_GROUP)
        for mode in (0o660, 0o604):
            with self.subTest(oct(mode)):
                self.assertEqual(self.rewrite(mode, owner, with_umask(0o077)), (mode, owner))

    @needs_root
    def test_kept_as_a_board_user(self):
        me = (BOARD_USER, BOARD_GROUP)
        program_for(self, *me)
        CASES = [
            ("the user's own file", 0o664, me, me),
            # Another owner cannot be given the file; a group of the user's
            # can.
            ("another's file in one of the user's groups", 0o640, (BOARD_USER - 1, OTHER_GROUP),
             (BOARD_USER, OTHER_GROUP)),
        ]
        for name, mode, owner, after in CASES:
            with self.subTest(name):
                preexec = as_user(BOARD_USER, BOARD_GROUP, groups=(OTHER_GROUP,))
                self.assertEqual(self.rewrite(mode, owner, preexec, directory_owner=me), (mode, after))

    def test_new_data_file_gets_the_mode_of_a_new_file(self):
        board = local_board(self, data=None)
        result = h.run(board, ["update"], keys=KEEP, preexec_fn=with_umask(0o027))
        self.assertEqual(result.code, 0, result)
        self.assertEqual(board.read("VELMAR.DAT"), b"FIRST LAST   " + NEW + b"\r\n")
        self.assertEqual(stat.S_IMODE(os.stat(board.file("VELMAR.DAT")).st_mode), 0o640)


class StandardDescriptors(h.BoardCase):
    def test_closed_ones_are_on_dev_null(self):
        # Never the folder file: its records keep their titles.
        for closed in ((1,), (0, 1, 2)):
            with self.subTest(closed=closed):
                board = self.board(records=h.some_used(range(200)))
                expected = bytearray(board.read("MESSAGES.RA"))
                for i in range(200):
                    expected[i * h.RECORD + 66:i * h.RECORD + 67 + 29] = b"\x1dGreetings from the night owls"
                with h.Run(board, ["update"], closed=closed) as run:
                    run.wait_caller(b"create one? ")
                    for fd in closed:
                        self.assertEqual(os.readlink("/proc/%d/fd/%d" % (run.process.pid, fd)), "/dev/null")
                    # No screen to echo on: each key once the caller has its echo.
                    run.wait_idle()
                    run.type_caller(b"N")
                    run.wait_caller(b"create one? N")
                    run.wait_idle()
                    run.type_caller(b"\r")
                    result = run.finish()
                self.assertEqual(result.code, 0, result)
                self.assertEqual(result.stdout, b"")
                self.assertEqual(board.read("MESSAGES.RA"), bytes(expected))


class ScreenThatTakesNoBytes(h.BoardCase):
    def full_pipe(self):
        read_end, write_end = os.pipe()
        self.addCleanup(os.close, read_end)
        self.addCleanup(os.close, write_end)
        os.set_blocking(write_end, False)
        try:
            while True:
                os.write(write_end, b"x" * 4096)
        except BlockingIOError:
            pass
        os.set_blocking(write_end, True)
        return write_end

    def stopped_terminal(self):
        # As after Ctrl-S: output waits until it is started again.
        terminal = h.Pty(raw=False)
        self.addCleanup(terminal.close)
        termios.tcflow(terminal.slave, termios.TCOOFF)
        return terminal.slave

    def test_time_limit_still_fires(self):
        # Both kinds at once: each run waits out the 30 s limit.
        runs = []
        for screen in (self.full_pipe(), self.stopped_terminal()):
            run = h.Run(self.board(), ["update"], screen=screen, env={"TERM": "xterm"})
            self.addCleanup(run.kill)
            runs.append(run)
        for kind, run in zip(("pipe", "terminal"), runs):
            with self.subTest(kind):
                run.wait_caller(b"create one? ")
                result = run.finish(timeout=90)
                self.assertEqual(result.code, 11, result)
                self.assertTrue(result.caller.endswith(b"create one? " + TIMED_OUT), result.caller)


class Signals(h.BoardCase):
    ENDING = [signal.SIGHUP, signal.SIGINT, signal.SIGQUIT, signal.SIGILL, signal.SIGTRAP, signal.SIGABRT,
              signal.SIGBUS, signal.SIGFPE, signal.SIGUSR1, signal.SIGSEGV, signal.SIGUSR2, signal.SIGALRM,
              signal.SIGTERM, signal.SIGSTKFLT, signal.SIGXCPU, signal.SIGVTALRM, signal.SIGPROF, signal.SIGIO,
              signal.SIGPWR, signal.SIGSYS, signal.SIGRTMIN, signal.SIGRTMIN + 5, signal.SIGRTMAX]

    def start(self, preexec_fn=None):
        def no_core():
            resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
            if preexec_fn:
                preexec_fn()

        run = h.Run(self.board(), ["update"], keyboard="pty", port_raw=False, preexec_fn=no_core)
        self.addCleanup(run.kill)
        run.wait_caller(b"create one? ")
        self.assertNotEqual(run.keyboard_pty.attributes(), run.keyboard_before)
        run.wait_idle()
        return run

    def test_each_restores_terminal_and_port_and_ends_as_it_would(self):
        for number in self.ENDING:
            with self.subTest(signal_name(number)):
                run = self.start()
                run.signal(number)
                result = run.finish_keeping_port()
                self.assertEqual(result.code, -number)
                self.assertEqual(run.keyboard_pty.attributes(), run.keyboard_before)
                self.assertEqual(run.port.attributes(), run.port_before)
                self.assertFalse(run.board.exists("VELMAR.LCK"))
                run.close_ptys()

    def test_ignored_ones_do_not_end_the_run(self):
        CASES = [
            ("SIGXFSZ", signal.SIGXFSZ, None),
            ("SIGALRM that the board ignores", signal.SIGALRM,
             lambda: signal.signal(signal.SIGALRM, signal.SIG_IGN)),
        ]
        for name, number, preexec in CASES:
            with self.subTest(name):
                run = self.start(preexec)
                run.signal(number)
                run.answer_caller(b"N\r")
                result = run.finish()
                self.assertEqual(result.code, 0, result)
                self.assertTrue(result.caller.endswith(b"Origin line changed in 200 folders\r\n"))


class PortThatIsNoTerminal(h.BoardCase):
    def test_named_once_and_refused_before_the_banner(self):
        # In the update mode such a port is a setup fault: nothing is
        # read from it or written to it, and no folder changes.
        for kind in ("regular file", "fifo", "device"):
            with self.subTest(kind):
                board = self.board()
                if kind == "regular file":
                    board.write("port", b"Y\rA caller's line from a file\rK\r")
                    port = board.file("port")
                elif kind == "fifo":
                    port = board.file("port")
                    os.mkfifo(port)
                else:
                    port = "/dev/null"
                before = snapshot(board)
                result = h.run(board, ["update"], com=None, env={"VELMAR_COM2": port})
                self.assertEqual(result.code, 10, result)
                self.assertEqual(result.stdout,
                                 b"User: 'FIRST LAST'\n"
                                 b"Can't open serial port COM2, " + port.encode() + b": Not a terminal device\n"
                                 b"COM2 of line 4 of .\\DORINFO1.DEF isn't there!\n")
                self.assertEqual(snapshot(board), before)

    def test_named_once_and_the_line_is_silent_in_the_apply_mode(self):
        for kind in ("regular file", "fifo"):
            with self.subTest(kind):
                board = self.board()
                port = board.file("port")
                if kind == "regular file":
                    board.write("port", b"Y\r")
                else:
                    os.mkfifo(port)
                before = snapshot(board)
                result = h.run(board, ["apply"], com=None, env={"VELMAR_COM2": port})
                self.assertEqual(result.code, 0, result)
                self.assertEqual(result.stdout,
                                 b"User: 'FIRST LAST'\nOrigin: DEFAULT\n"
                                 b"Can't open serial port COM2, " + port.encode() + b": Not a terminal device\n"
                                 b"\nSetting origins...\nOrigin line changed in 200 folders\n")
                after = snapshot(board)
                after.pop("MESSAGES.RA")
                before.pop("MESSAGES.RA")
                self.assertEqual(after, before)


class FileSizeLimit(h.BoardCase):
    def test_is_a_full_disk(self):
        # SIGXFSZ as the board leaves it, at its default: the program
        # ignores it itself.
        def limit():
            signal.signal(signal.SIGXFSZ, signal.SIG_DFL)
            resource.setrlimit(resource.RLIMIT_FSIZE, (1000, 1000))

        data = b"".join(b"CALLER %04d   An origin line of some length for the file\r\n" % i for i in range(100))
        board = local_board(self, data=data + OLD_DATA)
        folders = board.read("MESSAGES.RA")
        result = h.run(board, ["update"], keys=KEEP, preexec_fn=limit)
        self.assertEqual(result.code, 11, result)
        self.assertTrue(h.any_work(result.stdout).endswith(
            b"I can't write work file: VLxxxxxx.TMP! .\\VELMAR.DAT is unchanged.\nLinux says: File too large\n"),
            result.stdout[-200:])
        self.assertEqual(board.read("VELMAR.DAT"), data + OLD_DATA)
        self.assertEqual(board.read("MESSAGES.RA"), folders)
        self.assertEqual(board.work_files(), [])
        self.assertFalse(board.exists("VELMAR.LCK"))


if __name__ == "__main__":
    unittest.main()
