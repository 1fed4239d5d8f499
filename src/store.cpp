// The origin store: one line per caller in VELMAR.DAT (name, three spaces,
// origin line), looked up at start and rewritten through a work file.
//
// Lines are read in pieces of the line buffer. Both operations take a line
// for the caller's by the same rule (names_caller), and both run only inside
// a stretch of the board's lock that their caller took. The lookup leaves in
// user_count the pieces ahead of the caller's line, for its report.
#include "velmar.h"

#include "../platform/scan.h"
#include "../platform/stream.h"

namespace {

const char data_base[] = "VELMAR.DAT";
// The work file of earlier versions, which a rewrite under the lock removes.
const char old_work_base[] = "VELMAR.TMP";
const char aside_base[] = "VELMAR.OLD";
const char separator[] = "   ";

const char origin_default[] = "Origin: DEFAULT\n";
const char origin_found[] = "Origin: %d '%s'\n";
const char unreadable_data[] = "I can't read file: %s!\n";
const char cant_create[] = "I can't create file: %s!\n";
const char cant_create_work[] = "I can't create work file: %s!\n";
const char cant_write_work[] = "I can't write work file: %s! %s is unchanged.\n";
const char cant_read_rewrite[] = "I can't read file: %s! It is unchanged; work file %s %s.\n";
const char work_removed[] = "removed";
const char work_left[] = "left behind";
const char cant_replace[] = "I can't put work file %s in place of %s! It is unchanged.\n";
// A data file of lines ended by CR alone would read as one line: the lookup
// takes no line from it, and a rewrite refuses it, renaming nothing.
const char cr_alone_data[] = "%s has CR-only line ends!\n";
// The names of the board's own files, each ended by a zero; an empty one
// ends them.
const char board_bases[] = "VELMAR.DAT\0VELMAR.OLD\0VELMAR.LCK\0VELMAR.BRK\0MESSAGES.RA\0";
const char twins[] = "Two files of one name: %s and %s!\n";
const char stale_mount[] = "The mount of %s keeps old files (%s)! Nothing is changed.\n";
const char lock_lost[] = "Lock file %s is no longer this run's! This run's change is not made.\n";
// For the log: the file that was another user's is this run's user's now.
const char owner_not_kept[] = "%s now belongs to the run's user: its owner could not be kept";

char data_name[name_field];
char work_name[name_field];
// The work file's name without its folder, for messages.
const char *work_base;
char aside_name[name_field];

void build_names() {
    build_name(data_name, data_base);
    build_name(aside_name, aside_base);
}

// Opens the data file for reading. A replacement that was cut short can
// leave the old file aside with none in its place: it is put back first,
// once the lock is confirmed this run's.
stream *open_data() {
    stream *data = stream_open(data_name, stream_read_text);
    // A data file that is there but cannot be opened is never taken for none.
    if (!data && plat_reason_kind() != plat_cause_missing)
        fail_why(exit_setup, unreadable_data, data_name);
    if (!data && board_check_confirmed() && board_check() && plat_rename(aside_name, data_name) == plat_ok)
        data = stream_open(data_name, stream_read_text);
    if (!data && plat_reason_kind() != plat_cause_missing)
        fail_why(exit_setup, unreadable_data, data_name);
    return data;
}

// True when the piece starts with the caller's whole name, followed by the
// separator that a rewrite writes or by nothing but white space up to the
// line end, so that a longer name ("JOHN DOE JR" for "JOHN DOE") is never
// taken for the caller's. A caller without any name has no line: a blank one
// is not theirs. *rest is the text after the name.
bool names_caller(const char *piece, const char *name, size_t name_length, const char **rest) {
    const char *point = skip_white(piece);
    if (name_length == 0 || !keyword_match(point, name, name_length))
        return false;
    point += name_length;
    if (!(point[0] == ' ' && point[1] == ' ' && point[2] == ' ') && *skip_white(point) != '\0')
        return false;
    *rest = point;
    return true;
}

// The caller's name as a stored line holds it: a stored line is read past its
// leading white space, so the name is too (a caller without a first name has
// one that begins with a space).
const char *caller_name(size_t *length) {
    const char *name = skip_white(user_name);
    *length = text_length(name);
    return name;
}

// Deletes the work file of a rewrite that failed, which is this run's own;
// says whether it went: a disk that keeps failing can refuse the delete too.
const char *discard_work() {
    stream_close_all();
    const char *state = plat_delete(work_name) == plat_ok ? work_removed : work_left;
    plat_work_file(nullptr);
    return state;
}

// Ends a rewrite whose lock another run took over while this one stalled:
// its work never goes in place of the data file.
[[noreturn]] void give_up_lost() {
    discard_work();
    fail_lost(exit_not_stored, lock_lost);
}

// Ends a rewrite that failed: the data file stays as it was and the work
// file is deleted. The message names the work file and the data file.
[[noreturn]] void give_up(const char *message) {
    // A break removes the work file of a run that stalled: said as the lock
    // lost, not as the write that met it.
    if (!board_check(false) && board_lost())
        give_up_lost();
    discard_work();
    fail_why(exit_not_stored, message, work_base, data_name);
}

// Passes over the whole lines ahead in data that the block scan finds surely
// not the caller's (any line when name is null) and, with a work stream,
// that text mode leaves as they are; those go to work in runs straight from
// data's buffer. Without one, the lookup counts them in user_count. Stops at
// the first line that the piece reader must read, or at a failure or the
// end, which that read then meets. Only lines that lie whole in the view are
// passed, so one cut by the buffer's end is read on first.
void pass_lines(stream *data, stream *work, const char *name, size_t name_length) {
    if (name_length == 0)
        name = nullptr;
    uint32_t passed = 0;
    const char *view;
    int length = stream_view(data, &view, false);
    while (length > 0) {
        const char *end = view + length;
        const char *at = scan_lines(view, end, line_read - 1, work != nullptr, name, name_length, &passed);
        size_t taken = static_cast<size_t>(at - view);
        if (!work)
            stream_skip(data, taken);
        else if (stream_carry(data, work, taken) != 0)
            give_up(cant_write_work);
        // A long pass shows that its run lives; the lookup only reads, and
        // the steps after it check the lock again.
        if (!board_renew_progress() && work)
            give_up_lost();
        int before = static_cast<int>(end - at);
        if (before >= line_read - 1 || scan_byte(at, end, '\n') != end)
            break;
        length = stream_view(data, &view, true);
        if (length <= before)
            break;
    }
    if (!work)
        user_count += static_cast<int32_t>(passed);
}

}  // namespace

void check_board() {
    char name[name_field];
    char first[name_field];
    char second[name_field];
    for (const char *base = board_bases; *base; base += text_length(base) + 1) {
        build_name(name, base);
        if (plat_twins(name, first, second, name_field))
            fail(exit_setup, twins, first, second);
    }
    if (log_file[0] && plat_twins(log_file, first, second, name_field))
        fail(exit_setup, twins, first, second);
    const char *option = plat_stale_mount(name);
    if (option)
        fail(exit_setup, stale_mount, full_path, option);
}

uint8_t match_user_name() {
    build_names();
    if (!board_taken())
        fail_lost(exit_setup, lock_lost);
    stream *data = open_data();
    // A data file of CR-only line ends is none to the lookup: it says so and
    // goes on with the default line.
    if (data && stream_cr_alone(data)) {
        stream_close(data);
        say(cr_alone_data, data_name);
        data = nullptr;
    }
    if (!data) {
        text_copy(origin_to_use, sizeof origin_to_use, default_origin);
        say(origin_default);
        return 0;
    }
    size_t name_length;
    const char *name = caller_name(&name_length);
    char record[text_field];
    bool line_start = true;  // the piece begins a line of the file
    int got;
    for (;;) {
        if (line_start)
            pass_lines(data, nullptr, name, name_length);
        if ((got = stream_gets(data, record, line_read)) <= 0)
            break;
        const char *rest;
        if (line_start && names_caller(record, name, name_length, &rest)) {
            take_value(origin_to_use, sizeof origin_to_use, rest, 0);
            // A line with nothing printable in it (a sysop who emptied it)
            // is no line: the default goes in, and a kept line replaces it.
            bool blank = true;
            for (const char *p = origin_to_use; *p; ++p)
                blank = blank && (*p == ' ' || is_control(static_cast<uint8_t>(*p)));
            if (!blank) {
                stream_close(data);
                say(origin_found, user_count, origin_to_use);
                return 1;
            }
            log_note("line blank");
            break;
        }
        line_start = ends_line(record, got);
        ++user_count;
    }
    if (got < 0)
        fail_why(exit_setup, unreadable_data, data_name);
    stream_close(data);
    text_copy(origin_to_use, sizeof origin_to_use, default_origin);
    say(origin_default);
    return 0;
}

namespace {

// Writes the caller's line, name, separator and origin line, to work.
void write_caller_line(stream *work, const char *new_origin_line) {
    if (stream_puts(work, user_name) != 0 || stream_puts(work, separator) != 0 ||
        stream_puts(work, new_origin_line) != 0 || stream_write(work, "\n", 1) != 0)
        give_up(cant_write_work);
}

// Reads the next piece of data into record; 0 at the end. A failure gives up.
int next_piece(stream *data, char *record) {
    int got = stream_gets(data, record, line_read);
    if (got < 0) {
        const char *state = discard_work();
        fail_why(exit_not_stored, cant_read_rewrite, data_name, work_base, state);
    }
    return got;
}

// Opens the data file for the rewrite. Without one yet, it is made empty
// first, never over a file that is there but cannot be read, and then
// rewritten like any other.
stream *open_or_make_data() {
    stream *data = open_data();
    if (data)
        return data;
    plat_file made = plat_open(data_name, plat_create_new);
    if (made == plat_no_file || plat_close(made) != plat_ok)
        fail_why(exit_setup, cant_create, data_name);
    data = open_data();
    if (!data)
        fail_why(exit_setup, cant_create, data_name);
    return data;
}

// Makes this run's work file. It has a name of its own and is made new,
// never shared. One of that name, or an earlier version's VELMAR.TMP, was
// left by a run that died: under the lock no live run is writing one.
stream *make_work() {
    char old_work[name_field];
    build_name(old_work, old_work_base);
    plat_delete(old_work);
    board_work_name(work_name);
    work_base = work_name + text_length(full_path);
    plat_delete(work_name);
    plat_work_file(work_name);
    stream *work = stream_open(work_name, stream_write_text);
    if (!work) {
        plat_work_file(nullptr);
        stream_close_all();
        fail_why(exit_not_stored, cant_create_work, work_base);
    }
    return work;
}

// Copies the text of data to work with the caller's line in it: the first
// line that names the caller, by the lookup's rule, is replaced in its
// place; without one the caller's line goes at the end.
void copy_with_line(stream *data, stream *work, const char *new_origin_line) {
    size_t name_length;
    const char *name = caller_name(&name_length);
    char record[text_field];
    bool line_start = true;  // the next piece begins a line of the file
    bool replaced = false;
    int got;
    for (;;) {
        if (line_start)
            pass_lines(data, work, replaced ? nullptr : name, name_length);
        if ((got = next_piece(data, record)) <= 0)
            break;
        const char *rest;
        if (!replaced && line_start && names_caller(record, name, name_length, &rest)) {
            write_caller_line(work, new_origin_line);
            replaced = true;
            // The caller's old line goes whole, however many pieces it took.
            while (!ends_line(record, got) && (got = next_piece(data, record)) > 0) {
            }
            if (got == 0)
                break;
            continue;
        }
        if (stream_write(work, record, static_cast<size_t>(got)) != 0)
            give_up(cant_write_work);
        line_start = ends_line(record, got);
    }
    // A last line without a line end is written with one.
    if (!line_start && stream_write(work, "\n", 1) != 0)
        give_up(cant_write_work);
    if (!replaced)
        write_caller_line(work, new_origin_line);
}

}  // namespace

// The rewrite copies the data file as it is now, under the lock, not as the
// lookup saw it: another node may have written it while this caller was in
// the dialogue.
void check_data_file() {
    build_names();
    check_writable(data_name, true);
}

void update_user_data_file(const char *new_origin_line) {
    build_names();
    work_name[0] = '\0';
    // Checked before the first write (the data file made, a work file left
    // by a run that died removed): also that the caller took the lock.
    if (!board_check())
        give_up_lost();
    stream *data = open_or_make_data();
    stream *work = make_work();
    if (stream_cr_alone(data)) {
        discard_work();
        fail(exit_not_stored, cr_alone_data, data_name);
    }
    copy_with_line(data, work, new_origin_line);
    // Bytes after a Ctrl-Z are no text to a reader, but they are the
    // sysop's: they go along unchanged.
    if (stream_copy_hidden(data, work) != 0 || stream_sync(work) != 0)
        give_up(cant_write_work);
    uint32_t length = stream_length(work);
    if (stream_close(work) != 0)
        give_up(cant_write_work);
    stream_close(data);
    if (!board_check())
        give_up_lost();
    // The work file is looked at by its length before it goes in place: a
    // disk may answer writes as done and keep nothing of them.
    if (plat_kept(work_name, length) != plat_ok)
        give_up(cant_write_work);
    if (plat_replace(work_name, data_name, aside_name) != plat_ok)
        give_up(cant_replace);
    plat_work_file(nullptr);
    log_note("line kept: %s", new_origin_line);
    if (!plat_owner_kept())
        log_note(owner_not_kept, data_name);
}
