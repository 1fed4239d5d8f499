#!/usr/bin/env python3
"""VELMAR.COM's lookup, rewrite and folder pass timed under DOSBox, beside
TYPE and COPY of the same VELMAR.DAT in the same DOSBox.

    bench/dos_runs.py COM_FILE [REPEATS]

Each figure is the median wall time of REPEATS whole DOSBox runs (default 5)
less the median of as many empty ones (a batch that does nothing), all at
cycles=fixed 3000 with the normal core, headless. The board is a local call
(COM0): an update run takes its keys on standard input from a file. The
rewrite is the update run less the apply run: the same lookup and folder pass
plus the dialogue and the rewrite. bench/run prints these beside the Linux
figures; run alone, this prints them and exits 0 whatever they are.
"""

import os
import shutil
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "dos"))
import test_dos  # noqa: E402  (its DOSBox start-up)

DOSBOX = shutil.which("dosbox")
LINES = 32767
CALLER = ("Caller32767", "Surname")
KEYS = b"y\rA brand new origin line for the last caller\rk\r"


def data_file():
    return "".join("Caller%05d Surname   Origin line of caller number %05d from the board\r\n" % (i, i)
                   for i in range(1, LINES + 1)).encode()


def messages():
    record = bytearray(128)
    record[0] = 7
    record[1:8] = b"General"
    return bytes(record) * 200


def make_drive(drive, com_file, data):
    board = os.path.join(drive, "BOARD")
    os.makedirs(board)
    files = {
        "VELMAR.CFG": b"default Greetings from the night owls\r\npath BOARD\r\nsecurity 20\r\n",
        "KEYS.TXT": KEYS,
        "BOARD/DORINFO1.DEF": ("\r\n".join(["THE BENCH BBS", "SYSOP", "NAME", "COM0", "38400 BAUD,N,8,1", "0",
                                             CALLER[0], CALLER[1], "CITY", "1", "50"]) + "\r\n").encode(),
        "BOARD/VELMAR.DAT": data,
        "BOARD/MESSAGES.RA": messages(),
    }
    for name, content in files.items():
        with open(os.path.join(drive, name), "wb") as f:
            f.write(content)
    shutil.copy(com_file, os.path.join(drive, "VELMAR.COM"))


# What each measured batch does after @ECHO OFF; every run starts from the
# same files, so an update run rewrites the caller's line last each time.
BATCHES = {
    "empty": [],
    "type": ["TYPE BOARD\\VELMAR.DAT > NUL"],
    "copy": ["COPY BOARD\\VELMAR.DAT COPY.DAT > NUL"],
    "apply": ["VELMAR.COM apply > SCREEN.TXT"],
    "update": ["VELMAR.COM update < KEYS.TXT > SCREEN.TXT"],
}


def timed_dosbox(fill, lines, check=None):
    """Wall time of one DOSBox, in seconds, whose drive C: fill(drive) makes
    and whose batch runs lines after @ECHO OFF; check(drive), if given, looks
    at what the run left."""
    work = tempfile.mkdtemp(prefix="velmar-dosbench-")
    try:
        drive = os.path.join(work, "c")
        os.makedirs(drive)
        fill(drive)
        with open(os.path.join(drive, "RUN.BAT"), "wb") as f:
            f.write(("\r\n".join(["@ECHO OFF"] + lines) + "\r\n").encode())
        start = time.perf_counter()
        dosbox = test_dos.start_dosbox(work, [("c", drive)], 0, serial=0)
        test_dos.finish_dosbox(dosbox)
        if dosbox.returncode != 0:
            raise RuntimeError("DOSBox ended with %d" % dosbox.returncode)
        elapsed = time.perf_counter() - start
        if check:
            check(drive)
        return elapsed
    finally:
        shutil.rmtree(work, ignore_errors=True)


def dosbox_run(com_file, data, lines, check=None):
    """Wall time of one DOSBox on the bench's board that runs lines."""
    return timed_dosbox(lambda drive: make_drive(drive, com_file, data), lines, check)


def screen_has(text):
    def check(drive):
        with open(os.path.join(drive, "SCREEN.TXT"), "rb") as f:
            screen = f.read()
        if text not in screen:
            raise RuntimeError("the DOS run did not end as expected: %r" % screen)
    return check


def figures(com_file, repeats=5):
    """Seconds above an empty DOSBox run, by batch name; None without dosbox."""
    if not DOSBOX:
        return None
    data = data_file()
    checks = {
        "apply": screen_has(b"Origin: 32766 'Origin line of caller number 32767 from the board'\r\n"
                            b"\r\nSetting origins...\r\nOrigin line changed in 200 folders\r\n"),
        "update": screen_has(b"Origin line changed in 200 folders\r\n"),
    }
    times = {name: [] for name in BATCHES}
    # Interleaved, so that a busy moment of the machine falls on every kind.
    for _ in range(repeats):
        for name, lines in BATCHES.items():
            times[name].append(dosbox_run(com_file, data, lines, checks.get(name)))
    empty = statistics.median(times["empty"])
    result = {name: statistics.median(t) - empty for name, t in times.items() if name != "empty"}
    result["empty"] = empty
    result["rewrite"] = result["update"] - result["apply"]
    return result


def report(result):
    print("DOS under DOSBox (cycles=fixed 3000), %d-line VELMAR.DAT, the caller's line last; "
          "seconds above an empty run (%.2f s)" % (LINES, result["empty"]))
    for name, label in (("type", "TYPE of VELMAR.DAT to NUL"), ("copy", "COPY of VELMAR.DAT"),
                        ("apply", "apply run: lookup, 200 folders"),
                        ("update", "update run: lookup, rewrite, 200 folders"),
                        ("rewrite", "rewrite (update run less apply run)")):
        print("  %-44s %6.2f s" % (label, result[name]))
    apply = result["apply"]
    print("  %-44s %6.2f s   goal <= 1.15 s: %s" % ("apply run above an empty run", apply,
                                                    "met" if apply <= 1.15 else "NOT MET"))
    update = result["update"]
    print("  %-44s %6.2f s   goal <= 3.0 s: %s" % ("update run above an empty run", update,
                                                   "met" if update <= 3.0 else "NOT MET"))
    ratio = result["rewrite"] / apply if apply > 0 else float("inf")
    print("  %-44s %6.2fx" % ("rewrite against the apply run", ratio))
    for name in ("type", "copy"):
        if result[name] >= 0.05:  # a figure below the clock's reach gives no ratio
            print("  %-44s %6.2fx" % ("apply run against %s" % name.upper(), apply / result[name]))
            print("  %-44s %6.2fx" % ("rewrite against %s" % name.upper(), result["rewrite"] / result[name]))


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    result = figures(sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 5)
    if result is None:
        print("DOS figures not measured: dosbox is not installed")
        return
    report(result)


if __name__ == "__main__":
    main()
