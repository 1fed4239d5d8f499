#!/usr/bin/env python3
"""Keys as real callers send them, to the host program end to end.

Over a pseudo-terminal as the caller's serial port, each answer and its
Enter come in one write, as a paste, a line-mode client or one TCP segment
brings them: the door takes every key of the write in order. Enter comes as
CR, CR LF and CR NUL; cursor keys (ESC [ D, ESC [ 3 ~, ESC O A) come in the
middle of a line and at an answer; Delete erases; a screen-clearing sequence
at an answer never reaches the local screen; a leading blank is refused. The
stored line, the caller's bytes and the screen bytes are checked exactly.
"""

import unittest

import harness as h

DEFAULT = b"The default origin of the board"
USED_FOLDERS = (0, 3, 199)
ESC = b"\x1b"


def board(port="COM2"):
    return h.Board(
        cfg=lambda here: h.cfg_text(default=DEFAULT.decode(), path=here),
        door=h.door_text(port=port, first="Name", last="Surname"),
        records=h.some_used(USED_FOLDERS),
    )


def dialogue(echoes, kept, caller=True):
    """The bytes of a whole dialogue of a caller without a stored line who
    answers yes, types a line and keeps it: echoes are the three echoes (the
    answer, the line, the confirmation) without their Enter. caller: as the
    caller receives it; else as the local screen shows it."""
    if caller:
        end, enter, head = b"\r\n", b"\r\n", b""
    else:
        end, enter, head = b"\n", b"\r\n\r\n", b"User: 'Name Surname'\nOrigin: DEFAULT\n"
    texts = [
        b"\n\nVelmar Version 1.0. \n\n\nYou have no origin line.\n\nWould you like to create one? ",
        b"\n\nEnter new origin line:\nMust be from 10 to 60 characters in length:\n   :",
        b"\n\nI have '" + kept + b"'\n\n\nShould I (K)eep, (T)ry again, (Q)uit: ",
    ]
    out = head
    for text, echo in zip(texts, echoes):
        out += text.replace(b"\n", end) + echo + enter
    return out + b"\nSetting origins...\nOrigin line changed in 3 folders\n".replace(b"\n", end)


# Each case: the bytes of the three answers, each written whole once its
# prompt is out; the echoes the door sends back; the line it keeps.
CASES = [
    dict(
        name="each answer and its Enter in one write; Enter as CR LF, CR NUL and CR",
        writes=[b"y\r\n", b"Greetings from the attic\r\x00", b"K\r"],
        echoes=[b"y", b"Greetings from the attic", b"K"],
        kept=b"Greetings from the attic",
    ),
    dict(
        name="the line feed of an Enter comes only with the next answer",
        writes=[b"y\r", b"\nA late line feed is no key\r", b"\nk\r\n"],
        echoes=[b"y", b"A late line feed is no key", b"k"],
        kept=b"A late line feed is no key",
    ),
    dict(
        name="cursor keys in the middle of a line and at an answer",
        writes=[ESC + b"[Dy" + ESC + b"OA\r", b"Left" + ESC + b"[D and " + ESC + b"[3~delete" + ESC + b"OA keys\r",
                ESC + b"[Ck" + ESC + b"[6~\r"],
        echoes=[b"y", b"Left\a and \adelete\a keys", b"k"],
        kept=b"Left and delete keys",
    ),
    dict(
        name="delete erases; a leading blank is refused",
        writes=[b"y\r", b"   Three blanks leadx\x7f\r", b"k\r"],
        echoes=[b"y", b"\a\a\aThree blanks leadx\b \b", b"k"],
        kept=b"Three blanks lead",
    ),
    dict(
        name="sequences that would clear, hide or remap the sysop's screen are dropped whole",
        writes=[ESC + b"[2J" + ESC + b"[8my\r", b"Plain text only" + ESC + b"[0m\r", ESC + b"[65;66pk" + ESC + b"\r"],
        echoes=[b"y", b"Plain text only\a", b"k"],
        kept=b"Plain text only",
    ),
    dict(
        name="control bytes at an answer, the Linux console's and modified function keys, bytes above 127",
        writes=[b"\x0e\x0fy\x0c\x07\x1a\r", b"Keys " + ESC + b"[[A" + ESC + b"[[Eand " + ESC + b"O2P" + ESC
                + b"O1;5Pbytes\x9b\xe9\r", b"\x0ek" + ESC + b"[[B\r"],
        echoes=[b"y", b"Keys \a\aand \a\abytes\a\a", b"k"],
        kept=b"Keys and bytes",
    ),
]


class Bursts(h.BoardCase):
    def test_dialogues_in_bursts(self):
        for case in CASES:
            with self.subTest(case["name"]):
                self.run_case(case)

    def run_case(self, case):
        caller_board = board()
        self.addCleanup(caller_board.remove)
        with h.Run(caller_board, ["update"]) as run:
            pos = 0
            for prompt, keys in zip((b"create one? ", b"   :", b"(Q)uit: "), case["writes"]):
                pos = run.wait_caller(prompt, after=pos)
                run.wait_idle()
                run.type_caller(keys)
            result = run.finish()
        self.assertEqual(result.code, 0, result)
        self.assertEqual(result.caller, dialogue(case["echoes"], case["kept"]))
        self.assertEqual(result.stdout, dialogue(case["echoes"], case["kept"], caller=False))
        self.assertEqual(caller_board.read("VELMAR.DAT"), b"Name Surname   " + case["kept"] + b"\r\n")
        record = caller_board.record(USED_FOLDERS[1])
        self.assertEqual(record[66:67 + len(case["kept"])], bytes([len(case["kept"])]) + case["kept"])

    def test_host_terminal_keyboard_sends_sequences(self):
        # A local call at a terminal: its cursor keys are ANSI sequences too.
        local = self.board(cfg=lambda here: h.cfg_text(default=DEFAULT.decode(), path=here),
                           door=h.door_text(port="COM0", first="Name", last="Surname"),
                           records=h.some_used(USED_FOLDERS))
        with h.Run(local, ["update"], keyboard="pty") as run:
            pos = 0
            writes = [ESC + b"[Ay\r", b"From the " + ESC + b"[Dconsole\x7fe\r", ESC + b"OBk\r"]
            for prompt, keys in zip((b"create one? ", b"   :", b"(Q)uit: "), writes):
                pos = run.wait_screen(prompt, after=pos)
                run.wait_idle()
                run.type_key(keys)
            result = run.finish()
        self.assertEqual(result.code, 0, result)
        self.assertEqual(result.stdout,
                         dialogue([b"y", b"From the \aconsole\b \be", b"k"], b"From the console", caller=False))
        self.assertEqual(local.read("VELMAR.DAT"), b"Name Surname   From the console\r\n")


if __name__ == "__main__":
    unittest.main(verbosity=2)
