// The DOS and BIOS services that the DOS program uses, one wrapper each.
// Every wrapper names the registers it loads and reads and the ones the
// service may change; a wrapper that can fail returns true when the service
// set the carry flag, and then leaves DOS's error code where the result
// would have gone; one without a result returns that code, 0 when done.
//
// The code runs in real mode with DS = ES = SS = CS (a tiny-model .COM), so a
// pointer's low 16 bits are its offset in every segment register.
#ifndef VELMAR_DOS_SERVICES_H
#define VELMAR_DOS_SERVICES_H

#include <stdint.h>

namespace dos {

// ---- Interrupt 21h: DOS ------------------------------------------------------

// 06h, DL = FFh: direct console input: one character from standard input
// without echo, if one is waiting (ZF clear). Unlike functions 07h and 0Bh
// it never checks for Ctrl-C, so Ctrl-C arrives as the key 3.
inline bool direct_key(uint8_t *key) {
    uint16_t ax;
    bool none;
    asm volatile("int $0x21"
                 : "=a"(ax), "=@ccz"(none)
                 : "a"(uint16_t{0x0600}), "d"(uint16_t{0x00FF})
                 : "memory");
    *key = static_cast<uint8_t>(ax);
    return !none;
}

// 25h: points interrupt vector number at handler (DS:DX; DS = CS). DOS puts
// back the vectors of interrupts 22h to 24h when the program ends.
inline void set_vector(uint8_t number, void (*handler)()) {
    uint16_t ax;
    asm volatile("int $0x21"
                 : "=a"(ax)
                 : "a"(static_cast<uint16_t>(0x2500 | number)),
                   "d"(static_cast<uint16_t>(reinterpret_cast<uintptr_t>(handler)))
                 : "memory");
}

// 35h: interrupt vector number, as segment (high half) and offset (ES:BX);
// ES is kept.
inline uint32_t get_vector(uint8_t number) {
    uint16_t segment, offset;
    asm volatile("pushw %%es\n\tint $0x21\n\tmovw %%es, %%ax\n\tpopw %%es"
                 : "=a"(segment), "=b"(offset)
                 : "a"(static_cast<uint16_t>(0x3500 | number))
                 : "memory");
    return static_cast<uint32_t>(segment) << 16 | offset;
}

// 25h with DS:DX: puts back a vector that get_vector read; DS is kept.
inline void restore_vector(uint8_t number, uint32_t vector) {
    uint16_t ax;
    asm volatile("pushw %%ds\n\tmovw %%cx, %%ds\n\tint $0x21\n\tpopw %%ds"
                 : "=a"(ax)
                 : "a"(static_cast<uint16_t>(0x2500 | number)), "c"(static_cast<uint16_t>(vector >> 16)),
                   "d"(static_cast<uint16_t>(vector))
                 : "memory");
}

// 3300h: the BREAK setting: true when DOS looks for Ctrl-C and Ctrl-Break at
// every call, not only at those of the console.
inline bool break_checking() {
    uint16_t ax, dx;
    asm volatile("int $0x21" : "=a"(ax), "=d"(dx) : "a"(uint16_t{0x3300}) : "memory");
    return (dx & 0xFF) != 0;
}

// 3301h: sets BREAK on or off.
inline void set_break_checking(bool on) {
    uint16_t ax, dx;
    asm volatile("int $0x21"
                 : "=a"(ax), "=d"(dx)
                 : "a"(uint16_t{0x3301}), "d"(static_cast<uint16_t>(on ? 1 : 0))
                 : "memory");
}

// 4400h: the device information of a handle: bit 7 set for a device, then
// bit 0 console input, bit 1 console output, bit 5 binary (no Ctrl-C check,
// no editing).
inline bool device_info(uint16_t handle, uint16_t *info) {
    bool failed;
    uint16_t ax;
    asm volatile("int $0x21"
                 : "=a"(ax), "=d"(*info), "=@ccc"(failed)
                 : "a"(uint16_t{0x4400}), "b"(handle)
                 : "memory");
    return failed;
}

// 4401h: sets the low byte of a device's information (DH must be 0).
inline bool set_device_info(uint16_t handle, uint8_t info) {
    bool failed;
    uint16_t ax, dx;
    asm volatile("int $0x21"
                 : "=a"(ax), "=d"(dx), "=@ccc"(failed)
                 : "a"(uint16_t{0x4401}), "b"(handle), "d"(uint16_t{info})
                 : "memory");
    return failed;
}

// 440Eh: the logical drive map of drive (1 for A:): *owner is 0 when the
// drive's device has this one letter, else the letter (1 for A:) that the
// device answers to now; DOS asks for the other diskette when another of its
// letters is used.
inline bool drive_owner(uint8_t drive, uint8_t *owner) {
    bool failed;
    uint16_t ax;
    asm volatile("int $0x21"
                 : "=a"(ax), "=@ccc"(failed)
                 : "a"(uint16_t{0x440E}), "b"(uint16_t{drive})
                 : "memory");
    *owner = failed ? 0 : static_cast<uint8_t>(ax);
    return failed;
}

// 30h: the DOS version, major in the low byte, minor in the high byte.
inline uint16_t version() {
    uint16_t ax, bx, cx;
    asm volatile("int $0x21"
                 : "=a"(ax), "=b"(bx), "=c"(cx)
                 : "a"(uint16_t{0x3000}), "b"(uint16_t{0})
                 : "memory");
    return ax;
}

// 36h: the bytes of a sector of a drive (0 the current one, 1 A:), or 0
// when DOS has no answer: AX FFFFh for no such drive, as FreeDOS answers for
// a network drive whose server does not answer; Enhanced DR-DOS leaves CX as
// it was then, and it goes in as 0.
inline uint16_t sector_bytes(uint8_t drive) {
    uint16_t ax, bx, cx = 0, dx = drive;
    asm volatile("int $0x21" : "=a"(ax), "=b"(bx), "+c"(cx), "+d"(dx) : "a"(uint16_t{0x3600}) : "memory");
    return ax == 0xFFFF ? 0 : cx;
}

// 5Bh: creates name; fails when it exists. *result is the handle.
inline bool create_new(const char *name, uint16_t *result) {
    bool failed;
    asm volatile("int $0x21"
                 : "=a"(*result), "=@ccc"(failed)
                 : "a"(uint16_t{0x5B00}), "c"(uint16_t{0}), "d"(name)
                 : "memory");
    return failed;
}

// 3Dh: opens an existing file with an access mode (0 read, 1 write, 2 read
// and write); *result is the handle.
inline bool open(const char *name, uint8_t access, uint16_t *result) {
    bool failed;
    asm volatile("int $0x21"
                 : "=a"(*result), "=@ccc"(failed)
                 : "a"(static_cast<uint16_t>(0x3D00 | access)), "d"(name)
                 : "memory");
    return failed;
}

// 3Eh: closes a handle.
inline uint16_t close(uint16_t handle) {
    bool failed;
    uint16_t ax;
    asm volatile("int $0x21" : "=a"(ax), "=@ccc"(failed) : "a"(uint16_t{0x3E00}), "b"(handle) : "memory");
    return failed ? ax : 0;
}

// 3Fh: reads up to size bytes; *result is the number read (0 at the end).
inline bool read(uint16_t handle, void *buffer, uint16_t size, uint16_t *result) {
    bool failed;
    asm volatile("int $0x21"
                 : "=a"(*result), "=@ccc"(failed)
                 : "a"(uint16_t{0x3F00}), "b"(handle), "c"(size), "d"(buffer)
                 : "memory");
    return failed;
}

// 40h: writes size bytes; *result is the number written, fewer when the
// disk is full. A size of 0 would truncate the file at its position.
inline bool write(uint16_t handle, const void *buffer, uint16_t size, uint16_t *result) {
    bool failed;
    asm volatile("int $0x21"
                 : "=a"(*result), "=@ccc"(failed)
                 : "a"(uint16_t{0x4000}), "b"(handle), "c"(size), "d"(buffer)
                 : "memory");
    return failed;
}

// 41h: deletes name.
inline uint16_t remove(const char *name) {
    bool failed;
    uint16_t ax;
    asm volatile("int $0x21" : "=a"(ax), "=@ccc"(failed) : "a"(uint16_t{0x4100}), "d"(name) : "memory");
    return failed ? ax : 0;
}

// 42h, AL = 0: positions the file at offset bytes from its start.
inline uint16_t seek(uint16_t handle, uint32_t offset) {
    bool failed;
    uint16_t ax, dx;
    asm volatile("int $0x21"
                 : "=a"(ax), "=d"(dx), "=@ccc"(failed)
                 : "a"(uint16_t{0x4200}), "b"(handle), "c"(static_cast<uint16_t>(offset >> 16)),
                   "d"(static_cast<uint16_t>(offset))
                 : "memory");
    return failed ? ax : 0;
}

// 42h, AL = 2: positions the file at its end; *offset is that position.
inline uint16_t seek_end(uint16_t handle, uint32_t *offset) {
    bool failed;
    uint16_t ax, dx;
    asm volatile("int $0x21"
                 : "=a"(ax), "=d"(dx), "=@ccc"(failed)
                 : "a"(uint16_t{0x4202}), "b"(handle), "c"(uint16_t{0}), "d"(uint16_t{0})
                 : "memory");
    *offset = failed ? 0 : static_cast<uint32_t>(dx) << 16 | ax;
    return failed ? ax : 0;
}

// 45h: a second handle for the same open file.
inline bool duplicate(uint16_t handle, uint16_t *result) {
    bool failed;
    asm volatile("int $0x21"
                 : "=a"(*result), "=@ccc"(failed)
                 : "a"(uint16_t{0x4500}), "b"(handle)
                 : "memory");
    return failed;
}

// 56h: renames from to to (ES:DI); fails when to exists.
inline uint16_t rename(const char *from, const char *to) {
    bool failed;
    uint16_t ax;
    asm volatile("int $0x21"
                 : "=a"(ax), "=@ccc"(failed)
                 : "a"(uint16_t{0x5600}), "d"(from), "D"(to)
                 : "memory");
    return failed ? ax : 0;
}

// 68h (DOS 3.30 and later): writes the file's buffers and directory entry
// to the disk.
inline uint16_t commit(uint16_t handle) {
    bool failed;
    uint16_t ax;
    asm volatile("int $0x21" : "=a"(ax), "=@ccc"(failed) : "a"(uint16_t{0x6800}), "b"(handle) : "memory");
    return failed ? ax : 0;
}

// 59h, BX = 0: the extended error code of the last call that failed; 0 when
// none has. The service changes every register but SS:SP, DS and ES among
// them, so those and BP are kept on the stack.
inline uint16_t extended_error() {
    uint16_t ax, bx = 0;
    asm volatile("push %%ds\n\tpush %%es\n\tpush %%bp\n\tint $0x21\n\tpop %%bp\n\tpop %%es\n\tpop %%ds"
                 : "=a"(ax), "+b"(bx)
                 : "a"(uint16_t{0x5900})
                 : "cx", "dx", "si", "di", "memory");
    return ax;
}

// 19h: the current drive, 0 for A:.
inline uint8_t current_drive() {
    uint16_t ax;
    asm volatile("int $0x21" : "=a"(ax) : "a"(uint16_t{0x1900}) : "memory");
    return static_cast<uint8_t>(ax);
}

// 47h, DL = 0: the current folder of the current drive into the 64 bytes of
// folder, without its drive and first backslash.
inline bool current_folder(char *folder) {
    bool failed;
    uint16_t ax;
    asm volatile("int $0x21"
                 : "=a"(ax), "=@ccc"(failed)
                 : "a"(uint16_t{0x4700}), "d"(uint16_t{0}), "S"(folder)
                 : "memory");
    return failed;
}

// 4300h: the attributes of name into *attribute (bit 0: read-only); *error
// is the DOS error when it fails (3: the path, not the file, is not there).
inline bool attributes(const char *name, uint16_t *error, uint16_t *attribute) {
    bool failed;
    asm volatile("int $0x21"
                 : "=a"(*error), "=c"(*attribute), "=@ccc"(failed)
                 : "a"(uint16_t{0x4300}), "d"(name)
                 : "memory");
    return failed;
}

// 1Ah: puts the disk transfer area, where function 4Eh and 4Fh leave each
// entry that they find, at dta (DS:DX).
inline void set_transfer_area(void *dta) {
    uint16_t ax;
    asm volatile("int $0x21" : "=a"(ax) : "a"(uint16_t{0x1A00}), "d"(dta) : "memory");
}

// 4Eh: the first directory entry that matches name (wildcards allowed) among
// the files of attributes (0: plain files), into the transfer area.
inline bool find_first(const char *name, uint16_t attributes) {
    bool failed;
    uint16_t ax;
    asm volatile("int $0x21"
                 : "=a"(ax), "=@ccc"(failed)
                 : "a"(uint16_t{0x4E00}), "c"(attributes), "d"(name)
                 : "memory");
    return failed;
}

// 4Fh: the next entry of the search that the transfer area holds.
inline bool find_next() {
    bool failed;
    uint16_t ax;
    asm volatile("int $0x21" : "=a"(ax), "=@ccc"(failed) : "a"(uint16_t{0x4F00}) : "memory");
    return failed;
}

// 2Ah: the date: CX = year, DH = month, DL = day.
inline void get_date(uint16_t *year, uint16_t *month_day) {
    uint16_t ax;
    asm volatile("int $0x21" : "=a"(ax), "=c"(*year), "=d"(*month_day) : "a"(uint16_t{0x2A00}) : "memory");
}

// 2Ch: the time: CH = hour, CL = minute, DH = second, DL = hundredths.
inline void get_time(uint16_t *hour_minute, uint16_t *second) {
    uint16_t ax;
    asm volatile("int $0x21"
                 : "=a"(ax), "=c"(*hour_minute), "=d"(*second)
                 : "a"(uint16_t{0x2C00})
                 : "memory");
}

// 4Ch: ends the program with an exit code.
[[noreturn]] inline void terminate(uint8_t code) {
    asm volatile("int $0x21" : : "a"(static_cast<uint16_t>(0x4C00 | code)) : "memory");
    __builtin_unreachable();
}

// ---- Interrupt 10h: video BIOS -----------------------------------------------

// Some video BIOSes change BP and the upper halves of the 32-bit registers
// during these calls; EBP is saved by hand because the compiler may use it.

// 0Fh: AL = mode, AH = columns, BH = active page.
inline uint16_t video_state(uint8_t *page) {
    uint16_t ax, bx;
    asm volatile("pushl %%ebp\n\tint $0x10\n\tpopl %%ebp"
                 : "=a"(ax), "=b"(bx)
                 : "a"(uint16_t{0x0F00})
                 : "ecx", "edx", "esi", "edi", "memory");
    *page = static_cast<uint8_t>(bx >> 8);
    return ax;
}

// 06h, AL = 0: blanks the window from row 0, column 0 to bottom, right with
// attribute.
inline void clear_window(uint8_t bottom, uint8_t right, uint8_t attribute) {
    uint16_t ax = 0x0600, bx = static_cast<uint16_t>(attribute << 8), cx = 0;
    uint16_t dx = static_cast<uint16_t>(bottom << 8 | right);
    asm volatile("pushl %%ebp\n\tint $0x10\n\tpopl %%ebp"
                 : "+a"(ax), "+b"(bx), "+c"(cx), "+d"(dx)
                 :
                 : "esi", "edi", "memory");
}

// 02h: puts the cursor of page at row 0, column 0.
inline void cursor_home(uint8_t page) {
    uint16_t ax = 0x0200, bx = static_cast<uint16_t>(page << 8), cx, dx = 0;
    asm volatile("pushl %%ebp\n\tint $0x10\n\tpopl %%ebp"
                 : "+a"(ax), "+b"(bx), "=c"(cx), "+d"(dx)
                 :
                 : "esi", "edi", "memory");
}

// ---- Interrupt 14h: BIOS serial service (or a FOSSIL driver) ----------------

// 01h: sends a byte; AH = line status, whose bit 7 says that the byte
// could not be sent in time.
inline uint16_t serial_send(uint16_t port, uint8_t byte) {
    uint16_t ax;
    asm volatile("int $0x14" : "=a"(ax) : "a"(static_cast<uint16_t>(0x0100 | byte)), "d"(port) : "memory");
    return ax;
}

// 02h: receives a byte: AL = the byte, AH = line status.
inline uint16_t serial_receive(uint16_t port) {
    uint16_t ax;
    asm volatile("int $0x14" : "=a"(ax) : "a"(uint16_t{0x0200}), "d"(port) : "memory");
    return ax;
}

// 03h: AH = line status, AL = modem status. AL goes in as serial_unanswered's
// low byte: a service that has no such port returns at once with AX as it
// was (the IBM BIOS, SeaBIOS and DOSBox all do), which no port's status is.
const uint16_t serial_unanswered = 0x03A5;
inline uint16_t serial_status(uint16_t port) {
    uint16_t ax;
    asm volatile("int $0x14" : "=a"(ax) : "a"(serial_unanswered), "d"(port) : "memory");
    return ax;
}

// ---- Interrupt 2Fh: multiplex ------------------------------------------------

// 1680h: gives the rest of the time slice to a multitasker (Windows, OS/2,
// DOSEMU, a DPMI host); does nothing under plain DOS.
inline void release_time_slice() {
    uint16_t ax;
    asm volatile("int $0x2F" : "=a"(ax) : "a"(uint16_t{0x1680}) : "memory");
}

// ---- The processor ------------------------------------------------------------

// Waits until the next interrupt: the timer's (18.2 a second), the
// keyboard's, or a serial driver's. Interrupts are enabled first; STI takes
// effect only after HLT has begun, so none can slip in between.
inline void halt() {
    asm volatile("sti\n\thlt" : : : "memory");
}

// ---- Memory outside the program's segment ------------------------------------

// The byte at segment:offset.
inline uint8_t peek8(uint16_t segment, uint16_t offset) {
    uint8_t value;
    asm volatile("movw %1, %%fs\n\tmovb %%fs:(%%bx), %0"
                 : "=q"(value)
                 : "r"(segment), "b"(offset)
                 : "memory");
    return value;
}

// Writes the byte at segment:offset.
inline void poke8(uint16_t segment, uint16_t offset, uint8_t value) {
    asm volatile("movw %0, %%fs\n\tmovb %1, %%fs:(%%bx)"
                 :
                 : "r"(segment), "q"(value), "b"(offset)
                 : "memory");
}

// The 32-bit value at segment:offset, read by one instruction, so that an
// interrupt cannot change it halfway.
inline uint32_t peek32(uint16_t segment, uint16_t offset) {
    uint32_t value;
    asm volatile("movw %1, %%fs\n\tmovl %%fs:(%%bx), %0"
                 : "=r"(value)
                 : "r"(segment), "b"(offset)
                 : "memory");
    return value;
}

// Clears the flag that the keyboard BIOS sets in its data area on Ctrl-Break
// (bit 7 of 0040:0071), which DOS takes for a Ctrl-C at its next look.
inline void forget_ctrl_break() {
    const uint16_t bios_data = 0x40;
    const uint16_t break_flag = 0x71;
    poke8(bios_data, break_flag, static_cast<uint8_t>(peek8(bios_data, break_flag) & 0x7F));
}

// ---- I/O ports ----------------------------------------------------------------

// The byte at an I/O port.
inline uint8_t port_in(uint16_t port) {
    uint8_t value;
    asm volatile("inb %1, %0" : "=a"(value) : "Nd"(port) : "memory");
    return value;
}

// Writes a byte to an I/O port.
inline void port_out(uint16_t port, uint8_t value) {
    asm volatile("outb %0, %1" : : "a"(value), "Nd"(port) : "memory");
}

}  // namespace dos

#endif
