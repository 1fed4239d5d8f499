#!/usr/bin/env python3
"""What the DOSBox benches share (bench/dos_runs.py and bench/dos_costs.py;
bench/qemu_costs.py takes the board through dos_runs): the bench's board (a VELMAR.DAT of 32,767 lines, the
caller's line last, 200 folders, a local call), DOSBox runs timed from start
to end, and the floor programs, small .COM files of machine code that do only
the I/O of a lookup or a rewrite.
"""

import os
import shutil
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
BUFFER = 0x1000  # where the floor programs keep their bytes, within their segment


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


def assemble(source):
    """A .COM file of 16-bit code: the file name D.DAT at offset 0x200, the
    work file's W.DAT at 0x210, the handles at 0x300 and 0x302 and the bytes
    at BUFFER."""
    with tempfile.TemporaryDirectory() as work:
        with open(os.path.join(work, "t.s"), "w") as f:
            f.write(".code16\n" + source + "\n.org 0x100\n.asciz \"D.DAT\"\n.org 0x110\n.asciz \"W.DAT\"\n")
        subprocess.run(["llvm-mc", "-triple=i386", "-filetype=obj", "-o", os.path.join(work, "t.o"),
                        os.path.join(work, "t.s")], check=True)
        subprocess.run(["llvm-objcopy", "-O", "binary", os.path.join(work, "t.o"), os.path.join(work, "t.bin")],
                       check=True)
        with open(os.path.join(work, "t.bin"), "rb") as f:
            return f.read()


def lines_program(block, rewrite):
    """Reads D.DAT to its end in blocks with a Ctrl-Z scan of each; counts
    its line feeds, a repne scasb a line; with rewrite, also scans each line
    for carriage returns and writes each block to W.DAT."""
    line = """
        repne scasb
        jne 3f
        inc %%bp
        jmp 2b""" if not rewrite else """
        jcxz 3f
        movw %%di, %%si
        repne scasb
        jne 3f
        movw %%cx, %%dx
        movw %%di, %%bp
        movw %%di, %%cx
        subw %%si, %%cx
        movw %%si, %%di
        movb $13, %%al
        repne scasb
        movb $10, %%al
        movw %%bp, %%di
        movw %%dx, %%cx
        jmp 2b"""
    write = """
        movb $0x40, %%ah
        movw 0x302, %%bx
        movw 0x304, %%cx
        movw $%(buffer)d, %%dx
        int $0x21""" if rewrite else ""
    return assemble(("""
        cld
        movw $0x200, %%dx
        movw $0x3d00, %%ax
        int $0x21
        movw %%ax, 0x300
        movw $0x210, %%dx
        movb $0x3c, %%ah
        xorw %%cx, %%cx
        int $0x21
        movw %%ax, 0x302
    1:
        movb $0x3f, %%ah
        movw 0x300, %%bx
        movw $%(block)d, %%cx
        movw $%(buffer)d, %%dx
        int $0x21
        testw %%ax, %%ax
        jz 4f
        movw %%ax, 0x304
        movw %%ax, %%cx
        movw $%(buffer)d, %%di
        movb $0x1a, %%al
        repne scasb
        movw 0x304, %%cx
        movw $%(buffer)d, %%di
        movb $10, %%al
    2:""" + line + """
    3:""" + write + """
        jmp 1b
    4:
        movb $0x3e, %%ah
        movw 0x302, %%bx
        int $0x21
        int $0x20""") % {"block": block, "buffer": BUFFER})
