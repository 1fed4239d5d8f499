// The line input loop alone: bursts of arbitrary bytes at arbitrary moments,
// on the line or at the keyboard, read as two lines one after the other.
// Whatever comes: a line ends within the time limit of its own read, or the
// read ends the program with the time-out as soon as the limit passes; no
// control byte but the line end, the bell and the erase echo's backspace (no
// escape, no SO or SI, no byte above 126) reaches the caller or the screen,
// at an answer or at the entry; a line holds fewer
// characters than the capacity, none of them 0, 8, 13, 27, 127 or above 127;
// an origin line (printable_only) holds printable characters only, never
// begins with a blank, and is exactly what its echo showed.
#include "../src/velmar.h"
#include "check.h"

namespace {

struct reads {
    int16_t capacity;
    bool printable_only;
    char lines[2][101];
    uint32_t started[2];
    uint32_t ended[2];
    size_t screen_from[2];
    size_t screen_to[2];
    int done;
};

void read_two(void *context) {
    reads *r = static_cast<reads *>(context);
    for (r->done = 0; r->done < 2; ++r->done) {
        int n = r->done;
        r->started[n] = mem::now_ms();
        r->screen_from[n] = mem::screen().size();
        input(r->lines[n], r->capacity, r->printable_only);
        r->ended[n] = mem::now_ms();
        r->screen_to[n] = mem::screen().size();
    }
}

// The line that an echo shows: characters as they come, an erase echo
// taking the last one away, bells and the Enter at the end left out.
std::string shown(const std::string &echo) {
    std::string line;
    for (size_t i = 0; i < echo.size(); ++i) {
        char c = echo[i];
        if (c == '\b') {
            mem::check(echo.compare(i, 3, "\b \b") == 0,
                       "an erase echo that is not backspace, blank, backspace");
            mem::check(!line.empty(), "an erase echo with nothing to erase");
            line.pop_back();
            i += 2;
        } else if (c != '\a') {
            line += c;
        }
    }
    return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::input in(data, size);
    uint8_t flags = in.byte();
    reads r = {};
    r.printable_only = flags & 1;
    bool local = flags & 2;
    const int16_t capacities[] = {10, 61, 1, 2, 3, 100};
    r.capacity = capacities[(flags >> 2) % 6];

    fuzz::fresh();
    mem::set_port(1);
    mem::set_local(local);
    com_assignment = 1;
    local_mode = local ? 1 : 0;
    // The reads begin anywhere within a second, so that sequences and the
    // limit meet the clock's whole seconds at every phase.
    uint32_t at = in.byte() * 4u;
    mem::set_now_ms(at);
    uint32_t key_at = at, line_at = at;
    while (in.left() >= 2) {
        uint8_t when = in.byte();
        uint8_t byte = in.byte();
        // Bit 6: a step in milliseconds (0: the same burst), else in tenths.
        uint32_t step = (when & 0x40) ? (when & 0x3fu) : (when & 0x3fu) * 100u;
        at += step;
        if (local || (when & 0x80)) {
            key_at = at > key_at ? at : key_at;
            mem::key(key_at, byte);
        } else {
            line_at = at > line_at ? at : line_at;
            mem::line(line_at, byte);
        }
    }
    int code = mem::run(read_two, &r);
    mem::check(code == mem::returned || code == exit_not_stored,
               "input ended the program but by the time-out");

    const std::string &sent = mem::line_sent();
    const std::string &screen = mem::screen();
    mem::check(sent.find('\x1b') == std::string::npos, "an escape byte reached the caller");
    mem::check(screen.find('\x1b') == std::string::npos, "an escape byte reached the screen");
    for (const std::string *out : {&sent, &screen}) {
        for (char c : *out) {
            uint8_t b = static_cast<uint8_t>(c);
            mem::check(
                (b >= 32 && b <= 126) || b == '\r' || b == '\n' || b == '\a' || b == '\b',
                out == &sent ? "a control byte reached the caller" : "a control byte reached the screen");
        }
    }
    mem::check(!local || sent.empty(), "a local call sent on the line");
    for (size_t i = 0; i < sent.size(); ++i) {
        if (sent[i] == '\n')
            mem::check(i > 0 && sent[i - 1] == '\r', "a line feed reached the caller without its return");
        if (sent[i] == '\r')
            mem::check(i + 1 < sent.size() && sent[i + 1] == '\n',
                       "a bare carriage return reached the caller");
    }

    for (int n = 0; n < r.done; ++n) {
        int32_t took = static_cast<int32_t>(r.ended[n] / 1000) - static_cast<int32_t>(r.started[n] / 1000);
        mem::check(took <= 30, "a line was taken after its time limit");
        std::string line = r.lines[n];
        mem::check(line.size() < static_cast<size_t>(r.capacity), "a line beyond its capacity");
        for (char c : line) {
            uint8_t b = static_cast<uint8_t>(c);
            mem::check(b != 0 && b != 8 && b != 13 && b != 27 && b != 127 && b < 128,
                       "a line holds a byte never taken");
            if (r.printable_only)
                mem::check(b >= 32 && b <= 126, "an origin line holds a control byte");
        }
        if (r.printable_only) {
            mem::check(line.empty() || line[0] != ' ', "an origin line begins with a blank");
            std::string echo = screen.substr(r.screen_from[n], r.screen_to[n] - r.screen_from[n]);
            mem::check(fuzz::ends_with(echo, "\r\n\r\n"), "a line ended without its Enter on the screen");
            mem::check(shown(echo.substr(0, echo.size() - 4)) == line, "the echo showed another line");
        }
    }
    if (code == exit_not_stored) {
        int n = r.done;
        int32_t took = static_cast<int32_t>(mem::now_ms() / 1000) - static_cast<int32_t>(r.started[n] / 1000);
        mem::check(took == 31, "the time-out did not come as the limit passed");
        mem::check(fuzz::ends_with(screen, "\n!!! Keyboard Timed out !!!\n"),
                   "a time-out without its message");
    }
    return 0;
}
