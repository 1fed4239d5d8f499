"""The run mode chosen by the first argument, and the security gate of the
update mode, as the caller and the files see them."""

import unittest

import harness as h

OWN = b"My own line here"
DEFAULT = b"Greetings from the night owls"
DATA = b"FIRST LAST   My own line here\r\n"

SCREEN_START = b"User: 'FIRST LAST'\nOrigin: 0 'My own line here'\n"
SETTING = b"\r\nSetting origins...\r\nOrigin line changed in 200 folders\r\n"
UPDATE_CALLER = (b"\r\n\r\nVelmar Version 1.0. \r\n"
                 b"\r\n\r\nYour origin line is:\r\n   'My own line here'\r\n"
                 b"\r\nWould you like to change it? N\r\n") + SETTING


def origins(board):
    """The origin text of every record, as its length byte counts it."""
    content = board.read("MESSAGES.RA")
    found = set()
    for at in range(0, len(content), h.RECORD):
        record = content[at:at + h.RECORD]
        found.add(record[67:67 + record[66]])
    return found


class ModeChoice(unittest.TestCase):
    CASES = [
        ("no argument", [], "default"),
        ("update in capitals", ["UPDATE"], "update"),
        ("longer word that starts with update", ["updates"], "update"),
        ("upd is too short", ["upd"], "default"),
        ("apply in capitals", ["APPLY"], "apply"),
        ("longer word that starts with apply", ["applyall"], "apply"),
        ("appl is too short", ["appl"], "default"),
        ("only the first argument counts", ["now", "update"], "default"),
        ("second argument ignored", ["apply", "update"], "apply"),
    ]

    def test_modes(self):
        for name, args, mode in self.CASES:
            with self.subTest(name):
                board = h.Board(data=DATA)
                try:
                    with h.Run(board, args) as run:
                        if mode == "update":
                            run.wait_caller(b"change it? ")
                            run.answer_caller(b"N\r")
                        run.end_keys()
                        result = run.finish()
                    self.assertEqual(result.code, 0)
                    if mode == "update":
                        self.assertEqual(result.caller, UPDATE_CALLER)
                        self.assertEqual(origins(board), {OWN})
                    else:
                        self.assertEqual(result.caller, SETTING)
                        self.assertEqual(result.stdout, SCREEN_START +
                                         b"\nSetting origins...\nOrigin line changed in 200 folders\n")
                        self.assertEqual(origins(board), {OWN if mode == "apply" else DEFAULT})
                    self.assertEqual(board.read("VELMAR.DAT"), DATA)
                finally:
                    board.remove()

    def test_apply_without_a_stored_line_writes_the_default(self):
        board = h.Board()
        try:
            result = h.run(board, ["apply"])
            self.assertEqual(result.code, 0)
            self.assertEqual(result.stdout, b"User: 'FIRST LAST'\nOrigin: DEFAULT\n"
                             b"\nSetting origins...\nOrigin line changed in 200 folders\n")
            self.assertEqual(origins(board), {DEFAULT})
            self.assertFalse(board.exists("VELMAR.DAT"))
        finally:
            board.remove()


REFUSAL_CALLER = (b"\r\n\r\nVelmar Version 1.0. \r\n"
                  b"Your security level doesn't allow updates to your origin line.\r\n")
REFUSAL_SCREEN = (b"User: 'FIRST LAST'\nOrigin: DEFAULT\n"
                  b"\n\nVelmar Version 1.0. \n"
                  b"Your security level doesn't allow updates to your origin line.\n")


class SecurityGate(unittest.TestCase):
    CASES = [
        # name, minimum, caller's level, passes
        ("equal level passes", "20", "20", True),
        ("one lower is refused", "20", "19", False),
        ("levels compare signed", "1", "-1", False),
        ("negative minimum lets a level 0 through", "-5", "0", True),
    ]

    def test_gate(self):
        for name, minimum, level, passes in self.CASES:
            with self.subTest(name):
                board = h.Board(cfg=h.cfg_text(security=minimum), door=h.door_text(security=level))
                try:
                    before = board.listing()
                    with h.Run(board, ["update"]) as run:
                        if passes:
                            run.wait_caller(b"create one? ")
                            run.answer_caller(b"N\r")
                        result = run.finish()
                    self.assertEqual(result.code, 0)
                    if passes:
                        self.assertTrue(result.caller.startswith(
                            b"\r\n\r\nVelmar Version 1.0. \r\n\r\n\r\nYou have no origin line.\r\n"))
                        self.assertTrue(result.caller.endswith(SETTING))
                        self.assertEqual(origins(board), {DEFAULT})
                    else:
                        self.assertEqual(result.caller, REFUSAL_CALLER)
                        self.assertEqual(result.stdout, REFUSAL_SCREEN)
                        self.assertEqual(board.listing(), before)
                finally:
                    board.remove()


if __name__ == "__main__":
    unittest.main()
