// The memory routines that the compiler calls on its own for copies and
// fills. String instructions rather than loops, which the compiler could
// turn back into calls to these very functions. The direction flag is clear
// everywhere else, as the start-up code left it.
#include <stddef.h>

extern "C" {

void *memcpy(void *to, const void *from, size_t count) {
    void *d = to;
    asm volatile("rep movsb" : "+D"(d), "+S"(from), "+c"(count) : : "memory");
    return to;
}

void *memmove(void *to, const void *from, size_t count) {
    if (count == 0 || to <= from || static_cast<const char *>(from) + count <= to)
        return memcpy(to, from, count);
    void *d = static_cast<char *>(to) + count - 1;
    const void *s = static_cast<const char *>(from) + count - 1;
    asm volatile("std\n\trep movsb\n\tcld" : "+D"(d), "+S"(s), "+c"(count) : : "memory");
    return to;
}

void *memset(void *to, int value, size_t count) {
    void *d = to;
    asm volatile("rep stosb" : "+D"(d), "+c"(count) : "a"(value) : "memory");
    return to;
}
}
