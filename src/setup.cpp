// The setup readers: VELMAR.CFG in the current directory and the board's
// door information file, DORINFO1.DEF in full_path unless the door statement
// names this node's own.
#include "velmar.h"

#include "../platform/stream.h"

namespace {

const char config_name[] = "VELMAR.CFG";
const char door_base[] = "DORINFO1.DEF";
const char missing_sentinel[] = ".";

const char no_config[] = "Unable to locate config file: VELMAR.CFG!\n";
const char no_default[] = "Config file is missing 'default' statement!\n";
const char no_path[] = "Config file is missing 'path' statement!\n";
const char no_security[] = "Config file is missing 'security' statement!\n";
const char unreadable_config[] = "Unable to read config file: VELMAR.CFG!\n";
const char drive_alias[] = "Drive %c: is only a second name of drive %c: here!\n";

const char no_door[] = "Unable to locate door file: %s!\n";
// These name the door file: DORINFO1.DEF, or the file of the door statement.
const char no_port[] = "%s file is missing COM port assignment!\n";
const char strange_port[] = "%s file has strange COM port assignment!\n";
const char no_first_name[] = "%s file is missing first name!\n";
const char no_last_name[] = "%s file is missing last name!\n";
const char long_name[] = "%s file has a name too long for 200 characters!\n";
const char unreadable_door[] = "Unable to read door file: %s!\n";
const char user_report[] = "User: '%s'\n";

}  // namespace

void extract_configuration() {
    stream *config = stream_open(config_name, stream_read_text);
    if (!config)
        fail(exit_setup, no_config);
    text_copy(default_origin, sizeof default_origin, missing_sentinel);
    text_copy(full_path, sizeof full_path, missing_sentinel);

    char record[text_field];
    int got;
    while ((got = stream_gets(config, record, line_read)) > 0) {
        const char *point = skip_white(record);
        if (keyword_match(point, "default", 7)) {
            take_value(default_origin, sizeof default_origin, point, 7);
        } else if (keyword_match(point, "path", 4)) {
            take_value(full_path, sizeof full_path, point, 4);
            size_t length = text_length(full_path);
            if (length == 0 || full_path[length - 1] != '\\')
                text_append(full_path, sizeof full_path, "\\");
        } else if (keyword_match(point, "security", 8)) {
            allowed_security = read_number(point + 8);
        } else if (keyword_match(point, "door", 4)) {
            take_value(door_file, sizeof door_file, point, 4);
        } else if (keyword_match(point, "log", 3)) {
            take_value(log_file, sizeof log_file, point, 3);
        }
    }
    stream_close(config);
    if (got < 0)
        fail(exit_setup, unreadable_config);

    if (text_equal(default_origin, missing_sentinel))
        fail(exit_setup, no_default);
    if (text_equal(full_path, missing_sentinel))
        fail(exit_setup, no_path);
    if (allowed_security == 0)
        fail(exit_setup, no_security);

    // A drive that is only a second name of another: DOS would hold the node
    // at its prompt for the other diskette. The log first: a log on such a
    // drive gets no line. An empty field holds a zero at [0], no letter.
    char *names[] = {log_file, full_path, door_file};
    for (char *name : names) {
        char of = name[1] == ':' ? plat_drive_alias(name[0]) : 0;
        if (of != 0) {
            if (name == log_file)
                log_file[0] = '\0';
            fail(exit_setup, drive_alias, name[0] & ~0x20, of);
        }
    }
}

namespace {

char door_name[name_field];
// How the messages name the door file.
const char *door_label = door_base;

// Reads the next line of the door file; false at its end. A read error ends
// the program: it is never taken for the end of the file.
bool next_line(stream *door, char *record) {
    int got = stream_gets(door, record, line_read);
    if (got < 0)
        fail(exit_setup, unreadable_door, door_name);
    return got > 0;
}

// Takes a name line: white space at the start skipped, the line end dropped,
// appended to user_name.
void take_name(const char *record) {
    char name[text_field];
    take_value(name, sizeof name, record, 0);
    if (!text_append(user_name, sizeof user_name, name))
        fail(exit_setup, long_name, door_label);
}

}  // namespace

uint8_t extract_door_file() {
    if (door_file[0] != '\0') {
        text_copy(door_name, sizeof door_name, door_file);
        door_label = door_file;
    } else {
        build_name(door_name, door_base);
        door_label = door_base;
    }
    stream *door = stream_open(door_name, stream_read_text);
    if (!door)
        fail(exit_setup, no_door, door_name);

    char record[text_field] = "";
    for (int line = 1; line <= 3; ++line)
        next_line(door, record);

    if (!next_line(door, record))
        fail(exit_setup, no_port, door_label);
    const char *point = skip_white(record);
    // The three characters ahead of the number (COM) must lie within the
    // line's text, its line end included, with the number's place after them.
    size_t rest = text_length(point);
    if (rest < 4)
        fail(exit_setup, strange_port, door_label);
    point += 3;
    int32_t number = read_number(point);
    int16_t port = static_cast<int16_t>(static_cast<uint16_t>(number));
    uint8_t local_call = number == 0 && *point == '0';
    if (*point != '0')
        --port;
    if (port > 8 || port < 0)
        fail(exit_setup, strange_port, door_label);
    com_assignment = port;

    next_line(door, record);
    next_line(door, record);
    if (!next_line(door, record))
        fail(exit_setup, no_first_name, door_label);
    user_name[0] = '\0';
    take_name(record);
    if (!text_append(user_name, sizeof user_name, " "))
        fail(exit_setup, long_name, door_label);

    if (!next_line(door, record))
        fail(exit_setup, no_last_name, door_label);
    take_name(record);

    // A file that ends before line 11 gives no level at all, never one read
    // from a name or another line.
    security_value = 0;
    bool level = next_line(door, record) && next_line(door, record) && next_line(door, record);
    if (level)
        security_value = read_number(record);
    stream_close(door);

    say(user_report, user_name);
    return local_call;
}
