#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz harnesses: small inputs that reach
every branch of each reader, made here, nothing taken from elsewhere.
Usage: make_seeds.py OUTDIR (one folder per harness is made in it)."""
import os
import random
import sys

NO_FAULT_STORE = 0x0F  # fault selector past the list: no fault
NO_FAULT_FOLDERS = 0x07


def config_seeds():
    good = b"; remark\ndefault   Greetings from the night owls\nPATH      D:\\BOARD\nSecurity  20\n"
    return {
        "example": good,
        "crlf": good.replace(b"\n", b"\r\n"),
        "empty": b"",
        "no_path": b"default x\nsecurity 5\n",
        "no_security_last": b"default x\npath C:\\\nsecurity 20",
        "glued": b"pathD:\\BOARD\ndefaults X\nsecurity_level 20\nsecurity -5 levels\n",
        "long_default": b"default " + b"d" * 242 + b"\npath .\nsecurity +7\n",
        "long_path": b"default x\npath " + b"P" * 198 + b"\nsecurity 1\n",
        "ctrl_z": b"default x\npath C:\\\n\x1asecurity 20\n",
        "high_bytes": b"\t default \xe9t\xe9\npath \\\nsecurity 99999999999\n",
        "repeated": b"default a\ndefault .\npath a\\\nsecurity 20\nsecurity 0\n",
        "byte_order_mark": b"\xef\xbb\xbf" + good,
        "long_then_statement": b"default " + b"d" * 191 + b"door of the mill\npath .\nsecurity 2\n",
        "near_words": b"securty 20\npath=C:\\BOARD\ndefault=x\nlgo x\n",
        "empty_default": b"default\npath .\nsecurity abc\n",
    }


def door(lines, end=b"\n"):
    return end.join(lines) + end


def door_seeds():
    base = [b"BOARD", b"SYSOP", b"NAME", b"COM2 2400", b"0", b"0", b"John", b"Smith", b"CITY", b"PHONE", b"50"]
    seeds = {
        "example": door(base),
        "crlf": door(base, b"\r\n"),
        "cr_only": door(base, b"\r"),
        "com0": door(base[:3] + [b"COM0"] + base[4:]),
        "com10": door(base[:3] + [b"COM10"] + base[4:]),
        "com_space": door(base[:3] + [b"  COM 2"] + base[4:]),
        "short_port": door(base[:3] + [b"C"] + base[4:]),
        "three_lines": door(base[:3]),
        "seven_no_end": door(base[:6]) + b"John",
        "eight_lines": door(base[:8]),
        "long_line_first": door([b"B" * 250] + base[1:]),
        "long_names": door(base[:6] + [b"F" * 150, b"L" * 150] + base[8:]),
        "nul_and_high": door(base[:6] + [b"\x00\xffJo\x00hn", b"\x80Smith"] + base[8:]),
        "ctrl_z": door(base[:7]) + b"\x1aSmith\n",
        "byte_order_mark": b"\xef\xbb\xbf" + door([b"B" * 197] + base[1:], b"\r\n"),
        "name_at_limit": door(base[:6] + [b"F" * 67 + b"  ", b"L" * 67 + b"\t"] + base[8:]),
        "door_sys": door([b"COM2:", b"38400", b"8", b"1", b"38400", b"Y", b"Y", b"Y", b"Y", b"JOHN SMITH", b"CITY"]),
        "no_level": door(base[:10]),
    }
    return seeds


# What a power cut keeps of what is not durable: the changes of names since
# the last directory sync, then the unsynced bytes of each file (0 none, 255
# all).
KEEP_NOTHING = bytes(4)
KEEP_NAMES = bytes([255, 0, 0, 0])
KEEP_SOME = bytes([200, 100, 30, 250])


def store(data, name=b"John Smith", origin=b"A brand new origin line", fault=NO_FAULT_STORE, countdown=0,
          keep=KEEP_NOTHING):
    return (bytes([fault, countdown]) + keep + bytes([len(name)]) + name + bytes([len(origin) - 10]) + origin
            + data)


def store_seeds():
    three = b"Ann Other   Her line\r\nJohn Smith   Old line\r\nZed Last   Last one\r\n"
    seeds = {
        "caller_middle": store(three),
        "caller_absent": store(b"Ann Other   Her line\nJohn Smithson   Not him\n\n"),
        "no_end": store(b"Ann Other   Her line\nJohn Smith   Old line"),
        "long_ahead": store(b"A" * 250 + b"\nJohn Smith   Old\n"),
        "long_caller": store(b"x\njohn smith   " + b"o" * 300 + b"\nafter\n"),
        "continuation": store(b"Ann   " + b"x" * 193 + b"John Smith   fake\nJohn Smith   real\n"),
        "nul_ctrl_z": store(b"a\x00b\nJohn Smith   x\x00y\n\x1agone\n"),
        "cr_inside": store(b"a\rb\r\nJohn\rSmith   c\n"),
        "cr_alone": store(b"Ann Other   Her line\rJohn Smith   Old line\rBob   His\r"),
        "cr_alone_past_view": store(b"\r" * 9000 + b"\nJohn Smith   Old line\n"),
        "empty": store(b""),
        "absent": store(b"", fault=NO_FAULT_STORE | 0x20),
        "aside": store(three, fault=NO_FAULT_STORE | 0x40),
        "long_name": store(three, name=b"N" * 120 + b" " + b"M" * 79),
        "power_cut_names": store(three, keep=KEEP_NAMES),
        "power_cut_some": store(three * 40, keep=KEEP_SOME),
        "power_cut_absent": store(b"", fault=NO_FAULT_STORE | 0x20, keep=KEEP_NAMES),
        # Past the ends of the lone reader's buffer and of the two streams'.
        "caller_far": store(b"Ann Other   Her line\r\n" * 300 + b"John Smith   Old line\r\n" + b"Lf Only   line\n" * 300),
    }
    for op in range(9):
        for countdown in (0, 1, 2):
            seeds["fault_%d_%d" % (op, countdown)] = store(three, fault=op, countdown=countdown)
        seeds["fault_%d_persistent" % op] = store(three * 40, fault=op | 0x10, countdown=3)
        seeds["fault_%d_absent" % op] = store(b"", fault=op | 0x20, countdown=0)
        for countdown in (0, 1, 2, 4):
            for keep, kind in ((KEEP_NOTHING, ""), (KEEP_NAMES, "_names"), (KEEP_SOME, "_some")):
                seeds["crash_%d_%d%s" % (op, countdown, kind)] = store(three, fault=op | 0x80,
                                                                       countdown=countdown, keep=keep)
    return seeds


def record(used, fill):
    r = bytearray([fill]) * 128
    r[0] = used
    r[66] = 40
    return bytes(r)


def folders(origin, ra, fault=NO_FAULT_FOLDERS, countdown=0):
    return bytes([fault, countdown, len(origin)]) + origin + ra


def folder_seeds():
    full = b"".join(record(0 if i % 3 == 0 else 1 + i % 40, 0x41 + i % 26) for i in range(200))
    seeds = {
        "full": folders(b"An origin line of twenty", full),
        "empty_origin": folders(b"", full),
        "origin_61": folders(b"6" * 61, full),
        "origin_100": folders(b"9" * 100, full),
        "records_250": folders(b"o", full + full[:50 * 128]),
        "records_150": folders(b"o", full[:150 * 128]),
        "short_half": folders(b"o", full[:199 * 128 + 64]),
        "zero_bytes": folders(b"o", b""),
        "records_50": folders(b"o", full[:50 * 128]),
        "records_150_and_64": folders(b"o", full[:150 * 128 + 64]),
        "none_used": folders(b"o", bytes(200 * 128)),
    }
    for op in range(5):
        for countdown in (0, 1, 5):
            seeds["fault_%d_%d" % (op, countdown)] = folders(b"faulted origin", full, fault=op, countdown=countdown)
    return seeds


def events(text, step=2, keyboard=False):
    """Each byte arrives step * 50 ms after the one before."""
    flag = 0x80 if keyboard else 0
    return b"".join(bytes([flag | step, c]) for c in text)


def dialogue_seeds():
    update, apply, default = 0x00, 0x20, 0x30
    keep = b"y\r" + b"A brand new origin line\r" + b"k\r"
    seeds = {
        "create_keep": bytes([update | 0]) + events(keep),
        "change_keep": bytes([update | 1]) + events(keep),
        "absent_keep": bytes([update | 2]) + events(keep),
        "continuation_keep": bytes([update | 3]) + events(keep),
        "local_keep": bytes([update | 4 | 1]) + events(keep),
        "keyboard_keep": bytes([update | 1]) + events(keep, keyboard=True),
        "decline": bytes([update | 1]) + events(b"No\r"),
        "too_short": bytes([update | 1]) + events(b"yes\rshort\r"),
        "try_again_quit": bytes([update | 1]) + events(b"y\rFirst origin line\rt\rSecond origin line\rmaybe\rq\r"),
        "erase_and_bell": bytes([update | 2]) + events(b"Y\r\x08\x08ab\x08cdefghijkl\x01\x7f" + b"m" * 60 + b"\rK\r"),
        "flood": bytes([update | 1]) + events(b"y\rA flooding caller's line\rk\r" * 4, step=0),
        "every_byte": bytes([update | 2]) + events(b"y\r" + bytes(range(256)) + b"\rk\r", step=1),
        "bursts_and_keys": bytes([update | 2]) + events(b"y\r\n", step=0) + events(b"\x1b[D", step=20) +
        events(b"  Arrow\x1b[Dkeys\x1bOA and\x7f\x08d\r\x00", step=0) + events(b"\x1b[2Jk\r", step=20),
        "silent": bytes([update | 1]),
        "slow": bytes([update | 1]) + events(b"y\rtoo slow a caller here\rk\r", step=40),
        "refused": bytes([update | 8 | 1]) + events(keep),
        "apply": bytes([apply | 1]),
        "default": bytes([default | 1]),
    }
    return seeds


def input_seeds():
    """The flags byte (bit 0 the origin line's rules, bit 1 a local call,
    bits 2 on the capacity: 0 for 10, 1 for 61), the millisecond in the
    second at which the reads begin (times 4), then (when, byte) pairs: bit 7
    of when the keyboard, bit 6 a step in milliseconds, else in tenths."""
    esc = b"\x1b"
    entry, answer = 1 | 1 << 2, 0

    def burst(text, gap=0):
        return b"".join(bytes([0x40 | (gap if i == 0 else 0), c]) for i, c in enumerate(text))

    return {
        "answer_burst_cr_lf": bytes([answer, 0]) + burst(b"y\r\nno\r\x00"),
        "entry_burst": bytes([entry, 100]) + burst(b"  Greetings from the attic\x7f\x08c\r\nnext\r"),
        "cursor_keys": bytes([entry, 200]) + burst(b"ab" + esc + b"[D" + esc + b"[3~c" + esc + b"OA\r" + esc + b"[2Jx\r"),
        "sequence_split": bytes([entry, 249]) + burst(b"a" + esc) + events(b"[D", step=9) + burst(b"b\r"),
        "lone_escape": bytes([answer, 10]) + burst(b"a" + esc) + events(b"b\rc\r", step=25),
        "dos_keys": bytes([entry | 2, 0]) + events(b"a\x00K\x00;b\rc\x00Q\r", step=0, keyboard=True),
        "limit_in_sequence": bytes([entry, 50]) + events(esc + b"[1", step=63) + events(b"2;3", step=63),
        "late_line_feed": bytes([answer, 0]) + burst(b"ab\r") + events(b"\ncd\r", step=20),
    }


def dos_scan(longest, name, view):
    return bytes([(longest - 1) & 0xFF, (longest - 1) >> 8, len(name) - 1]) + name + view


def dos_scan_seeds():
    """Views of lines that the DOS lines loop must judge as the host's does:
    the name and its near misses (a case twin, a carriage return, a blank or
    tab ahead, a longer name), lone carriage returns and line feeds, lines
    longer than the reach, for names the quick test takes and for those it
    leaves to the full one."""
    rng = random.Random(22)
    names = [b"John Smith", b"Caller32767 Surname", b"AL", b"2PAC", b"O'Neil-Ray", b"\x01X", b"Jo\rhn", b"john smith",
             b"Ab\x02cd Ef"]

    def near(name):
        i = rng.randrange(len(name))
        kind = rng.randrange(10)
        if kind == 0:
            return name[:i] + bytes([name[i] ^ 0x20]) + name[i + 1:]
        if kind == 1:
            return name[:i] + b"\r" + name[i:]
        if kind == 2:
            return rng.choice([b" ", b"\t", b"  "]) + name
        if kind == 3:
            return name[:i] + bytes([rng.randrange(256) or 1]) + name[i + 1:]
        if kind == 4:
            return name[:i]
        if kind == 5:
            return name + b" JR"
        if kind == 6:
            return bytes([name[0] ^ 0x20]) + name[1:]
        if kind == 8:
            return name[:i] + b"\r" + name[i + 1:]
        if kind == 7:
            return name[:i] + bytes([name[i] ^ rng.choice([0x01, 0x10, 0x1f, 0x40, 0x80])]) + name[i + 1:]
        return name

    def line(name, longest):
        kind = rng.randrange(8)
        if kind == 0:
            body = name + b"   an origin line"
        elif kind == 1:
            body = near(name) + b"   another origin"
        elif kind == 2:
            body = b"Other%d Caller   line" % rng.randrange(100000)
        elif kind == 3:
            body = b"x" * rng.randrange(longest - 3, longest + 3) if longest > 3 else b"xy"
        elif kind == 4:
            body = b""
        elif kind == 5:
            body = bytes(rng.randrange(256) for _ in range(rng.randrange(12))).replace(b"\n", b"")
        else:
            body = near(name) + b"   " + b"o" * rng.randrange(40)
        end = rng.choice([b"\r\n"] * 6 + [b"\n", b"\r", b"\r\r\n", b"", b"\n\r"])
        return body + end

    seeds = {}
    for n in range(240):
        name = names[n % len(names)]
        longest = rng.choice([1, 2, 3, 8, 20, 60, 199, 199, 199, 300, 400])
        view = b"".join(line(name, longest) for _ in range(rng.randrange(1, 40)))
        seeds["case_%03d" % n] = dos_scan(longest, name, view)
    seeds["empty_view"] = dos_scan(199, b"John", b"")
    seeds["one_feed"] = dos_scan(1, b"John", b"\n")
    seeds["cut_line"] = dos_scan(199, b"John", b"Jane   x\r\nJohn   y")
    return seeds


def lock_seeds():
    """The lock's harness: the lock there at the start (0 none, 1 empty, 2
    foreign, 3 another run's mark, with 4 added: that run lives), then events
    of three bytes (operations since the last one, the other run's action,
    a value), then a fault."""
    def ev(*triples):
        return b"".join(bytes(t) for t in triples)
    return {
        "free": bytes([0]),
        "empty_lock": bytes([1]),
        "foreign_lock": bytes([2]),
        "dead_mark": bytes([3]),
        "live_holder": bytes([7]),
        "taken_while_waiting": bytes([0]) + ev((1, 0, 0)),
        "taken_then_given_back": bytes([0]) + ev((1, 0, 0), (200, 2, 0)),
        "taken_then_dies": bytes([0]) + ev((1, 0, 0), (50, 1, 0)),
        "clock_forward_at_a_look": bytes([3]) + ev((5, 5, 4)),
        "clock_back_at_a_look": bytes([7]) + ev((5, 6, 240)),
        "old_guard": bytes([2]) + ev((2, 7, 0)),
        "lost_in_the_checks": bytes([0]) + ev((40, 3, 0)),
        "failed_removal": bytes([3]) + ev((1, 1, 0)) + bytes([7 * 5]),
        # A dead lock broken and, while it was aside, taken by a new run:
        # watched anew, never broken at once.
        "taken_again_with_the_same_bytes": bytes.fromhex("93f900d90001d9d9d9d9de26260209000200003209000202"),
    }


def main():
    out = sys.argv[1]
    corpora = {
        "config": config_seeds(),
        "door": door_seeds(),
        "store": store_seeds(),
        "store_aside": store_seeds(),
        "folders": folder_seeds(),
        "dialogue": dialogue_seeds(),
        "input": input_seeds(),
        "dos_scan": dos_scan_seeds(),
        "lock": lock_seeds(),
    }
    for harness, seeds in corpora.items():
        folder = os.path.join(out, harness)
        os.makedirs(folder, exist_ok=True)
        for name, data in seeds.items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)


if __name__ == "__main__":
    main()
