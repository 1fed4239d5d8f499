// DORINFO1.DEF, any bytes: the reader either gives a port of 0 to 8, a name
// with its one space and room for a whole stored line, and the report of
// it, or ends with exactly one of its messages and code 10 (a strange port
// with line 4 as found after it).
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::fresh();
    // Must follow fresh, which resets the program state.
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
        // Only the strange port message may have a second line behind it. For any other screen
        // second stays empty and known keeps the result of the loop.
        const std::string strange = door_messages[1];
        std::string second = mem::screen().substr(0, strange.size()) == strange
                                 ? mem::screen().substr(strange.size())
                                 : std::string();
        if (fuzz::starts_with(second, "Line 4 is '") &&
            fuzz::ends_with(second, "': is the file of another kind? A DORINFO1.DEF is expected.\n")) {
            known = second.find('\n') == second.size() - 1;
            for (char c : second.substr(0, second.size() - 1)) {
                // Unsigned, so that bytes from 80h up do not compare as negative: 9Bh is 155 and
                // fails, A0h is 160 and passes.
                uint8_t b = static_cast<uint8_t>(c);
                known = known && ((b >= ' ' && (b < 127 || b > 0x9f)) || b == '\t');
            }
        }
        mem::check(known, "a faulty door file ends without its one message");
        return 0;
    }
    mem::check(mem::open_files() == 0, "the door file reader left a file open");
    // Holds one way only: port index 0 does not by itself mean a local call.
    mem::check(!local_call || com_assignment == 0, "a local call with a port other than COM1's index");
    fuzz::check_no_line_bytes(user_name, "user_name holds a line end or Ctrl-Z");
    std::string name = user_name;
    mem::check(name.find(' ') != std::string::npos, "user_name lacks the space between the names");
    mem::check(name.size() <= longest_name, "user_name leaves no room for a whole stored line");
    // Comparing the whole screen also proves that nothing else was written. The name may hold
    // control bytes, which the report must show as '?'.
    mem::check(mem::screen() == "User: '" + fuzz::shown(name) + "'\n",
               "the name report differs from user_name");
    return 0;
}
