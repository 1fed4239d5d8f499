#!/usr/bin/env python3
"""The host processor that DOSBox takes while VELMAR.COM waits for a silent
caller, at cycles=max (where a program that polls without pause costs most).

    bench/dos_idle.py [build/dos/VELMAR.COM]

Starts DOSBox with the door in the update mode and the caller on the
nullmodem, waits for the first question, measures DOSBox's user and system
time (/proc) over 10 s of silence, then ends DOSBox. The goal is at most 5% of one processor; this reports, it does not judge.
"""

import os
import pathlib
import sys
import time

TOP = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(TOP / "tests" / "dos"))

import test_dos as d  # noqa: E402
import test_dos_machine as m  # noqa: E402

SILENCE = 10.0


def share(machine):
    before, at = machine.cpu_seconds(), time.monotonic()
    time.sleep(SILENCE)
    used, spent = machine.cpu_seconds() - before, time.monotonic() - at
    return used, spent


def main():
    d.COM_FILE = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else TOP / "build" / "dos" / "VELMAR.COM")
    if not d.DOSBOX:
        sys.exit("bench: dosbox is not installed")
    machine = m.Machine(d.board(), ["update"], [("expect", m.QUESTION, "asked")], cycles="max")
    deadline = time.monotonic() + 60
    while "asked" not in machine.caller.moments:
        if time.monotonic() > deadline or machine.process.poll() is not None:
            sys.exit("bench: the door never asked its question")
        time.sleep(0.1)
    used, spent = share(machine)
    machine.process.kill()
    machine.finish()
    print("DOSBox at cycles=max, caller silent %.1f s at the first question: %.2f s of processor, "
          "%.1f%% of one core (goal: at most 5%%)" % (spent, used, 100 * used / spent))


if __name__ == "__main__":
    main()
