#include "stream.h"

#include "scan.h"

namespace {

// Two streams are open at most (the data file and the work file); one more
// keeps a reader free while they are, where there is room for it.
#ifndef VELMAR_STREAM_SLOTS
#define VELMAR_STREAM_SLOTS 3
#endif
const int stream_slots = VELMAR_STREAM_SLOTS;
const char ctrl_z = 26;

}  // namespace

struct stream {
    plat_file file;
    stream_mode mode;
    bool in_use;
    bool failed;
    bool ended;         // a read met the end of the file or a Ctrl-Z
    bool stopped;       // a Ctrl-Z ended the text; next is on it
    uint16_t fill;      // bytes in buffer
    uint16_t next;      // next byte to deliver (reading)
    uint16_t text_end;  // the buffer's first Ctrl-Z, or fill (reading)
    char buffer[stream_buffer_size];
};

namespace {

stream slots[stream_slots];

// Reads on into the buffer behind its first kept bytes, which stay.
bool read_behind(stream *s, uint16_t kept) {
    uint16_t got = 0;
    if (plat_read(s->file, s->buffer + kept, static_cast<uint16_t>(stream_buffer_size - kept), &got) !=
        plat_ok) {
        s->failed = true;
        return false;
    }
    s->next = 0;
    s->fill = static_cast<uint16_t>(kept + got);
    s->text_end = static_cast<uint16_t>(scan_byte(s->buffer + kept, s->buffer + s->fill, ctrl_z) - s->buffer);
    if (got == 0) {
        s->ended = true;
        return false;
    }
    return true;
}

bool refill(stream *s) {
    return read_behind(s, 0);
}

bool drain(stream *s) {
    if (s->fill == 0)
        return true;
    if (plat_write(s->file, s->buffer, s->fill) != plat_ok) {
        s->failed = true;
        return false;
    }
    s->fill = 0;
    return true;
}

}  // namespace

stream *stream_open(const char *name, stream_mode mode) {
    stream *s = nullptr;
    for (int i = 0; i < stream_slots; ++i) {
        if (!slots[i].in_use) {
            s = &slots[i];
            break;
        }
    }
    if (!s)
        return nullptr;
    plat_file file = plat_open(name, mode == stream_read_text ? plat_read_only : plat_create_new);
    if (file == plat_no_file)
        return nullptr;
    s->file = file;
    s->mode = mode;
    s->in_use = true;
    s->failed = false;
    s->ended = false;
    s->stopped = false;
    s->fill = 0;
    s->next = 0;
    s->text_end = 0;
    return s;
}

int stream_gets(stream *s, char *buffer, int size) {
    if (s->failed || s->mode != stream_read_text)
        return -1;
    if (s->stopped)
        return 0;
    int count = 0;
    int limit = size - 1;
    bool done = false;
    while (!done && count < limit) {
        if (s->next == s->fill) {
            if (s->ended || !refill(s)) {
                if (s->failed)
                    return -1;
                break;
            }
        }
        // The scan holds its place in locals (a store into buffer could alias
        // the stream), and the bytes above Ctrl-Z, nearly all, take one test,
        // or a quarter of one when they come four in a row.
        const char *from = s->buffer + s->next;
        int room = limit - count;
        int left = s->fill - s->next;
        const char *end = from + (left < room ? left : room);
        while (from != end) {
            // Four bytes at a time while none of them is below 27.
            while (end - from >= 4) {
                uint32_t word;
                __builtin_memcpy(&word, from, 4);
                if ((word - 0x1b1b1b1bu) & ~word & 0x80808080u)
                    break;
                __builtin_memcpy(buffer + count, from, 4);
                from += 4;
                count += 4;
            }
            if (from == end)
                break;
            char c = *from++;
            if (static_cast<uint8_t>(c) > ctrl_z) {
                buffer[count++] = c;
                continue;
            }
            if (c == '\r')
                continue;
            if (c == ctrl_z) {
                // The text ends here; what follows stays for
                // stream_copy_hidden.
                s->ended = true;
                s->stopped = true;
                --from;
                done = true;
                break;
            }
            buffer[count++] = c;
            if (c == '\n') {
                done = true;
                break;
            }
        }
        s->next = static_cast<uint16_t>(from - s->buffer);
    }
    if (count > 0)
        buffer[count] = '\0';
    return count;
}

int stream_view(stream *s, const char **bytes, bool more) {
    if (s->failed || s->mode != stream_read_text)
        return -1;
    if (s->stopped)
        return 0;
    if (s->next == s->text_end && s->text_end < s->fill) {
        // On the Ctrl-Z: the text ends here, as stream_gets would find.
        s->ended = true;
        s->stopped = true;
        return 0;
    }
    uint16_t kept = static_cast<uint16_t>(s->fill - s->next);
    bool can_grow = s->text_end == s->fill && !s->ended && kept < stream_buffer_size;
    if ((kept == 0 && !s->ended) || (more && can_grow)) {
        if (kept > 0 && s->next > 0)
            __builtin_memmove(s->buffer, s->buffer + s->next, kept);
        s->next = 0;
        s->fill = kept;
        // At the end of the file the view stays as it was.
        if (!read_behind(s, kept) && s->failed)
            return -1;
    }
    *bytes = s->buffer + s->next;
    return s->text_end - s->next;
}

void stream_skip(stream *s, size_t length) {
    s->next = static_cast<uint16_t>(s->next + length);
}

int stream_carry(stream *from, stream *to, size_t length) {
    if (to->failed || to->mode != stream_write_text || !drain(to))
        return -1;
    if (length > 0 &&
        plat_write(to->file, from->buffer + from->next, static_cast<uint16_t>(length)) != plat_ok) {
        to->failed = true;
        return -1;
    }
    stream_skip(from, length);
    return 0;
}

int stream_write(stream *s, const char *bytes, size_t length) {
    if (s->failed || s->mode != stream_write_text)
        return -1;
    size_t i = 0;
    while (i < length) {
        // Room for the largest step: four bytes, or a line feed with its
        // carriage return.
        if (stream_buffer_size - s->fill < 4 && !drain(s))
            return -1;
        char *to = s->buffer + s->fill;
        const char *stop = s->buffer + stream_buffer_size;
        while (i < length && stop - to >= 4) {
            if (length - i >= 4) {
                // Four bytes at once when none of them is a line feed.
                uint32_t word;
                __builtin_memcpy(&word, bytes + i, 4);
                uint32_t x = word ^ 0x0a0a0a0au;
                if (!((x - 0x01010101u) & ~x & 0x80808080u)) {
                    __builtin_memcpy(to, bytes + i, 4);
                    to += 4;
                    i += 4;
                    continue;
                }
            }
            char c = bytes[i++];
            if (c == '\n')
                *to++ = '\r';
            *to++ = c;
        }
        s->fill = static_cast<uint16_t>(to - s->buffer);
    }
    return 0;
}

int stream_copy_hidden(stream *from, stream *to) {
    if (from->failed || to->failed || to->mode != stream_write_text)
        return -1;
    if (!from->stopped)
        return 0;
    if (!drain(to))
        return -1;
    for (;;) {
        uint16_t length = static_cast<uint16_t>(from->fill - from->next);
        if (length > 0 && plat_write(to->file, from->buffer + from->next, length) != plat_ok) {
            to->failed = true;
            return -1;
        }
        from->next = from->fill;
        if (!refill(from))
            return from->failed ? -1 : 0;
    }
}

int stream_puts(stream *s, const char *text) {
    size_t length = 0;
    while (text[length])
        ++length;
    return stream_write(s, text, length);
}

int stream_sync(stream *s) {
    if (s->failed || s->mode != stream_write_text || !drain(s))
        return -1;
    if (plat_sync(s->file) != plat_ok) {
        s->failed = true;
        return -1;
    }
    return 0;
}

int stream_close(stream *s) {
    bool good = !s->failed;
    if (good && s->mode == stream_write_text && !drain(s))
        good = false;
    if (plat_close(s->file) != plat_ok)
        good = false;
    s->in_use = false;
    return good ? 0 : -1;
}

void stream_close_all() {
    for (int i = 0; i < stream_slots; ++i)
        slots[i].in_use = false;
    plat_close_all();
}
