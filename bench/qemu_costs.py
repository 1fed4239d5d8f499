#!/usr/bin/env python3
"""VELMAR.COM on FreeDOS and on Enhanced DR-DOS under QEMU, each with its own
shell: the apply and update runs' cost in instructions, and the host
processor that QEMU takes while the door waits for a silent caller, beside
COMMAND.COM at its prompt.

    bench/qemu_costs.py COM_FILE

- Cost: QEMU with -icount shift=0,sleep=off, where the guest's time stamp
  counter counts instructions (virtual nanoseconds; a halt, as in the lock's
  pause of 100 ms, moves it on to the next timer tick), so the figure is the
  same on any host to about 0.5%. A tiny program reads the counter before
  and after the apply run, and the update run (its keys from a file), of
  bench/dos_runs.py's board (a 32,767-line VELMAR.DAT, the caller's line
  last, 200 folders); an empty stretch between two readings is taken off.
- Idle: QEMU's user and system time (/proc) over 10 s while the door waits at
  its first question with the caller silent, and over 10 s of the shell
  (FreeCOM, SvarCOM) waiting at its prompt.

- The same runs of NOWAIT.COM (target velmar_no_wait), whose lock is held
  without the wait for its mark's read-back: what the confirmation costs.

bench/run prints these beside the DOSBox figures; run alone, this prints them
and exits 0 whatever they are.
"""

import os
import shutil
import socket
import struct
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "dos"))
import dos_runs  # noqa: E402
import qemu_machine  # noqa: E402

ICOUNT = ["-icount", "shift=0,sleep=off"]
SILENCE = 10.0
LIMIT = 300

# Writes the 64-bit time stamp counter to standard output:
#   rdtsc / mov [120h],eax / mov [124h],edx / mov ah,40h / mov bx,1
#   mov cx,8 / mov dx,120h / int 21h / mov ax,4C00h / int 21h
TSC_PROGRAM = bytes.fromhex("0f3166a3200166891624 01b440bb0100b90800ba2001cd21b8004ccd21".replace(" ", ""))
TSC_PROGRAM = TSC_PROGRAM.ljust(0x20, b"\0") + bytes(8)


# The machines of qemu_machine.SYSTEMS measured, and how they are named.
SYSTEMS = (("freedos", "FreeDOS (FreeCOM)"), ("edrdos", "Enhanced DR-DOS (SvarCOM)"))


def counter_span(fill, lines, system):
    """Virtual nanoseconds (instructions, under ICOUNT) between two readings
    of the counter around lines, on a drive C: that fill(drive) makes, on
    the QEMU machine system."""
    work = tempfile.mkdtemp(prefix="velmar-qemubench-")
    try:
        drive = os.path.join(work, "c")
        os.makedirs(drive)
        fill(drive)
        with open(os.path.join(drive, "TSC.COM"), "wb") as f:
            f.write(TSC_PROGRAM)
        batch = ["C:", "TSC.COM > T0.BIN"] + lines + ["TSC.COM > T1.BIN"]
        machine = qemu_machine.Qemu(work, drive, None, batch=batch, options=ICOUNT, system=system)
        machine.wait(LIMIT)
        readings = []
        for name in ("T0.BIN", "T1.BIN"):
            with open(os.path.join(drive, name), "rb") as f:
                readings.append(struct.unpack("<Q", f.read())[0])
        return readings[1] - readings[0]
    finally:
        shutil.rmtree(work, ignore_errors=True)


def run_instructions(com_file, system):
    """Instructions of the apply and the update run, by name, and of the
    empty stretch taken off."""
    data = dos_runs.data_file()

    def fill(drive):
        dos_runs.make_drive(drive, com_file, data)

    empty = counter_span(fill, [], system)
    return {name: counter_span(fill, dos_runs.BATCHES[name], system) - empty for name in ("apply", "update")}, empty


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def share(machine):
    before, at = cpu_seconds(machine.pid), time.monotonic()
    time.sleep(SILENCE)
    return 100 * (cpu_seconds(machine.pid) - before) / (time.monotonic() - at)


def door_idle_share(com_file, system):
    """QEMU's share of a core, in %, while the door waits at its first
    question."""
    work = tempfile.mkdtemp(prefix="velmar-qemuidle-")
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen(1)
    machine = None
    try:
        drive = os.path.join(work, "c")
        dos_runs.make_drive(drive, com_file, b"")
        with open(os.path.join(drive, "BOARD", "DORINFO1.DEF"), "rb") as f:
            door = f.read().replace(b"\r\nCOM0\r\n", b"\r\nCOM1\r\n")
        with open(os.path.join(drive, "BOARD", "DORINFO1.DEF"), "wb") as f:
            f.write(door)
        machine = qemu_machine.Qemu(work, drive, server.getsockname()[1], serial=1,
                                    batch=["C:", "VELMAR.COM update > SCREEN.TXT"], system=system)
        server.settimeout(60)
        line, _ = server.accept()
        line.settimeout(60)
        heard = b""
        while b"create one? " not in heard:
            data = line.recv(4096)
            if not data:
                raise RuntimeError("the door never asked its question")
            heard += data
        result = share(machine)
        line.close()
        return result
    finally:
        server.close()
        if machine:
            machine.kill()
        shutil.rmtree(work, ignore_errors=True)


def prompt_idle_share(system):
    """QEMU's share of a core, in %, while the shell waits at its prompt."""
    work = tempfile.mkdtemp(prefix="velmar-qemuidle-")
    machine = None
    try:
        drive = os.path.join(work, "c")
        os.makedirs(drive)
        machine = qemu_machine.Qemu(work, drive, None, batch=["C:"], quit=False, system=system)
        deadline = time.monotonic() + 60
        while not any(line.startswith("C:\\>") for line in machine.screen()):
            if time.monotonic() > deadline:
                raise RuntimeError("the shell never showed its prompt")
            time.sleep(0.2)
        return share(machine)
    finally:
        if machine:
            machine.kill()
        shutil.rmtree(work, ignore_errors=True)


def report(com_file):
    if not qemu_machine.available():
        print("QEMU figures not measured: qemu-system-i386 or mtools is not installed")
        return
    no_wait = os.path.join(os.path.dirname(com_file), "NOWAIT.COM")
    for system, name in SYSTEMS:
        report_system(com_file, no_wait, system, name)
    if not os.path.exists(no_wait):
        print("  (NOWAIT.COM is not built: cmake --build build --target velmar_no_wait)")


def report_system(com_file, no_wait, system, name):
    instructions, empty = run_instructions(com_file, system)
    print("DOS on %s under QEMU (-icount shift=0: instructions, and halts up to the next tick)" % name)
    print("  %-44s %10d virtual ns (empty stretch %d)" % ("apply run: lookup, 200 folders", instructions["apply"],
                                                            empty))
    print("  %-44s %10d virtual ns" % ("update run: lookup, rewrite, 200 folders", instructions["update"]))
    # The same runs of the build whose lock is held without the wait for its
    # mark's read-back: what the confirmation costs.
    if os.path.exists(no_wait):
        without, _ = run_instructions(no_wait, system)
        for kind in ("apply", "update"):
            print("  %-44s %10d virtual ns (the wait: %d)" % (
                "%s run without the confirmation's wait" % kind, without[kind], instructions[kind] - without[kind]))
    door, prompt = door_idle_share(com_file, system), prompt_idle_share(system)
    print("  %-44s %6.1f%% of one core (COMMAND.COM at its prompt: %.1f%%)" % (
        "QEMU while the caller is silent %.0f s" % SILENCE, door, prompt))


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    report(os.path.abspath(sys.argv[1]))


if __name__ == "__main__":
    main()
