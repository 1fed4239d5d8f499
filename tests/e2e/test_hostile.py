"""Hostile files and hostile callers against the host program: garbage, NUL
bytes, Ctrl-Z in the middle, very long lines, very many lines, files that
cannot be written or are directories, MESSAGES.RA of odd sizes, a door file
with carriage returns alone, a caller who floods the line, a caller who
sends every byte value. Each case ends with its message and exit code, and
no file holds less than it should: a failed run changes nothing, a rewrite
keeps every other line, the folder writer touches origin fields alone."""

import os
import random
import subprocess
import time
import unittest

import harness as h

NAME = b"FIRST LAST"
NEW = b"A hostile world's origin"
KEEP = b"y\r" + NEW + b"\rk\r"
DEFAULT = b"Greetings from the night owls"
NO_CHANGE = object()


def garbage(size, seed, low=128):
    """Bytes from low to 255 only: no line end, white space or control byte."""
    rng = random.Random(seed)
    return bytes(rng.randrange(low, 256) for _ in range(size))


def records(count, origin=b"old origin"):
    return h.messages([h.folder(b"Folder %03d" % i, origin) for i in range(count)])


def folders_after(before, origin, limit=200):
    """MESSAGES.RA as the writer must leave it: origin in the used records
    among the first limit, every other byte as it was."""
    after = bytearray(before)
    for i in range(min(limit, len(before) // h.RECORD)):
        at = i * h.RECORD
        if before[at] != 0:
            length = min(len(origin), 61)
            after[at + 66] = length
            after[at + 67:at + 67 + length] = origin[:length]
    return bytes(after)


# What the system says to a write of a file that read_only made so.
DENIED = b"Linux says: Operation not permitted\n" if os.geteuid() == 0 else b"Linux says: Permission denied\n"


def read_only(test, path):
    """Makes path unwritable for this process, root included (immutable
    flag), until the test ends."""
    if os.geteuid() == 0:
        if subprocess.run(["chattr", "+i", path], capture_output=True).returncode != 0:
            test.skipTest("chattr +i is not available here")
        test.addCleanup(subprocess.run, ["chattr", "-i", path], capture_output=True)
    else:
        os.chmod(path, 0o444)
        test.addCleanup(os.chmod, path, 0o644)


class Hostile(h.BoardCase):
    def directory_instead(self, board, name):
        path = board.file(name)
        if os.path.exists(path):
            os.remove(path)
        os.mkdir(path)

    def assert_end(self, result, code, message):
        self.assertEqual(result.code, code, result)
        self.assertTrue(h.any_work(result.stdout).endswith(message),
                        "screen ends %r, not %r" % (result.stdout[-200:], message))

    def assert_unchanged(self, board, before):
        self.assertEqual(board.listing(), before)


ALL_MISSING = ("Config file is missing 'default' statement!\nConfig file is missing 'path' statement!\n"
               "Config file is missing 'security' statement!\n")


class HostileSetupFiles(Hostile):
    """VELMAR.CFG and DORINFO1.DEF that no board would write. A setup failure
    ends with code 10 before any file is touched and tells the caller nothing."""

    CFG_CASES = [
        ("binary garbage", garbage(3000, 1), ALL_MISSING),
        ("NUL bytes alone", bytes(1000), ALL_MISSING),
        ("Ctrl-Z ahead of the security statement", b"default x\r\npath .\r\n\x1asecurity 20\r\n",
         "Config file is missing 'security' statement!\n"),
        ("carriage returns alone make one line", b"default x\rpath .\rsecurity 20\r",
         "Config file is missing 'path' statement!\nConfig file is missing 'security' statement!\n"),
        ("a path of 10,000 characters", b"default x\npath " + b"P" * 10000 + b"\nsecurity 20\n",
         "Config file line 2: path over 194 characters!\n"),
    ]

    def assert_setup_fails(self, message, **files):
        """An update run on these files ends with message and exit 10, tells
        the caller nothing and changes no file."""
        board = self.board(**files)
        before = board.listing()
        result = h.run(board, ["update"])
        self.assert_end(result, 10, message.encode("latin-1"))
        self.assertEqual(result.caller, b"")
        self.assert_unchanged(board, before)

    def test_faulty_configuration_ends_with_its_message(self):
        for name, cfg, message in self.CFG_CASES:
            with self.subTest(name):
                self.assert_setup_fails(message, cfg=cfg)

    def test_odd_configuration_that_still_works(self):
        CASES = [
            ("NUL ends the default value", b"default abc\0def\r\npath .\r\nsecurity 20\r\n", b"abc"),
            ("a default line of 10,000 characters", b"default " + b"d" * 9992 +
             b"\r\npath .\r\nsecurity 20\r\n", b"d" * 61),
            ("100,000 remark lines ahead", b"; remark\r\n" * 100000 + b"default far down\r\npath .\r\n"
             b"security 20\r\n", b"far down"),
        ]
        for name, cfg, origin in CASES:
            with self.subTest(name):
                board = self.board(cfg=cfg)
                before = board.read("MESSAGES.RA")
                result = h.run(board, [])
                self.assertEqual(result.code, 0, result)
                self.assertEqual(result.caller, b"\r\nSetting origins...\r\nOrigin line changed in 200 folders\r\n")
                self.assertEqual(board.read("MESSAGES.RA"), folders_after(before, origin))

    DOOR = [b"BBS", b"SYSOP", b"NAME", b"COM2", b"38400", b"0", b"FIRST", b"LAST", b"CITY", b"1", b"50"]

    DOOR_CASES = [
        ("binary garbage", garbage(500, 2), "DORINFO1.DEF file is missing COM port assignment!\n"),
        ("NUL bytes on every line", b"\0\0\0\r\n" * 11, "DORINFO1.DEF file has strange COM port assignment!\n"
         "Line 4 is '': is the file of another kind? A DORINFO1.DEF is expected.\n"),
        ("Ctrl-Z after line 6", b"\r\n".join(DOOR[:6]) + b"\r\n\x1a" + b"\r\n".join(DOOR[6:]) + b"\r\n",
         "DORINFO1.DEF file is missing first name!\n"),
        ("a first name of 10,000 characters", b"\r\n".join(DOOR[:6] + [b"F" * 10000] + DOOR[7:]) + b"\r\n",
         "DORINFO1.DEF file has a name too long for 135 characters!\n"),
        ("carriage returns alone are said as such", b"\r".join(DOOR) + b"\r",
         "DORINFO1.DEF file has CR-only line ends!\n"),
    ]

    def test_faulty_door_file_ends_with_its_message(self):
        for name, door, message in self.DOOR_CASES:
            with self.subTest(name):
                self.assert_setup_fails(message, door=door)

    def test_long_lines_are_one_line_each(self):
        # However long a field, the next line is the next line.
        for number in (0, 2, 8, 9):
            with self.subTest(line=number + 1):
                lines = list(self.DOOR)
                lines[number] = b"B" * 9998 + b"99"
                board = self.board(door=b"\r\n".join(lines) + b"\r\n")
                result = h.run(board, [])
                self.assertEqual(result.code, 0, result)
                self.assertTrue(result.stdout.startswith(b"User: 'FIRST LAST'\n"), result.stdout)

    def test_door_file_of_100000_lines_reads_eleven(self):
        door = b"\r\n".join(self.DOOR) + b"\r\n" + b"COM9 and more lines nobody reads\r\n" * 100000
        board = self.board(door=door)
        result = h.run(board, ["apply"])
        self.assertEqual(result.code, 0, result)
        self.assertIn(b"User: 'FIRST LAST'\n", result.stdout)
        self.assertTrue(result.caller.endswith(b"Origin line changed in 200 folders\r\n"))

    def test_directory_in_place_of_a_setup_file(self):
        CASES = [
            ("VELMAR.CFG", lambda board: b"Unable to locate config file: VELMAR.CFG!\nCurrent folder: %s\n"
             b"Linux says: Is a directory\n" % os.path.realpath(board.path).encode()),
            ("DORINFO1.DEF", lambda board: b"Unable to locate door file: .\\DORINFO1.DEF!\n"
             b"Linux says: Is a directory\n"),
        ]
        for name, expected in CASES:
            with self.subTest(name):
                board = self.board()
                message = expected(board)
                self.directory_instead(board, name)
                before = board.listing()
                result = h.run(board, [])
                self.assert_end(result, 10, message)
                self.assertEqual(result.caller, b"")
                self.assert_unchanged(board, before)


class HostileDataFile(Hostile):
    """VELMAR.DAT with hostile content, looked up (apply) and rewritten
    (update, a local call typing at the keyboard): the caller's line is found
    only where it starts a line, and a rewrite writes back every other line
    that a reader sees, in order, each with its line end."""

    def update(self, data, keys=KEEP):
        board = self.board(door=h.door_text(port="COM0"), data=data)
        result = h.run(board, ["update"], keys=keys)
        return board, result

    def test_rewrite_keeps_every_other_line(self):
        long_line = b"L" * 10000
        many = b"".join(b"Caller%06d X   line %d\r\n" % (i, i) for i in range(99999))
        mine = NAME + b"   " + NEW + b"\r\n"
        CASES = [
            ("binary garbage lines, no line of the caller's",
             garbage(300, 3) + b"\r\n" + garbage(50, 4) + b"\r\n",
             garbage(300, 3) + b"\r\n" + garbage(50, 4) + b"\r\n" + mine),
            ("NUL bytes in the lines around the caller's",
             b"Ann\0Other   x\0y\r\n" + NAME + b"   old\r\n\0\r\n",
             b"Ann\0Other   x\0y\r\n" + mine + b"\0\r\n"),
            ("Ctrl-Z in the middle ends what the reader sees, and what follows stays",
             b"Ann Other   a\r\n\x1a" + NAME + b"   hidden\r\n",
             b"Ann Other   a\r\n" + mine + b"\x1a" + NAME + b"   hidden\r\n"),
            ("a line of 10,000 characters ahead of the caller's",
             long_line + b"\r\n" + NAME + b"   old\r\nZed Last   z\r\n",
             long_line + b"\r\n" + mine + b"Zed Last   z\r\n"),
            ("the caller's own line of 10,000 characters goes whole",
             b"Ann Other   a\r\n" + NAME + b"   " + long_line + b"\r\nZed Last   z\r\n",
             b"Ann Other   a\r\n" + mine + b"Zed Last   z\r\n"),
            ("100,000 lines, the caller's last",
             many + NAME + b"   old\r\n",
             many + mine),
            # Read as one line they lost or glued the others: the file is
            # refused as it is.
            ("carriage returns alone are refused",
             b"Ann Other   a\r" + NAME + b"   old\r", None),
            ("a last line without a line end keeps its text",
             NAME + b"   old\r\nZed Last   z",
             mine + b"Zed Last   z\r\n"),
        ]
        for name, data, expected in CASES:
            with self.subTest(name):
                board, result = self.update(data)
                self.assertEqual(board.work_files(), [])
                if expected is None:
                    self.assertEqual(result.code, 11, result)
                    self.assertTrue(result.stdout.endswith(b".\\VELMAR.DAT has CR-only line ends!\n"), result)
                    self.assertEqual(board.read("VELMAR.DAT"), data)
                    continue
                self.assertEqual(result.code, 0, result)
                self.assertEqual(board.read("VELMAR.DAT"), expected)
                self.assertIn(b"Origin line changed in 200 folders\n", result.stdout)

    def test_lookup_among_hostile_lines(self):
        CASES = [
            ("100,000 lines, the caller's last", b"".join(b"Caller%06d X   l\r\n" % i for i in range(99999)) +
             NAME + b"   found far down\r\n", b"Origin: 99999 'found far down'\n", b"found far down"),
            ("a continuation piece that starts with the name", b"Ann   " + b"x" * 193 + NAME +
             b"   not mine\r\n" + NAME + b"   mine\r\n", b"Origin: 2 'mine'\n", b"mine"),
            ("binary garbage", garbage(5000, 5, low=0), b"Origin: DEFAULT\n", DEFAULT),
        ]
        for name, data, report, origin in CASES:
            with self.subTest(name):
                board = self.board(data=data)
                before = board.read("MESSAGES.RA")
                result = h.run(board, ["apply"])
                self.assertEqual(result.code, 0, result)
                self.assertIn(report, result.stdout)
                self.assertEqual(board.read("VELMAR.DAT"), data)
                self.assertEqual(board.read("MESSAGES.RA"), folders_after(before, origin))

    def test_unwritable_data_file(self):
        CASES = [
            # Looked at before the banner: the caller is asked nothing.
            ("a directory", b"I can't replace file: .\\VELMAR.DAT!\nLinux says: not a regular file\n", 10),
            ("read-only", b"File .\\VELMAR.DAT is read-only!\n", 10),
        ]
        for name, message, code in CASES:
            with self.subTest(name):
                board = self.board(door=h.door_text(port="COM0"), data=NAME + b"   old\r\n")
                if name == "a directory":
                    self.directory_instead(board, "VELMAR.DAT")
                else:
                    read_only(self, board.file("VELMAR.DAT"))
                before = board.listing()
                result = h.run(board, ["update"], keys=KEEP)
                self.assert_end(result, code, message)
                self.assertNotIn(b"Velmar Version", result.stdout)
                self.assert_unchanged(board, before)

    def test_refused_caller_on_a_read_only_data_file_is_refused_as_ever(self):
        # Asked nothing, a refused caller needs nothing written: no look.
        board = self.board(door=h.door_text(port="COM0", security="1"), data=NAME + b"   old\r\n")
        read_only(self, board.file("VELMAR.DAT"))
        read_only(self, board.file("MESSAGES.RA"))
        result = h.run(board, ["update"])
        self.assertEqual(result.code, 0, result)
        self.assertIn(b"Your security level doesn't allow updates to your origin line.", result.stdout)


class HostileMessages(Hostile):
    """MESSAGES.RA of odd sizes and content: only origin fields of used
    records among the first 200 change; the length never does."""

    def test_sizes_and_content(self):
        full = records(200)
        random_records = garbage(200 * h.RECORD, 6, low=0)
        CASES = [
            ("0 bytes", b"", 0, b"Origin line changed in 0 folders\n", 0),
            ("199.5 records", full[:199 * h.RECORD + 64], 10,
             b"Origin line changed in 199 folders\n"
             b"Record 199 of file .\\MESSAGES.RA holds only 64 of 128 bytes! Left as it is.\n", 199),
            ("1,000 records", records(1000), 0,
             b"Origin line changed in 200 folders\n800 areas past the 200th left as they were\n", 200),
            ("NUL bytes alone: no folder in use", bytes(200 * h.RECORD), 0,
             b"Origin line changed in 0 folders\n", 200),
            ("binary garbage", random_records, 0,
             b"Origin line changed in %d folders\n" % sum(1 for i in range(200) if random_records[i * 128]), 200),
        ]
        for name, content, code, message, processed in CASES:
            with self.subTest(name):
                board = self.board(records=content)
                result = h.run(board, [])
                self.assert_end(result, code, message)
                self.assertEqual(board.read("MESSAGES.RA"), folders_after(content, DEFAULT, processed))
                if code:
                    self.assertEqual(result.caller, b"\r\nSetting origins...\r\n" +
                                     message.split(b"\n")[0] + b"\r\n")

    def test_unwritable_messages_file(self):
        # Said as what it is: a directory is not found as a file, a file that
        # cannot be written is read-only. An update says it before its banner:
        # the caller is asked nothing.
        CASES = [
            ("a directory", [], b"Couldn't find file: .\\MESSAGES.RA!\nLinux says: Is a directory\n"),
            ("read-only", [], b"File .\\MESSAGES.RA is read-only!\n"),
            ("a directory, in an update", ["update"],
             b"Couldn't find file: .\\MESSAGES.RA!\nLinux says: Is a directory\n"),
            ("read-only, in an update", ["update"], b"File .\\MESSAGES.RA is read-only!\n"),
        ]
        for name, args, message in CASES:
            with self.subTest(name):
                board = self.board(door=h.door_text(port="COM0"))
                if name.startswith("a directory"):
                    self.directory_instead(board, "MESSAGES.RA")
                else:
                    read_only(self, board.file("MESSAGES.RA"))
                before = board.listing()
                result = h.run(board, args, keys=KEEP if args else b"")
                self.assert_end(result, 10, message)
                self.assertEqual(result.caller, b"")
                self.assertNotIn(b"Velmar Version", result.stdout)
                self.assert_unchanged(board, before)


class HostileCaller(Hostile):
    """Callers who flood the line or send every byte value. Input that comes
    while text is sent is thrown away, control bytes never reach a kept line,
    and the caller's line carries no bare carriage return."""

    def assert_line_ends(self, caller):
        for i, byte in enumerate(caller):
            if byte == 13:
                self.assertEqual(caller[i + 1:i + 2], b"\n", "a bare carriage return at %d" % i)
            if byte == 10:
                self.assertEqual(caller[i - 1:i], b"\r", "a line feed without its return at %d" % i)

    def test_flood_during_the_opening_question(self):
        board = self.board(data=NAME + b"   stored line\r\n")
        before = board.listing()
        with h.Run(board, ["update"]) as run:
            # N after N while the question goes out: whatever survives the
            # echo, the answer starts with N.
            run.type_caller(b"N" * 3000)
            run.wait_caller(b"change it? ")
            run.wait_idle()
            run.answer_caller(b"N\r")
            result = run.finish()
        self.assertEqual(result.code, 0, result)
        self.assertEqual(board.read("VELMAR.DAT"), before["VELMAR.DAT"])
        self.assertEqual(board.read("MESSAGES.RA"), folders_after(before["MESSAGES.RA"], b"stored line"))
        self.assert_line_ends(result.caller)

    def test_flood_at_the_entry_prompt_keeps_sixty(self):
        board = self.board()
        with h.Run(board, ["update"]) as run:
            run.wait_caller(b"create one? ")
            run.wait_idle()
            run.answer_caller(b"y\r")
            run.wait_caller(b"   :")
            run.wait_idle()
            run.type_caller(b"x" * 1000)
            run.wait_idle()
            # Sixty are taken; a bell answers each of the 940 more: the echo
            # throws nothing away.
            run.answer_caller(b"\r")
            run.wait_caller(b"(Q)uit: ")
            run.wait_idle()
            run.answer_caller(b"k\r")
            result = run.finish()
        self.assertEqual(result.code, 0, result)
        self.assertEqual(board.read("VELMAR.DAT"), NAME + b"   " + b"x" * 60 + b"\r\n")
        self.assertIn(b"\r\n\r\nI have '" + b"x" * 60 + b"'\r\n", result.caller)
        self.assertIn(b"   :" + b"x" * 60 + b"\a" * 940 + b"\r\n", result.caller)
        self.assert_line_ends(result.caller)

    def test_every_byte_value_at_the_keyboard(self):
        every = bytes(b for b in range(256) if b != 13)
        board = self.board(door=h.door_text(port="COM0"))
        result = h.run(board, ["update"], keys=b"y\r" + every + b"\rk\r")
        self.assertEqual(result.code, 0, result)
        # 0 and 1 are one key, like a cursor key at the DOS keyboard; ESC and
        # the byte after it that starts no sequence, and every other control
        # byte, draw the bell; the leading blank too. Sixty are taken, the
        # rest ring, 127 erases the sixtieth, and 128 to 255 vanish.
        line = bytes(range(33, 92))
        self.assertEqual(board.read("VELMAR.DAT"), NAME + b"   " + line + b"\r\n")
        self.assertIn(b"\n\nI have '" + line + b"'\n", result.stdout)

    def test_every_byte_value_to_the_opening_question(self):
        every = bytes(b for b in range(256) if b != 13)
        board = self.board(door=h.door_text(port="COM0"), data=NAME + b"   stored line\r\n")
        before = board.listing()
        result = h.run(board, ["update"], keys=every + b"\rn\r")
        self.assertEqual(result.code, 0, result)
        # The answer starts with byte 1: no answer, so the question comes again.
        self.assertEqual(result.stdout.count(b"Would you like to change it? "), 2)
        self.assertEqual(board.read("VELMAR.DAT"), before["VELMAR.DAT"])

    def test_every_byte_value_on_the_line(self):
        every = bytes(b for b in range(256) if b != 13)
        board = self.board()
        with h.Run(board, ["update"]) as run:
            run.wait_caller(b"create one? ")
            run.wait_idle()
            run.answer_caller(b"y\r")
            run.wait_caller(b"   :")
            run.wait_idle()
            run.type_caller(every)
            run.wait_idle()
            run.answer_caller(b"\r")
            # Whatever survived the echoes is a line too short (the dialogue
            # ends) or one to confirm.
            while b"(Q)uit: " not in run.screen.bytes() and b" folders\n" not in run.screen.bytes():
                time.sleep(0.05)
            if b"(Q)uit: " in run.screen.bytes():
                run.wait_idle()
                run.answer_caller(b"k\r")
            result = run.finish()
        self.assertEqual(result.code, 0, result)
        self.assert_line_ends(result.caller)
        if board.exists("VELMAR.DAT"):
            stored = board.read("VELMAR.DAT")
            self.assertTrue(stored.startswith(NAME + b"   ") and stored.endswith(b"\r\n"), stored)
            kept = stored[len(NAME) + 3:-2]
            self.assertTrue(10 <= len(kept) <= 60, kept)
            self.assertTrue(all(32 <= b < 127 for b in kept), kept)


if __name__ == "__main__":
    unittest.main()
