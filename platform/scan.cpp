// The block scans of the host builds: memchr, which the C library runs a
// vector at a time, and a plain loop for the short comparisons of names.
#include "scan.h"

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
