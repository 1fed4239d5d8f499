// VELMAR.DAT, any bytes, with any caller's name and a kept line, and a file
// failure or a crash at any point of the rewrite. The lookup finds the first
// line that starts with the caller's whole name; the rewrite leaves every
// other line as the reader saw it, in order, puts the new line in the old
// one's place or at the end, and writes every line with its line end. A
// rewrite that fails leaves the data file as it was and no work file behind;
// after a crash the next run finds the old content or the new, complete,
// even where the crash loses what was not durable (a cut chosen by the
// input), and so it does after a power cut once a rewrite has returned. A
// rewrite writes, syncs and closes the work file before it renames anything
// in place, and never writes the data file itself.
// Linked twice: with the replacement in one step (POSIX), and by renaming
// aside (DOS, fuzz_store_aside).
#include "../src/velmar.h"
#include "check.h"
#include "stream.h"

namespace {

const char board[] = "C:\\BBS\\";
const char data_name[] = "C:\\BBS\\VELMAR.DAT";
const char work_name[] = "C:\\BBS\\VL557755.TMP";
const char aside_name[] = "C:\\BBS\\VELMAR.OLD";
const char lock_name[] = "C:\\BBS\\VELMAR.LCK";
const char lock_aside_name[] = "C:\\BBS\\VL557755.OFF";
const char fallback[] = "The default origin";
const char cr_alone_message[] = "C:\\BBS\\VELMAR.DAT has CR-only line ends!\n";
// The bytes in which a reader looks for CR-only line ends: the streams'
// buffer of the harnesses' build (VELMAR_STREAM_BUFFER in CMakeLists.txt).
const size_t cr_window = 8192;

// The lock given back last: a crash there comes after the replacement.
const mem::operation fault_ops[] = {mem::op_read,    mem::op_write,  mem::op_sync,
                                    mem::op_close,   mem::op_delete, mem::op_rename,
                                    mem::op_replace, mem::op_open,   mem::op_unlock};
const size_t fault_op_count = sizeof fault_ops / sizeof fault_ops[0];

struct rewrite_failure {
    const char *start;
    int code;
};
const rewrite_failure failures[] = {
    {"I can't create file: ", exit_setup},
    {"I can't create work file: VL557755.TMP!\n", exit_not_stored},
    {"I can't write work file: VL557755.TMP! ", exit_not_stored},
    {"I can't read file: ", exit_not_stored},
    {"I can't read file: ", exit_setup},
    {"I can't put work file VL557755.TMP in place of ", exit_not_stored},
};

uint8_t found;
std::string kept;

// Each inside a stretch of the board's lock, as the driver and the dialogue
// take it.
void lookup(void *) {
    hold_board(exit_setup);
    found = match_user_name();
    free_board();
}

void rewrite(void *) {
    hold_board(exit_not_stored);
    update_user_data_file(kept.c_str());
    free_board();
}

char upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool white(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

std::string skip_white_of(const std::string &s) {
    size_t at = 0;
    while (at < s.size() && white(s[at]))
        ++at;
    return s.substr(at);
}

// The rest of the piece after the caller's name, when the piece names the
// caller: the whole name, then the three spaces of the separator or nothing
// but white space.
bool names(const std::string &piece, const std::string &name, std::string *rest) {
    std::string text = skip_white_of(piece);
    // A caller without any name has no line.
    if (name.empty() || text.size() < name.size())
        return false;
    for (size_t i = 0; i < name.size(); ++i) {
        if (upper(text[i]) != upper(name[i]))
            return false;
    }
    std::string after = text.substr(name.size());
    if (after.compare(0, 3, "   ") != 0 && !skip_white_of(after).empty())
        return false;
    *rest = after;
    return true;
}

// The value after the name: white space skipped, the line end dropped.
std::string value_of(const std::string &rest) {
    std::string value = skip_white_of(rest);
    if (!value.empty() && value.back() == '\n')
        value.pop_back();
    return value;
}

std::string call_on(const char *what, const char *name) {
    return std::string(what) + " " + name;
}

// The durable steps of the rewrite from the calls made since first: every
// write of the work file, then its sync, then its close, and only then the
// first rename that puts anything in place; the data file is never written.
void check_durable_order(size_t first) {
    const std::vector<std::string> &calls = mem::calls();
    const std::string write_work = call_on("write", work_name);
    size_t last_write = 0;
    size_t sync = 0;
    size_t close = 0;
    size_t rename = 0;
    for (size_t i = first; i < calls.size(); ++i) {
        const std::string &c = calls[i];
        mem::check(c != call_on("write", data_name), "the rewrite wrote the data file itself");
        if (c == write_work) {
            mem::check(rename == 0, "the work file was written after a rename");
            last_write = i;
        } else if (c == call_on("sync", work_name) && sync <= last_write) {
            sync = i;
        } else if (c == call_on("close", work_name) && close == 0) {
            close = i;
        } else if ((fuzz::starts_with(c, "rename ") || fuzz::starts_with(c, "replace ")) && rename == 0) {
            rename = i;
        }
    }
    mem::check(last_write > 0, "the rewrite never wrote the work file");
    mem::check(sync > last_write, "the work file was not synced after its last write");
    mem::check(close > sync, "the work file was not closed after its sync");
    mem::check(rename > close, "a file was renamed before the work file was synced and closed");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::input in(data, size);
    uint8_t fault = in.byte();
    int countdown = 1 + in.byte();
    // What a power cut keeps of what is not durable (see mem::power_cut).
    std::string keep = in.bytes(4);
    std::string name = in.bytes(in.byte() % 201);
    for (char &c : name) {
        if (c == '\0' || c == '\n' || c == '\r' || c == 26)
            c = 'x';
    }
    if (name.empty())
        name = " ";
    kept = in.bytes(10 + in.byte() % 51);
    while (kept.size() < 10)
        kept.push_back('k');
    // The dialogue keeps printable characters alone.
    for (char &c : kept) {
        uint8_t b = static_cast<uint8_t>(c);
        if (b < 32 || b > 126)
            c = static_cast<char>(32 + b % 95);
    }
    // Nor does it take a blank as the first.
    if (kept[0] == ' ')
        kept[0] = 'k';
    std::string old_raw = in.rest();
    bool absent = fault & 0x20;
    bool aside = !absent && (fault & 0x40);

    fuzz::fresh();
    text_copy(full_path, sizeof full_path, board);
    text_copy(default_origin, sizeof default_origin, fallback);
    text_copy(user_name, sizeof user_name, name.c_str());
    if (!absent)
        mem::put_file(aside ? aside_name : data_name, old_raw);
    else
        old_raw.clear();

    // ---- The lookup.
    mem::check(mem::run(lookup, nullptr) == mem::returned, "the lookup ended the program");
    fuzz::check_fields();
    mem::check(mem::open_files() == 0, "the lookup left a file open");
    mem::check(!aside || (mem::file(data_name) && !mem::file(aside_name)),
               "the data file left aside was not put back");
    // Lines ended by CR alone would read as one: the lookup takes none of
    // them, and a rewrite refuses the file, leaving it as it was.
    std::string viewed = old_raw.substr(0, std::min(old_raw.find('\x1a'), cr_window));
    if (viewed.find('\n') == std::string::npos && viewed.find('\r') != std::string::npos) {
        mem::check(found == 0 && user_count == 0 && origin_to_use == std::string(fallback),
                   "the lookup took a line of a file of CR-only line ends");
        mem::check(fuzz::ends_with(mem::screen(), std::string(cr_alone_message) + "Origin: DEFAULT\n"),
                   "the lookup did not say that the file has CR-only line ends");
        mem::check(
            mem::run(rewrite, nullptr) == exit_not_stored && fuzz::ends_with(mem::screen(), cr_alone_message),
            "a rewrite of a file of CR-only line ends did not end with its message");
        const std::string *left = mem::file(data_name);
        mem::check(left && *left == old_raw && !mem::file(work_name) && mem::open_files() == 0,
                   "a rewrite of a file of CR-only line ends changed it");
        return 0;
    }
    std::vector<fuzz::text_line> old_lines = fuzz::reader_lines(old_raw);
    // Stored names are read past their leading white space, and so is the
    // caller's (a door file with no first name gives one that begins so).
    std::string compared = skip_white_of(name);
    long start = 0;
    size_t caller = old_lines.size();
    std::string expected_origin = fallback;
    for (size_t i = 0; i < old_lines.size(); ++i) {
        std::string rest;
        if (names(fuzz::first_piece(old_lines[i]), compared, &rest)) {
            caller = i;
            expected_origin = value_of(rest);
            break;
        }
        start += fuzz::pieces(old_lines[i]);
    }
    // A line with nothing printable in it is no line: the default goes in,
    // and a rewrite still puts the kept line in its place.
    bool blank = true;
    for (char c : expected_origin)
        blank = blank && (c == ' ' || is_control(static_cast<uint8_t>(c)));
    if (caller < old_lines.size() && blank)
        expected_origin = fallback;
    mem::check(found == (caller < old_lines.size() && !blank),
               "the lookup missed the caller's line or found another");
    mem::check(user_count == start, "the lookup counted the lines ahead of the caller's wrongly");
    mem::check(origin_to_use == expected_origin, "the lookup took the wrong origin line");

    std::vector<fuzz::text_line> expected = old_lines;
    fuzz::text_line line{name + "   " + kept, true};
    if (caller < expected.size())
        expected[caller] = line;
    else
        expected.push_back(line);
    // What follows the first Ctrl-Z is no text to the reader, and goes along
    // unchanged after the lines.
    size_t hidden = old_raw.find('\x1a');
    std::string new_raw =
        fuzz::written(expected) + (hidden == std::string::npos ? "" : old_raw.substr(hidden));

    // ---- The rewrite, with a failure or a crash armed.
    size_t op = fault % 16u;
    bool crash = fault & 0x80;
    bool delete_faulted = false;
    if (op < fault_op_count) {
        if (crash)
            mem::arm_crash(fault_ops[op], countdown, keep);
        else
            mem::arm(fault_ops[op], countdown, fault & 0x10);
        delete_faulted = fault_ops[op] == mem::op_delete;
    }
    size_t calls_before = mem::calls().size();
    int code = mem::run(rewrite, nullptr);
    mem::check(mem::open_files() == 0, "the rewrite left a file open");
    bool work_left = mem::file(work_name) != nullptr;
    bool aside_left = mem::file(aside_name) != nullptr;
    if (code != mem::returned) {
        mem::check(mem::fault_hit(), "the rewrite failed with no fault");
        if (code != mem::crashed) {
            // The message, then the cause of the call that the fault failed;
            // after them, a lock file that the same fault keeps there, said
            // with that cause, and only one that stays.
            bool known = false;
            const std::string stays = std::string("I can't remove lock file: ") + lock_name + "!\n" +
                                      mem::fault_reason(fault_ops[op]);
            std::string screen = mem::screen();
            bool said_stays = screen.size() >= stays.size() &&
                              screen.compare(screen.size() - stays.size(), stays.size(), stays) == 0;
            if (said_stays)
                screen.resize(screen.size() - stays.size());
            mem::check(said_stays == (mem::file(lock_name) || mem::file(lock_aside_name)),
                       "a failed rewrite left a lock file unsaid, or said one that is not left");
            for (const rewrite_failure &f : failures) {
                size_t at = screen.rfind(f.start);
                size_t end = at == std::string::npos ? at : screen.find('\n', at);
                known = known || (end != std::string::npos && code == f.code &&
                                  screen.substr(end + 1) == mem::fault_reason(fault_ops[op]));
            }
            mem::check(known, "a failed rewrite ends without its message, the fault's reason and its code");
            mem::check(!work_left || delete_faulted, "a failed rewrite left the work file behind");
        }
        // The next run finds the old content, or after a crash the old or
        // the new, complete: never a part, never none where there was one.
        mem::disarm();
        stream_close_all();
        // The next run is a new run: it knows no lock of the one that
        // crashed.
        board_reset();
        user_count = 0;
        mem::check(mem::run(lookup, nullptr) == mem::returned,
                   "the lookup after a failed rewrite ended the program");
        const std::string *after = mem::file(data_name);
        bool old_content = absent ? !after || after->empty() : after && *after == old_raw;
        bool new_content = crash && after && *after == new_raw;
        mem::check(old_content || new_content, "after a failed rewrite the data file is neither old nor new");
        return 0;
    }
    mem::check(!work_left, "the rewrite left the work file behind");
    mem::check(!aside_left || delete_faulted, "the rewrite left the old data file aside");
    const std::string *now = mem::file(data_name);
    mem::check(now != nullptr, "the rewrite left no data file");
    mem::check(*now == new_raw, "the rewrite did not keep every other line, in order");
    check_durable_order(calls_before);

    // A power cut now keeps the new content once a directory sync followed
    // the replacement; before that it may undo it, never cut it. The next
    // run's lookup sees what is left.
    bool named = false;
    for (const std::string &c : mem::calls()) {
        if (fuzz::starts_with(c, "rename ") || fuzz::starts_with(c, "replace "))
            named = false;
        else if (c == "sync directory")
            named = true;
    }
    mem::power_cut(keep);
    mem::disarm();
    user_count = 0;
    mem::check(mem::run(lookup, nullptr) == mem::returned, "the lookup after a power cut ended the program");
    now = mem::file(data_name);
    bool old_content = absent ? !now || now->empty() : now && *now == old_raw;
    mem::check((now && *now == new_raw) || (!named && old_content),
               "after a power cut the returned rewrite's data file is neither old nor new");
    if (!now || *now != new_raw)
        return 0;

    // ---- The next run's lookup finds the new line where it was put, unless
    // the name is longer than the piece that must hold it, or holds nothing
    // but white space (which names a blank line).
    if (name.size() > 199 || compared.empty())
        return 0;
    // Nor when the piece leaves no printable character of the kept line
    // (a name far longer than the door file allows): that is no line.
    std::string piece_rest;
    if (names(fuzz::first_piece(line), compared, &piece_rest)) {
        bool none = true;
        for (char c : value_of(piece_rest))
            none = none && (c == ' ' || is_control(static_cast<uint8_t>(c)));
        if (none)
            return 0;
    }
    mem::disarm();
    user_count = 0;
    origin_to_use[0] = '\0';
    mem::check(mem::run(lookup, nullptr) == mem::returned, "the second lookup ended the program");
    // Lines ahead are counted afresh: a last line of a whole number of pieces
    // and no line end got one, which is a piece of its own.
    long new_start = 0;
    size_t place = caller < old_lines.size() ? caller : old_lines.size();
    for (size_t i = 0; i < place; ++i)
        new_start += fuzz::pieces(fuzz::text_line{expected[i].text, true});
    mem::check(found == 1 && user_count == new_start,
               "the second lookup did not find the new line in its place");
    std::string rest;
    mem::check(names(fuzz::first_piece(line), compared, &rest), "the new line does not name the caller");
    mem::check(origin_to_use == value_of(rest), "the second lookup read the new line back wrongly");
    return 0;
}
