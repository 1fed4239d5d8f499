// Block scans over bytes in memory, for the readers that look through a
// stream's buffer a line at a time. One implementation per build: the host's
// uses memchr, the DOS program's the string instructions (repne scasb, repe
// cmpsb), which a 386 and the emulators run far faster than a loop of single
// byte tests.
#ifndef VELMAR_SCAN_H
#define VELMAR_SCAN_H

#include <stddef.h>

// The first place in [from, end) that holds byte; end when none does.
const char *scan_byte(const char *from, const char *end, char byte);
// The number of leading bytes, at most length, in which a and b agree.
size_t scan_same(const char *a, const char *b, size_t length);

#endif
