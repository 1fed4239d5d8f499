#!/usr/bin/env python3
"""How deep VELMAR.COM's stack goes, measured under DOSBox with the stack
probe (build/dos/PROBE.COM: the same program, whose start-up clears the
stack and whose end says the lowest byte that a run wrote).

    bench/dos_stack.py PROBE_COM

Runs the probe through the paths that go deepest: an update that keeps a
line (the dialogue, the rewrite, the folder pass, the log line), the apply
and default runs, a failure reported from inside the folder pass into the
log, a refused update, and a run that breaks a dead lock (30 s). Prints the depth of each and the
deepest, beside the stack that the linker script gives. The linker script's
stack is this figure with a margin for the interrupt handlers that run on
the program's stack (the BIOS's, DOS's and a TSR's).
"""

import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "dos"))
import test_dos  # noqa: E402

KEYS = [("expect", b"Would you like to change it? "), ("type", b"y\r"), ("expect", b"   :"),
        ("type", b"A brand new origin line, kept\r"), ("expect", b"(Q)uit: "), ("type", b"K\r")]
LOGGED = test_dos.CONFIG + b"log BOARD\\VELMAR.LOG\r\n"

CASES = [
    ("update, a line kept, logged", dict(test_dos.board(), **{"VELMAR.CFG": LOGGED}), ["UPDATE"], KEYS),
    ("apply, logged", dict(test_dos.board(), **{"VELMAR.CFG": LOGGED}), ["APPLY"], ()),
    ("default", test_dos.board(), [""], ()),
    ("folder pass fails, logged", dict(test_dos.board(MESSAGES_RA=None), **{"VELMAR.CFG": LOGGED}), ["APPLY"], ()),
    ("refused update, logged",
     dict(test_dos.board(DORINFO1_DEF=test_dos.door_file(b"COM2", b"5")), **{"VELMAR.CFG": LOGGED}), ["UPDATE"], ()),
    ("configuration missing", {"BOARD/MESSAGES.RA": test_dos.messages(10)}, [""], ()),
    ("a dead lock broken, logged", dict(test_dos.board(), **{"VELMAR.CFG": LOGGED, "BOARD/VELMAR.LCK": b"deadmark"}),
     ["APPLY"], ()),
]


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    test_dos.COM_FILE = sys.argv[1]
    if not test_dos.DOSBOX:
        print("dos_stack: no dosbox here")
        return
    deepest = 0
    room = 0
    for name, files, runs, script in CASES:
        run = test_dos.run_dos(files, runs, script)
        found = re.search(rb"Stack used: (\d+) of (\d+) bytes", run.screens[0] or b"")
        if not found:
            print("%-32s no figure (exit %r)" % (name, run.exit_codes))
            continue
        used, room = int(found.group(1)), int(found.group(2))
        deepest = max(deepest, used)
        print("%-32s %5d bytes" % (name, used))
    print("deepest %d bytes of the %d that the linker script gives" % (deepest, room))


if __name__ == "__main__":
    main()
