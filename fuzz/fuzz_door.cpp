// DORINFO1.DEF, any bytes: the reader either gives a port of 0 to 8, a name
// with its one space and room for a whole stored line, and the report of
// it, or ends with exactly one of its messages and code 10 (a strange port
// with line 4 as found after it).
#include <string>
#include <vector>

#include "../src/velmar.h"
#include "check.h"

namespace {

const char board[] = "C:\\BBS\\";

// Each is compared with the whole screen, so the path in it must match board. The strange port
// message is also picked by its index below, so its place in the list matters.
const char *const door_messages[] = {
    "C:\\BBS\\DORINFO1.DEF file is missing COM port assignment!\n",
    "C:\\BBS\\DORINFO1.DEF file has strange COM port assignment!\n",
    "C:\\BBS\\DORINFO1.DEF file is missing first name!\n",
    "C:\\BBS\\DORINFO1.DEF file is missing last name!\n",
    "C:\\BBS\\DORINFO1.DEF file has a name too long for 135 characters!\n",
    "C:\\BBS\\DORINFO1.DEF file has CR-only line ends!\n",
};

// The callback given to mem::run returns nothing, so the reader's result comes out through this
// variable.
uint8_t local_call;

void read_door(void *) {
    local_call = extract_door_file();
}

// The door file's lines as text mode gives them: a byte order mark and every
// carriage return dropped, the text ended at a Ctrl-Z, cut at line feeds.
std::vector<std::string> text_lines(const std::string &bytes) {
    std::string text = bytes.substr(0, bytes.find('\x1a'));
    if (text.compare(0, 3, "\xef\xbb\xbf") == 0)
        text = text.substr(3);
    std::vector<std::string> lines(1);
    for (char c : text) {
        if (c == '\r')
            continue;
        if (c == '\n')
            lines.emplace_back();
        else
            lines.back() += c;
    }
    if (lines.back().empty())
        lines.pop_back();
    return lines;
}

bool white(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Number reading of the first read of a line: white space, a sign, digits,
// the low 32 bits.
int32_t number_of(const std::string &line) {
    // A read holds 199 characters of a longer line (line_read less its end).
    std::string piece = line.substr(0, line_read - 1);
    size_t at = 0;
    while (at < piece.size() && white(piece[at]))
        ++at;
    bool minus = at < piece.size() && piece[at] == '-';
    if (at < piece.size() && (piece[at] == '-' || piece[at] == '+'))
        ++at;
    uint32_t value = 0;
    for (; at < piece.size() && piece[at] >= '0' && piece[at] <= '9'; ++at)
        value = value * 10 + static_cast<uint32_t>(piece[at] - '0');
    return static_cast<int32_t>(minus ? 0u - value : value);
}

// A name line as a text field holds it: up to a NUL, white space at both
// ends dropped.
std::string trimmed(const std::string &whole) {
    std::string line = whole.substr(0, whole.find('\0'));
    size_t from = 0, to = line.size();
    while (from < to && white(line[from]))
        ++from;
    while (to > from && white(line[to - 1]))
        --to;
    return line.substr(from, to - from);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::fresh();
    text_copy(full_path, sizeof full_path, board);
    mem::put_file("C:\\BBS\\DORINFO1.DEF", std::string(reinterpret_cast<const char *>(data), size));

    local_call = 0;
    int code = mem::run(read_door, nullptr);
    fuzz::check_fields();
    if (code != mem::returned) {
        mem::check(code == exit_setup, "a faulty door file ends with a code other than 10");
        bool known = false;
        for (const char *message : door_messages)
            known = known || mem::screen() == message;
        const std::string strange = door_messages[1];
        std::string second = mem::screen().substr(0, strange.size()) == strange
                                 ? mem::screen().substr(strange.size())
                                 : std::string();
        if (fuzz::starts_with(second, "Line 4 is '") &&
            fuzz::ends_with(second, "': is the file of another kind? A DORINFO1.DEF is expected.\n")) {
            known = second.find('\n') == second.size() - 1;
            for (char c : second.substr(0, second.size() - 1)) {
                uint8_t b = static_cast<uint8_t>(c);
                known = known && ((b >= ' ' && (b < 127 || b > 0x9f)) || b == '\t');
            }
        }
        mem::check(known, "a faulty door file ends without its one message");
        return 0;
    }
    mem::check(mem::open_files() == 0, "the door file reader left a file open");
    mem::check(!local_call || com_assignment == 0, "a local call with a port other than COM1's index");
    fuzz::check_no_line_bytes(user_name, "user_name holds a line end or Ctrl-Z");
    std::string name = user_name;
    mem::check(name.find(' ') != std::string::npos, "user_name lacks the space between the names");
    mem::check(name.size() <= longest_name, "user_name leaves no room for a whole stored line");
    mem::check(mem::screen() == "User: '" + fuzz::shown(name) + "'\n",
               "the name report differs from user_name");
    // Each value comes from its own line: the level from line 11 (none
    // without one), the names from lines 7 and 8.
    std::vector<std::string> lines = text_lines(std::string(reinterpret_cast<const char *>(data), size));
    mem::check(security_value == (lines.size() >= 11 ? number_of(lines[10]) : 0),
               "the security level does not come from line 11");
    if (lines.size() >= 8 && lines[6].size() < 100 && lines[7].size() < 100)
        mem::check(name == trimmed(lines[6]) + " " + trimmed(lines[7]),
                   "the caller's name does not come from lines 7 and 8");
    return 0;
}
