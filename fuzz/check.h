// What every harness shares: a reader of the fuzz input, the view that a text
// reader has of a file, and the checks on the program state.
#ifndef VELMAR_FUZZ_CHECK_H
#define VELMAR_FUZZ_CHECK_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "mem_platform.h"

// The program's main, renamed for the harnesses.
int velmar_main(int argc, char **argv);

namespace fuzz {

// The fuzz input, taken from the front; past its end every byte is 0.
class input {
public:
    input(const uint8_t *data, size_t size) : data_(data), left_(size) {}
    uint8_t byte() {
        if (left_ == 0)
            return 0;
        --left_;
        return *data_++;
    }
    std::string bytes(size_t n) {
        n = n < left_ ? n : left_;
        std::string s(reinterpret_cast<const char *>(data_), n);
        data_ += n;
        left_ -= n;
        return s;
    }
    std::string rest() {
        return bytes(left_);
    }
    size_t left() const {
        return left_;
    }

private:
    const uint8_t *data_;
    size_t left_;
};

// A line as a text reader sees it: carriage returns dropped, the file ended
// at the first Ctrl-Z, a last line without a line end still a line. The text
// holds no line feed; ended tells whether the file gave it one.
struct text_line {
    std::string text;
    bool ended;
};
std::vector<text_line> reader_lines(const std::string &raw);
// Pieces that the line buffer cuts a line into (199 characters each, the
// line end included).
long pieces(const text_line &line);
// The bytes a text writer puts down for these lines, each with its line end.
std::string written(const std::vector<text_line> &lines);

// The first piece of a line, as the program's text helpers see it: up to the
// first zero byte.
std::string first_piece(const text_line &line);

// Aborts unless every text field of the program state holds its zero.
void check_fields();
// Aborts unless text holds none of the bytes that no field read from a text
// file can hold: line feed, carriage return, Ctrl-Z.
void check_no_line_bytes(const char *text, const char *what);

// Puts the program state, the streams and the platform back.
void fresh();

inline bool starts_with(const std::string &s, const std::string &prefix) {
    return s.compare(0, prefix.size(), prefix) == 0;
}
// Data as the local screen shows it: bytes 00h-1Fh, 7Fh and 80h-9Fh as '?'.
inline std::string shown(const std::string &data) {
    std::string out = data;
    for (char &c : out) {
        uint8_t b = static_cast<uint8_t>(c);
        if (b < 0x20 || (b >= 0x7f && b <= 0x9f))
            c = '?';
    }
    return out;
}

inline bool ends_with(const std::string &s, const std::string &suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace fuzz

#endif
