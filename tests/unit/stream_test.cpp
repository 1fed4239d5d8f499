// The text streams under every reader and writer: line pieces, carriage
// returns dropped and Ctrl-Z ending the file wherever they fall against the
// stream's buffer, line feeds written as CR LF, failures that stick, and the
// buffers lent to a pass only while no stream is open.
#include <stdio.h>

#include <string>
#include <vector>

#include "board.h"
#include "stream.h"

namespace {

class streams : public board {
protected:
    // Every piece that reads of a line buffer deliver, up to the end.
    static std::vector<std::string> pieces(const char *name, int *last = nullptr) {
        std::vector<std::string> got;
        stream *s = stream_open(name, stream_read_text);
        EXPECT_NE(s, nullptr);
        if (s == nullptr)
            return got;
        char record[201];
        int n;
        while ((n = stream_gets(s, record, 200)) > 0)
            got.push_back(std::string(record, static_cast<size_t>(n)));
        if (last)
            *last = n;
        stream_close(s);
        return got;
    }
};

TEST_F(streams, pieces_of_199_and_lines_across_the_buffer) {
    // Lines of every length from 0 to 420 with CR LF ends: the ends fall on
    // every place of the stream's buffer.
    std::string file;
    std::string text;
    for (int length = 0; length <= 420; ++length) {
        std::string line;
        for (int i = 0; i < length; ++i)
            line += static_cast<char>('a' + (length + i) % 26);
        file += line + "\r\n";
        text += line + "\n";
    }
    put("LINES.TXT", file);
    int last = 7;
    std::string joined;
    std::vector<std::string> got = pieces("LINES.TXT", &last);
    for (const std::string &piece : got) {
        ASSERT_LE(piece.size(), 199u);
        if (piece.size() < 199) {
            ASSERT_EQ(piece.back(), '\n');
        }
        joined += piece;
    }
    EXPECT_EQ(last, 0);
    EXPECT_EQ(joined, text);
    // 421 lines; 222 of them (199 characters and more) take a second piece,
    // 23 (398 and more) a third.
    EXPECT_EQ(got.size(), 666u);
}

TEST_F(streams, carriage_return_at_buffer_end) {
    // The CR of the first line is the buffer's last byte, its LF the first of
    // the next fill.
    put("EDGE.TXT", std::string(stream_buffer_size - 1, 'x') + "\r\nnext\r\n");
    std::string joined;
    for (const std::string &piece : pieces("EDGE.TXT"))
        joined += piece;
    EXPECT_EQ(joined, std::string(stream_buffer_size - 1, 'x') + "\nnext\n");
}

TEST_F(streams, ctrl_z_ends_the_file_wherever_it_stands) {
    const size_t edge = stream_buffer_size;
    for (size_t at : {size_t(0), size_t(5), edge - 1, edge, edge + 800}) {
        std::string file(edge + 1800, 'y');
        for (size_t i = 100; i < file.size(); i += 100)
            file[i] = '\n';
        file[at] = '\x1a';
        put("Z.TXT", file);
        std::string joined;
        for (const std::string &piece : pieces("Z.TXT"))
            joined += piece;
        EXPECT_EQ(joined, file.substr(0, at)) << at;
    }
}

TEST_F(streams, last_line_without_line_end_is_delivered) {
    put("LAST.TXT", "one\ntwo");
    EXPECT_EQ(pieces("LAST.TXT"), (std::vector<std::string>{"one\n", "two"}));
}

TEST_F(streams, read_error_is_no_end_and_sticks) {
    const int size = 2 * stream_buffer_size + 3616;
    put("BIG.TXT", std::string(size, 'r'));
    stream *s = stream_open("BIG.TXT", stream_read_text);
    ASSERT_NE(s, nullptr);
    char record[201];
    int n = 0;
    int delivered = 0;
    scripted::arm(op_read, 2, plat_failed);
    while ((n = stream_gets(s, record, 200)) > 0)
        delivered += n;
    EXPECT_EQ(n, -1);
    EXPECT_LT(delivered, size);
    scripted::disarm();
    EXPECT_EQ(stream_gets(s, record, 200), -1);
    EXPECT_EQ(stream_close(s), -1);
}

TEST_F(streams, line_feeds_written_as_cr_lf_across_the_buffer) {
    stream *s = stream_open("OUT.TXT", stream_write_text);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(stream_puts(s, "a\nb"), 0);
    const size_t feeds = stream_buffer_size + 808;
    EXPECT_EQ(stream_write(s, std::string(feeds, '\n').data(), feeds), 0);
    EXPECT_EQ(stream_write(s, "\r", 1), 0);
    EXPECT_EQ(stream_close(s), 0);
    std::string lines;
    for (size_t i = 0; i < feeds; ++i)
        lines += "\r\n";
    EXPECT_EQ(get("OUT.TXT"), "a\r\nb" + lines + "\r");
}

TEST_F(streams, write_failure_sticks_and_close_reports_it) {
    stream *s = stream_open("OUT.TXT", stream_write_text);
    ASSERT_NE(s, nullptr);
    scripted::arm(op_write, 1, plat_full);
    const size_t size = stream_buffer_size + 1808;
    EXPECT_EQ(stream_write(s, std::string(size, 'w').data(), size), -1);
    scripted::disarm();
    EXPECT_EQ(stream_puts(s, "more"), -1);
    EXPECT_EQ(stream_sync(s), -1);
    EXPECT_EQ(stream_close(s), -1);
}

TEST_F(streams, failed_sync_and_close_are_reported) {
    stream *s = stream_open("OUT.TXT", stream_write_text);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(stream_puts(s, "line\n"), 0);
    scripted::arm(op_sync, 1, plat_failed);
    EXPECT_EQ(stream_sync(s), -1);
    scripted::disarm();
    EXPECT_EQ(stream_close(s), -1);

    EXPECT_EQ(stream_open("OUT.TXT", stream_write_text), nullptr) << "a written stream is made new";
    ASSERT_EQ(plat_delete("OUT.TXT"), plat_ok);
    s = stream_open("OUT.TXT", stream_write_text);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(stream_puts(s, "line\n"), 0);
    scripted::arm(op_close, 1, plat_failed);
    EXPECT_EQ(stream_close(s), -1);
}

// The streams' buffers are lent to a pass only while no stream is open, and
// while they are lent no stream opens in them, nor a second lending.
TEST_F(streams, buffers_lent_only_while_no_stream_is_open) {
    const struct {
        const char *name;
        std::vector<const char *> opened;  // in turn; "-" closes the first one opened
    } cases[] = {
        {"a reader", {"IN.TXT"}},
        {"a writer", {"OUT.TXT"}},
        {"a reader and a writer", {"IN.TXT", "OUT.TXT"}},
        {"the second of two, the first closed", {"IN.TXT", "OUT.TXT", "-"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        scripted::reset();
        remove("OUT.TXT");
        put("IN.TXT", "line\n");
        std::vector<stream *> open;
        for (const char *name : c.opened) {
            if (name[0] == '-') {
                ASSERT_EQ(stream_close(open.front()), 0);
                open.erase(open.begin());
                continue;
            }
            open.push_back(stream_open(name, name[0] == 'I' ? stream_read_text : stream_write_text));
            ASSERT_NE(open.back(), nullptr);
        }
        EXPECT_EQ(stream_lend(1), nullptr);
        for (stream *s : open)
            ASSERT_EQ(stream_close(s), 0);
        char *lent = stream_lend(2 * size_t{stream_buffer_size});
        ASSERT_NE(lent, nullptr) << "lent once every stream is closed";
        stream_give_back();
    }
}

TEST_F(streams, no_stream_opens_while_the_buffers_are_lent) {
    put("IN.TXT", "line\n");
    EXPECT_EQ(stream_lend(size_t{1} << 24), nullptr) << "more than the buffers hold";
    char *lent = stream_lend(2 * size_t{stream_buffer_size});
    ASSERT_NE(lent, nullptr);
    EXPECT_EQ(stream_open("IN.TXT", stream_read_text), nullptr);
    EXPECT_EQ(stream_open("OUT.TXT", stream_write_text), nullptr);
    EXPECT_FALSE(exists("OUT.TXT")) << "a refused open makes no file";
    EXPECT_EQ(stream_lend(1), nullptr) << "lent twice";
    stream_give_back();
    stream *s = stream_open("IN.TXT", stream_read_text);
    ASSERT_NE(s, nullptr) << "given back";
    char record[201];
    EXPECT_EQ(stream_gets(s, record, 200), 5);
    EXPECT_EQ(stream_close(s), 0);
    // A failure's way out forgets a lending with every stream.
    ASSERT_NE(stream_lend(1), nullptr);
    stream_close_all();
    s = stream_open("IN.TXT", stream_read_text);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(stream_close(s), 0);
}

}  // namespace

// The file operations under the streams and the folder writer: a positioning
// holds for the reads and writes after it, which go on from where the last
// one ended, and the end of a file can be asked for at any point between.
TEST_F(streams, reads_and_writes_go_on_from_a_positioning) {
    struct step {
        char op;  // s: seek to at, r: read at bytes, w: write text, e: seek to the end at
        uint32_t at;
        const char *text;  // written, or expected from a read: fewer only at the end
    };
    const step steps[] = {
        {'r', 4, "0123"},  {'s', 2, nullptr},  {'w', 0, "ab"}, {'r', 2, "45"},    {'s', 8, nullptr},
        {'w', 0, "XYZ"},   {'e', 12, nullptr}, {'w', 0, "!"},  {'s', 0, nullptr}, {'r', 6, "01ab45"},
        {'r', 5, "67XYZ"}, {'r', 8, "B!"},     {'r', 8, ""},
    };
    board::put("F.BIN", "0123456789AB");
    plat_file f = plat_open("F.BIN", plat_update);
    ASSERT_NE(f, plat_no_file);
    for (size_t i = 0; i < sizeof steps / sizeof steps[0]; ++i) {
        const step &s = steps[i];
        SCOPED_TRACE(i);
        char bytes[16] = {};
        uint16_t got = 0;
        uint32_t length = 0;
        switch (s.op) {
        case 's':
            ASSERT_EQ(plat_seek(f, s.at), plat_ok);
            break;
        case 'w':
            ASSERT_EQ(plat_write(f, s.text, static_cast<uint16_t>(strlen(s.text))), plat_ok);
            break;
        case 'e':
            ASSERT_EQ(plat_seek_end(f, &length), plat_ok);
            EXPECT_EQ(length, s.at);
            break;
        case 'r':
            ASSERT_EQ(plat_read(f, bytes, static_cast<uint16_t>(s.at), &got), plat_ok);
            EXPECT_EQ(std::string(bytes, got), s.text);
            break;
        }
    }
    EXPECT_EQ(plat_close(f), plat_ok);
    EXPECT_EQ(board::get("F.BIN"), "01ab4567XYZB!");
}
