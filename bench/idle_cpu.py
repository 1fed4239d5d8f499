#!/usr/bin/env python3
"""The processor time the host program takes while a caller says nothing.

Runs build/velmar (or $VELMAR_BIN) in the update mode with a pseudo-terminal
as the caller's line, waits at the opening question for 20 seconds (the limit
of a read is 30), ends the program and prints its CPU time as a share of one
processor. The goal is under 1%; this reports, it does not judge.
"""

import os
import pathlib
import signal
import sys
import time

REPO = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO / "tests" / "e2e"))

import harness as h  # noqa: E402

# VELMAR_BIN, or VELMAR_BINARY as the end-to-end tests name it.
BINARY = pathlib.Path(
    os.environ.get("VELMAR_BIN") or os.environ.get("VELMAR_BINARY") or REPO / "build" / "velmar"
).resolve()

SILENCE = 20.0


def main():
    if not BINARY.exists():
        sys.exit("no program at %s (set VELMAR_BIN)" % BINARY)
    os.environ["VELMAR_BINARY"] = str(BINARY)
    board = h.Board()
    try:
        with h.Run(board, ["update"]) as run:
            run.wait_caller(b"create one? ")
            asked = time.monotonic()
            time.sleep(SILENCE)
            still_running = run.poll() is None
            code = run.kill(signal.SIGTERM).code
        if not still_running:
            sys.exit("the program ended before the %g s were up (exit %s)" % (SILENCE, code))
        cpu = run.cpu_seconds()
        alive = run.ended - run.started
        print("idle caller: %.1f s silent at the opening question" % (run.ended - asked))
        print(
            "cpu: user %.3f s + system %.3f s = %.3f s in %.1f s"
            % (run.rusage.ru_utime, run.rusage.ru_stime, cpu, alive)
        )
        print("share of one processor: %.3f%% (goal: under 1%%)" % (100.0 * cpu / alive))
    finally:
        board.remove()


if __name__ == "__main__":
    main()
