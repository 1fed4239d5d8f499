// VELMAR.CFG, any bytes: the reader either sets all three values soundly or
// ends with code 10 and the messages of the statements missing or unusable,
// each on its line, or the line of a path too long alone; before that only
// hints on lines that nearly are statements; file names built from whatever
// path it took stay within their fields.
#include "../src/velmar.h"
#include "check.h"

namespace {

const char *const config_messages[] = {
    "Config file is missing 'default' statement!\n",
    "Config file is missing 'path' statement!\n",
    "Config file is missing 'security' statement!\n",
};

// Takes the screen's hint lines off its front and checks each: the line
// as found holds no byte that steers a screen, and names a statement.
std::string past_hints(const std::string &screen) {
    const std::string hint = "Config file line ";
    size_t at = 0;
    for (;;) {
        size_t end = screen.find('\n', at);
        if (end == std::string::npos || !fuzz::starts_with(screen.substr(at), hint))
            return screen.substr(at);
        std::string line = screen.substr(at, end - at);
        // A hint ends so; the line as found in another message may hold
        // the same words anywhere.
        bool known = false;
        for (const char *word : {"default", "path", "security", "door", "log"})
            known = known || fuzz::ends_with(line, std::string("': did you mean '") + word + "'?") ||
                    (fuzz::ends_with(line, "', without '='!") &&
                     line.find(std::string("': write '") + word + " ") != std::string::npos);
        if (!known)
            return screen.substr(at);
        for (char c : line) {
            uint8_t b = static_cast<uint8_t>(c);
            mem::check((b >= ' ' && (b < 127 || b > 0x9f)) || b == '\t', "a hint shows a control byte");
        }
        at = end + 1;
    }
}

// The messages of the statements missing or unusable, each on its line, in
// the order default, path, security; or the line of a path too long, alone.
bool faults_said(const std::string &screen) {
    if (fuzz::starts_with(screen, "Config file line ") && screen.find('\n') == screen.size() - 1 &&
        screen.find(": path over ") != std::string::npos && fuzz::ends_with(screen, " characters!\n"))
        return true;
    const char *const unusable[] = {"': 'default' needs an origin line after it!\n", nullptr,
                                    "': 'security' needs a number other than 0!\n"};
    size_t at = 0;
    for (int kind = 0; kind < 3; ++kind) {
        size_t end = screen.find('\n', at);
        if (end == std::string::npos)
            break;
        std::string line = screen.substr(at, end + 1 - at);
        if (line == config_messages[kind] ||
            (unusable[kind] && fuzz::starts_with(line, "Config file line ") &&
             fuzz::ends_with(line, unusable[kind])))
            at = end + 1;
    }
    return at > 0 && at == screen.size();
}

void read_config(void *) {
    extract_configuration();
}

void read_door(void *) {
    extract_door_file();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::fresh();
    mem::put_file("VELMAR.CFG", std::string(reinterpret_cast<const char *>(data), size));

    int code = mem::run(read_config, nullptr);
    fuzz::check_fields();
    std::string screen = past_hints(mem::screen());
    if (code != mem::returned) {
        mem::check(code == exit_setup, "a faulty configuration ends with a code other than 10");
        mem::check(faults_said(screen), "a faulty configuration ends without its messages");
        return 0;
    }
    mem::check(mem::open_files() == 0, "the configuration reader left a file open");
    mem::check(screen.empty(), "the configuration reader wrote to the screen other than hints");
    mem::check(!text_equal(default_origin, "."), "returned with no default origin");
    mem::check(default_origin[0] != '\0', "returned with an empty default origin");
    size_t path_length = text_length(full_path);
    mem::check(path_length > 0 && full_path[path_length - 1] == '\\',
               "full_path does not end in a backslash");
    mem::check(allowed_security != 0, "returned with no security level");
    fuzz::check_no_line_bytes(default_origin, "default_origin holds a line end or Ctrl-Z");
    fuzz::check_no_line_bytes(full_path, "full_path holds a line end or Ctrl-Z");

    // The next reader builds its file name from the path: it must fit whole.
    std::string door = door_file[0] ? std::string(door_file) : std::string(full_path) + "DORINFO1.DEF";
    // A door statement may name the configuration itself, the one file there.
    if (door == "VELMAR.CFG")
        return 0;
    code = mem::run(read_door, nullptr);
    mem::check(code == exit_setup, "a missing door file does not end with code 10");
    mem::check(fuzz::ends_with(mem::screen(), "Unable to locate door file: " + fuzz::shown(door) +
                                                  "!\nMemory says: no such file\n"),
               "the door file message does not name the whole file");
    return 0;
}
