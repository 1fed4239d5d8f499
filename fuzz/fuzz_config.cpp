// VELMAR.CFG, any bytes: the reader either sets all three values soundly or
// ends with exactly one of its messages and code 10; file names built from
// whatever path it took stay within their fields.
#include "../src/velmar.h"
#include "check.h"

namespace {

const char *const config_messages[] = {
    "Config file is missing 'default' statement!\n",
    "Config file is missing 'path' statement!\n",
    "Config file is missing 'security' statement!\n",
};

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
    if (code != mem::returned) {
        mem::check(code == exit_setup, "a faulty configuration ends with a code other than 10");
        bool known = false;
        for (const char *message : config_messages)
            known = known || mem::screen() == message;
        mem::check(known, "a faulty configuration ends without its one message");
        return 0;
    }
    mem::check(mem::open_files() == 0, "the configuration reader left a file open");
    mem::check(mem::screen().empty(), "the configuration reader wrote to the screen");
    mem::check(!text_equal(default_origin, "."), "returned with no default origin");
    size_t path_length = text_length(full_path);
    mem::check(path_length > 0 && full_path[path_length - 1] == '\\',
               "full_path does not end in a backslash");
    mem::check(allowed_security != 0, "returned with no security level");
    fuzz::check_no_line_bytes(default_origin, "default_origin holds a line end or Ctrl-Z");
    fuzz::check_no_line_bytes(full_path, "full_path holds a line end or Ctrl-Z");

    // The next reader builds its file name from the path: it must fit whole.
    std::string door = std::string(full_path) + "DORINFO1.DEF";
    code = mem::run(read_door, nullptr);
    mem::check(code == exit_setup, "a missing door file does not end with code 10");
    mem::check(fuzz::ends_with(mem::screen(), "Unable to locate door file: " + fuzz::shown(door) + "!\n"),
               "the door file message does not name the whole file");
    return 0;
}
