/* VELMAR.COM: one segment, loaded by DOS at offset 0x100 behind the PSP.
   The file holds .text (start-up code first), .rodata and .data; .bss and
   the stack follow in memory only. */
ENTRY(_start)

/* The deepest run measured by the stack probe (bench/dos_stack.py: a failure
   of the folder pass reported into the log) went 2,704 bytes deep; interrupt
   handlers that run on the program's stack (the BIOS's, DOS's, a TSR's) add a
   few hundred: 4 KiB leaves about 1.4 KiB over the deepest. */
STACK_SIZE = 4096;
/* What every change must leave free in the segment, for the next one. The
   board's lock's life file and its removals that take a file aside first
   took most of the kilobyte that was kept free: 128 bytes are left. */
ROOM_LEFT = 128;

SECTIONS
{
    . = 0x100;
    .text : {
        KEEP(*(.text.start))
        *(.text .text.*)
    }
    .rodata : { *(.rodata .rodata.*) }
    .data : { *(.data .data.*) }
    .bss (NOLOAD) : {
        __bss_start = .;
        *(.bss .bss.*) *(COMMON)
        . = ALIGN(2);
        __bss_end = .;
    }
    . = ALIGN(16);
    . += STACK_SIZE;
    __stack_top = .;
    __paragraphs = (__stack_top + 15) / 16;

    /* Constructors would need running before main: the program has none. */
    .init_array : { *(.init_array .init_array.*) *(.ctors .ctors.*) }
    ASSERT(SIZEOF(.init_array) == 0, "VELMAR.COM cannot run static constructors")
    ASSERT(__stack_top <= 0xFFFE, "VELMAR.COM does not fit one 64 KiB segment")
    ASSERT(__stack_top <= 0xFFFE - ROOM_LEFT, "VELMAR.COM leaves less than 1 KiB free in its segment")

    /DISCARD/ : { *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr) *(.debug*) }
}
