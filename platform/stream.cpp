#include "stream.h"

#include "scan.h"

namespace {

// Two streams are open at most (the data file and the work file); one more
// keeps a reader free while they are, where there is room for it.
#ifndef VELMAR_STREAM_SLOTS
#define VELMAR_STREAM_SLOTS 3
#endif
const int stream_slots = VELMAR_STREAM_SLOTS;
static_assert(stream_slots >= 2, "the data file and the work file are open at once");
// The first slot's buffer while others are open may be larger: there the
// rewrite reads the data file, and its writer, the work file, mostly writes
// straight from that buffer, so that a larger one saves reads and writes.
#ifndef VELMAR_STREAM_FIRST
#define VELMAR_STREAM_FIRST VELMAR_STREAM_BUFFER
#endif
const uint16_t stream_first_size = VELMAR_STREAM_FIRST;
static_assert(stream_first_size >= stream_buffer_size, "the first slot's buffer is the largest");
const size_t stream_pool_size = stream_first_size + (stream_slots - 1) * size_t{stream_buffer_size};
// A reader opened while no other stream is open may buffer more: the
// lookup reads the data file alone, and every read it saves is a file call.
#ifndef VELMAR_STREAM_ALONE
#define VELMAR_STREAM_ALONE VELMAR_STREAM_FIRST
#endif
const uint16_t stream_alone_size = VELMAR_STREAM_ALONE;
static_assert(stream_alone_size >= stream_first_size && stream_alone_size <= stream_pool_size,
              "a lone reader's buffer is the streams' buffers together, or part of them");
const char ctrl_z = 26;

// The buffers of every slot, lent whole to a pass that opens no stream.
char stream_pool[stream_pool_size];

}  // namespace

struct stream {
    plat_file file;
    stream_mode mode;
    bool in_use;
    bool failed;
    bool ended;         // a read met the end of the file or a Ctrl-Z
    bool stopped;       // a Ctrl-Z ended the text; next is on it
    uint16_t room;      // the buffer's size
    uint16_t fill;      // bytes in buffer
    uint16_t next;      // next byte to deliver (reading)
    uint16_t text_end;  // the buffer's first Ctrl-Z, or fill (reading)
    char *buffer;       // slot 0's at the pool's start, each other's behind the one before
    uint32_t written;   // bytes that writes took (writing)
};

namespace {

stream slots[stream_slots];
// The buffers are lent: no stream opens in them.
bool lent;

// Reads on into the buffer behind its first kept bytes, which stay.
bool read_behind(stream *s, uint16_t kept) {
    uint16_t got = 0;
    uint16_t asked = static_cast<uint16_t>(s->room - kept);
    if (plat_read(s->file, s->buffer + kept, asked, &got) != plat_ok) {
        s->failed = true;
        return false;
    }
    s->next = 0;
    s->fill = static_cast<uint16_t>(kept + got);
    s->text_end = static_cast<uint16_t>(scan_byte(s->buffer + kept, s->buffer + s->fill, ctrl_z) - s->buffer);
    // A read that gives less than it was asked for has met the end: no
    // read more to hear it.
    if (got < asked)
        s->ended = true;
    return got != 0;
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
    s->written += s->fill;
    s->fill = 0;
    return true;
}

}  // namespace

stream *stream_open(const char *name, stream_mode mode) {
    int slot = -1;
    bool alone = true;
    for (int i = stream_slots - 1; i >= 0; --i) {
        if (slots[i].in_use)
            alone = false;
        else
            slot = i;
    }
    if (slot < 0 || lent)
        return nullptr;
    // A lone reader is slot 0: it gives back the other slots' part of the
    // pool, unless it holds bytes there, which would be lost.
    if (slots[0].in_use) {
        if (slots[0].fill > stream_first_size)
            return nullptr;
        slots[0].room = stream_first_size;
    }
    plat_file file = plat_open(name, mode == stream_read_text ? plat_read_only : plat_create_new);
    if (file == plat_no_file)
        return nullptr;
    stream *s = &slots[slot];
    s->file = file;
    s->mode = mode;
    s->buffer = stream_pool;
    s->room = alone && mode == stream_read_text ? stream_alone_size : stream_first_size;
    if (slot > 0) {
        s->buffer += stream_first_size + (slot - 1) * stream_buffer_size;
        s->room = stream_buffer_size;
    }
    s->in_use = true;
    s->failed = false;
    s->ended = false;
    s->stopped = false;
    s->fill = 0;
    s->next = 0;
    s->text_end = 0;
    s->written = 0;
    return s;
}

int stream_gets(stream *s, char *buffer, int size) {
    if (s->failed || s->mode != stream_read_text)
        return -1;
    int count = 0;
    int limit = size - 1;
    while (!s->stopped && count < limit) {
        if (s->next == s->fill) {
            if (s->ended || !refill(s)) {
                if (s->failed)
                    return -1;
                break;
            }
        }
        if (s->next == s->text_end) {
            // On a Ctrl-Z: the text ends here; what follows stays for
            // stream_copy_hidden.
            s->ended = true;
            s->stopped = true;
            break;
        }
        // The bytes up to the first line feed, the Ctrl-Z or the piece's
        // room, carriage returns dropped: each run between them is copied
        // whole.
        const char *from = s->buffer + s->next;
        uint16_t left = static_cast<uint16_t>(s->text_end - s->next);
        uint16_t room = static_cast<uint16_t>(limit - count);
        const char *end = from + (left < room ? left : room);
        const char *feed = scan_byte(from, end, '\n');
        const char *stop = feed == end ? end : feed + 1;
        while (from != stop) {
            const char *cr = scan_byte(from, stop, '\r');
            size_t run = static_cast<size_t>(cr - from);
            __builtin_memcpy(buffer + count, from, run);
            count += static_cast<int>(run);
            from = cr == stop ? stop : cr + 1;
        }
        s->next = static_cast<uint16_t>(from - s->buffer);
        if (feed != end)
            break;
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
    bool can_grow = s->text_end == s->fill && !s->ended && kept < s->room;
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

bool stream_cr_alone(stream *s) {
    const char *bytes;
    bool cr = false;
    int length = stream_view(s, &bytes, false);
    // The same bytes for a lone reader and one beside a writer.
    if (length > stream_buffer_size)
        length = stream_buffer_size;
    for (int i = length; i > 0; --i) {
        if (*bytes == '\n')
            return false;
        cr |= *bytes++ == '\r';
    }
    return cr;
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
    to->written += static_cast<uint32_t>(length);
    stream_skip(from, length);
    return 0;
}

int stream_write(stream *s, const char *bytes, size_t length) {
    if (s->failed || s->mode != stream_write_text)
        return -1;
    const char *end = bytes + length;
    while (bytes != end) {
        // Room for at least one byte and a line feed's carriage return.
        if (s->room - s->fill < 2 && !drain(s))
            return -1;
        // The bytes up to the next line feed, or as many as fit ahead of
        // the room kept for one, are copied whole.
        size_t room = static_cast<size_t>(s->room - s->fill - 1);
        const char *stop = static_cast<size_t>(end - bytes) < room ? end : bytes + room;
        const char *feed = scan_byte(bytes, stop, '\n');
        size_t run = static_cast<size_t>(feed - bytes);
        __builtin_memcpy(s->buffer + s->fill, bytes, run);
        s->fill = static_cast<uint16_t>(s->fill + run);
        bytes = feed;
        if (feed != stop) {
            s->buffer[s->fill++] = '\r';
            s->buffer[s->fill++] = '\n';
            ++bytes;
        }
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
        to->written += length;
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

uint32_t stream_length(const stream *s) {
    return s->written + (s->mode == stream_write_text ? s->fill : 0);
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

char *stream_lend(size_t size) {
    for (const stream &s : slots) {
        if (s.in_use)
            return nullptr;
    }
    if (lent || size > stream_pool_size)
        return nullptr;
    lent = true;
    return stream_pool;
}

void stream_give_back() {
    lent = false;
}

void stream_close_all() {
    for (int i = 0; i < stream_slots; ++i)
        slots[i].in_use = false;
    lent = false;
    plat_close_all();
}
