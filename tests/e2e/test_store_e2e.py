#!/usr/bin/env python3
"""Crash safety of the host program's rewrite of VELMAR.DAT, end to end.

Proves that a rewrite of a large origin data file, cut short by SIGKILL at
random points or by a full disk (a file size limit), leaves the data file
holding exactly its old or exactly its new content, complete, and that the
next lookup finds the caller's line in it; and that the full disk ends the
program with exit code 11, a message naming the work file, and no work file.
"""

import os
import random
import resource
import signal
import sys
import time
import unittest

import harness as h

LINES = 30000
PLACE = 4  # lines ahead of the caller's
OLD_LINE = b"The old line of the caller"
NEW_LINE = b"Kept line!"  # ten characters: the shortest a caller may keep
KILL_BUDGET = 55.0  # seconds for the whole kill series
MAX_KILLS = 400


def data_file(origin):
    lines = [
        b"Caller%05d Number%05d   Origin line of caller number %05d on this board\r\n" % (i, i, i)
        for i in range(LINES)
    ]
    lines[PLACE] = b"Name Surname   " + origin + b"\r\n"
    return b"".join(lines)


OLD = data_file(OLD_LINE)
NEW = data_file(NEW_LINE)


def board(data):
    """A board whose configuration names its own folder, for the caller Name Surname."""
    return h.Board(
        cfg=lambda here: h.cfg_text(default="The default origin of the board", path=here),
        door=h.door_text(first="Name", last="Surname"),
        records=h.some_used((0, 1, 7, 199)),
        data=data,
    )


def drive_to_keep(run):
    """Takes the dialogue up to the K typed at the confirmation question; its
    carriage return is left to the caller of this function."""
    pos = 0
    script = ((b"change it? ", b"Y\r"), (b"length:\r\n   :", NEW_LINE + b"\r"), (b"(Q)uit: ", b"K"))
    for prompt, keys in script:
        pos = run.wait_caller(prompt, after=pos)
        run.answer_caller(keys)
    run.wait_idle()


def lookup(store):
    """What the next run finds: the lookup's report line on the local screen."""
    with h.Run(store, ["apply"]) as run:
        result = run.finish()
    for line in result.stdout.split(b"\n"):
        if line.startswith(b"Origin: "):
            return result.code, line
    return result.code, None


class KilledRewrite(unittest.TestCase):
    def test_kill_at_random_points_leaves_old_or_new_complete(self):
        store = board(OLD)
        self.addCleanup(store.remove)

        # A whole rewrite, which also shows that a work file left behind by
        # an earlier version's run that was killed does not stand in the way
        # (and goes); it measures the window in which the kills are spread.
        store.write("VELMAR.TMP", b"Left by a run that was killed\r\nhalf a li")
        with h.Run(store, ["update"]) as run:
            drive_to_keep(run)
            sent = time.monotonic()
            run.type_caller(b"\r")
            self.assertEqual(run.finish(timeout=60).code, 0)
        window = run.ended - sent
        self.assertEqual(store.read("VELMAR.DAT"), NEW)
        self.assertEqual(store.work_files(), [])
        self.assertEqual(lookup(store), (0, b"Origin: 4 'Kept line!'"))

        seed = int(os.environ.get("VELMAR_SEED", time.time_ns() % 1000000))
        rng = random.Random(seed)
        outcome = {"old": 0, "new": 0}
        kills = finished = work_left = lost = locks_left = 0
        faults = []
        start = time.monotonic()
        while time.monotonic() - start < KILL_BUDGET and kills + finished < MAX_KILLS:
            store.write("VELMAR.DAT", OLD)
            delay = rng.uniform(0.0, window * 1.1)
            with h.Run(store, ["update"]) as run:
                drive_to_keep(run)
                run.type_caller(b"\r")
                time.sleep(delay)
                code = run.kill().code
            if code == -signal.SIGKILL:
                kills += 1
            else:
                finished += 1
                if code != 0:
                    faults.append("delay %.4f s: the run ended with %d" % (delay, code))

            content = store.read("VELMAR.DAT") if store.exists("VELMAR.DAT") else None
            if content == OLD:
                outcome["old"] += 1
                expected = b"Origin: 4 'The old line of the caller'"
            elif content == NEW:
                outcome["new"] += 1
                expected = b"Origin: 4 'Kept line!'"
            else:
                lost += 1
                size = "missing" if content is None else "%d bytes" % len(content)
                faults.append("delay %.4f s: the data file is neither old nor new (%s)" % (delay, size))
                continue
            left = store.work_files()
            work_left += bool(left)
            if store.exists("VELMAR.LCK"):
                # A run killed under the lock leaves it, and its work file; the
                # next run would take it and remove both after watching it
                # stand for 30 s (the lock's own tests show that): here they
                # are taken away at once.
                locks_left += 1
                os.remove(store.file("VELMAR.LCK"))
                for name in left:
                    os.remove(store.file(name))
            elif left:
                faults.append("delay %.4f s: work file %s left without a lock" % (delay, left))
            found = lookup(store)
            if found != (0, expected):
                faults.append("delay %.4f s: the next lookup gave %r, not %r" % (delay, found, (0, expected)))

        print(
            "\nkilled rewrite (seed %d, window %.3f s): %d kill points, %d runs finished first; "
            "data file old %d, new %d; work file left by %d kills, lock by %d; lost or truncated: %d"
            % (
                seed,
                window,
                kills,
                finished,
                outcome["old"],
                outcome["new"],
                work_left,
                locks_left,
                lost,
            ),
            file=sys.stderr,
        )
        self.assertEqual(faults, [])
        self.assertGreaterEqual(kills, 20, "too few kills landed while the program ran")


def limit_file_size(limit):
    def preexec():
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)

    return preexec


class FullDisk(unittest.TestCase):
    def test_work_file_that_cannot_be_written_whole(self):
        # Room for a third of the work file; room for all of it but its last
        # byte, so that only the last write, at the flush, fails.
        for limit in (len(NEW) // 3, len(NEW) - 1):
            with self.subTest(limit=limit):
                self.full_disk(limit)

    def full_disk(self, limit):
        store = board(OLD)
        self.addCleanup(store.remove)
        folders = store.read("MESSAGES.RA")
        with h.Run(store, ["update"], preexec_fn=limit_file_size(limit)) as run:
            drive_to_keep(run)
            run.type_caller(b"\r")
            result = run.finish(timeout=60)

        self.assertEqual(result.code, 11)
        folder = store.path.encode()
        self.assertTrue(
            h.any_work(result.stdout).endswith(
                b"I can't write work file: VLxxxxxx.TMP! " + folder + b"\\VELMAR.DAT is unchanged.\n"
                b"Linux says: File too large\n"
            ),
            result.stdout[-200:],
        )
        # The failure is for the operator alone; the caller's last bytes are
        # the echo of the answer, and the folders are never reached.
        self.assertTrue(result.caller.endswith(b"(Q)uit: K\r\n"), result.caller[-100:])
        self.assertEqual(store.read("VELMAR.DAT"), OLD)
        self.assertEqual(store.work_files(), [])
        self.assertEqual(store.read("MESSAGES.RA"), folders)
        self.assertEqual(lookup(store), (0, b"Origin: 4 'The old line of the caller'"))


if __name__ == "__main__":
    unittest.main(verbosity=2)
