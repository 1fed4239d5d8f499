#!/usr/bin/env python3
"""`scripts/demo freedos`: VELMAR.COM update on FreeDOS under QEMU, headless,
with the person at the terminal as the caller on COM1.

    freedos_demo.py VELMAR.COM BOARD

BOARD (the sample board) becomes drive C: with VELMAR.COM; QEMU's COM1
connects to a listener here that relays the terminal's keys (raw for the
run) and the door's bytes. Keys from a standard input that is no terminal go
one at a time, each once the door has spoken and been quiet for a moment. After the run
BOARD holds the files as the door left them; the door's exit code is said.
However it ends (the window closed, Ctrl-C, SIGTERM), QEMU is stopped and its
folder removed; only a run that ended by itself without an exit code keeps
that folder, for QEMU's log. scripts/demo says what comes before the prompt.
"""

import os
import select
import shutil
import signal
import socket
import sys
import tempfile
import termios
import time
import tty

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import qemu_machine  # noqa: E402

QUIET = 0.3  # seconds the door must be silent before a piped key goes
LIMIT = 300  # seconds for the whole call


def batch():
    chain = []
    for code in (12, 11, 10, 1):
        chain.append("IF ERRORLEVEL %d GOTO E%d" % (code, code))
    chain += ["ECHO 0> EXIT.TXT", "GOTO DONE"]
    for code, text in ((12, "OTHER"), (11, "11"), (10, "10"), (1, "OTHER")):
        chain += [":E%d" % code, "ECHO %s> EXIT.TXT" % text, "GOTO DONE"]
    return ["C:", "VELMAR.COM UPDATE"] + chain + [":DONE"]


def relay(line, machine):
    """The terminal's keys to the line and the line's bytes to the terminal,
    until QEMU ends."""
    keyboard = sys.stdin.fileno()
    screen = sys.stdout.buffer
    terminal = os.isatty(keyboard)
    saved = termios.tcgetattr(keyboard) if terminal else None
    try:
        if terminal:
            tty.setraw(keyboard)
        pending = b""
        keys_open = True
        last_heard = None  # no key goes before the door has said something
        while True:
            watch = [line] + ([keyboard] if keys_open and (terminal or not pending) else [])
            ready, _, _ = select.select(watch, [], [], 0.05)
            if line in ready:
                data = line.recv(4096)
                if not data:
                    break
                screen.write(data)
                screen.flush()
                last_heard = time.monotonic()
            if keyboard in ready:
                keys = os.read(keyboard, 1024)
                if not keys:
                    keys_open = False
                elif terminal:
                    line.sendall(keys)
                else:
                    pending += keys
            if pending and last_heard is not None and time.monotonic() - last_heard >= QUIET:
                line.sendall(pending[:1])
                pending = pending[1:]
                last_heard = time.monotonic()
            if machine.poll() is not None:
                break
    finally:
        if terminal:
            try:
                termios.tcsetattr(keyboard, termios.TCSADRAIN, saved)
            except termios.error:  # the window is gone
                pass


def stop(number, _):
    for each in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
        signal.signal(each, signal.SIG_IGN)
    sys.exit(130 if number == signal.SIGINT else 1)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    com_file, board = sys.argv[1], sys.argv[2]
    if not qemu_machine.available():
        sys.exit("demo: qemu-system-i386 and mtools are needed (scripts/setup freedos installs them)")
    shutil.copy(com_file, os.path.join(board, "VELMAR.COM"))
    # The caller comes over the serial line: COM1.
    door = os.path.join(board, "DORINFO1.DEF")
    with open(door, "rb") as f:
        lines = f.read().split(b"\r\n")
    lines[3] = b"COM1"
    with open(door, "wb") as f:
        f.write(b"\r\n".join(lines))

    # A closed window, a SIGTERM or Ctrl-C (at the prompt: the terminal is
    # raw during the call) ends the demo through the clean-up below, which a
    # second signal must not cut short.
    for number in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
        signal.signal(number, stop)
    if os.isatty(0):
        input("Press Enter to start QEMU... ")

    work = tempfile.mkdtemp(prefix="velmar-qemu-")
    machine = None
    keep = False
    try:
        server = socket.socket()
        server.bind(("127.0.0.1", 0))
        server.listen(1)
        machine = qemu_machine.Qemu(work, board, server.getsockname()[1], serial=1, batch=batch())
        server.settimeout(60)
        line, _ = server.accept()
        server.close()
        relay(line, machine)
        line.close()
        machine.wait(LIMIT)
        exit_file = os.path.join(board, "EXIT.TXT")
        if os.path.exists(exit_file):
            with open(exit_file, "rb") as f:
                code = f.read().decode().strip()
            os.remove(exit_file)
        else:
            keep = True
            code = "unknown (QEMU's log is kept: %s)" % os.path.join(work, "qemu.log")
    finally:
        if machine is not None:
            machine.kill()
        if not keep:
            shutil.rmtree(work, ignore_errors=True)
    print()
    print("== VELMAR.COM ended with exit code %s ==" % code)
    print()


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        sys.exit(130)
