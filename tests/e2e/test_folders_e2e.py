"""The folder writer over a real MESSAGES.RA: which records change, which
bytes of them, a file of fewer records, and the ends on a record cut short
or a missing file."""

import unittest

import harness as h

NEW = b"Greetings from here"  # 19 characters
FORTY = b"An origin line of exactly forty chars..."


def cfg(default):
    return h.cfg_text(default=default.decode("latin-1"))


def title(i):
    return b"Folder %03d" % i


class FolderWriter(h.BoardCase):
    def test_used_records_get_the_line_and_the_rest_stays(self):
        unused_at = {0, 57, 199}
        records = [h.unused(0x55 + i % 3) if i in unused_at else h.folder(title(i), FORTY)
                   for i in range(200)]
        board = self.board(cfg=cfg(NEW), records=records)
        result = h.run(board, [])
        self.assertEqual(result.code, 0)
        self.assertEqual(result.caller, b"\r\nSetting origins...\r\nOrigin line changed in 197 folders\r\n")
        for i in range(200):
            with self.subTest(record=i):
                if i in unused_at:
                    self.assertEqual(board.record(i), records[i])
                else:
                    # Length byte 19, the 19 new characters, and the last 42
                    # bytes of the old origin field as they were.
                    expected = records[i][:66] + bytes([19]) + NEW + b"xactly forty chars..." + b"~" * 21
                    self.assertEqual(board.record(i), expected)
        self.assertEqual(len(board.read("MESSAGES.RA")), 200 * 128)

    def test_origin_length(self):
        sixty_one = b"A" * 30 + b"B" * 31
        # The default line is never empty, and a stored line that holds the
        # caller's name alone is no line: the default goes in.
        default = b"Greetings from the night owls"
        CASES = [
            ("exactly 61 characters fill the field", sixty_one, 61, sixty_one),
            ("a longer line is cut to its first 61", sixty_one + b"CDEFGHIJK", 61, sixty_one),
            ("a stored line without text gives the default", None, len(default), default),
        ]
        for name, line, length, stored in CASES:
            with self.subTest(name):
                records = [h.folder(title(i), b"old") for i in range(200)]
                if line is None:
                    board = self.board(records=records, data=b"FIRST LAST\r\n")
                    result = h.run(board, ["apply"])
                else:
                    board = self.board(cfg=cfg(line), records=records)
                    result = h.run(board, [])
                self.assertEqual(result.code, 0)
                self.assertIn(b"Origin line changed in 200 folders\n", result.stdout)
                record = board.record(7)
                self.assertEqual(record[:66], records[7][:66])
                self.assertEqual(record[66], length)
                self.assertEqual(record[67:67 + length], stored)
                self.assertEqual(record[67 + length:], records[7][67 + length:])
                self.assertEqual(len(board.read("MESSAGES.RA")), 200 * 128)

    def test_records_after_the_200th_stay(self):
        records = [h.folder(title(i), b"old") for i in range(250)]
        board = self.board(cfg=cfg(NEW), records=records)
        result = h.run(board, [])
        self.assertEqual(result.code, 0)
        self.assertIn(b"Origin line changed in 200 folders\n", result.stdout)
        content = board.read("MESSAGES.RA")
        self.assertEqual(len(content), 250 * 128)
        self.assertEqual(content[200 * 128:], h.messages(records[200:]))
        self.assertEqual(board.record(199)[66:67 + 19], bytes([19]) + NEW)

    def test_second_run_changes_nothing_more(self):
        board = self.board(cfg=cfg(NEW))
        first = h.run(board, [])
        after_first = board.read("MESSAGES.RA")
        second = h.run(board, [])
        self.assertEqual((first.code, second.code), (0, 0))
        self.assertEqual(board.read("MESSAGES.RA"), after_first)
        self.assertEqual(second.caller, first.caller)

    def test_file_of_fewer_records_ends_the_pass(self):
        CASES = [
            ("no record", 0, 0, 0, b""),
            ("50 records", 50 * 128, 0, 50, b""),
            ("150 records and 64 bytes", 150 * 128 + 64, 10, 150,
             b"Record 150 of file .\\MESSAGES.RA holds only 64 of 128 bytes! Left as it is.\n"),
            ("one byte short of 200 records", 200 * 128 - 1, 10, 199,
             b"Record 199 of file .\\MESSAGES.RA holds only 127 of 128 bytes! Left as it is.\n"),
        ]
        for name, size, code, written, message in CASES:
            with self.subTest(name):
                records = [h.folder(title(i), b"old") for i in range(200)]
                content = h.messages(records)[:size]
                board = self.board(cfg=cfg(NEW) + b"log VELMAR.LOG\r\n", records=content)
                result = h.run(board, [])
                self.assertEqual(result.code, code)
                count = b"Origin line changed in %d folders\n" % written
                self.assertEqual(result.stdout,
                                 b"User: 'FIRST LAST'\nOrigin: DEFAULT\n\nSetting origins...\n" + count + message)
                self.assertEqual(result.caller, b"\r\nSetting origins...\r\n" + count.replace(b"\n", b"\r\n"))
                after = board.read("MESSAGES.RA")
                self.assertEqual(len(after), size)
                if written:
                    self.assertEqual(after[(written - 1) * 128 + 66:(written - 1) * 128 + 67 + 19],
                                     bytes([19]) + NEW)
                self.assertEqual(after[written * 128:], content[written * 128:])
                log = board.read("VELMAR.LOG")
                note = b"%d folders written" % written
                if message:
                    note += b"; failed: " + message[:-1]
                self.assertTrue(log.endswith(b" | default | FIRST LAST | default line; " + note +
                                             b" | exit %d\r\n" % code), log)

    def test_missing_file(self):
        board = self.board(records=False)
        result = h.run(board, ["apply"])
        self.assertEqual(result.code, 10)
        self.assertEqual(result.stdout, b"User: 'FIRST LAST'\nOrigin: DEFAULT\n"
                         b"Couldn't find file: .\\MESSAGES.RA!\nLinux says: No such file or directory\n")
        self.assertEqual(result.caller, b"")
        self.assertFalse(board.exists("MESSAGES.RA"))


if __name__ == "__main__":
    unittest.main()
