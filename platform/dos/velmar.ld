/* VELMAR.COM: one segment, loaded by DOS at offset 0x100 behind the PSP.
   The file holds .text (start-up code first), .rodata and .data; .bss and
   the stack follow in memory only. */
ENTRY(_start)

/* The deepest call chain (a failure reported from the rewrite, into the log)
   takes about 2.4 KiB by clang's -fstack-usage; interrupt handlers that run on
   the program's stack add a few hundred bytes: 6 KiB leaves twice that. */
STACK_SIZE = 6144;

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

    /DISCARD/ : { *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr) *(.debug*) }
}
