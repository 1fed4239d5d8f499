#!/usr/bin/env python3
"""What DOSBox charges for the work of a lookup, measured with small programs
of its own: a line feed scan with repne scasb, and DOS file reads.

    bench/dos_costs.py [REPEATS [COM_FILE]]

Each program is a few bytes of machine code made here, run as a .COM file
from a batch at cycles=fixed 3000 (3000 cycles a millisecond), headless; its
figure is the best of REPEATS runs (default 3) less the best empty run.

- scans: 20,000 times (1,000 for long ones), repne scasb over a buffer whose
  line feed stands N bytes in, as a lookup scans one line; shown in cycles
  per scan;
- reads: four times the bench's 32,767-line VELMAR.DAT read whole by
  function 3Fh in blocks of a given size, alone and with a repne scasb for a
  Ctrl-Z over each block read, as the streams do; shown in seconds for one
  VELMAR.DAT and in milliseconds a block.

- lines: the bench's VELMAR.DAT read whole, as the lookup and the rewrite
  must at the least: in blocks of 27 KiB with its line feeds counted (a
  repne scasb a line), the floor of a lookup that reports the caller's line
  number; in blocks of 19 KiB (the rewrite's reads), each line scanned for
  its line feed and again for its carriage returns, and each block written
  to a new file, the floor of a rewrite that carries lines text mode leaves
  alone. With COM_FILE
  (VELMAR.COM), its apply and update runs over the same file and over a
  VELMAR.DAT of the caller's line alone (start, lock, dialogue, folders):
  what the program spends on the file beyond those floors (an update run
  looks up and rewrites) is its lines loop.

These figures bound what any DOS program can do on that setting; this
reports, it judges nothing.
"""

import os
import shutil
import struct
import sys

import dos_bench  # the bench's VELMAR.DAT, its timed DOSBox runs and the floor programs
from dos_bench import BUFFER, lines_program

CYCLES_PER_SECOND = 3000 * 1000
SCANS = 20000  # a thousand for each scan long enough to end a time slice


def jump(code, target):
    """A short jump-if-not-zero (75) back to target, appended to code."""
    code += b"\x75" + bytes([(target - (len(code) + 2)) & 0xFF])


def scan_program(feed_at, count, scans):
    """Fills 56 KiB with 'x', puts a line feed feed_at bytes in (none for
    None), then scans (a multiple of 1000) times with CX = count."""
    code = bytearray(b"\xFC")  # cld
    code += b"\xBF" + struct.pack("<H", BUFFER) + b"\xB9\x00\xE0\xB0x\xF3\xAA"  # fill: rep stosb
    if feed_at is not None:
        code += b"\xC6\x06" + struct.pack("<H", BUFFER + feed_at) + b"\x0A"
    code += b"\xBA" + struct.pack("<H", scans // 1000)  # mov dx, outer count
    outer = len(code)
    code += b"\xBB" + struct.pack("<H", 1000)  # mov bx, 1000
    inner = len(code)
    code += b"\xBF" + struct.pack("<H", BUFFER)  # mov di, buffer
    code += b"\xB9" + struct.pack("<H", count)  # mov cx, count
    code += b"\xB0\x0A\xF2\xAE"  # mov al, 10; repne scasb
    code += b"\x4B"  # dec bx
    jump(code, inner)
    code += b"\x4A"  # dec dx
    jump(code, outer)
    code += b"\xCD\x20"  # int 20h
    return bytes(code)


def read_program(block, scan):
    """Opens D.DAT and reads it to its end in blocks; with scan, looks for a
    Ctrl-Z in each block read."""
    code = bytearray(b"\xFC")
    code += b"\xBA\x00\x02\xB8\x00\x3D\xCD\x21\x89\xC3"  # mov dx, name; open for reading; mov bx, ax
    loop = len(code)
    code += b"\xB4\x3F\xB9" + struct.pack("<H", block) + b"\xBA" + struct.pack("<H", BUFFER) + b"\xCD\x21"
    code += b"\x85\xC0\x74\x00"  # test ax, ax; jz to the end
    end_jump = len(code) - 1
    if scan:
        code += b"\x89\xC1\xBF" + struct.pack("<H", BUFFER) + b"\xB0\x1A\xF2\xAE"  # cx = got; repne scasb
    code += b"\xEB" + bytes([(loop - (len(code) + 2)) & 0xFF])  # jmp loop
    code[end_jump] = len(code) - (end_jump + 1)
    code += b"\xB4\x3E\xCD\x21\xCD\x20"  # close; int 20h
    # The file name at offset 0x200 of the segment: 0x100 into the file.
    return bytes(code.ljust(0x100, b"\x90") + b"D.DAT\x00")


def run(files, batch):
    def fill(drive):
        for name, data in files.items():
            with open(os.path.join(drive, name), "wb") as f:
                f.write(data)
    return dos_bench.timed_dosbox(fill, batch)


def best(repeats, files, batch):
    return min(run(files, batch) for _ in range(repeats))


def main():
    if not shutil.which("dosbox"):
        print("DOS costs not measured: dosbox is not installed")
        return
    repeats = int(sys.argv[1]) if len(sys.argv) > 1 else 3
    empty = best(repeats, {}, [])
    print("DOSBox at cycles=fixed 3000, best of %d runs above an empty one (%.2f s)" % (repeats, empty))
    print("repne scasb (cycles a scan, the loop's 5 instructions included):")
    for label, feed_at, count in (("line feed 4 bytes in", 4, 5), ("line feed 73 bytes in", 73, 74),
                                  ("line feed 73 bytes in, CX 60000", 73, 60000),
                                  ("line feed 2000 bytes in", 2000, 2100),
                                  ("line feed 8000 bytes in", 8000, 8192), ("no line feed, CX 8192", None, 8192)):
        scans = SCANS if (feed_at or count) < 1000 else 1000
        seconds = best(repeats, {"T.COM": scan_program(feed_at, count, scans)}, ["T.COM"]) - empty
        print("  %-34s %8.1f cycles" % (label, seconds * CYCLES_PER_SECOND / scans))
    data = dos_bench.data_file()
    times = 4  # the figures of one file are a quarter of four files' read
    print("function 3Fh over a VELMAR.DAT of %d bytes, read %d times over:" % (len(data), times))
    for block in (512, 8192, 16384, 32768):
        calls = times * -(-len(data) // block)
        for scan in (False, True):
            seconds = best(repeats, {"T.COM": read_program(block, scan), "D.DAT": data * times}, ["T.COM"]) - empty
            print("  blocks of %5d%-22s %6.3f s a file  %5.2f ms a block" % (
                block, ", Ctrl-Z scan of each" if scan else "", seconds / times, seconds * 1000 / calls))
    print("lines of that VELMAR.DAT (%d lines), read once:" % dos_bench.LINES)
    floors = {}
    for name, label, block, rewrite in (("apply", "line feeds counted, blocks of 27 KiB", 27648, False),
                                        ("update", "line feeds and carriage returns, 19 KiB, written", 19456,
                                         True)):
        seconds = best(repeats, {"T.COM": lines_program(block, rewrite), "D.DAT": data}, ["T.COM"]) - empty
        floors[name] = seconds
        print("  %-52s %6.3f s" % (label, seconds))
    if len(sys.argv) > 2:
        com = sys.argv[2]
        alone = dos_bench.alone_file()
        print("%s over that VELMAR.DAT and over one of the caller's line alone:" % os.path.basename(com))
        floors["update"] += floors["apply"]  # the update run looks up first
        for name in ("apply", "update"):
            batch = dos_bench.BATCHES[name]
            whole = min(dos_bench.dosbox_run(com, data, batch) for _ in range(repeats)) - empty
            small = min(dos_bench.dosbox_run(com, alone, batch) for _ in range(repeats)) - empty
            print("  %-7s %6.3f s; alone %6.3f s; the file's lines beyond the floor above: %6.3f s" % (
                name, whole, small, whole - small - floors[name]))

if __name__ == "__main__":
    main()
