"""Every way the configuration and the door information file end a run:
the message on the local screen, exit code 10, nothing sent to the caller
and no file changed. A few cases per row; the readers' full tables are
tested on the scripted platform."""

import unittest

import harness as h


def door(lines):
    return ("".join(line + "\r\n" for line in lines)).encode("latin-1")


FULL_DOOR = ["THE TEST BBS", "SYSOP", "NAME", "COM2", "38400 BAUD,N,8,1", "0", "FIRST", "LAST",
             "SPRINGFIELD", "1", "50"]

NO_DEFAULT = b"Config file is missing 'default' statement!\n"
NO_PATH = b"Config file is missing 'path' statement!\n"
NO_SECURITY = b"Config file is missing 'security' statement!\n"
NO_PORT = b"DORINFO1.DEF file is missing COM port assignment!\n"
STRANGE_PORT = b"DORINFO1.DEF file has strange COM port assignment!\n"
NO_FIRST = b"DORINFO1.DEF file is missing first name!\n"
NO_LAST = b"DORINFO1.DEF file is missing last name!\n"


class SetupFailures(unittest.TestCase):
    CONFIG_CASES = [
        ("no configuration file", False, b"Unable to locate config file: VELMAR.CFG!\n"),
        ("empty file", b"", NO_DEFAULT),
        ("no statement at all gives the default message alone", b"; nothing\r\n\r\n", NO_DEFAULT),
        ("default of a single full stop counts as missing", h.cfg_text(default="."), NO_DEFAULT),
        ("no path", h.cfg_text(path=None), NO_PATH),
        ("no security", h.cfg_text(security=None), NO_SECURITY),
        ("security 0", h.cfg_text(security="0"), NO_SECURITY),
        ("security line without a number", b"default Hello there\r\npath .\r\nsecurity_level 20", NO_SECURITY),
    ]

    DOOR_CASES = [
        ("no door file", False, b"Unable to locate door file: .\\DORINFO1.DEF!\n"),
        ("three lines", door(FULL_DOOR[:3]), NO_PORT),
        ("a last fourth line without line end is still the port line", door(FULL_DOOR[:3]) + b"COM2",
         NO_FIRST),
        ("COM10 is out of range", door(FULL_DOOR[:3] + ["COM10"] + FULL_DOOR[4:]), STRANGE_PORT),
        ("COM 0 is index -1", door(FULL_DOOR[:3] + ["COM 0"] + FULL_DOOR[4:]), STRANGE_PORT),
        ("port line too short for COM and a number", door(FULL_DOOR[:3] + ["C"] + FULL_DOOR[4:]),
         STRANGE_PORT),
        ("ends after line 6", door(FULL_DOOR[:6]), NO_FIRST),
        ("ends after line 7", door(FULL_DOOR[:7]), NO_LAST),
        ("name longer than the field",
         door(FULL_DOOR[:6] + ["F" * 150, "L" * 60] + FULL_DOOR[8:]),
         b"DORINFO1.DEF file has a name too long for 200 characters!\n"),
    ]

    def check(self, board, message):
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


if __name__ == "__main__":
    unittest.main()
