"""Every way the configuration and the door information file end a run:
the message on the local screen (with the line it names, where one is
there), exit code 10, nothing sent to the caller and no file changed; and
the odd files that now run. A few cases per row; the readers' full tables
are tested on the scripted platform."""

import os
import unittest

import harness as h


def door(lines):
    return ("".join(line + "\r\n" for line in lines)).encode("latin-1")


FULL_DOOR = ["THE TEST BBS", "SYSOP", "NAME", "COM2", "38400 BAUD,N,8,1", "0", "FIRST", "LAST",
             "SPRINGFIELD", "1", "50"]

NO_DEFAULT = b"Config file is missing 'default' statement!\n"
NO_PATH = b"Config file is missing 'path' statement!\n"
NO_SECURITY = b"Config file is missing 'security' statement!\n"
ALL_MISSING = NO_DEFAULT + NO_PATH + NO_SECURITY
NO_PORT = b".\\DORINFO1.DEF file is missing COM port assignment!\n"
STRANGE_PORT = b".\\DORINFO1.DEF file has strange COM port assignment!\n"
NO_FIRST = b".\\DORINFO1.DEF file is missing first name!\n"
NO_LAST = b".\\DORINFO1.DEF file is missing last name!\n"


def strange_port(line):
    return STRANGE_PORT + b"Line 4 is '%s': is the file of another kind? A DORINFO1.DEF is expected.\n" % line.encode()


class SetupFailures(unittest.TestCase):
    CONFIG_CASES = [
        # Named with the folder in which it was looked for: the current one.
        ("no configuration file", False,
         lambda board: b"Unable to locate config file: VELMAR.CFG!\nCurrent folder: %s\n"
         b"Linux says: No such file or directory\n" % os.path.realpath(board.path).encode()),
        ("empty file", b"", ALL_MISSING),
        ("no statement at all names every statement, each on its line", b"; nothing\r\n\r\n", ALL_MISSING),
        ("default of a single full stop counts as missing", h.cfg_text(default="."), NO_DEFAULT),
        ("no path", h.cfg_text(path=None), NO_PATH),
        ("no security", h.cfg_text(security=None), NO_SECURITY),
        ("security 0", h.cfg_text(security="0"),
         b"Config file line 4 is 'security 0': 'security' needs a number other than 0!\n"),
        ("security line without a number", b"default Hello there\r\npath .\r\nsecurity_level 20",
         b"Config file line 3 is 'security_level 20': 'security' needs a number other than 0!\n"),
        ("security abc names its line", h.cfg_text(security="abc"),
         b"Config file line 4 is 'security abc': 'security' needs a number other than 0!\n"),
        ("security=20 is said with the line to write", b"default x\r\npath .\r\nsecurity=20\r\n",
         b"Config file line 3 is 'security=20': write 'security 20', without '='!\n" + NO_SECURITY),
        ("the name=value form of another door's file", b"default=Night owls\r\npath=C:\\BOARD\r\nsecurity=20\r\n",
         b"Config file line 1 is 'default=Night owls': write 'default Night owls', without '='!\n"
         b"Config file line 2 is 'path=C:\\BOARD': write 'path C:\\BOARD', without '='!\n"
         b"Config file line 3 is 'security=20': write 'security 20', without '='!\n" + ALL_MISSING),
        ("securty 20 is said with the statement it may mean", b"default x\r\npath .\r\nsecurty 20\r\n",
         b"Config file line 3 is 'securty 20': did you mean 'security'?\n" + NO_SECURITY),
        ("a line of just default", b"default\r\npath .\r\nsecurity 20\r\n",
         b"Config file line 1 is 'default': 'default' needs an origin line after it!\n"),
        ("a path too long for its line", b"default x\r\nsecurity 20\r\npath   " + b"p" * 200 + b"\r\n",
         b"Config file line 3: path over 192 characters!\n"),
    ]

    DOOR_CASES = [
        ("no door file", False,
         b"Unable to locate door file: .\\DORINFO1.DEF!\nLinux says: No such file or directory\n"),
        ("three lines", door(FULL_DOOR[:3]), NO_PORT),
        ("lines ended by CR alone", "".join(line + "\r" for line in FULL_DOOR).encode(),
         b".\\DORINFO1.DEF file has CR-only line ends!\n"),
        ("a last fourth line without line end is still the port line", door(FULL_DOOR[:3]) + b"COM2",
         NO_FIRST),
        ("COM10 is out of range", door(FULL_DOOR[:3] + ["COM10"] + FULL_DOOR[4:]), strange_port("COM10")),
        ("COM 0 is index -1", door(FULL_DOOR[:3] + ["COM 0"] + FULL_DOOR[4:]), strange_port("COM 0")),
        ("port line too short for COM and a number", door(FULL_DOOR[:3] + ["C"] + FULL_DOOR[4:]),
         strange_port("C")),
        ("ends after line 6", door(FULL_DOOR[:6]), NO_FIRST),
        ("ends after line 7", door(FULL_DOOR[:7]), NO_LAST),
        ("name longer than the field",
         door(FULL_DOOR[:6] + ["F" * 150, "L" * 60] + FULL_DOOR[8:]),
         b".\\DORINFO1.DEF file has a name too long for 135 characters!\n"),
        ("name one past the limit", door(FULL_DOOR[:6] + ["F" * 68, "L" * 67] + FULL_DOOR[8:]),
         b".\\DORINFO1.DEF file has a name too long for 135 characters!\n"),
        ("a DOOR.SYS in its place", door(["COM2:", "38400", "8", "1", "38400", "Y", "Y", "Y", "Y", "FIRST LAST",
                                          "SPRINGFIELD"]),
         STRANGE_PORT + b"Line 4 is '1': is the file of another kind? A DORINFO1.DEF is expected.\n"),
    ]

    def check(self, board, message):
        if callable(message):
            message = message(board)
        before = board.listing()
        for args in ([], ["apply"], ["update"]):
            with self.subTest(args=args):
                result = h.run(board, args)
                self.assertEqual(result.code, 10)
                self.assertEqual(result.stdout, message)
                self.assertEqual(result.caller, b"")
                self.assertEqual(board.listing(), before)

    def test_configuration(self):
        for name, cfg, message in self.CONFIG_CASES:
            with self.subTest(name):
                board = h.Board(cfg=cfg)
                try:
                    self.check(board, message)
                finally:
                    board.remove()

    def test_door_file(self):
        for name, content, message in self.DOOR_CASES:
            with self.subTest(name):
                board = h.Board(door=content)
                try:
                    self.check(board, message)
                finally:
                    board.remove()


class OddFilesThatRun(h.BoardCase):
    """Files as editors and careless hands leave them, which the door reads
    as the sysop means them."""

    def test_long_default_line_and_a_statement_word_in_its_rest(self):
        # 300 characters: the rest after the first read, which begins with
        # "door", is no statement; the folders get the first 61 characters.
        line = b"default " + b"d" * 191 + b"door of the mill is always open"
        line += b"x" * (300 - len(line))
        board = self.board(cfg=line + b"\r\npath .\r\nsecurity 20\r\n")
        result = h.run(board, [])
        self.assertEqual(result.code, 0, result)
        self.assertEqual(result.stdout, b"User: 'FIRST LAST'\nOrigin: DEFAULT\n\nSetting origins...\n"
                         b"Origin line changed in 200 folders\n")
        self.assertEqual(board.record(0)[66:67 + 61], bytes([61]) + b"d" * 61)

    def test_byte_order_marks(self):
        mark = b"\xef\xbb\xbf"
        board = self.board(cfg=mark + h.cfg_text(default="Marked")[len(b"; written by the test\r\n"):],
                           door=mark + h.door_text())
        result = h.run(board, [])
        self.assertEqual(result.code, 0, result)
        self.assertTrue(result.stdout.startswith(b"User: 'FIRST LAST'\n"), result)
        self.assertEqual(board.record(0)[66:67 + 6], b"\x06Marked")

    def test_blanks_after_the_names_find_the_stored_line(self):
        board = self.board(door=h.door_text(first="FIRST  ", last="LAST \t"),
                           data=b"FIRST LAST   My own line\r\n")
        result = h.run(board, ["apply"])
        self.assertEqual(result.code, 0, result)
        self.assertTrue(result.stdout.startswith(b"User: 'FIRST LAST'\nOrigin: 0 'My own line'\n"), result)

    def test_near_statement_is_said_and_the_run_goes_on(self):
        board = self.board(cfg=h.cfg_text() + b"loq VELMAR.LOG\r\n")
        result = h.run(board, [])
        self.assertEqual(result.code, 0, result)
        self.assertTrue(result.stdout.startswith(
            b"Config file line 5 is 'loq VELMAR.LOG': did you mean 'log'?\nUser: 'FIRST LAST'\n"), result)
        self.assertFalse(board.exists("VELMAR.LOG"))


if __name__ == "__main__":
    unittest.main()
