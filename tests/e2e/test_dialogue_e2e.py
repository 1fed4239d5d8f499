#!/usr/bin/env python3
"""The host program's update dialogue, end to end.

Proves, over a pseudo-terminal as the caller's serial port and a pipe as the
local keyboard, that the caller (or, on a local call, the local screen)
receives exactly the dialogue's texts and echoes, that a kept line ends up in
VELMAR.DAT beside the caller's name and in every used folder of MESSAGES.RA,
that the other ways out store nothing, and that a silent caller is cut off
after the time limit with nothing changed.
"""

import sys
import time
import unittest

import harness as h

STORED = (
    b"Someone Else   Their own line\r\n"
    b"Name Surname   My old origin line\r\n"
    b"Third Caller   Third line\r\n"
)
DEFAULT = b"The default origin of the board"

# The used folders of MESSAGES.RA; every other one of the 200 is unused.
USED_FOLDERS = (0, 1, 7, 199)
FOLDERS = h.some_used(USED_FOLDERS)


def board(port="COM2", data=None):
    """A board whose configuration names its own folder, for the caller Name Surname."""
    return h.Board(
        cfg=lambda here: h.cfg_text(default=DEFAULT.decode(), path=here),
        door=h.door_text(port=port, first="Name", last="Surname"),
        records=FOLDERS,
        data=data,
    )


def with_origin(record, origin):
    """The record as the folder writer leaves it for an origin line of at most 61 characters."""
    return record[:66] + bytes([len(origin)]) + origin + record[67 + len(origin) :]


# Each case: where the keys come from, the data file before, the script of
# (last bytes of a prompt, keys typed after it), what the side that talks
# receives, the data file after (None: there is none) and the origin line
# the used folders carry at the end.
CASES = [
    dict(
        name="no stored line, create it over the line",
        local=False,
        data=None,
        script=[
            (b"create one? ", b"Y\r"),
            (b"length:\r\n   :", b"Greetings from the test board\r"),
            (b"(Q)uit: ", b"K\r"),
        ],
        received=(
            b"\r\n\r\nVelmar Version 1.0. \r\n"
            b"\r\n\r\nYou have no origin line.\r\n\r\nWould you like to create one? "
            b"Y\r\n"
            b"\r\n\r\nEnter new origin line:\r\nMust be from 10 to 60 characters in length:\r\n   :"
            b"Greetings from the test board\r\n"
            b"\r\n\r\nI have 'Greetings from the test board'\r\n"
            b"\r\n\r\nShould I (K)eep, (T)ry again, (Q)uit: "
            b"K\r\n"
            b"\r\nSetting origins...\r\n"
            b"Origin line changed in 4 folders\r\n"
        ),
        # The local screen mirrors every byte sent; a carriage return typed
        # shows there twice (once directly, once mirrored).
        screen=(
            b"User: 'Name Surname'\n"
            b"Origin: DEFAULT\n"
            b"\n\nVelmar Version 1.0. \n"
            b"\n\nYou have no origin line.\n\nWould you like to create one? "
            b"Y\r\n\r\n"
            b"\n\nEnter new origin line:\nMust be from 10 to 60 characters in length:\n   :"
            b"Greetings from the test board\r\n\r\n"
            b"\n\nI have 'Greetings from the test board'\n"
            b"\n\nShould I (K)eep, (T)ry again, (Q)uit: "
            b"K\r\n\r\n"
            b"\nSetting origins...\n"
            b"Origin line changed in 4 folders\n"
        ),
        data_after=b"Name Surname   Greetings from the test board\r\n",
        origin=b"Greetings from the test board",
    ),
    dict(
        name="stored line, a muddled answer asks again, then change it over the line",
        local=False,
        data=STORED,
        script=[
            (b"change it? ", b"maybe\r"),
            (b"change it? ", b"yes\r"),
            (b"length:\r\n   :", b"A brand new line of mine\r"),
            (b"(Q)uit: ", b"k\r"),
        ],
        received=(
            b"\r\n\r\nVelmar Version 1.0. \r\n"
            b"\r\n\r\nYour origin line is:\r\n   'My old origin line'\r\n\r\nWould you like to change it? "
            b"maybe\r\n"
            b"\r\n\r\nYour origin line is:\r\n   'My old origin line'\r\n\r\nWould you like to change it? "
            b"yes\r\n"
            b"\r\n\r\nEnter new origin line:\r\nMust be from 10 to 60 characters in length:\r\n   :"
            b"A brand new line of mine\r\n"
            b"\r\n\r\nI have 'A brand new line of mine'\r\n"
            b"\r\n\r\nShould I (K)eep, (T)ry again, (Q)uit: "
            b"k\r\n"
            b"\r\nSetting origins...\r\n"
            b"Origin line changed in 4 folders\r\n"
        ),
        data_after=(
            b"Someone Else   Their own line\r\n"
            b"Name Surname   A brand new line of mine\r\n"
            b"Third Caller   Third line\r\n"
        ),
        origin=b"A brand new line of mine",
    ),
    dict(
        # A line feed or a Ctrl-Z kept in the line would split or end the
        # data file; backspace and delete erase over the line.
        name="control bytes in a new line ring the bell and are not taken; backspace and delete erase",
        local=False,
        data=None,
        script=[
            (b"create one? ", b"y\r"),
            (b"length:\r\n   :", b"Line\nfeed\x1a and\x7f okx\x08\r"),
            (b"(Q)uit: ", b"K\r"),
        ],
        received=(
            b"\r\n\r\nVelmar Version 1.0. \r\n"
            b"\r\n\r\nYou have no origin line.\r\n\r\nWould you like to create one? "
            b"y\r\n"
            b"\r\n\r\nEnter new origin line:\r\nMust be from 10 to 60 characters in length:\r\n   :"
            b"Line\x07feed\x07 and\x08 \x08 okx\x08 \x08\r\n"
            b"\r\n\r\nI have 'Linefeed an ok'\r\n"
            b"\r\n\r\nShould I (K)eep, (T)ry again, (Q)uit: "
            b"K\r\n"
            b"\r\nSetting origins...\r\n"
            b"Origin line changed in 4 folders\r\n"
        ),
        data_after=b"Name Surname   Linefeed an ok\r\n",
        origin=b"Linefeed an ok",
    ),
    dict(
        name="local keyboard, try again, then keep the second line",
        local=True,
        data=STORED,
        script=[
            (b"change it? ", b"Y\r"),
            (b"length:\n   :", b"First try at a line\r"),
            (b"(Q)uit: ", b"T\r"),
            (b"length:\n   :", b"Second and final line\r"),
            (b"(Q)uit: ", b"K\r"),
        ],
        received=(
            b"User: 'Name Surname'\n"
            b"Origin: 1 'My old origin line'\n"
            b"\n\nVelmar Version 1.0. \n"
            b"\n\nYour origin line is:\n   'My old origin line'\n\nWould you like to change it? "
            b"Y\r\n\r\n"
            b"\n\nEnter new origin line:\nMust be from 10 to 60 characters in length:\n   :"
            b"First try at a line\r\n\r\n"
            b"\n\nI have 'First try at a line'\n"
            b"\n\nShould I (K)eep, (T)ry again, (Q)uit: "
            b"T\r\n\r\n"
            b"\n\nEnter new origin line:\nMust be from 10 to 60 characters in length:\n   :"
            b"Second and final line\r\n\r\n"
            b"\n\nI have 'Second and final line'\n"
            b"\n\nShould I (K)eep, (T)ry again, (Q)uit: "
            b"K\r\n\r\n"
            b"\nSetting origins...\n"
            b"Origin line changed in 4 folders\n"
        ),
        data_after=(
            b"Someone Else   Their own line\r\n"
            b"Name Surname   Second and final line\r\n"
            b"Third Caller   Third line\r\n"
        ),
        origin=b"Second and final line",
    ),
    dict(
        name="local keyboard, quit: the stored line stays and goes to the folders",
        local=True,
        data=STORED,
        script=[
            (b"change it? ", b"Y\r"),
            (b"length:\n   :", b"Not kept after all\r"),
            (b"(Q)uit: ", b"q\r"),
        ],
        received=(
            b"User: 'Name Surname'\n"
            b"Origin: 1 'My old origin line'\n"
            b"\n\nVelmar Version 1.0. \n"
            b"\n\nYour origin line is:\n   'My old origin line'\n\nWould you like to change it? "
            b"Y\r\n\r\n"
            b"\n\nEnter new origin line:\nMust be from 10 to 60 characters in length:\n   :"
            b"Not kept after all\r\n\r\n"
            b"\n\nI have 'Not kept after all'\n"
            b"\n\nShould I (K)eep, (T)ry again, (Q)uit: "
            b"q\r\n\r\n"
            b"\nSetting origins...\n"
            b"Origin line changed in 4 folders\n"
        ),
        data_after=STORED,
        origin=b"My old origin line",
    ),
    dict(
        name="no stored line, decline over the line: no data file, the default origin goes to the folders",
        local=False,
        data=None,
        script=[(b"create one? ", b"n\r")],
        received=(
            b"\r\n\r\nVelmar Version 1.0. \r\n"
            b"\r\n\r\nYou have no origin line.\r\n\r\nWould you like to create one? "
            b"n\r\n"
            b"\r\nSetting origins...\r\n"
            b"Origin line changed in 4 folders\r\n"
        ),
        data_after=None,
        origin=DEFAULT,
    ),
]


class UpdateDialogue(unittest.TestCase):
    def test_paths_of_the_dialogue(self):
        for case in CASES:
            with self.subTest(case["name"]):
                self.run_case(case)

    def run_case(self, case):
        dialogue = board(port="COM0" if case["local"] else "COM2", data=case["data"])
        self.addCleanup(dialogue.remove)
        folders_before = dialogue.read("MESSAGES.RA")
        with h.Run(dialogue, ["update"]) as run:
            if case["local"]:
                wait, answer = run.wait_screen, run.answer_key
            else:
                wait, answer = run.wait_caller, run.answer_caller
            pos = 0
            for prompt, keys in case["script"]:
                pos = wait(prompt, after=pos)
                answer(keys)
            result = run.finish()

        if case["local"]:
            self.assertEqual(result.stdout, case["received"])
            self.assertEqual(result.caller, b"", "a local call never touches the port")
        else:
            self.assertEqual(result.caller, case["received"])
            if "screen" in case:
                self.assertEqual(result.stdout, case["screen"])
        self.assertEqual(result.code, 0)

        if case["data_after"] is None:
            self.assertFalse(dialogue.exists("VELMAR.DAT"))
        else:
            self.assertEqual(dialogue.read("VELMAR.DAT"), case["data_after"])
        self.assertEqual(dialogue.work_files(), [])

        expected = bytearray()
        for i in range(len(FOLDERS)):
            rec = folders_before[i * h.RECORD : (i + 1) * h.RECORD]
            expected += with_origin(rec, case["origin"]) if i in USED_FOLDERS else rec
        self.assertEqual(dialogue.read("MESSAGES.RA"), bytes(expected))


class TimeLimit(unittest.TestCase):
    def test_silent_caller_is_cut_off_and_nothing_changes(self):
        silent = board(data=STORED)
        self.addCleanup(silent.remove)
        before = silent.listing()
        with h.Run(silent, ["update"]) as run:
            run.wait_caller(b"change it? ")
            asked = time.monotonic()
            result = run.finish(timeout=45)
        waited = run.ended - asked

        self.assertEqual(
            result.caller,
            b"\r\n\r\nVelmar Version 1.0. \r\n"
            b"\r\n\r\nYour origin line is:\r\n   'My old origin line'\r\n\r\nWould you like to change it? "
            b"\r\n!!! Keyboard Timed out !!!\r\n",
        )
        self.assertTrue(result.stdout.endswith(b"change it? \n!!! Keyboard Timed out !!!\n"))
        self.assertEqual(result.code, 11)
        self.assertEqual(silent.listing(), before)
        # The limit runs from the start of the read, which follows the prompt.
        self.assertGreaterEqual(waited, 29.9)

        # A figure for the record, not a check: the share of one processor
        # the program used while the caller said nothing.
        alive = run.ended - run.started
        print(
            "\nidle caller: cut off %.1f s after the prompt; CPU %.3f s in %.1f s = %.2f%% of one processor"
            % (waited, run.cpu_seconds(), alive, 100.0 * run.cpu_seconds() / alive),
            file=sys.stderr,
        )


if __name__ == "__main__":
    unittest.main(verbosity=2)
