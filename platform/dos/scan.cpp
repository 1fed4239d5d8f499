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
