"""The host program on a board folder mounted through smbnetfs (FUSE) with
the options that README gives and with each option that README rules out.

With README's options (nothing cached) a run keeps its line and the next
run reads the file that another client renamed into place. With a cache
that keeps a file's old content after such a rename (kernel_cache, or
auto_cache while attributes are cached) the mount is shown to hand out the
old content, and the program refuses the board folder before it writes
anything (exit 10), naming the option; a lock, a data file or a log line is
never made there.
"""

import os
import unittest

import harness as h
import smb_share

FRESH = "entry_timeout=0,attr_timeout=0,negative_timeout=0"
OTHERS = b"ANN ADAMS   Her line on the share\r\n"


def replace(path, content):
    """Another client (the server's own side) renames a new file into place."""
    with open(path + ".new", "wb") as f:
        f.write(content)
    os.rename(path + ".new", path)


def read(path):
    with open(path, "rb") as f:
        return f.read()


class Mounts(h.BoardCase):
    maxDiff = None

    # (options, the option the program names, or None where the mount is fresh)
    CASES = [
        ("readme", FRESH, None),
        ("kernel_cache", "kernel_cache," + FRESH, "kernel_cache"),
        ("auto_cache_with_attribute_caching", "auto_cache,entry_timeout=0,negative_timeout=0", "auto_cache"),
        ("auto_cache_without_attribute_caching", "auto_cache," + FRESH, None),
    ]

    def test_options(self):
        for label, options, refused in self.CASES:
            with self.subTest(label):
                self.check(options, refused)

    def check(self, options, refused):
        board = self.board(cfg=False, door=False, records=h.some_used({0, 5}), data=OTHERS)
        with smb_share.SmbShare(board.path, options=options) as share:
            node = h.node_board(share.mount, "NODE", "CALLER", log=os.path.join(share.mount, "VELMAR.LOG"))
            self.addCleanup(node.remove)
            remote = os.path.join(share.mount, "VELMAR.DAT")
            # What a cache does: the mount read once, a file of the same
            # size renamed into place on the server, the mount read again.
            self.assertEqual(read(remote), OTHERS)
            newer = OTHERS.replace(b"Her", b"Its")
            replace(board.file("VELMAR.DAT"), newer)
            seen = read(remote)
            if refused == "kernel_cache":
                self.assertEqual(seen, OTHERS, "kernel_cache read the new content: README's claim is wrong")
            elif refused is None:
                self.assertEqual(seen, newer)

            call = h.Call(node, line=b"Kept through the share")
            call.finish()
            if refused is None:
                self.assertEqual(call.code, 0, call.stdout)
                self.assertIn(b"NODE CALLER   Kept through the share\r\n", read(board.file("VELMAR.DAT")))
                return
            self.assertEqual(call.code, 10, call.stdout)
            self.assertTrue(call.stdout.endswith(
                ("The mount of %s\\ keeps old files (%s)! Nothing is changed.\n" % (share.mount, refused)).encode()),
                call.stdout)
            self.assertEqual(read(board.file("VELMAR.DAT")), newer)
            self.assertEqual(sorted(os.listdir(board.path)), ["MESSAGES.RA", "VELMAR.DAT", "VELMAR.LOG"])
            self.assertIn(b"failed: The mount of", read(board.file("VELMAR.LOG")))


if __name__ == "__main__":
    unittest.main()
