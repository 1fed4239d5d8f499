"""Real DOS kernels under QEMU: the DOS machines of the DOS tests beside
DOSBox.

A real DOS kernel booted from a floppy image in QEMU, with SeaBIOS's
interrupt 14h over QEMU's emulated 16550 UART: FreeDOS 2040 or Enhanced
DR-DOS, each with its own shell (FreeCOM, SvarCOM) or with the other's
(SYSTEMS names the machines).
The boot floppy A: holds the kernel, the shell and an AUTOEXEC.BAT that
calls C:\\RUN.BAT, as DOSBox's [autoexec] does, and then a tiny program that
ends QEMU through its isa-debug-exit port. Drive C: is a FAT16 hard disk
image made from a host folder before the boot and copied back into it after,
so that a test reads what the run left as it does after DOSBox. A second
floppy image can be drive B:. The caller's serial port connects to a TCP
listener of the test, as DOSBox's nullmodem does.

QEMU machines share no folder: scenarios with two instances on one board
stay DOSBox's alone.

The parts come from tests/dos/freedos/ and tests/dos/edrdos/ (see their
README.md); Enhanced DR-DOS boots from FreeDOS's boot sector.
"""

import os
import shutil
import socket
import struct
import subprocess
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PARTS = os.path.join(HERE, "freedos")
EDRDOS_PARTS = os.path.join(HERE, "edrdos")
KERNELS = {"freedos": os.path.join(PARTS, "KERNEL.SYS"), "edrdos": os.path.join(EDRDOS_PARTS, "KERNEL.SYS")}
SHELLS = {"freecom": os.path.join(PARTS, "COMMAND.COM"), "svarcom": os.path.join(EDRDOS_PARTS, "COMMAND.COM")}
# The machines by name: a kernel and a shell.
SYSTEMS = {
    "freedos": ("freedos", "freecom"),
    "edrdos": ("edrdos", "svarcom"),
    "edrdos-freecom": ("edrdos", "freecom"),
}
QEMU = shutil.which("qemu-system-i386")
MTOOLS = shutil.which("mformat") and shutil.which("mcopy") and shutil.which("mmd")

# Disk reset (DOS writes its buffers), out 0F4h (QEMU ends with status 1),
# and exit, should the port not end it.
QUIT_PROGRAM = bytes.fromhex("b40dcd21b000e6f4b8004ccd21")
QUIT_STATUS = 1

# The text screen (B800:0000, 80 x 25 characters with their attributes)
# written to standard output: SCREEN.COM > FILE keeps it.
#   mov ax,0B800h / mov ds,ax / xor dx,dx / mov cx,4000 / mov bx,1
#   mov ah,40h / int 21h / mov ax,4C00h / int 21h
SCREEN_PROGRAM = bytes.fromhex("b800b88ed831d2b9a00fbb0100b440cd21b8004ccd21")
SCREEN_BYTES = 4000

# The hard disk: 16 heads, 63 sectors a track; one FAT16 partition from
# sector 63 (the offset that mtools is given as @@bytes).
DISK_MEGABYTES = 8
HEADS, TRACK_SECTORS = 16, 63
PARTITION_START = 63


def available():
    return bool(QEMU and MTOOLS)


def _chs(lba):
    cylinder = min(lba // (HEADS * TRACK_SECTORS), 1023)
    head = lba // TRACK_SECTORS % HEADS
    sector = lba % TRACK_SECTORS + 1
    return bytes([head, sector | (cylinder >> 2 & 0xC0), cylinder & 0xFF])


def _mtools(*arguments):
    environment = dict(os.environ, MTOOLS_SKIP_CHECK="1", MTOOLSRC="/dev/null")
    subprocess.run(arguments, check=True, env=environment, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def _copy_in(image, folder):
    """The files and folders of a host folder into the root of a FAT image
    (image may carry mtools' @@offset)."""
    for name in sorted(os.listdir(folder)):
        _mtools("mcopy", "-s", "-o", "-i", image, os.path.join(folder, name), "::")


def make_disk(path, folder):
    """A hard disk image with one FAT16 partition holding folder's files."""
    sectors = DISK_MEGABYTES * 1024 * 1024 // 512
    mbr = bytearray(512)
    mbr[446:462] = (b"\x80" + _chs(PARTITION_START) + b"\x04" + _chs(sectors - 1) +
                    struct.pack("<II", PARTITION_START, sectors - PARTITION_START))
    mbr[510:512] = b"\x55\xaa"
    with open(path, "wb") as f:
        f.write(mbr)
        f.truncate(sectors * 512)
    image = "%s@@%d" % (path, PARTITION_START * 512)
    _mtools("mformat", "-i", image, "-T", str(sectors - PARTITION_START), "-h", str(HEADS), "-s",
            str(TRACK_SECTORS), "-H", str(PARTITION_START), "::")
    _copy_in(image, folder)


def read_disk(path, folder):
    """Puts the files of the disk image in place of folder's, as the run
    left them."""
    shutil.rmtree(folder)
    os.makedirs(folder)
    image = "%s@@%d" % (path, PARTITION_START * 512)
    listing = subprocess.run(["mdir", "-b", "-i", image, "::"], capture_output=True, check=True,
                             env=dict(os.environ, MTOOLS_SKIP_CHECK="1", MTOOLSRC="/dev/null")).stdout
    if listing.strip():
        _mtools("mcopy", "-s", "-n", "-i", image, "::*", folder)


def config_sys(system):
    """The CONFIG.SYS of a machine of SYSTEMS, or None where none is needed.
    Enhanced DR-DOS waits 2 s for F5 and F8 without SWITCHES=/F, and starts
    a shell without /P (FreeCOM then never runs AUTOEXEC.BAT) unless SHELL
    says so."""
    kernel, shell = SYSTEMS[system]
    if kernel != "edrdos":
        return None
    lines = ["SWITCHES=/F"] + (["SHELL=A:\\COMMAND.COM /P"] if shell == "freecom" else [])
    return ("\r\n".join(lines) + "\r\n").encode()


def make_boot_floppy(path, batch_lines, extra=None, quit=True, system="freedos"):
    """The boot floppy A:: the kernel and the shell of system (SYSTEMS),
    AUTOEXEC.BAT with batch_lines and (with quit) the quit program after
    them; extra is a folder whose files go onto it too."""
    kernel, shell = SYSTEMS[system]
    with tempfile.TemporaryDirectory(prefix="velmar-boot-") as staging:
        with open(os.path.join(staging, "AUTOEXEC.BAT"), "wb") as f:
            f.write(("\r\n".join(["@ECHO OFF"] + batch_lines + (["A:\\QUIT.COM"] if quit else [])) +
                     "\r\n").encode())
        with open(os.path.join(staging, "QUIT.COM"), "wb") as f:
            f.write(QUIT_PROGRAM)
        parts = [KERNELS[kernel], SHELLS[shell], os.path.join(staging, "AUTOEXEC.BAT"),
                 os.path.join(staging, "QUIT.COM")]
        config = config_sys(system)
        if config is not None:
            with open(os.path.join(staging, "CONFIG.SYS"), "wb") as f:
                f.write(config)
            parts.append(os.path.join(staging, "CONFIG.SYS"))
        _mtools("mformat", "-C", "-f", "1440", "-B", os.path.join(PARTS, "BOOT1440.BIN"), "-i", path, "::")
        _mtools("mcopy", "-i", path, *parts, "::")
        if extra:
            _copy_in(path, extra)


class Monitor:
    """QEMU's human monitor on a Unix socket: one command at a time, each
    answered up to the next prompt."""

    PROMPT = b"(qemu) "

    def __init__(self, path, limit=30):
        deadline = time.monotonic() + limit
        while True:
            try:
                self.socket = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                self.socket.connect(path)
                break
            except OSError:
                self.socket.close()
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.05)
        self.socket.settimeout(limit)
        self.pending = b""
        self.answer()

    def answer(self):
        while self.PROMPT not in self.pending:
            data = self.socket.recv(4096)
            if not data:
                raise AssertionError("QEMU's monitor closed")
            self.pending += data
        text, _, self.pending = self.pending.partition(self.PROMPT)
        return text

    def command(self, text):
        self.socket.sendall(text.encode() + b"\n")
        return self.answer()

    def close(self):
        self.socket.close()


class Qemu:
    """One QEMU booting the machine system of SYSTEMS, started at once. The folder drive becomes
    C:; the serial port number serial (1 to 4) is the caller, connected to
    caller_port on 127.0.0.1; floppy is the image of drive B:. AUTOEXEC.BAT
    calls C:\\RUN.BAT unless batch gives its own lines, and then ends QEMU
    unless quit is false (the shell's prompt waits); boot_extra is a folder
    whose files go onto A:. Without caller_port no serial port has a peer.
    options are more QEMU arguments."""

    def __init__(self, work, drive, caller_port, serial=2, floppy=None, batch=None, boot_extra=None,
                 options=(), quit=True, system="freedos"):
        self.work = work
        self.system = system
        self.drive = drive
        self.disk = os.path.join(work, "hd.img")
        self.boot = os.path.join(work, "a.img")
        self.floppy = floppy
        self.monitor_path = os.path.join(work, "monitor.sock")
        self._monitor = None
        make_disk(self.disk, drive)
        make_boot_floppy(self.boot, batch if batch is not None else ["C:", "CALL RUN.BAT"], boot_extra, quit,
                         system)
        command = [QEMU, "-accel", "tcg", "-m", "16", "-display", "none", "-nic", "none", "-no-reboot",
                   "-boot", "a", "-drive", "file=%s,format=raw,if=floppy,index=0" % self.boot]
        if floppy:
            command += ["-drive", "file=%s,format=raw,if=floppy,index=1" % floppy]
        command += ["-drive", "file=%s,format=raw,if=ide,index=0" % self.disk]
        if caller_port is None:
            serial = None
        else:
            command += ["-chardev", "socket,id=caller,host=127.0.0.1,port=%d,server=off" % caller_port]
        for n in range(1, 5):
            command += ["-serial", "chardev:caller" if n == serial else "null"]
        command += ["-device", "isa-debug-exit,iobase=0xf4,iosize=0x04",
                    "-monitor", "unix:%s,server=on,wait=off" % self.monitor_path] + list(options)
        with open(os.path.join(work, "qemu.log"), "wb") as log:
            self.process = subprocess.Popen(command, cwd=work, stdin=subprocess.DEVNULL, stdout=log,
                                            stderr=subprocess.STDOUT)
        self.pid = self.process.pid

    def monitor(self, text):
        """Runs a monitor command; returns its answer."""
        if self._monitor is None:
            self._monitor = Monitor(self.monitor_path)
        return self._monitor.command(text)

    def screen(self):
        """The text screen now, as lines without their trailing blanks."""
        name = "screen.bin"
        path = os.path.join(self.work, name)
        self.monitor("pmemsave 0xb8000 %d %s" % (SCREEN_BYTES, name))
        deadline = time.monotonic() + 10
        while (not os.path.exists(path) or os.path.getsize(path) < SCREEN_BYTES) and time.monotonic() < deadline:
            time.sleep(0.05)
        with open(path, "rb") as f:
            return screen_lines(f.read())

    def poll(self):
        return self.process.poll()

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()

    def wait(self, limit):
        """Waits for the batch to end QEMU, then copies drive C: back into
        the folder. A QEMU still running after limit seconds hangs: its text
        screen goes into the failure."""
        try:
            status = self.process.wait(limit)
        except subprocess.TimeoutExpired:
            try:
                shown = "\n".join(self.screen())
            except Exception as e:  # the screen is only a help in the message
                shown = "(no screen: %s)" % e
            self.kill()
            raise AssertionError("QEMU still ran after %d s; its screen:\n%s" % (limit, shown))
        finally:
            if self._monitor is not None:
                self._monitor.close()
        if status != QUIT_STATUS:
            with open(os.path.join(self.work, "qemu.log"), "rb") as f:
                raise AssertionError("QEMU ended with status %d: %r" % (status, f.read()[-2000:]))
        read_disk(self.disk, self.drive)
        return status


def screen_lines(data):
    """The characters of a text screen dump (character, attribute pairs), as
    25 lines of 80 without their trailing blanks."""
    characters = data[0:SCREEN_BYTES:2].decode("cp437")
    return [characters[row * 80:(row + 1) * 80].rstrip() for row in range(25)]
