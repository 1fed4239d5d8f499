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
input from a file. The floors (the programs of bench/dos_bench.py): a lookup must
read the whole file and find every line feed for the caller's line number
(read in blocks of 27 KiB, a repne scasb a line); a rewrite must also scan
each line for carriage returns and write every block (19 KiB, as the
rewrite reads); both runs must also start, take the lock and write the
folders, which a run over a VELMAR.DAT of the caller's line alone measures. bench/run prints these beside the Linux
figures; run alone, this prints them and exits 0 whatever they are.
"""

import os
import shutil
import statistics
import sys

from dos_bench import (BATCHES, DOSBOX, LINES, alone_file, data_file, lines_program, make_drive,
                       timed_dosbox)

APPLY_GOAL = 1.15
UPDATE_GOAL = 3.1


def screen_has(text):
    def check(drive):
        with open(os.path.join(drive, "SCREEN.TXT"), "rb") as f:
            screen = f.read()
        if text not in screen:
            raise RuntimeError("the DOS run did not end as expected: %r" % screen)
    return check


def kinds(com_file):
    """Every kind of run: name -> (fill(drive), batch lines, check or None)."""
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
        "floor_lookup": (program(lines_program(27648, False)), ["T.COM"], None),
        "floor_rewrite": (program(lines_program(19456, True)), ["T.COM"], None),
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
    line("floor: the file read, its line feeds counted (27 KiB reads)", "floor_lookup")
    line("floor: line feeds and carriage returns, written (19 KiB)", "floor_rewrite")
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
