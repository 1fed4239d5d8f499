// The block scans of the host builds: memchr, which the C library runs a
// vector at a time, a plain loop for the short comparisons of names, and for
// the lines a loop over sixteen bytes at once where the processor has SSE2.
#include "../scan.h"

const char *scan_byte(const char *from, const char *end, char byte) {
    const void *at =
        __builtin_memchr(from, static_cast<unsigned char>(byte), static_cast<size_t>(end - from));
    return at ? static_cast<const char *>(at) : end;
}

size_t scan_same(const char *a, const char *b, size_t length) {
    size_t i = 0;
    while (i < length && a[i] == b[i])
        ++i;
    return i;
}

namespace {

#if defined(__SSE2__)
typedef char block16 __attribute__((vector_size(16)));

block16 all(char byte) {
    return block16{byte, byte, byte, byte, byte, byte, byte, byte,
                   byte, byte, byte, byte, byte, byte, byte, byte};
}
#endif

// The first byte in [from, end) that is a or b, sixteen at a time where the
// processor can; end when none is.
inline const char *find_either(const char *from, const char *end, char a, char b) {
#if defined(__SSE2__)
    block16 first = all(a);
    block16 second = all(b);
    while (end - from >= 16) {
        block16 block;
        __builtin_memcpy(&block, from, 16);
        unsigned hits =
            static_cast<unsigned>(__builtin_ia32_pmovmskb128((block == first) | (block == second)));
        if (hits)
            return from + __builtin_ctz(hits);
        from += 16;
    }
#endif
    while (from < end && *from != a && *from != b)
        ++from;
    return from;
}

}  // namespace

const char *scan_lines(const char *from, const char *end, size_t longest, bool plain, const char *text,
                       size_t text_length, uint32_t *lines) {
    uint32_t passed = 0;
    for (;;) {
        size_t room = static_cast<size_t>(end - from);
        const char *limit = from + (room < longest ? room : longest);
        const char *feed;
        if (plain) {
            // The first carriage return or line feed must be a carriage
            // return just ahead of a line feed.
            const char *cr = find_either(from, limit, '\r', '\n');
            if (limit - cr < 2 || cr[0] != '\r' || cr[1] != '\n')
                break;
            feed = cr + 1;
        } else {
            feed = find_either(from, limit, '\n', '\n');
            if (feed == limit)
                break;
        }
        size_t length = static_cast<size_t>(feed - from);  // ahead of the line feed
        if (text) {
            if (static_cast<unsigned char>(from[0]) <= ' ')
                break;
            size_t n = text_length < length + 1 ? text_length : length + 1;
            size_t i = scan_same(from, text, n);
            if (i == n || from[i] == '\r' || (from[i] ^ text[i]) == 0x20)
                break;
        }
        ++passed;
        from = feed + 1;
    }
    *lines += passed;
    return from;
}
