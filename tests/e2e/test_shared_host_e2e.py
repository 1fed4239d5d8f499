"""The host program as a guest on a shared machine: the door's user and a
second user of the board's group on one group-writable, set-group-ID board
folder. What the second user plants there (a set-user-ID program in place of
VELMAR.DAT, links and hard links to the door user's private files) gains her
no right and shows her nothing private; what a sysop sets up by the README
(links of their own) still works."""

import os
import stat
import unittest

import harness as h
from test_machine_e2e import as_user, program_for

# Ids of this file's own, on no other test's list: the runs need no
# entry in /etc/passwd.
DOOR_USER = 46201
OTHER_USER = 46202
BOARD_GROUP = 46200

NEW = b"A line kept on the shared host"
KEEP = b"y\r" + NEW + b"\rk\r"
OLD_DATA = b"OTHER ONE   Their own line\r\nFIRST LAST   The caller's old line\r\n"
# The door user's private file: a line of the caller that SECRET_DOOR names.
SECRET = b"API_TOKEN    s3cr3t-of-the-door-user\r\n"
LOG = "VELMAR.LOG"

def as_door_user():
    return as_user(DOOR_USER, BOARD_GROUP, groups=(BOARD_GROUP,), mask=0o002)


class SharedBoard(h.BoardCase):
    """A board folder of the door's user and the board's group, mode 2775,
    its files the door user's (mode 0664), a local call, a log; and a
    private folder of the door user's (0700) beside it."""

    def setUp(self):
        if os.geteuid() != 0:
            self.skipTest("needs root: files of two other users")
        program_for(self, DOOR_USER, BOARD_GROUP)

    def shared_board(self, door=None, data=OLD_DATA):
        board = self.board(cfg=h.cfg_text() + b"log " + LOG.encode() + b"\r\n",
                           door=door or h.door_text(port="COM0"), data=data)
        board.write("private/.keep", b"")
        for name in ("VELMAR.CFG", "DORINFO1.DEF", "MESSAGES.RA", "VELMAR.DAT"):
            if board.exists(name):
                os.chown(board.file(name), DOOR_USER, BOARD_GROUP)
                os.chmod(board.file(name), 0o664)
        os.chown(board.path, DOOR_USER, BOARD_GROUP)
        os.chmod(board.path, 0o2775)
        os.chown(board.file("private"), DOOR_USER, BOARD_GROUP)
        os.chmod(board.file("private"), 0o700)
        return board

    def private_file(self, board, name, content):
        """A file of the door user's, mode 0600, in the private folder."""
        path = board.file("private/" + name)
        with open(path, "wb") as f:
            f.write(content)
        os.chown(path, DOOR_USER, BOARD_GROUP)
        os.chmod(path, 0o600)
        return path

    def as_her(self, action):
        """Does action in a child process of the other user's."""
        pid = os.fork()
        if pid == 0:
            code = 1
            try:
                as_user(OTHER_USER, BOARD_GROUP, groups=(BOARD_GROUP,), mask=0o002)()
                action()
                code = 0
            finally:
                os._exit(code)
        _, status = os.waitpid(pid, 0)
        self.assertEqual(os.waitstatus_to_exitcode(status), 0, "what the other user did failed")

    def plant(self, board, name, content, mode):
        """A file of the other user's in the board folder, in place of
        name: she may remove the door user's from the folder."""
        path = board.file(name)

        def put():
            if os.path.lexists(path):
                os.remove(path)
            with open(path, "wb") as f:
                f.write(content)
            os.chmod(path, mode)

        self.as_her(put)

    def run_door(self, board, mode, keys=b""):
        return h.run(board, [mode], keys=keys, preexec_fn=as_door_user())

    def log_line(self, board):
        return board.read(LOG).split(b"\r\n")[-2]


class Replacement(SharedBoard):
    """The rewritten VELMAR.DAT never takes a set-user-ID, set-group-ID or
    sticky bit; it keeps the permission bits, and where the owner cannot be
    kept the log says so."""

    # Before: 4755 came back -rwsr-xr-x, the door user's: her program ran
    # with the door user's rights.
    CASES = [
        # name, the planted file's mode, the new file's mode
        ("set-user-ID program", 0o4755, 0o755),
        ("set-group-ID program", 0o2775, 0o775),
        ("sticky, world-writable", 0o1666, 0o666),
    ]

    def test_another_users_file_gives_no_rights(self):
        for name, planted, after in self.CASES:
            with self.subTest(name):
                board = self.shared_board()
                # Text with no line end in it, then the "code" after a Ctrl-Z.
                self.plant(board, "VELMAR.DAT", b"\x7fELF\x02\x01\x01\x00 header\x1a\x00code\r\n", planted)
                result = self.run_door(board, "update", KEEP)
                self.assertEqual(result.code, 0, result)
                info = os.lstat(board.file("VELMAR.DAT"))
                self.assertEqual(stat.S_IMODE(info.st_mode), after)
                self.assertEqual((info.st_uid, info.st_gid), (DOOR_USER, BOARD_GROUP))
                self.assertTrue(board.read("VELMAR.DAT").endswith(b"\x1a\x00code\r\n"))
                self.assertIn(b"now belongs to the run's user: its owner could not be kept",
                              self.log_line(board))

    def test_own_file_keeps_its_mode_and_says_nothing(self):
        # Root may give the file back to its owner: the special bits go all
        # the same, and nothing is said.
        for name, owner, preexec in (
                ("the door user's file", (DOOR_USER, BOARD_GROUP), as_door_user()),
                ("the other user's file, rewritten by root", (OTHER_USER, BOARD_GROUP), None)):
            with self.subTest(name):
                board = self.shared_board()
                data = board.file("VELMAR.DAT")
                os.chown(data, *owner)
                os.chmod(data, 0o4640)
                result = h.run(board, ["update"], keys=KEEP, preexec_fn=preexec)
                self.assertEqual(result.code, 0, result)
                info = os.lstat(data)
                self.assertEqual((stat.S_IMODE(info.st_mode), info.st_uid, info.st_gid), (0o640,) + owner)
                self.assertIn(b"line kept: " + NEW, self.log_line(board))
                self.assertNotIn(b"could not be kept", self.log_line(board))


PERMISSION = b"Linux says: Permission denied\n"
MANY_NAMES = b"Linux says: Too many links\n"
SECRET_DOOR = h.door_text(port="COM0", first="API_TOKEN", last="")


def spelled(name):
    """A board file's name as the door spells its path: in path "." but for
    the files that the configuration names itself."""
    return name.encode() if name in ("VELMAR.CFG", LOG) else b"./" + name.encode()


class Links(SharedBoard):
    """Links that the other user puts in the board folder lead the door
    nowhere: a symbolic link of hers is not followed, a file with a second
    name is not written (nor read, in a folder that others may write). The
    private files stay private and as they were; the sysop's own links
    work."""

    def her_link(self, board, name, target):
        path = board.file(name)

        def put():
            if os.path.lexists(path):
                os.remove(path)
            os.symlink(target, path)

        self.as_her(put)

    def hard_link(self, board, name, target):
        # As she could with fs.protected_hardlinks=0: root makes it here.
        path = board.file(name)
        if os.path.lexists(path):
            os.remove(path)
        os.link(target, path)

    def assert_private(self, board, result, secret=SECRET, planted=None):
        for name in ("MESSAGES.RA", LOG):
            if name != planted and board.exists(name):
                self.assertNotIn(b"s3cr3t", board.read(name), name)
        self.assertNotIn(b"s3cr3t", result.stdout)
        self.assertNotIn(b"s3cr3t", result.caller)
        with open(board.file("private/secret"), "rb") as f:
            self.assertEqual(f.read(), secret)

    # Before each: the secret was written into every folder, shown to the
    # caller, or put into the log; a private file was overwritten.
    def test_symbolic_links_of_hers_are_refused(self):
        # A configuration of the door user's whose default is the secret.
        private_cfg = h.cfg_text(default="s3cr3t-of-the-door-user") + b"log VELMAR.LOG\r\n"
        CASES = [
            # name, the private file, door file, exit code, end of the screen
            # A data file that cannot be read is never taken for a missing one.
            ("VELMAR.DAT", SECRET, SECRET_DOOR, 10, b"I can't read file: .\\VELMAR.DAT!\n" + PERMISSION),
            ("DORINFO1.DEF", SECRET, None, 10, b"Unable to read door file: .\\DORINFO1.DEF!\n" + PERMISSION),
            ("VELMAR.CFG", private_cfg, None, 10, b"\n" + PERMISSION),
            ("MESSAGES.RA", SECRET, None, 10,
             b"Couldn't write file: .\\MESSAGES.RA!\nLinux says: Too many levels of symbolic links\n"),
            (LOG, SECRET, None, 0,
             b"I can't write log file: VELMAR.LOG!\nLinux says: Too many levels of symbolic links\n"),
        ]
        for name, private, door, code, screen in CASES:
            with self.subTest(name):
                board = self.shared_board(door=door)
                self.private_file(board, "secret", private)
                self.her_link(board, name, board.file("private/secret"))
                result = self.run_door(board, "apply")
                self.assertEqual(result.code, code, result)
                self.assertTrue(result.stdout.endswith(screen), result.stdout[-300:])
                if name not in (LOG, "MESSAGES.RA"):
                    # Written, the log and the folders are never reached
                    # through a link at all.
                    said = b"Linux: %s is a link of another user's: not followed.\n" % spelled(name)
                    self.assertEqual(result.stdout.count(said), 1, result.stdout)
                self.assert_private(board, result, private, planted=name)
                if name == "VELMAR.DAT":
                    # The run ended before the pass: no folder took a line.
                    self.assertEqual(board.record(0)[66:67 + 10], b"\nold origin")

    def test_folder_link_of_hers_is_refused(self):
        # A node's folder that she replaced by a link to the door user's
        # private folder, whose file then reads as the door file.
        board = self.shared_board()
        board.write("VELMAR.CFG", h.cfg_text() + b"door NODE2\\DORINFO1.DEF\r\n")
        self.private_file(board, "DORINFO1.DEF", h.door_text(port="COM0", first="API_TOKEN", last="s3cr3t"))
        self.her_link(board, "NODE2", board.file("private"))
        result = self.run_door(board, "apply")
        self.assertEqual(result.code, 10, result)
        self.assertTrue(result.stdout.endswith(
            b"Linux: NODE2/DORINFO1.DEF is reached through NODE2, a link of another user's: not followed.\n"
            b"Unable to read door file: NODE2\\DORINFO1.DEF!\n" + PERMISSION), result.stdout)
        self.assertNotIn(b"s3cr3t", result.stdout)

    def test_second_names_are_refused(self):
        CASES = [
            # name, mode, exit code, end of the screen
            ("MESSAGES.RA", "apply", 10, b"Couldn't write file: .\\MESSAGES.RA!\n" + MANY_NAMES),
            (LOG, "apply", 0, b"I can't write log file: VELMAR.LOG!\n" + MANY_NAMES),
            ("VELMAR.DAT", "apply", 10, b"I can't read file: .\\VELMAR.DAT!\n" + MANY_NAMES),
        ]
        for name, mode, code, screen in CASES:
            with self.subTest(name):
                board = self.shared_board(door=SECRET_DOOR)
                secret = SECRET + b"\x00" * 128 * 200 if name == "MESSAGES.RA" else SECRET
                path = self.private_file(board, "secret", secret)
                self.hard_link(board, name, path)
                result = self.run_door(board, mode)
                self.assertEqual(result.code, code, result)
                self.assertTrue(result.stdout.endswith(screen), result.stdout[-300:])
                said = b"Linux: %s has 2 names: a board's file has one.\n" % spelled(name)
                self.assertEqual(result.stdout.count(said), 1, result.stdout)
                self.assert_private(board, result, secret, planted=name)

    def test_sysops_own_links_are_followed(self):
        # Every file that is only read as a link of the door user's, or of
        # the folder's owner (root here, the door user one of its group).
        for owner in ("run's user", "folder's owner"):
            with self.subTest(owner):
                board = self.shared_board(data=OLD_DATA)
                if owner == "folder's owner":
                    os.chown(board.path, 0, BOARD_GROUP)
                link_owner = DOOR_USER if owner == "run's user" else 0
                for name in ("VELMAR.CFG", "DORINFO1.DEF", "VELMAR.DAT"):
                    real = board.file("real-" + name)
                    os.rename(board.file(name), real)
                    os.symlink("real-" + name, board.file(name))
                    os.lchown(board.file(name), link_owner, BOARD_GROUP)
                result = self.run_door(board, "apply")
                self.assertEqual(result.code, 0, result)
                self.assertEqual(result.stdout,
                                 b"User: 'FIRST LAST'\nOrigin: 1 'The caller's old line'\n"
                                 b"\nSetting origins...\nOrigin line changed in 200 folders\n")
                self.assertIn(b"own line; 200 folders written", self.log_line(board))


if __name__ == "__main__":
    unittest.main()
