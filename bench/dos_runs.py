#!/usr/bin/env python3
"""VELMAR.COM's apply and update runs timed under DOSBox, beside TYPE of the
same VELMAR.DAT and the small programs that do only the I/O of each (the
floor), all in the same DOSBox.

    bench/dos_runs.py COM_FILE [ROUNDS]

Every kind of run goes once in each of ROUNDS interleaved rounds (default 5),
so that a busy moment of the machine falls on every kind alike. A run is the
wall time of a whole DOSBox (cycles=fixed 3000, normal core, headless) from
its start to its end, waited for with a blocking wait: Popen.wait with a
time limit polls in sleeps of up to 50 ms, which would round every figure to
those steps. Each round's figure of a kind is its run less that round's empty
run (a batch that does nothing); the report gives the median and, in
brackets, the least and the greatest of the rounds.

The board is a local call (COM0): an update run takes its keys on standard
input from a file. The floors (bench/dos_costs.py's programs): a lookup must
read the whole file and find every line feed for the caller's line number
(read in blocks of 32 KiB, a repne scasb a line); a rewrite must also scan
each line for carriage returns and write every block (24 KiB, as the
rewrite reads); both runs must also start, take the lock and write the
folders, which a run over a VELMAR.DAT of the caller's line alone measures. bench/run prints these beside the Linux
figures; run alone, this prints them and exits 0 whatever they are.
"""

import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "dos"))
import test_dos  # noqa: E402  (its DOSBox start-up)

DOSBOX = shutil.which("dosbox")
LINES = 32767
CALLER = ("Caller32767", "Surname")
KEYS = b"y\rA brand new origin line for the last caller\rk\r"
APPLY_GOAL = 1.15
UPDATE_GOAL = 3.1


def data_file():
    return "".join("Caller%05d Surname   Origin line of caller number %05d from the board\r\n" % (i, i)
                   for i in range(1, LINES + 1)).encode()


def alone_file():
    """A VELMAR.DAT of the caller's line alone."""
    return ("%s %s   The caller's line\r\n" % CALLER).encode()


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
    if com_file:
        shutil.copy(com_file, os.path.join(drive, "VELMAR.COM"))


# What each batch of VELMAR.COM runs after @ECHO OFF; every run starts from
# the same files, so an update run rewrites the caller's line last each time.
BATCHES = {
    "empty": [],
    "type": ["TYPE BOARD\\VELMAR.DAT > NUL"],
    "apply": ["VELMAR.COM apply > SCREEN.TXT"],
    "update": ["VELMAR.COM update < KEYS.TXT > SCREEN.TXT"],
}


def blocking_wait(process, limit):
    """Waits for process in one blocking waitpid; a watchdog kills it when it
    outlives limit seconds, and that fails the run."""
    expired = threading.Event()

    def stop():
        expired.set()
        process.kill()

    watchdog = threading.Timer(limit, stop)
    watchdog.start()
    try:
        process.wait()
    finally:
        watchdog.cancel()
    if expired.is_set():
        raise RuntimeError("DOSBox still ran after %d s" % limit)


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
        blocking_wait(dosbox, test_dos.RUN_LIMIT)
        elapsed = time.perf_counter() - start
        if dosbox.returncode != 0:
            raise RuntimeError("DOSBox ended with %d" % dosbox.returncode)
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


def kinds(com_file):
    """Every kind of run: name -> (fill(drive), batch lines, check or None)."""
    import dos_costs  # its floor programs; it imports this file

    data = data_file()
    alone = alone_file()
    folders_done = screen_has(b"Origin line changed in 200 folders\r\n")

    def board(content):
        return lambda drive: make_drive(drive, com_file, content)

    def program(code):
        def fill(drive):
            make_drive(drive, None, data)
            with open(os.path.join(drive, "T.COM"), "wb") as f:
                f.write(code)
            shutil.copy(os.path.join(drive, "BOARD", "VELMAR.DAT"), os.path.join(drive, "D.DAT"))
        return fill

    return {
        "empty": (board(data), BATCHES["empty"], None),
        "type": (board(data), BATCHES["type"], None),
        "floor_lookup": (program(dos_costs.lines_program(32768, False)), ["T.COM"], None),
        "floor_rewrite": (program(dos_costs.lines_program(24576, True)), ["T.COM"], None),
        "apply_alone": (board(alone), BATCHES["apply"], folders_done),
        "update_alone": (board(alone), BATCHES["update"], folders_done),
        "apply": (board(data), BATCHES["apply"],
                  screen_has(b"Origin: 32766 'Origin line of caller number 32767 from the board'\r\n"
                             b"\r\nSetting origins...\r\nOrigin line changed in 200 folders\r\n")),
        "update": (board(data), BATCHES["update"], folders_done),
    }


def spread(values):
    return statistics.median(values), min(values), max(values)


def figures(com_file, rounds=5):
    """Seconds above an empty DOSBox run, by kind, as (median, least,
    greatest) over the rounds; None without dosbox."""
    if not DOSBOX:
        return None
    runs = kinds(com_file)
    times = {name: [] for name in runs}
    for _ in range(rounds):
        for name, (fill, lines, check) in runs.items():
            times[name].append(timed_dosbox(fill, lines, check))
    empty = times.pop("empty")
    above = {name: [t - e for t, e in zip(values, empty)] for name, values in times.items()}
    # The floors of the whole runs, round by round.
    above["floor_apply"] = [a + b for a, b in zip(above["floor_lookup"], above["apply_alone"])]
    above["floor_update"] = [a + b + c for a, b, c in zip(above["floor_lookup"], above["floor_rewrite"],
                                                          above["update_alone"])]
    above["rewrite"] = [u - a for u, a in zip(above["update"], above["apply"])]
    result = {name: spread(values) for name, values in above.items()}
    result["empty"] = spread(empty)
    result["rounds"] = rounds
    return result


def report(result):
    print("DOS under DOSBox 0.74 (cycles=fixed 3000), %d-line VELMAR.DAT, the caller's line last; seconds above "
          "an empty run (%.3f s), median [least-greatest] of %d interleaved rounds, each DOSBox waited for with a "
          "blocking wait" % (LINES, result["empty"][0], result["rounds"]))

    def line(label, name, goal=None):
        median, least, greatest = result[name]
        verdict = ""
        if goal is not None:
            verdict = "   goal <= %.2f s: %s" % (goal, "met" if median <= goal else "NOT MET")
        print("  %-58s %6.3f s [%.3f-%.3f]%s" % (label, median, least, greatest, verdict))

    line("TYPE of VELMAR.DAT to NUL", "type")
    line("floor: the file read, its line feeds counted (32 KiB reads)", "floor_lookup")
    line("floor: line feeds and carriage returns, written (24 KiB)", "floor_rewrite")
    line("apply run over a VELMAR.DAT of the caller's line alone", "apply_alone")
    line("update run over a VELMAR.DAT of the caller's line alone", "update_alone")
    line("apply run's floor (line feeds + run over one line)", "floor_apply")
    line("update run's floor (both scans + run over one line)", "floor_update")
    line("apply run: lookup, 200 folders", "apply", APPLY_GOAL)
    line("update run: lookup, rewrite, 200 folders", "update", UPDATE_GOAL)
    line("rewrite (update run less apply run)", "rewrite")
    apply, update, type_ = result["apply"][0], result["update"][0], result["type"][0]
    print("  %-58s %6.2fx" % ("apply run against its floor", apply / result["floor_apply"][0]))
    print("  %-58s %6.2fx" % ("update run against its floor", update / result["floor_update"][0]))
    if type_ >= 0.05:  # a figure below the clock's reach gives no ratio
        print("  %-58s %6.2fx" % ("apply run against TYPE", apply / type_))
        print("  %-58s %6.2fx" % ("update run against TYPE", update / type_))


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
