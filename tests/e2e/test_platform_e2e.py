"""The host program's platform as a caller and an operator meet it: the
serial binding, the exact bytes on the line, a local call, the keyboard in
its kinds, raw mode and its restoration on every way out, the screen
clearing, and DOS file names."""

import os
import signal
import subprocess
import termios
import unittest

import harness as h

SETTING = b"\r\nSetting origins...\r\nOrigin line changed in 200 folders\r\n"
SCREEN = (b"User: 'FIRST LAST'\nOrigin: DEFAULT\n"
          b"\nSetting origins...\nOrigin line changed in 200 folders\n")
NO_LINE_QUESTION = (b"\r\n\r\nVelmar Version 1.0. \r\n\r\n\r\nYou have no origin line.\r\n\r\n"
                    b"Would you like to create one? ")
UPDATE_DECLINED = NO_LINE_QUESTION + b"N\r\n" + SETTING
LOCAL_SCREEN = (b"User: 'FIRST LAST'\nOrigin: DEFAULT\n"
                b"\n\nVelmar Version 1.0. \n\n\nYou have no origin line.\n\n"
                b"Would you like to create one? N\r\n\r\n"
                b"\nSetting origins...\nOrigin line changed in 200 folders\n")


def fds_naming(pid, path):
    """The program's descriptors that have path open."""
    found = []
    directory = "/proc/%d/fd" % pid
    for fd in os.listdir(directory):
        try:
            if os.readlink(os.path.join(directory, fd)) == path:
                found.append(fd)
        except OSError:
            pass
    return found


class SerialLine(h.BoardCase):
    def test_caller_gets_crlf_line_ends_from_a_port_left_cooked(self):
        # The port starts as a fresh terminal (echo, output processing):
        # the program makes it transparent itself, and puts it back after.
        board = self.board()
        with h.Run(board, ["apply"], port_raw=False) as run:
            before = run.port_before
            run.end_keys()
            result = run.finish_keeping_port()
            after = run.port.attributes()
        self.assertEqual(result.code, 0)
        self.assertEqual(result.caller, SETTING)
        self.assertEqual(result.stdout, SCREEN)
        self.assertEqual(after, before)

    def test_update_dialogue_bytes_have_no_bare_carriage_return(self):
        board = self.board()
        with h.Run(board, ["update"], port_raw=False) as run:
            run.wait_caller(b"create one? ")
            run.answer_caller(b"N\r")
            result = run.finish()
        self.assertEqual(result.code, 0)
        self.assertEqual(result.caller, UPDATE_DECLINED)
        self.assertEqual(result.caller.count(b"\r"), result.caller.count(b"\r\n"))

    def test_port_number_chooses_the_binding(self):
        CASES = [("COM1", 1), ("COM2", 2), ("COM9", 9), ("COM01 is COM2", 2)]
        for port, com in CASES:
            with self.subTest(port):
                board = self.board(door=h.door_text(port=port.split()[0]))
                other = h.Pty()
                try:
                    # Every other binding names a second line that must
                    # stay quiet.
                    env = {"VELMAR_COM%d" % n: other.slave_name for n in range(1, 10) if n != com}
                    with h.Run(board, ["apply"], com=com, env=env) as run:
                        run.end_keys()
                        result = run.finish()
                    self.assertEqual(result.code, 0)
                    self.assertEqual(result.caller, SETTING)
                    with self.assertRaises(BlockingIOError):
                        os.read(other.master, 100)
                finally:
                    other.close()

    def test_update_on_a_port_that_is_not_there_ends_before_the_banner(self):
        # A setup fault: the device named once with the system's words,
        # then the port and the door file's line that names it; no dialogue
        # to nobody, nothing written.
        board = self.board()
        folders = board.read("MESSAGES.RA")
        env = {"VELMAR_COM2": "/nonexistent/ttyX"}
        result = h.run(board, ["update"], com=None, env=env)
        self.assertEqual(result.code, 10)
        self.assertEqual(result.caller, b"")
        self.assertEqual(result.stdout,
                         b"User: 'FIRST LAST'\n"
                         b"Can't open serial port COM2, /nonexistent/ttyX: No such file or directory\n"
                         b"COM2 of line 4 of .\\DORINFO1.DEF isn't there!\n")
        self.assertEqual(board.read("MESSAGES.RA"), folders)

    def test_line_that_takes_no_bytes_does_not_hold_the_run(self):
        # The pty's output side is filled up front and never read: every
        # send finds the line full, and the run still ends on its own.
        board = self.board()
        port = h.Pty()
        os.set_blocking(port.slave, False)
        try:
            while True:
                os.write(port.slave, b"x" * 4096)
        except BlockingIOError:
            pass
        try:
            env = dict(os.environ, VELMAR_COM2=port.slave_name)
            process = subprocess.run([h.binary(), "apply"], cwd=board.path, env=env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, timeout=h.TIMEOUT)
        finally:
            port.close()
        self.assertEqual(process.returncode, 0)
        # A send that the line holds up too long is said, once at most.
        gone = b"\nThe caller's line is gone (COM2).\n"
        self.assertLessEqual(process.stdout.count(gone), 1, process.stdout)
        self.assertEqual(process.stdout.replace(gone, b""), SCREEN)

    @unittest.skipIf(os.path.exists("/dev/ttyS8"), "this machine has a ninth serial port")
    def test_without_a_binding_the_port_is_the_serial_device(self):
        board = self.board(door=h.door_text(port="COM9"))
        result = h.run(board, ["apply"], com=None)
        self.assertEqual(result.code, 0)
        self.assertEqual(result.stdout,
                         b"User: 'FIRST LAST'\nOrigin: DEFAULT\n"
                         b"Can't open serial port COM9, /dev/ttyS8: No such file or directory\n"
                         b"\nSetting origins...\nOrigin line changed in 200 folders\n")

    def test_hung_up_line_goes_silent_and_the_keyboard_still_works(self):
        board = self.board()
        with h.Run(board, ["update"]) as run:
            run.wait_caller(b"create one? ")
            run.port.close()
            run.answer_key(b"N\r")
            result = run.finish()
        self.assertEqual(result.code, 0)
        # The first send that finds the line gone says so, once, wherever
        # the hang-up reaches the program.
        gone = b"\nThe caller's line is gone (COM2).\n"
        self.assertLessEqual(result.stdout.count(gone), 1, result.stdout)
        self.assertTrue(result.stdout.replace(gone, b"").endswith(b"N\r\n\r\n\nSetting origins...\n"
                                               b"Origin line changed in 200 folders\n"))


class LocalCall(h.BoardCase):
    def test_com0_uses_no_port_and_reads_the_keyboard(self):
        board = self.board(door=h.door_text(port="COM0"))
        with h.Run(board, ["update"], com=1, port_raw=False,
                   env={"VELMAR_COM2": "/nonexistent/ttyX"}) as run:
            before = run.port_before
            run.wait_screen(b"create one? ")
            self.assertEqual(fds_naming(run.process.pid, run.port.slave_name), [])
            run.answer_key(b"N\r")
            result = run.finish_keeping_port()
            after = run.port.attributes()
        self.assertEqual(result.code, 0)
        self.assertEqual(result.caller, b"")
        self.assertEqual(result.stdout, LOCAL_SCREEN)
        self.assertEqual(after, before)


class Keyboard(h.BoardCase):
    def test_keyboard_that_has_ended_or_is_missing(self):
        for kind in ("null", "closed", "ended"):
            with self.subTest(kind):
                board = self.board()
                with h.Run(board, ["update"], keyboard=kind) as run:
                    run.wait_caller(b"create one? ")
                    run.answer_caller(b"N\r")
                    result = run.finish()
                self.assertEqual(result.code, 0)
                self.assertEqual(result.caller, UPDATE_DECLINED)

    def test_terminal_keyboard_is_raw_during_the_run(self):
        board = self.board(door=h.door_text(port="COM0"))
        with h.Run(board, ["update"], keyboard="pty") as run:
            before = run.keyboard_before
            run.wait_screen(b"create one? ")
            during = run.keyboard_pty.attributes()
            # Enter must arrive as a carriage return, at once, unechoed.
            run.answer_key(b"N\r")
            result = run.finish_keeping_port()
            after = run.keyboard_pty.attributes()
            with self.assertRaises(BlockingIOError):
                os.read(run.keyboard_pty.master, 100)
            run.close_ptys()
        self.assertEqual(result.code, 0)
        self.assertEqual(result.stdout, LOCAL_SCREEN)
        iflag, lflag = during[0], during[3]
        self.assertEqual(lflag & (termios.ECHO | termios.ICANON | termios.ISIG), 0)
        self.assertEqual(iflag & (termios.ICRNL | termios.IXON), 0)
        self.assertEqual(during[1], before[1], "output processing stays as it was")
        self.assertEqual(after, before)

    def test_terminal_and_port_restored_on_every_way_out(self):
        CASES = [
            ("normal end", None, None, 0),
            # MESSAGES.RA removed during the dialogue: the pass fails.
            ("failure end", None, False, 10),
            ("SIGTERM", signal.SIGTERM, None, -signal.SIGTERM),
            ("SIGHUP", signal.SIGHUP, None, -signal.SIGHUP),
            ("SIGINT", signal.SIGINT, None, -signal.SIGINT),
        ]
        for name, number, records, code in CASES:
            with self.subTest(name):
                board = self.board()
                with h.Run(board, ["update"], keyboard="pty", port_raw=False) as run:
                    keyboard_before = run.keyboard_before
                    port_before = run.port_before
                    run.wait_caller(b"create one? ")
                    if records is False:
                        os.remove(board.file("MESSAGES.RA"))
                    self.assertNotEqual(run.keyboard_pty.attributes(), keyboard_before)
                    self.assertNotEqual(run.port.attributes(), port_before)
                    if number:
                        run.wait_idle()
                        run.signal(number)
                    else:
                        run.answer_caller(b"N\r")
                    result = run.finish_keeping_port()
                    self.assertEqual(result.code, code)
                    self.assertEqual(run.keyboard_pty.attributes(), keyboard_before)
                    self.assertEqual(run.port.attributes(), port_before)
                    run.close_ptys()


class Screen(h.BoardCase):
    def test_clear_uses_the_terminal_entry(self):
        CASES = [
            ("xterm", {"TERM": "xterm"}, b"\x1b[H\x1b[2J"),
            ("no clear in the entry", {"TERM": "dumb"}, b""),
            ("unknown terminal", {"TERM": "no-such-terminal"}, b""),
        ]
        for name, env, clear in CASES:
            with self.subTest(name):
                board = self.board()
                with h.Run(board, ["apply"], env=env, stdout_pty=True) as run:
                    run.end_keys()
                    run.wait_screen(b"folders")
                    result = run.finish()
                self.assertEqual(result.code, 0)
                self.assertTrue(result.stdout.startswith(clear + b"User: 'FIRST LAST'\r\n"),
                                result.stdout)

    def test_screen_that_nobody_reads_does_not_end_the_run(self):
        # Writing to a pipe without a reader raises SIGPIPE, which must not
        # kill the program half way through the folders.
        board = self.board()
        port = h.Pty()
        # The caller's bytes may come in several reads: gathered until the
        # last line is there.
        caller = h.Collector(port.master)
        caller.start()
        read_end, write_end = os.pipe()
        os.close(read_end)
        try:
            env = dict(os.environ, VELMAR_COM2=port.slave_name)
            process = subprocess.run([h.binary(), "apply"], cwd=board.path, env=env, stdin=subprocess.DEVNULL,
                                     stdout=write_end, timeout=h.TIMEOUT)
            caller.wait_for(SETTING)
        finally:
            os.close(write_end)
            caller.stop()
            port.close()
        self.assertEqual(process.returncode, 0)
        self.assertEqual(caller.bytes(), SETTING)
        self.assertEqual(board.record(0)[66:67 + 29], b"\x1dGreetings from the night owls")

    def test_no_clear_when_the_screen_is_no_terminal(self):
        result = h.run(self.board(), ["apply"], env={"TERM": "xterm"})
        self.assertEqual(result.stdout, SCREEN)


class FileNames(h.BoardCase):
    def test_backslashes_and_any_case_find_the_board(self):
        board = self.board(cfg=False, door=False, records=False)
        board.write("velmar.cfg", h.cfg_text(path="Sub\\BOARD"))
        board.write("sub/Board/DorInfo1.Def", h.door_text())
        board.write("sub/Board/messages.ra", h.messages([h.folder(b"General", b"old")] * 200))
        result = h.run(board, ["apply"])
        self.assertEqual(result.code, 0)
        self.assertEqual(result.stdout, SCREEN)
        record = board.read("sub/Board/messages.ra")[:128]
        self.assertEqual(record[66:67 + 29], b"\x1dGreetings from the night owls")
        self.assertEqual(sorted(board.listing()),
                         ["sub/Board/DorInfo1.Def", "sub/Board/messages.ra", "velmar.cfg"])

    def test_rewrite_replaces_the_data_file_in_the_case_it_has(self):
        board = self.board(cfg=h.cfg_text(path="SUB\\board"), door=False, records=False)
        board.write("sub/Board/DORINFO1.DEF", h.door_text())
        board.write("sub/Board/MESSAGES.RA", h.messages([h.folder(b"General", b"old")] * 200))
        board.write("sub/Board/velmar.dat", b"OTHER ONE   Their line\r\n")
        with h.Run(board, ["update"]) as run:
            run.wait_caller(b"create one? ")
            run.answer_caller(b"Y\r")
            run.wait_caller(b"   :")
            run.answer_caller(b"My new origin\r")
            run.wait_caller(b"(Q)uit: ")
            run.answer_caller(b"K\r")
            result = run.finish()
        self.assertEqual(result.code, 0)
        self.assertEqual(board.read("sub/Board/velmar.dat"),
                         b"OTHER ONE   Their line\r\nFIRST LAST   My new origin\r\n")
        self.assertEqual(sorted(board.listing()), ["VELMAR.CFG", "sub/Board/DORINFO1.DEF",
                                                   "sub/Board/MESSAGES.RA", "sub/Board/velmar.dat"])


if __name__ == "__main__":
    unittest.main()
