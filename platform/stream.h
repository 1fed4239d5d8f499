// Buffered file streams with DOS text mode, over the raw file operations of
// platform.h. Written once, used by every build, so that a file is the same
// byte for byte whichever build wrote it.
//
// Text mode: reading drops every carriage return and ends the file at the
// first Ctrl-Z; writing puts a carriage return before every line feed.
// Errors are sticky: once a stream has failed, every later call fails too,
// and a failed read is never taken for the end of the file.
#ifndef VELMAR_STREAM_H
#define VELMAR_STREAM_H

#include "platform.h"

struct stream;

// The bytes each stream buffers: the more, the fewer calls. The DOS program
// keeps its code, data and stack in one segment of 64 KiB and builds with
// less. The first stream may buffer more (stream.cpp).
#ifndef VELMAR_STREAM_BUFFER
#define VELMAR_STREAM_BUFFER 61440
#endif
const uint16_t stream_buffer_size = VELMAR_STREAM_BUFFER;

enum stream_mode {
    stream_read_text = 0,   // existing file, read as text
    stream_write_text = 1,  // created new (fails when it exists), written as text
};

// Opens name; null when it cannot be opened (or no stream is free).
stream *stream_open(const char *name, stream_mode mode);

// Reads one line piece into buffer: at most size - 1 characters, stopping
// after a line feed. Returns the number of characters delivered, which are
// followed by a zero; 0 at the end of the file, leaving buffer as it was;
// -1 when the read failed. A piece may hold zero bytes of its own.
int stream_gets(stream *s, char *buffer, int size);

// Block access for readers that scan lines in the buffer themselves, which
// stream_gets and the calls below may take turns with. stream_view gives the
// bytes that a read would deliver next as they stand in the file, carriage
// returns included, up to the first Ctrl-Z or the end of the buffer, refilling
// it when it is used up. With more, it first reads on behind them, keeping
// them (moved to the buffer's start): a view that more does not lengthen
// reaches a Ctrl-Z, the end of the file or the end of a full buffer. Returns
// the number of bytes in *bytes; 0 at the end of the text, -1 on failure.
int stream_view(stream *s, const char **bytes, bool more);
// True when the text's first view (stream_view without more), at most
// stream_buffer_size bytes of it, holds a carriage return and no line feed:
// lines ended by a carriage return alone, as another system's editor writes
// them, which text mode, dropping every carriage return, would read as one
// line. Takes nothing as read.
bool stream_cr_alone(stream *s);
// Takes the first length bytes of the view as read.
void stream_skip(stream *s, size_t length);
// Writes the first length bytes of from's view to to as they are, without
// text mode, and takes them as read. 0 when done, -1 on failure.
int stream_carry(stream *from, stream *to, size_t length);

// Writes length bytes (text mode). 0 when done, -1 on failure.
int stream_write(stream *s, const char *bytes, size_t length);
// After a Ctrl-Z ended the text of from, copies the bytes from the Ctrl-Z to
// the end of the file, untranslated, to the end of to: what a text reader
// never sees is kept as it was. 0 when done or when there is nothing to copy,
// -1 on failure.
int stream_copy_hidden(stream *from, stream *to);
// Writes a zero-terminated text.
int stream_puts(stream *s, const char *text);
// Writes out what is buffered and makes it durable. 0 when done, -1 on failure.
int stream_sync(stream *s);
// The bytes written to the file so far, those still buffered included.
uint32_t stream_length(const stream *s);
// Writes out what is buffered (for a written stream) and closes. 0 when
// everything the stream ever did succeeded, -1 otherwise. The stream is gone
// either way.
int stream_close(stream *s);
// Forgets every open stream without writing, and a lending, then closes
// every file.
void stream_close_all();
// Lends the streams' buffers, at least twice stream_buffer_size bytes, to a
// pass that opens no stream while it uses them (the folder pass, whose block
// of records then takes no room of its own): the first size bytes of them.
// Null while a stream is open or the buffers are lent, or when they hold
// fewer bytes. Until stream_give_back, every stream_open is refused.
char *stream_lend(size_t size);
// Ends the lending: streams open again.
void stream_give_back();

#endif
