// Start and end of the DOS program: a tiny-model .COM loaded at CS:0100
// behind its program segment prefix (PSP). The start-up code makes the
// segments and the stack fit the compiler's flat model, clears .bss and the
// stack, and hands the command tail to main as argc and argv, as DOS C
// programs see them.
#include <stddef.h>
#include <stdint.h>

#include "../platform.h"
#include "console.h"
#include "services.h"

int main(int argc, char **argv);

extern "C" [[noreturn]] void dos_start();

// Segments: DS, ES and SS all become CS, so that a pointer is one offset
// everywhere. The stack lies above .bss inside the program's 64 KiB; the
// whole of ESP is loaded, since the compiler's 32-bit addressing uses its
// upper half. A machine that gave the program too little memory for that
// gets a message and exit code 10, before anything is touched.
asm(R"(
    .section .text.start, "ax", @progbits
    .code16
    .globl _start
_start:
    movw %cs, %ax
    movw %ax, %ds
    movw %ax, %es
    movw 0x0002, %dx
    subw %ax, %dx
    cmpw $__paragraphs, %dx
    jb 1f
    cli
    movw %ax, %ss
    movl $__stack_top, %esp
    sti
    cld
    movw $__bss_start, %di
    movw $__stack_top, %cx
    subw %di, %cx
    xorb %al, %al
    rep stosb
    xorl %ebp, %ebp
    calll dos_start
1:
    movw $no_memory, %dx
    movb $0x09, %ah
    int $0x21
    movw $0x4C0A, %ax
    int $0x21
no_memory:
    .ascii "Not enough memory for VELMAR.COM!\r\n$"

    .globl dos_break
dos_break:
    iret

    .globl dos_critical_error
dos_critical_error:
    movw %di, %cs:dos_critical_code
    movb $1, %cs:dos_critical_code+1
    movb $3, %al
    iret
    .text
)");

// Interrupt 23h, Ctrl-C and Ctrl-Break: returning by IRET tells DOS to go on
// with the call it was in, so no key at the local keyboard ends the door.
// DOS would still take the key out of the keyboard's buffer and print "^C"
// first: see console_start. Both are put in place by plat_start.
//
// The same IRET is interrupt 1Bh for the run, which the keyboard BIOS calls
// on Ctrl-Break: the kernel's own handler would make a Ctrl-C of it, which
// Enhanced DR-DOS hands to the next direct input as the key 3 (a line would
// ring the bell for it) or, with BREAK back on after the run, prints as "^C"
// after the door's output. The BIOS still sets its flag and leaves a key of
// zeros in its buffer, which the kernels give as no key.
extern "C" void dos_break();
// Interrupt 24h, a critical error (drive not ready, write-protected, a
// network drive gone): AL = 3 fails the call that met it, which ends the
// run with its own message; DOS's "Abort, Retry, Fail?" would hold the node
// until someone at the board answered it. The cause (DI's low byte, 0 for a
// write-protected disk) is kept in the low byte of dos_critical_code
// (critical.cpp), its high byte 1: a kernel may answer the failed call with
// error 83 alone (Enhanced DR-DOS does). DS is DOS's in the handler, so the
// stores go through CS.
extern "C" void dos_critical_error();

namespace {

// The PSP, at offset 0 of the program's segment.
const uint16_t psp_tail_length = 0x80;  // length of the command tail
const uint16_t psp_tail = 0x81;         // the tail, ended by a carriage return

const size_t tail_room = 128;  // the tail holds at most 127 characters
const int most_words = tail_room / 2 + 1;

// argv[0]: the program reads no more of it than that it is there, so the
// full name that DOS keeps behind the environment is not looked up.
const char program_name[] = "VELMAR.COM";

// Device information bits (function 4400h).
const uint16_t info_console_output = 0x82;  // a device, the console's output
const uint16_t info_binary = 0x20;

const uint16_t standard_output = 1;
uint16_t output_info;  // as the run found it, when the run set it binary
bool break_was_on;
uint32_t ctrl_break_vector;  // interrupt 1Bh as the run found it, once plat_start has run

char words[tail_room];
char *argument_list[most_words + 1];

const uint8_t *psp_byte(uint16_t offset) {
    return reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(offset));
}

// Splits the command tail into words at blanks and tabs. A double quote
// starts or ends a stretch in which blanks belong to the word; the quotes
// themselves are dropped.
int split_tail(char **list) {
    size_t length = *psp_byte(psp_tail_length);
    const uint8_t *tail = psp_byte(psp_tail);
    size_t from = 0;
    size_t to = 0;
    int count = 0;
    for (;;) {
        while (from < length && (tail[from] == ' ' || tail[from] == '\t'))
            ++from;
        if (from >= length || tail[from] == '\r')
            break;
        list[count++] = &words[to];
        bool quoted = false;
        while (from < length && tail[from] != '\r' && (quoted || (tail[from] != ' ' && tail[from] != '\t'))) {
            if (tail[from] == '"')
                quoted = !quoted;
            else
                words[to++] = static_cast<char>(tail[from]);
            ++from;
        }
        words[to++] = '\0';
    }
    list[count] = nullptr;
    return count;
}

// DOS looks for Ctrl-C and Ctrl-Break (and takes a Ctrl-C key out of the
// keyboard's buffer, prints "^C" on the console and flushes the keys after
// it) at every call when BREAK is on, and at every write to the console in
// its text mode. For the run BREAK is off and standard output, when it is
// the console, is binary: Ctrl-C is the key 3 like any other, and nothing
// shows that the door did not write. console_end puts back both.
void console_start() {
    break_was_on = dos::break_checking();
    dos::set_break_checking(false);
    uint16_t info;
    if (!dos::device_info(standard_output, &info) && (info & info_console_output) == info_console_output &&
        !(info & info_binary) &&
        !dos::set_device_info(standard_output, static_cast<uint8_t>(info | info_binary)))
        output_info = info;
}

// A Ctrl-Break of the run was a key of the door's: its flag is cleared, or
// DOS would take it for one at the next call after the run, in the board's
// batch. So are the keys that the run did not read (a Ctrl-C typed while
// it waited on the lock): with BREAK back on, DOS would find the Ctrl-C at
// the program's last calls and print "^C" after the door's output.
void console_end() {
    if (output_info != 0)
        dos::set_device_info(standard_output, static_cast<uint8_t>(output_info));
    dos_drop_keys();
    if (ctrl_break_vector != 0)
        dos::restore_vector(0x1B, ctrl_break_vector);
    dos::set_break_checking(break_was_on);
}

}  // namespace

// Called first by main: the handlers of Ctrl-C, Ctrl-Break and critical
// errors in place and the console set up, before anything is read or made.
// DOS puts back the vectors of interrupts 22h to 24h when the program ends,
// not 1Bh's: console_end does.
void plat_start() {
    ctrl_break_vector = dos::get_vector(0x1B);
    dos::set_vector(0x1B, dos_break);
    dos::set_vector(0x23, dos_break);
    dos::set_vector(0x24, dos_critical_error);
    console_start();
}

extern "C" void dos_start() {
    argument_list[0] = const_cast<char *>(program_name);
    int argc = 1 + split_tail(argument_list + 1);
    plat_exit(static_cast<uint8_t>(main(argc, argument_list)));
}

#ifdef VELMAR_STACK_PROBE
extern "C" char __bss_end[];
extern "C" char __stack_top[];

// The probe build says how deep the stack went: the start-up code cleared it
// whole, so the lowest byte that is not zero is the deepest that a run wrote
// (a zero written there counts for nothing: the build's margin covers it).
void say_stack_depth() {
    const char *low = __bss_end;
    while (low < __stack_top && *low == 0)
        ++low;
    char text[] = "Stack used: 00000 of 00000 bytes\r\n";
    unsigned values[2] = {static_cast<unsigned>(__stack_top - low),
                          static_cast<unsigned>(__stack_top - __bss_end)};
    for (int v = 0; v < 2; ++v)
        for (int d = 0; d < 5; ++d) {
            text[12 + v * 9 + 4 - d] = static_cast<char>('0' + values[v] % 10);
            values[v] /= 10;
        }
    plat_screen_write(text, sizeof text - 1);
}
#endif

void plat_exit(uint8_t code) {
    plat_close_all();
    console_end();
#ifdef VELMAR_STACK_PROBE
    say_stack_depth();
#endif
    dos::terminate(code);
}
