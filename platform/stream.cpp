#include "stream.h"

namespace {

// Two streams are open at most (the data file and the work file); one more
// keeps a reader free while they are.
const int stream_slots = 3;
const uint16_t buffer_size = 8192;
const char ctrl_z = 26;

}  // namespace

struct stream {
    plat_file file;
    stream_mode mode;
    bool in_use;
    bool failed;
    bool ended;     // a read met the end of the file or a Ctrl-Z
    uint16_t fill;  // bytes in buffer
    uint16_t next;  // next byte to deliver (reading)
    char buffer[buffer_size];
};

namespace {

stream slots[stream_slots];

bool refill(stream *s) {
    uint16_t got = 0;
    if (plat_read(s->file, s->buffer, buffer_size, &got) != plat_ok) {
        s->failed = true;
        return false;
    }
    s->next = 0;
    s->fill = got;
    if (got == 0) {
        s->ended = true;
        return false;
    }
    return true;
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

bool put(stream *s, char c) {
    if (s->fill == buffer_size && !drain(s))
        return false;
    s->buffer[s->fill++] = c;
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
    plat_file file = plat_open(name, mode == stream_read_text ? plat_read_only : plat_create);
    if (file == plat_no_file)
        return nullptr;
    s->file = file;
    s->mode = mode;
    s->in_use = true;
    s->failed = false;
    s->ended = false;
    s->fill = 0;
    s->next = 0;
    return s;
}

int stream_gets(stream *s, char *buffer, int size) {
    if (s->failed || s->mode != stream_read_text)
        return -1;
    int count = 0;
    while (count < size - 1) {
        if (s->next == s->fill) {
            if (s->ended || !refill(s)) {
                if (s->failed)
                    return -1;
                break;
            }
        }
        char c = s->buffer[s->next];
        if (c == ctrl_z) {
            s->ended = true;
            s->next = s->fill;
            break;
        }
        ++s->next;
        if (c == '\r')
            continue;
        buffer[count++] = c;
        if (c == '\n')
            break;
    }
    if (count > 0)
        buffer[count] = '\0';
    return count;
}

int stream_write(stream *s, const char *bytes, size_t length) {
    if (s->failed || s->mode != stream_write_text)
        return -1;
    for (size_t i = 0; i < length; ++i) {
        if (bytes[i] == '\n' && !put(s, '\r'))
            return -1;
        if (!put(s, bytes[i]))
            return -1;
    }
    return 0;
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
