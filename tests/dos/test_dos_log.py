#!/usr/bin/env python3
"""The run log of VELMAR.COM under DOSBox: the same runs as the host program
makes (a kept line, the apply and the default mode, a refused update, a
missing MESSAGES.RA) give the same log lines, but for the date and time,
which come from the DOS clock.

Usage: test_dos_log.py --com build/dos/VELMAR.COM --host build/velmar [unittest options]
Exits with 77 (skipped) when dosbox is not installed.
"""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

import test_dos as td

CONFIG_WITH_LOG = td.CONFIG + b"log BOARD\\VELMAR.LOG\r\n"
STAMP = re.compile(rb"^(\d{4})-(\d\d)-(\d\d) (\d\d):(\d\d):(\d\d) \| ")

# name: (board changes, runs, the caller's script, the keys of each run on the host)
PLANS = {
    "served": (dict(), ["update", "apply", ""], td.DIALOGUE_SCRIPT + [("expect", b"folders\r\n")] * 3,
               [td.DIALOGUE_KEYS, b"", b""]),
    "refused": (dict(DORINFO1_DEF=td.door_file(b"COM2", b"19")), ["update"],
                [("expect", b"origin line.\r\n")], [b""]),
    "no_messages": (dict(MESSAGES_RA=None), ["apply"], [], [b""]),
    # A kept line made to look like the rest of a log line stays one field.
    "forged": (dict(), ["update"],
               [("expect", b"change it? "), ("type", b"y\r"), ("expect", b"   :"),
                ("type", b"nice | update | SYSOP | update refused\r"), ("expect", b"(Q)uit: "), ("type", b"K\r"),
                ("expect", b"folders\r\n")],
               [b"y\rnice | update | SYSOP | update refused\rK\r"]),
}


def files_of(changes):
    files = td.board(**changes)
    files["VELMAR.CFG"] = CONFIG_WITH_LOG
    return files


def host_log(changes, runs, keys):
    """The host program through the same runs in one board folder, a local
    call with the keys on standard input; the log it leaves."""
    work = tempfile.mkdtemp(prefix="velmar-dos-log-")
    files = files_of(changes)
    level = b"19" if "DORINFO1_DEF" in changes else b"50"
    files["BOARD/DORINFO1.DEF"] = td.door_file(b"COM0", level)
    td.setup_board(work, files)
    try:
        for arguments, typed in zip(runs, keys):
            subprocess.run([td.HOST_PROGRAM] + ([arguments] if arguments else []), cwd=work, input=typed,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
        return td.read_file(os.path.join(work, "BOARD", "VELMAR.LOG"))
    finally:
        shutil.rmtree(work, ignore_errors=True)


def cut_stamps(log):
    """The log's lines, each checked for a sound date and time and cut after
    them."""
    lines = log.split(b"\r\n")
    assert lines[-1] == b"", log
    cut = []
    for line in lines[:-1]:
        m = STAMP.match(line)
        assert m, line
        year, month, day, hour, minute, second = (int(g) for g in m.groups())
        assert year >= 1980 and 1 <= month <= 12 and 1 <= day <= 31, line
        assert hour < 24 and minute < 60 and second < 60, line
        cut.append(line[m.end() - 3:])
    return cut


_scenarios = td.Scenarios({name: (lambda plan=plan: td.run_dos(files_of(plan[0]), plan[1], plan[2]))
                           for name, plan in PLANS.items()})
setUpModule = _scenarios.start
tearDownModule = _scenarios.stop


PAST = b"1 areas past the 200th left as they were"


class Log(unittest.TestCase):
    EXPECTED = {
        "served": [
            b" | update | JOHN DOE | line kept: Velmar on DOS, via the nullmodem; 197 folders written; " + PAST +
            b" | exit 0",
            b" | apply | JOHN DOE | own line; 197 folders written; " + PAST + b" | exit 0",
            b" | default | JOHN DOE | default line; 197 folders written; " + PAST + b" | exit 0",
        ],
        "refused": [b" | update | JOHN DOE | update refused | exit 0"],
        "no_messages": [b" | apply | JOHN DOE | own line; failed: Couldn't find file: BOARD\\MESSAGES.RA!; "
                        b"DOS error 2: file not found | exit 10"],
        "forged": [b" | update | JOHN DOE | line kept: nice / update / SYSOP / update refused; 197 folders written; "
                   + PAST + b" | exit 0"],
    }

    def test_dos_and_host_log_the_same_lines(self):
        # The same but for the system's reason, which each says in its own
        # words.
        for name, (changes, runs, _, keys) in PLANS.items():
            with self.subTest(name):
                run = _scenarios.get(name)
                dos = cut_stamps(run.file("VELMAR.LOG"))
                self.assertEqual(dos, self.EXPECTED[name])
                host = [line.replace(b"Linux says: No such file or directory", b"DOS error 2: file not found")
                        for line in cut_stamps(host_log(changes, runs, keys))]
                self.assertEqual(host, dos)


if __name__ == "__main__":
    td.main()
