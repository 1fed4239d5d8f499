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

// One loop over the lines, the string instructions doing the work of each:
// repne scasb finds the line feed (and, for plain, the first carriage
// return), repe cmpsb the first byte that differs from the text.
const char *scan_lines(const char *from, const char *end, size_t longest, bool plain, const char *text,
                       size_t text_length, uint32_t *lines) {
    uint32_t passed = 0;
    for (;;) {
        size_t count = static_cast<size_t>(end - from);
        if (count > longest)
            count = longest;
        if (count == 0)
            break;
        const char *feed = from;
        bool found;
        asm volatile("repne scasb" : "+D"(feed), "+c"(count), "=@ccz"(found) : "a"('\n') : "memory");
        if (!found)
            break;
        // feed is one past the line feed.
        size_t length = static_cast<size_t>(feed - from);
        if (plain) {
            const char *first = from;
            count = length;
            asm volatile("repne scasb" : "+D"(first), "+c"(count) : "a"('\r') : "memory", "cc");
            // The first carriage return, if any, is one before first.
            if (first != feed - 1)
                break;
        }
        if (text) {
            if (static_cast<unsigned char>(from[0]) <= ' ')
                break;
            const char *p = from;
            const char *q = text;
            count = text_length < length ? text_length : length;
            bool equal;
            asm volatile("repe cmpsb" : "+S"(p), "+D"(q), "+c"(count), "=@ccz"(equal) : : "memory");
            if (equal || p[-1] == '\r' || (p[-1] ^ q[-1]) == 0x20)
                break;
        }
        ++passed;
        from = feed;
    }
    *lines += passed;
    return from;
}
