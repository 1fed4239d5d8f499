// The DOS program's lines loop (platform/dos/scan.cpp, its assembly built
// here as 32-bit code) against the host's (platform/posix/scan.cpp): for every
// input both must stop at the same place and pass the same lines, with the
// caller's name or none, plain or not, and whatever bytes lie behind the
// view, which the DOS loop may read but must never judge by.
//
// Input: two bytes for the reach of a line (1 to 400), a byte for the length
// of the text (1 to 24), the text, and the view, which is scanned the four
// ways: plain or not, with the text or none. A line feed in the text (which a
// text never holds) becomes 'N'.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "scan.h"

const char *dos_scan_lines(const char *from, const char *end, size_t longest, bool plain, const char *text,
                           size_t text_length, uint32_t *lines);

namespace {

const size_t margin = 16;  // bytes before and behind the view

[[noreturn]] void differ(const char *what, bool plain, bool named, size_t longest, long host, long dos) {
    fprintf(stderr, "dos_scan: %s differ (plain %d, text %d, longest %zu): host %ld, DOS %ld\n", what, plain,
            named, longest, host, dos);
    abort();
}

void check(const std::vector<char> &view, size_t longest, bool plain, const char *text, size_t text_length,
           const std::vector<char> &behind) {
    // The view with the given bytes behind it, in memory of its own.
    std::vector<char> memory(margin, '\n');
    memory.insert(memory.end(), view.begin(), view.end());
    memory.insert(memory.end(), behind.begin(), behind.end());
    const char *from = memory.data() + margin;
    const char *end = from + view.size();

    // As a reader takes turns with the scan: where it stops, the reader
    // takes that line, and the scan goes on behind it.
    while (from != end) {
        uint32_t host_lines = 7;
        uint32_t dos_lines = 7;
        const char *host = scan_lines(from, end, longest, plain, text, text_length, &host_lines);
        const char *dos = dos_scan_lines(from, end, longest, plain, text, text_length, &dos_lines);
        if (host != dos)
            differ("stops", plain, text != nullptr, longest, host - from, dos - from);
        if (host_lines != dos_lines)
            differ("lines", plain, text != nullptr, longest, host_lines, dos_lines);
        const void *feed = memchr(host, '\n', static_cast<size_t>(end - host));
        if (!feed)
            break;
        from = static_cast<const char *>(feed) + 1;
    }
    if (!view.empty() && memcmp(memory.data() + margin, view.data(), view.size()) != 0)
        differ("views after the scan", plain, text != nullptr, longest, 0, 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 3)
        return 0;
    size_t longest = 1 + (data[0] | data[1] << 8) % 400;
    size_t text_length = 1 + data[2] % 24;
    data += 3;
    size -= 3;
    if (size < text_length)
        return 0;
    // The text stands at the end of its own memory, so that a read past it
    // would meet the sanitizer's red zone.
    std::vector<char> name(data, data + text_length);
    for (char &c : name)
        if (c == '\n')
            c = 'N';
    std::vector<char> view(data + text_length, data + size);

    // Behind the view: line feeds, the text again (the name test's dwords
    // may reach there), and bytes of every other kind.
    std::vector<char> feeds(margin, '\n');
    std::vector<char> again(margin);
    for (size_t i = 0; i < margin; ++i)
        again[i] = name[i % text_length];
    std::vector<char> high(margin, '\xff');

    for (unsigned way = 0; way < 4; ++way) {
        bool plain = way & 1;
        const char *text = way & 2 ? nullptr : name.data();
        for (const std::vector<char> *behind : {&feeds, &again, &high})
            check(view, longest, plain, text, text_length, *behind);
    }
    return 0;
}
