// The setup readers: VELMAR.CFG in the current directory and the board's
// door information file, DORINFO1.DEF in full_path unless the door statement
// names this node's own.
#include "velmar.h"

#include "../platform/platform.h"
#include "../platform/stream.h"

namespace {

const char config_name[] = "VELMAR.CFG";
const char door_base[] = "DORINFO1.DEF";
const char missing_sentinel[] = ".";

// With the folder in which it was looked for on a line of its own.
const char no_config[] = "Unable to locate config file: VELMAR.CFG!\nCurrent folder: %s\n";
const char no_default[] = "Config file is missing 'default' statement!\n";
const char no_path[] = "Config file is missing 'path' statement!\n";
const char no_security[] = "Config file is missing 'security' statement!\n";
const char unreadable_config[] = "Unable to read config file: VELMAR.CFG!\n";
// The second line after a missing statement whose line is there, and the
// hint for a line that nearly is a statement; each names the line as found.
const char empty_default[] = "Config file line %d is '%s': 'default' needs an origin line after it!\n";
const char unusable_security[] = "Config file line %d is '%s': 'security' needs a number other than 0!\n";
const char near_statement[] = "Config file line %d is '%s': did you mean '%s'?\n";
const char equals_form[] = "Config file line %d is '%s': write '%s %s', without '='!\n";
const char long_path[] = "Config file line %d: path over %d characters!\n";
const char drive_alias[] = "Drive %c: is only a second name of drive %c: here!\n";

const char no_door[] = "Unable to locate door file: %s!\n";
// These name the door file with its folder.
const char no_port[] = "%s file is missing COM port assignment!\n";
const char cr_only[] = "%s file has CR-only line ends!\n";
const char strange_port[] = "%s file has strange COM port assignment!\n";
const char port_found[] = "Line %d is '%s': is the file of another kind? A DORINFO1.DEF is expected.\n";
const char no_first_name[] = "%s file is missing first name!\n";
const char no_last_name[] = "%s file is missing last name!\n";
const char long_name[] = "%s file has a name too long for %d characters!\n";
const char no_level[] = "%s file has no security level on line 11!\n";
const char unreadable_door[] = "Unable to read door file: %s!\n";
const char user_report[] = "User: '%s'\n";
const char port_absent[] = "COM%d of line 4 of %s isn't there!\n";

const char refused_note[] = "update refused";
const char no_level_note[] = "update refused: no security level in the door file";

// The statements, in the order they are tested; no word begins another.
enum statement {
    statement_default,
    statement_path,
    statement_security,
    statement_door,
    statement_log,
    statement_count  // their number; also none of them
};
const char *const statements[statement_count] = {"default", "path", "security", "door", "log"};
// Where each statement's text goes; security is a number.
char *const values[statement_count] = {default_origin, full_path, nullptr, door_file, log_file};

// Skips a UTF-8 byte order mark at the start of a file, as some editors
// write one. The first view holds the file's first bytes, as many as there
// are up to the buffer's size; a read that fails here fails the next one.
void skip_mark(stream *s) {
    const char *bytes;
    if (stream_view(s, &bytes, false) >= 3 && keyword_match(bytes, "\xef\xbb\xbf", 3))
        stream_skip(s, 3);
}

// A line as the file holds it, for a message: its line end dropped. say
// shows its control bytes as '?', so that nothing in it steers the screen.
void as_found(char *field, const char *record) {
    size_t at = 0;
    for (; record[at] && record[at] != '\n'; ++at)
        field[at] = record[at];
    field[at] = '\0';
}

// Ends the run as fail does, with a second line on the screen that says what
// was found: the line, as found, of number line.
[[noreturn]] void fail_found(const char *message, const char *label, const char *second, int32_t line,
                             const char *found) {
    report(message, label);
    say(second, line, found);
    finish(exit_setup);
}

// True when a word of n letters is one letter off word (of m), letter case
// aside: one changed, one missing or one too many.
bool one_off(const char *text, size_t n, const char *word, size_t m) {
    size_t i = 0;
    size_t j = 0;
    bool edited = false;
    while (i < n || j < m) {
        if (i < n && j < m && same_letter(text[i], word[j])) {
            ++i;
            ++j;
            continue;
        }
        if (edited)
            return false;
        edited = true;
        i += n >= m;
        j += m >= n;
    }
    return edited;
}

// The statement that the text at point begins with; statement_count for
// none. *length is its word's length.
statement statement_at(const char *point, size_t *length) {
    size_t which = 0;
    for (; which < statement_count; ++which) {
        *length = text_length(statements[which]);
        if (keyword_match(point, statements[which], *length))
            break;
    }
    return static_cast<statement>(which);
}

// The characters of the last path statement's value.
size_t path_room;

// Takes the value of statement which, its word of length characters at
// point.
void take_statement(statement which, const char *point, size_t length) {
    if (which == statement_security) {
        allowed_security = read_number(point + length);
        return;
    }
    take_value(values[which], text_field, point, length);
    size_t end = text_length(full_path);
    // Of a path line cut by the read: as many characters as its line has
    // room for.
    path_room = end;
    if (which == statement_path && (end == 0 || full_path[end - 1] != '\\'))
        text_append(full_path, sizeof full_path, "\\");
}

// Says a line that nearly is a statement with the statement it may mean: a
// statement's word with '=' right after it (near, which is the statement),
// or a word of three letters or more one letter off a statement's (which is
// statement_count).
void hint_near_miss(const char *record, const char *point, statement which, bool near, int32_t line) {
    size_t letters = 0;
    while (is_letter(point[letters]))
        ++letters;
    size_t meant = near ? which : statement_count;
    for (size_t i = 0; which == statement_count && letters >= 3 && i < statement_count; ++i) {
        if (one_off(point, letters, statements[i], text_length(statements[i])))
            meant = i;
    }
    if (meant < statement_count) {
        char text[text_field];
        as_found(text, record);
        // The form name=value of other programs' files: the value as it
        // stands after the '='.
        if (near)
            say(equals_form, line, text, statements[meant],
                skip_white(text + (point - record) + letters + 1));
        else
            say(near_statement, line, text, statements[meant]);
    }
}

// A drive that is only a second name of another: DOS would hold the node at
// its prompt for the other diskette. The log first: a log on such a drive
// gets no line. An empty field holds a zero at [0], no letter.
void check_drives() {
    char *names[] = {log_file, full_path, door_file};
    for (char *name : names) {
        char of = name[1] == ':' ? plat_drive_alias(name[0]) : 0;
        if (of != 0) {
            // The letter is said after the log is given up: taken first.
            char letter = upper_case(name[0]);
            if (name == log_file)
                log_file[0] = '\0';
            fail(exit_setup, drive_alias, letter, of);
        }
    }
}

}  // namespace

void extract_configuration() {
    char record[text_field];
    stream *config = stream_open(config_name, stream_read_text);
    // One that is there but cannot be opened is no missing one.
    if (!config && plat_reason_kind() != plat_cause_missing)
        fail_why(exit_setup, unreadable_config);
    if (!config) {
        plat_current_folder(record, sizeof record);
        fail_why(exit_setup, no_config, record);
    }
    skip_mark(config);
    text_copy(default_origin, sizeof default_origin, missing_sentinel);
    text_copy(full_path, sizeof full_path, missing_sentinel);

    // The last default and security statements, the default's first: their
    // line's number (0 for none) and the line as found.
    char found[2][text_field];
    int32_t found_at[2] = {0, 0};
    int32_t line = 0;
    int got;
    while ((got = stream_gets(config, record, line_read)) > 0) {
        ++line;
        const char *point = skip_white(record);
        size_t length = 0;
        statement which = statement_at(point, &length);
        // A statement's word with '=' right after it is no statement: its
        // value would begin with the '='. It is said as a near miss.
        bool near = which < statement_count && point[length] == '=';
        if (which < statement_count && !near)
            take_statement(which, point, length);
        if (!near && (which == statement_default || which == statement_security)) {
            size_t slot = which == statement_security;
            found_at[slot] = line;
            as_found(found[slot], record);
        }
        hint_near_miss(record, point, which, near, line);
        // The rest of a line longer than a read is no line of its own. A
        // path cut by the read would name another folder: refused, with the
        // characters that its line leaves it.
        while (!ends_line(record, got) && (got = stream_gets(config, record, line_read)) > 0) {
            if (which == statement_path && record[0] != '\n')
                fail(exit_setup, long_path, line, static_cast<int32_t>(path_room));
        }
    }
    if (got < 0)
        fail_why(exit_setup, unreadable_config);
    stream_close(config);

    // Every statement missing is said, each on its line; one that is there
    // but unusable is said as such, never as missing.
    bool faulty = true;
    if (text_equal(default_origin, missing_sentinel))
        report(no_default);
    else if (default_origin[0] == '\0')
        report(empty_default, found_at[0], found[0]);
    else
        faulty = false;
    if (text_equal(full_path, missing_sentinel)) {
        report(no_path);
        faulty = true;
    }
    if (allowed_security == 0) {
        report(found_at[1] == 0 ? no_security : unusable_security, found_at[1], found[1]);
        faulty = true;
    }
    if (faulty)
        finish(exit_setup);
    check_drives();
}

namespace {

// The door file, as the messages name it too.
char door_name[name_field];
// Line 11 of the door file was there and held a number.
bool level_found;
// The lines of the door file read so far.
uint8_t door_line;

// Reads the next line of the door file; false at its end. A read error ends
// the program: it is never taken for the end of the file. Of a line longer
// than a read, record holds the first piece and the rest is passed over, so
// that no caller's field can move a later line.
bool next_line(stream *door, char *record) {
    int got = stream_gets(door, record, line_read);
    const char *piece = record;
    int length = got;
    char rest[8];
    while (length > 0 && !ends_line(piece, length)) {
        piece = rest;
        length = stream_gets(door, rest, sizeof rest);
    }
    if (got < 0 || length < 0)
        fail_why(exit_setup, unreadable_door, door_name);
    return got > 0;
}

// Reads on up to the door file's line number line, into record; false when
// the file ends before it.
bool read_to(stream *door, char *record, uint8_t line) {
    for (; door_line < line; ++door_line) {
        if (!next_line(door, record))
            return false;
    }
    return true;
}

// Takes a name line: white space at the start and at the end skipped, the
// line end dropped, appended to user_name.
void take_name(const char *record) {
    char name[text_field];
    take_value(name, sizeof name, record, 0);
    size_t length = text_length(name);
    while (length > 0 && is_white(name[length - 1]))
        name[--length] = '\0';
    // A name cut to the field is longer than any name taken.
    text_append(user_name, sizeof user_name, name);
}

// True when number reading finds digits in text.
bool holds_number(const char *text) {
    const char *point = skip_white(text);
    if (*point == '+' || *point == '-')
        ++point;
    return *point >= '0' && *point <= '9';
}

// Opens this node's door file, named in door_name; *cr_ends when its lines
// end in a carriage return alone.
stream *open_door(bool *cr_ends) {
    if (door_file[0] != '\0')
        text_copy(door_name, sizeof door_name, door_file);
    else
        build_name(door_name, door_base);
    stream *door = stream_open(door_name, stream_read_text);
    if (!door)
        fail_why(exit_setup, plat_reason_kind() == plat_cause_missing ? no_door : unreadable_door, door_name);
    // The first view holds all of any door file of sane lines.
    *cr_ends = stream_cr_alone(door);
    skip_mark(door);
    return door;
}

// Line 4, the port: sets com_assignment; nonzero when it names COM0, a local
// call.
uint8_t read_port(stream *door, char *record, bool cr_ends) {
    if (!read_to(door, record, 4))
        fail(exit_setup, cr_ends ? cr_only : no_port, door_name);
    const char *point = skip_white(record);
    // The three characters ahead of the number (COM) must lie within the
    // line's text, its line end included, with the number's place after them.
    int16_t port = -1;
    uint8_t local_call = 0;
    if (text_length(point) >= 4) {
        point += 3;
        int32_t number = read_number(point);
        port = static_cast<int16_t>(static_cast<uint16_t>(number));
        local_call = number == 0 && *point == '0';
        if (*point != '0')
            --port;
    }
    if (port > 8 || port < 0) {
        char found[text_field];
        as_found(found, record);
        fail_found(strange_port, door_name, port_found, 4, found);
    }
    com_assignment = port;
    return local_call;
}

// Lines 7 and 8, the first and last name: user_name.
void read_name(stream *door, char *record) {
    if (!read_to(door, record, 7))
        fail(exit_setup, no_first_name, door_name);
    user_name[0] = '\0';
    take_name(record);
    text_append(user_name, sizeof user_name, " ");

    if (!read_to(door, record, 8))
        fail(exit_setup, no_last_name, door_name);
    take_name(record);
    // The name, three blanks and the longest line must fit one read of the
    // data file, or the caller's line would come back cut.
    if (text_length(user_name) > longest_name)
        fail(exit_setup, long_name, door_name, static_cast<int32_t>(longest_name));
}

// Line 11, the security level: security_value, and level_found when the line
// held a number. A file that ends before line 11 gives no level at all,
// never one read from a name or another line.
void read_level(stream *door, char *record) {
    security_value = 0;
    bool level = read_to(door, record, 11);
    if (level)
        security_value = read_number(record);
    level_found = level && holds_number(record);
}

}  // namespace

uint8_t extract_door_file() {
    level_found = false;
    door_line = 0;
    bool cr_ends;
    stream *door = open_door(&cr_ends);
    char record[text_field] = "";
    uint8_t local_call = read_port(door, record, cr_ends);
    read_name(door, record);
    read_level(door, record);
    stream_close(door);
    say(user_report, user_name);
    return local_call;
}

void check_port() {
    if (plat_com_status(com_assignment) == plat_no_port)
        fail(exit_setup, port_absent, com_assignment + 1, door_name);
}

void note_refused_update() {
    if (level_found) {
        log_note(refused_note);
        return;
    }
    say(no_level, door_name);
    log_note(no_level_note);
}
