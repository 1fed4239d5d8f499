// Block scans over bytes in memory, for the readers that look through a
// stream's buffer a line at a time. One implementation per build: the host's
// uses memchr, the DOS program's the string instructions (repne scasb, repe
// cmpsb), which a 386 and the emulators run far faster than a loop of single
// byte tests.
#ifndef VELMAR_SCAN_H
#define VELMAR_SCAN_H

#include <stddef.h>
#include <stdint.h>

// The first place in [from, end) that holds byte; end when none does.
const char *scan_byte(const char *from, const char *end, char byte);
// The number of leading bytes, at most length, in which a and b agree.
size_t scan_same(const char *a, const char *b, size_t length);

// Passes the whole lines at the start of [from, end) that a line reader may
// skip or carry without a look of its own, and adds their number to *lines.
// Each passed line ends with a line feed at most longest (at least 1) bytes
// in. With
// plain, its one carriage return stands just ahead of that line feed. With a
// text (of text_length > 0 bytes, no line feed among them), it surely does
// not begin with that text once a reader drops carriage returns and leading
// white space, ignoring letter case: its first byte is above a blank, and the
// first byte where it differs from the text is no carriage return and differs
// from the text's in more than letter case. Returns where it stopped: at the
// end, or at a line that must have that closer look, which it may also ask
// of a line that would pass it.
const char *scan_lines(const char *from, const char *end, size_t longest, bool plain, const char *text,
                       size_t text_length, uint32_t *lines);

#endif
