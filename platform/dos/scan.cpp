// The block scans of the DOS program with the string instructions: one
// instruction runs over the whole range, with DS = ES as the tiny model has
// them and the direction flag clear, as the start-up code left it. Ranges lie
// within the one segment, so CX holds every count.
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

// One loop over the lines in assembly, the string instructions doing the work
// of each: repne scasb finds the line feed (and, for plain, the first
// carriage return), repe cmpsb the first byte that differs from the text.
// The text holds no line feed, so its comparison ends within the line.
const char *scan_lines(const char *from, const char *end, size_t longest, bool plain, const char *text,
                       size_t text_length, uint32_t *lines) {
    uint32_t passed = 0;
    const char *at = from;
    asm volatile(
        "1:\n\t"
        "movl %[end], %%ecx\n\t"
        "subl %%edi, %%ecx\n\t"
        "jz 9f\n\t"
        "cmpl %[longest], %%ecx\n\t"
        "jbe 2f\n\t"
        "movl %[longest], %%ecx\n"
        "2:\n\t"
        "movl %%edi, %%esi\n\t"  // the line's start
        "movb $10, %%al\n\t"
        "repne scasb\n\t"
        "jne 8f\n\t"             // no line feed within reach
        "movl %%edi, %%ebx\n\t"  // one past the line feed
        "cmpb $0, %[plain]\n\t"
        "je 3f\n\t"
        "movl %%ebx, %%ecx\n\t"
        "subl %%esi, %%ecx\n\t"
        "movl %%esi, %%edi\n\t"
        "movb $13, %%al\n\t"
        "repne scasb\n\t"  // one past the first carriage return, or at the line's end
        "incl %%edi\n\t"
        "cmpl %%ebx, %%edi\n\t"
        "jne 8f\n"
        "3:\n\t"
        "movl %[text], %%edi\n\t"
        "testl %%edi, %%edi\n\t"
        "jz 7f\n\t"
        "cmpb $32, (%%esi)\n\t"
        "jbe 8f\n\t"
        "movl %[text_length], %%ecx\n\t"
        "pushl %%esi\n\t"
        "repe cmpsb\n\t"
        "movb -1(%%esi), %%al\n\t"  // the line's byte that differs
        "popl %%esi\n\t"
        "je 8f\n\t"  // the line begins with the whole text
        "cmpb $13, %%al\n\t"
        "je 8f\n\t"
        "xorb -1(%%edi), %%al\n\t"
        "cmpb $32, %%al\n\t"
        "je 8f\n"
        "7:\n\t"
        "movl %%ebx, %%edi\n\t"
        "incl %[passed]\n\t"
        "jmp 1b\n"
        "8:\n\t"
        "movl %%esi, %%edi\n"
        "9:"
        : "+D"(at), [passed] "+m"(passed)
        : [end] "m"(end), [longest] "m"(longest), [plain] "m"(plain), [text] "m"(text),
          [text_length] "m"(text_length)
        : "eax", "ebx", "ecx", "esi", "cc", "memory");
    *lines += passed;
    return at;
}
