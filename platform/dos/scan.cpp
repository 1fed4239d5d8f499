// The block scans of the DOS program with the string instructions: one
// instruction runs over the whole range, with DS = ES as the tiny model has
// them and the direction flag clear, as the start-up code left it. Ranges lie
// within the one segment, so CX holds every count.
//
// The same source builds for the host (-m32) in the fuzz harness that checks
// scan_lines against the host's: there the string instructions take ECX and
// EDI, here CX and DI (16-bit address size). Every count and address fits 16
// bits and the upper halves of ECX and EDI are zero, so both run alike.
#include "../scan.h"

const char *scan_byte(const char *from, const char *end, char byte) {
    size_t count = static_cast<size_t>(end - from);
    if (count == 0)
        return end;
    const char *at = from;
    bool found;
    asm volatile("repne scasb" : "+D"(at), "+c"(count), "=@ccz"(found) : "a"(byte) : "memory");
    // DI stops one past the byte that matched.
    return found ? at - 1 : end;
}

size_t scan_same(const char *a, const char *b, size_t length) {
    if (length == 0)
        return 0;
    const char *p = a;
    const char *q = b;
    size_t count = length;
    bool equal;
    asm volatile("repe cmpsb" : "+S"(p), "+D"(q), "+c"(count), "=@ccz"(equal) : : "memory");
    // SI stops one past the first pair that differs.
    return equal ? length : static_cast<size_t>(p - a - 1);
}

// The lines loop: per line only what the line needs. Its set-up picks once
// per call what follows the line feed scan (the carriage return check for
// plain, the name test for a text, or nothing), so no line tests what cannot
// change within a call.
//
// Called with EDI = from, EDX = end, ECX = longest, ESI = text (or 0), EAX
// = text_length, BL = plain; returns EDI where it stopped and EAX the lines
// passed; EBX, ECX, EDX and ESI are lost. Registers in the loop: EDI the scan,
// ESI the line's start, AL the byte scanned for, EBP the job below on the
// stack (addressed through SS, which is DS here); ECX and EDX scratch. The
// call, the push of EBP and the room for the job move ESP, so nothing here is
// addressed relative to ESP.
//
// The job, at EBP:
//   0  the reach of a line: its line feed must lie within it
//   4  the last line start from which that reach lies within the view (0 for
//      none); beyond it each line gets the rest of the view as its reach
//   8  the view's end
//  12  the text's first eight bytes, as far as the quick name test judges by
//      them, and at 20 their mask: 0xFF for each such byte
//  28  the text, 32 its length (for the full test)
//  36  lines passed
//  40  where a line goes once its line feed is found, 44 once its carriage
//      return is checked
//  48  the full test keeps the next line's start here
//
// What it relies on:
// - repne scasb with a count of at least 1 (a count of 0 would leave the
//   flags of the instruction before): the count is the reach, or the rest of
//   the view where that is shorter, and the view's end is checked first.
// - The text holds no line feed, so a line's comparison with it ends within
//   the line.
// - The quick name test reads the line's first eight bytes as two dwords,
//   which may lie beyond its line feed and up to seven bytes beyond the
//   view's end: bytes of the same segment (the stream's buffer or what
//   follows it), whose values never change the outcome, since the line feed
//   differs from every byte of the text.
// - The quick test judges a line by the first byte that differs from the
//   text's head, only where the head's bytes are at least a blank and its
//   first at least 0x40: a difference below 0x20 then leaves the line's byte
//   at least a blank, so no carriage return, and its first byte above a
//   blank, so the line passes exactly as the full test would pass it. Every
//   other line takes the full test.
asm(R"(
    .pushsection .text.scan_run, "ax", @progbits
    .globl scan_run
scan_run:
    pushl %ebp
    movl $.Lscan_pass, %ebp
    testl %esi, %esi
    jz 1f
    movl $.Lscan_name, %ebp
1:
    pushl %ebp
    pushl %ebp
    testb %bl, %bl
    jz 2f
    movl $.Lscan_cr, %ebp
2:
    pushl %ebp
    xorl %ebp, %ebp
    pushl %ebp
    pushl %eax
    pushl %esi
    pushl %ebp
    pushl %ebp
    pushl %ebp
    pushl %ebp
    pushl %edx
    subl %ecx, %edx
    jb 3f
    cmpl %edi, %edx
    jae 4f
3:
    xorl %edx, %edx
4:
    pushl %edx
    pushl %ecx
    movl %esp, %ebp
    testl %esi, %esi
    jz 6f
    cmpb $0x40, (%esi)
    jb 6f
    xorl %edx, %edx
5:
    cmpl %eax, %edx
    jae 6f
    movb (%esi,%edx), %bh
    cmpb $32, %bh
    jb 6f
    movb %bh, 12(%ebp,%edx)
    movb $-1, 20(%ebp,%edx)
    incl %edx
    cmpb $8, %dl
    jb 5b
6:
    movb $10, %al
    jmp 7f

    # The full test, exactly the rule of the host's scan, for what the quick
    # one cannot judge: the line's first byte above a blank, and the first
    # byte that differs from the text neither a carriage return nor its
    # letter-case twin (a difference of 0x20).
.Lscan_full:
    movl %edi, 48(%ebp)
    movl %esi, %edx
    cmpb $32, (%esi)
    jbe 6f
    movl 28(%ebp), %edi
    movl 32(%ebp), %ecx
    repe cmpsb
    je 6f
    movb -1(%esi), %cl
    cmpb $13, %cl
    je 6f
    xorb -1(%edi), %cl
    cmpb $32, %cl
    je 6f
    movl %edx, %esi
    movl 48(%ebp), %edi
    jmp .Lscan_pass
6:
    movl %edx, %esi
    jmp 10f

    # The first byte that differs from the head judges the line, where some
    # byte of the dword differs by 0x20 or more.
.Lscan_first:
    bsfl %edx, %ecx
    andb $24, %cl
    shrl %cl, %edx
    cmpb $32, %dl
    jae .Lscan_full
    jmp .Lscan_pass

    # The name test: the head's dwords XORed with the line's, under the mask;
    # the first byte that differs judges the line. Where every byte of the
    # dword differs by less than 0x20 (as letters of one case, or digits, do
    # from each other), so does that first one.
.Lscan_name:
    movl (%esi), %edx
    xorl 12(%ebp), %edx
    andl 20(%ebp), %edx
    jnz 6f
    movl 4(%esi), %edx
    xorl 16(%ebp), %edx
    andl 24(%ebp), %edx
    jz .Lscan_full
6:
    testl $0xE0E0E0E0, %edx
    jnz .Lscan_first

.Lscan_pass:
    incl 36(%ebp)
7:
    cmpl 4(%ebp), %edi
    jbe 8f
    movl 8(%ebp), %ecx
    subl %edi, %ecx
    jz 11f
    movl %ecx, (%ebp)
    movl %edi, 4(%ebp)
8:
    movl %edi, %esi
    movl (%ebp), %ecx
    repne scasb
    jne 10f
    jmp *40(%ebp)

    # Plain: the line's first carriage return stands just ahead of its line
    # feed, which leaves one byte of the count.
.Lscan_cr:
    movl %edi, %ecx
    subl %esi, %ecx
    movl %esi, %edi
    movb $13, %al
    repne scasb
    movb $10, %al
    decl %ecx
    jnz 10f
    incl %edi
    jmp *44(%ebp)

10:
    movl %esi, %edi
11:
    movl 36(%ebp), %eax
    leal 52(%ebp), %esp
    popl %ebp
    retl
    .popsection
)");

const char *scan_lines(const char *from, const char *end, size_t longest, bool plain, const char *text,
                       size_t text_length, uint32_t *lines) {
    const char *at = from;
    uint32_t passed;
    uint32_t flags = plain;  // BL; the set-up takes BH for a byte of the text
    asm volatile("calll scan_run"
                 : "+D"(at), "=a"(passed), "+d"(end), "+c"(longest), "+S"(text), "+b"(flags)
                 : "1"(text_length)
                 : "cc", "memory");
    *lines += passed;
    return at;
}
