/*
 * Supplies the expected side of the harness checks: raw file bytes become lines, and those lines
 * give piece counts, first pieces or the bytes a writer puts down. The state checks report a
 * broken rule through mem. A harness calls fresh first, so that nothing carries over from the
 * previous input.
 */
#include "check.h"

#include "../src/velmar.h"
#include "stream.h"

namespace fuzz {
namespace {

const long piece_size = 199;

bool terminated(const char *field, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        if (field[i] == '\0')
            return true;
    }
    return false;
}

}  // namespace

std::vector<text_line> reader_lines(const std::string &raw) {
    std::vector<text_line> lines;
    std::string text;
    for (char c : raw) {
        if (c == 26)
            break;
        if (c == '\r')
            continue;
        if (c == '\n') {
            lines.push_back(text_line{text, true});
            text.clear();
        } else {
            text.push_back(c);
        }
    }
    // Text cut off by Ctrl-Z or by the end of the data is kept as an unended line; after a final
    // line feed none is left, so no empty line is added.
    if (!text.empty())
        lines.push_back(text_line{text, false});
    return lines;
}

long pieces(const text_line &line) {
    long length = static_cast<long>(line.text.size()) + (line.ended ? 1 : 0);
    // Rounds up: 198 characters and a line end fill one piece, 199 and a line end need two.
    return (length + piece_size - 1) / piece_size;
}

std::string written(const std::vector<text_line> &lines) {
    std::string out;
    for (const text_line &line : lines)
        out += line.text + "\r\n";
    return out;
}

std::string first_piece(const text_line &line) {
    std::string piece = line.text.substr(0, static_cast<size_t>(piece_size));
    if (line.ended && piece.size() < static_cast<size_t>(piece_size))
        piece.push_back('\n');
    return piece.substr(0, piece.find('\0'));
}

void check_fields() {
    mem::check(terminated(full_path, sizeof full_path), "full_path lost its zero");
    mem::check(terminated(default_origin, sizeof default_origin), "default_origin lost its zero");
    mem::check(terminated(user_name, sizeof user_name), "user_name lost its zero");
    mem::check(terminated(origin_to_use, sizeof origin_to_use), "origin_to_use lost its zero");
    mem::check(com_assignment >= 0 && com_assignment <= 8, "com_assignment out of 0..8");
}

void check_no_line_bytes(const char *text, const char *what) {
    for (const char *p = text; *p; ++p) {
        if (*p == '\n' || *p == '\r' || *p == 26)
            mem::broken(what);
    }
}

void fresh() {
    mem::reset();
    reset_state();
    stream_close_all();
}

}  // namespace fuzz
