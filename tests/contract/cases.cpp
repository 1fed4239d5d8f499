// The contract of platform.h's files and lock, one table of cases for every
// platform: each case arranges its files through the platform itself, and
// through the adapter (contract.h) only what the platform gives through a
// hook of its own, and checks outcomes and reasons. The same table is
// compiled once per platform (CONTRACT_PLATFORM names it), so that no fake
// can drift from the real platforms unseen.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <utility>

#include "contract.h"
#include "platform.h"

namespace {

using contract::name;

// ---- The lock's calls ------------------------------------------------------
//
// Every case reaches the lock through these alone: a change of the lock's
// signatures (a handle that the making returns and that the confirmation and
// the renewal take) is made here once.

// A file of the lock by its name, and the handle of this run's making, which
// goes at the end of the case.
struct lock_file {
    std::string name;
    plat_lock_file handle = nullptr;
    // The handle stays null until make_lock succeeds, so a case whose making fails still has a
    // name to look the file up by.
    explicit lock_file(std::string n) : name(std::move(n)) {}
    // Two copies would hold one handle and both destructors would forget it, so the struct is
    // passed by pointer or reference and never copied.
    lock_file(const lock_file &) = delete;
    lock_file &operator=(const lock_file &) = delete;
    ~lock_file() {
        // Runs as well when a case leaves early through an ASSERT. The handle is null here if no
        // making succeeded or if give_back already let it go.
        plat_forget(handle);
    }
};

// Takes the new handle into a local first and stores it only on plat_ok. A second making that is
// refused as busy therefore leaves the handle of the first one in place, still usable for
// confirming, checking and renewing.
plat_status make_lock(lock_file *lock, const uint8_t *mark) {
    plat_lock_file made = nullptr;
    plat_status status = plat_lock(lock->name.c_str(), mark, &made);
    if (status == plat_ok) {
        // A lock_file holds one handle, so the handle of an earlier making is let go before the
        // new one takes its place.
        plat_forget(lock->handle);
        lock->handle = made;
    }
    return status;
}

plat_status confirm_lock(lock_file *lock, const uint8_t *mark) {
    return plat_confirm(lock->handle, mark);
}

plat_status check_lock(lock_file *lock, const uint8_t *mark) {
    return plat_check(lock->handle, mark);
}

plat_status renew_lock(lock_file *lock, const uint8_t *held, const uint8_t *next) {
    return plat_renew(lock->handle, held, next);
}

// The content of the file of the lock, as plat_lock_content reads it.
plat_status lock_content(const lock_file &lock, std::string *bytes) {
    // Eight bytes more than a mark, so that a file holding a mark and something after it reads
    // back longer than the mark and fails the comparison, where a buffer of the exact size would
    // cut the surplus off.
    uint8_t seen[plat_mark_size + 8];
    uint16_t got = 0;
    plat_status status = plat_lock_content(lock.name.c_str(), seen, sizeof seen, &got);
    // Assigned by length, since a mark contains a zero byte. With got starting at 0, a call that
    // fails without setting it gives an empty string.
    bytes->assign(reinterpret_cast<const char *>(seen), got);
    return status;
}

// The giving back, as the protocol removes a file of the lock: renamed aside
// to a name of the run's own, then deleted.
plat_status give_back(lock_file *lock) {
    // The name aside must be free, because plat_rename refuses to replace a file. It is deleted
    // again below, so a case can give back more than once.
    std::string aside = name("VL112233.OFF");
    if (plat_rename(lock->name.c_str(), aside.c_str()) != plat_ok)
        return plat_failed;
    // Reached only after the rename went through; if the rename fails, the handle stays with the
    // lock_file and its destructor lets it go. Setting it to null keeps the destructor from
    // forgetting the same handle twice.
    plat_forget(lock->handle);
    lock->handle = nullptr;
    return plat_delete(aside.c_str());
}

// The three marks differ in every byte given here except the zero at index 3. The zero catches
// code that treats a mark as a C string, the bytes from 0x80 up catch a change of sign or
// character set, and the mixed letters catch a change of case.
const uint8_t mark_a[plat_mark_size] = {'A', 'a', '1', 0, 0x80, 0xFF, 'a', 'A'};
const uint8_t mark_b[plat_mark_size] = {'B', 'b', '2', 0, 0x81, 0xFE, 'b', 'B'};
const uint8_t mark_c[plat_mark_size] = {'C', 'c', '3', 0, 0x82, 0xFD, 'c', 'C'};

// The explicit length matters: built as a C string, mark_a would stop at its zero and compare as
// the three characters "Aa1".
std::string text_of(const uint8_t *mark) {
    return std::string(reinterpret_cast<const char *>(mark), plat_mark_size);
}

lock_file board_lock() {
    // Returned as a temporary built directly in the caller's variable, which C++17 guarantees.
    // With the copy deleted, a named local could not be returned from here.
    return lock_file(name("VELMAR.LCK"));
}

// ---- Files made and read through the platform ---------------------------------

const char missing[] = "(missing)";

// Makes the file name new with bytes.
void put(const std::string &file, const std::string &bytes) {
    // Create-new makes put() fail on a name that already exists, so a case can put each name once
    // per fresh folder. The ASSERT below leaves put() alone; the calling case goes on.
    plat_file f = plat_open(file.c_str(), plat_create_new);
    ASSERT_NE(f, plat_no_file) << file;
    // The length is passed as 16 bits, so bytes must stay under 65536.
    EXPECT_EQ(plat_write(f, bytes.data(), static_cast<uint16_t>(bytes.size())), plat_ok) << file;
    EXPECT_EQ(plat_close(f), plat_ok) << file;
}

// The whole content of the file, or missing when it cannot be opened.
std::string content(const std::string &file) {
    // This open affects the recorded reason: one that fails records its own, and one that succeeds
    // lets later failures record again. Cases therefore look at reason() and plat_reason_kind()
    // before they call content().
    plat_file f = plat_open(file.c_str(), plat_read_only);
    if (f == plat_no_file)
        return missing;
    std::string bytes;
    char buffer[64];
    uint16_t got = 0;
    // Reads 64 bytes at a time until a read gives 0 bytes, which is how the platform tells the
    // end. A read that fails also ends the loop, so the caller sees shorter content than it
    // expects.
    while (plat_read(f, buffer, sizeof buffer, &got) == plat_ok && got > 0)
        bytes.append(buffer, got);
    plat_close(f);
    return bytes;
}

// The reason, checked for its form: a line of its own, with at most one %d
// and no other directive.
std::string reason() {
    // The number belonging to a %d is fetched because the call wants a place for it, but it is not
    // checked or returned; cases compare the text of the line only.
    uint16_t number = 0;
    std::string line = plat_reason(&number);
    if (!line.empty()) {
        EXPECT_EQ(line.back(), '\n') << line;
    }
    // A line such as "error %d\n" passes: the two characters at the first % are "%d" and no second
    // % follows. "100%\n" would fail the first check, and "%d of %d\n" the second.
    size_t at = line.find('%');
    if (at != std::string::npos) {
        EXPECT_EQ(line.compare(at, 2, "%d"), 0) << line;
        EXPECT_EQ(line.find('%', at + 1), std::string::npos) << line;
    }
    return line;
}

// ---- Open modes -------------------------------------------------------------------

void read_only_of_a_missing_file_fails_as_missing() {
    EXPECT_EQ(plat_open(name("GONE.DAT").c_str(), plat_read_only), plat_no_file);
    EXPECT_NE(reason(), "");
    EXPECT_EQ(plat_reason_kind(), plat_cause_missing);
}

// The last check is what proves the name: an open that reported failure but left an empty file
// behind would give "" here and not missing.
void update_never_creates() {
    EXPECT_EQ(plat_open(name("GONE.DAT").c_str(), plat_update), plat_no_file);
    EXPECT_EQ(plat_reason_kind(), plat_cause_missing);
    EXPECT_EQ(content(name("GONE.DAT")), missing);
}

void update_writes_in_place() {
    put(name("VELMAR.DAT"), "hello");
    plat_file f = plat_open(name("VELMAR.DAT").c_str(), plat_update);
    ASSERT_NE(f, plat_no_file);
    // Nothing is sought first, so this also shows that an update open starts at byte 0 and keeps
    // the rest: "J" over the "h" of "hello" gives "Jello".
    EXPECT_EQ(plat_write(f, "J", 1), plat_ok);
    EXPECT_EQ(plat_close(f), plat_ok);
    EXPECT_EQ(content(name("VELMAR.DAT")), "Jello");
}

void create_new_refuses_an_existing_file() {
    put(name("VELMAR.DAT"), "kept");
    EXPECT_EQ(plat_open(name("VELMAR.DAT").c_str(), plat_create_new), plat_no_file);
    // Checked before content(), whose own successful open could change what the platform says.
    EXPECT_NE(reason(), "");
    EXPECT_EQ(content(name("VELMAR.DAT")), "kept");
}

void create_new_makes_an_empty_file() {
    plat_file f = plat_open(name("VL112233.TMP").c_str(), plat_create_new);
    ASSERT_NE(f, plat_no_file);
    EXPECT_EQ(plat_close(f), plat_ok);
    EXPECT_EQ(content(name("VL112233.TMP")), "");
}

void append_creates_and_writes_at_the_end() {
    // The first round creates the file, the second must find it and start at byte 2. An open that
    // emptied the file or began at its start would leave "cd".
    for (const char *bytes : {"ab", "cd"}) {
        plat_file f = plat_open(name("VELMAR.LOG").c_str(), plat_append);
        ASSERT_NE(f, plat_no_file) << bytes;
        EXPECT_EQ(plat_write(f, bytes, 2), plat_ok) << bytes;
        EXPECT_EQ(plat_close(f), plat_ok) << bytes;
    }
    EXPECT_EQ(content(name("VELMAR.LOG")), "abcd");
}

// ---- Reads, writes and positions ------------------------------------------------------

void read_at_the_end_is_ok_with_fewer_bytes() {
    put(name("VELMAR.DAT"), "12345");
    plat_file f = plat_open(name("VELMAR.DAT").c_str(), plat_read_only);
    ASSERT_NE(f, plat_no_file);
    char buffer[10] = {};
    // 99 is a count no read here can give, so a platform that leaves the count unset is noticed.
    // Ten bytes are asked of five: the first read gives 5 and plat_ok, the second 0 and plat_ok.
    uint16_t got = 99;
    EXPECT_EQ(plat_read(f, buffer, sizeof buffer, &got), plat_ok);
    EXPECT_EQ(std::string(buffer, got), "12345");
    EXPECT_EQ(plat_read(f, buffer, sizeof buffer, &got), plat_ok);
    EXPECT_EQ(got, 0);
    EXPECT_EQ(plat_close(f), plat_ok);
}

void read_error_is_a_failure_never_an_end() {
    put(name("VELMAR.DAT"), "12345");
    plat_file f = plat_open(name("VELMAR.DAT").c_str(), plat_read_only);
    ASSERT_NE(f, plat_no_file);
    // Armed after the open, just before the read that is meant to fail.
    contract::fail_next_read();
    char buffer[10];
    uint16_t got = 99;
    EXPECT_EQ(plat_read(f, buffer, sizeof buffer, &got), plat_failed);
    // A failed read must also set the count to 0, so that a caller who looks only at the count
    // does not take stale bytes from the buffer.
    EXPECT_EQ(got, 0);
    EXPECT_NE(reason(), "");
    EXPECT_EQ(plat_reason_kind(), plat_cause_other);
    plat_close(f);
}

void short_write_is_full_and_the_cut_takes_it_back() {
    put(name("VELMAR.DAT"), "12345");
    plat_file f = plat_open(name("VELMAR.DAT").c_str(), plat_update);
    ASSERT_NE(f, plat_no_file);
    uint32_t length = 0;
    // An update open starts at byte 0, so the position is moved to the end first; the length it
    // returns, 5, is also where the cut goes back to.
    EXPECT_EQ(plat_seek_end(f, &length), plat_ok);
    EXPECT_EQ(length, 5u);
    // The adapters let part of the 100 bytes land. On POSIX the size limit becomes 5 + 3 = 8, so
    // three bytes fit behind the old five and the write comes back short.
    contract::disk_fills(length);
    char bytes[100];
    memset(bytes, 'x', sizeof bytes);
    EXPECT_EQ(plat_write(f, bytes, sizeof bytes), plat_full);
    // Lifted before the cut and the write of "6", which both have to succeed.
    contract::disk_fixed();
    EXPECT_NE(reason(), "");
    EXPECT_EQ(plat_reason_kind(), plat_cause_other);
    // Cuts the file from its partly written length back to 5 bytes. Without it the next byte would
    // land behind the leftover x's.
    EXPECT_EQ(plat_truncate(f, length), plat_ok);
    // The cut positions the file at its new end.
    EXPECT_EQ(plat_write(f, "6", 1), plat_ok);
    EXPECT_EQ(plat_seek_end(f, &length), plat_ok);
    EXPECT_EQ(length, 6u);
    EXPECT_EQ(plat_close(f), plat_ok);
    EXPECT_EQ(content(name("VELMAR.DAT")), "123456");
}

void seek_and_seek_end_position_the_file() {
    put(name("VELMAR.DAT"), "abcdef");
    plat_file f = plat_open(name("VELMAR.DAT").c_str(), plat_update);
    ASSERT_NE(f, plat_no_file);
    EXPECT_EQ(plat_seek(f, 2), plat_ok);
    char two[2];
    uint16_t got = 0;
    EXPECT_EQ(plat_read(f, two, sizeof two, &got), plat_ok);
    EXPECT_EQ(std::string(two, got), "cd");
    uint32_t length = 0;
    // The read left the position at 4, so without this seek "gh" would overwrite "ef". From 6 it
    // extends the file to 8 bytes, and the later write at 0 changes only the first.
    EXPECT_EQ(plat_seek_end(f, &length), plat_ok);
    EXPECT_EQ(length, 6u);
    EXPECT_EQ(plat_write(f, "gh", 2), plat_ok);
    EXPECT_EQ(plat_seek(f, 0), plat_ok);
    EXPECT_EQ(plat_write(f, "A", 1), plat_ok);
    EXPECT_EQ(plat_close(f), plat_ok);
    EXPECT_EQ(content(name("VELMAR.DAT")), "Abcdefgh");
}

// ---- Names ----------------------------------------------------------------------------

void rename_never_replaces() {
    put(name("VELMAR.DAT"), "data");
    put(name("VELMAR.OLD"), "old");
    // Both contents are compared afterwards, since a refusal that had already removed or emptied
    // either file would still return plat_failed.
    EXPECT_EQ(plat_rename(name("VELMAR.DAT").c_str(), name("VELMAR.OLD").c_str()), plat_failed);
    EXPECT_NE(reason(), "");
    EXPECT_EQ(content(name("VELMAR.DAT")), "data");
    EXPECT_EQ(content(name("VELMAR.OLD")), "old");
}

void rename_moves_the_file_to_a_free_name() {
    put(name("VELMAR.OLD"), "old");
    EXPECT_EQ(plat_rename(name("VELMAR.OLD").c_str(), name("VELMAR.DAT").c_str()), plat_ok);
    EXPECT_EQ(content(name("VELMAR.OLD")), missing);
    EXPECT_EQ(content(name("VELMAR.DAT")), "old");
    // The old name is now free, so moving it again has no source and must be told apart, as
    // missing, from a target that is taken.
    EXPECT_EQ(plat_rename(name("VELMAR.OLD").c_str(), name("VELMAR.NEW").c_str()), plat_failed);
    EXPECT_EQ(plat_reason_kind(), plat_cause_missing);
}

void delete_removes_and_a_missing_file_fails_as_missing() {
    put(name("VL112233.TMP"), "work");
    EXPECT_EQ(plat_delete(name("VL112233.TMP").c_str()), plat_ok);
    EXPECT_EQ(content(name("VL112233.TMP")), missing);
    EXPECT_EQ(plat_delete(name("VL112233.TMP").c_str()), plat_failed);
    EXPECT_NE(reason(), "");
    EXPECT_EQ(plat_reason_kind(), plat_cause_missing);
}

// ---- Replacement ------------------------------------------------------------------------

struct replacement {
    std::string work = name("VL112233.TMP");
    std::string target = name("VELMAR.DAT");
    std::string aside = name("VELMAR.OLD");
    plat_status run() {
        return plat_replace(work.c_str(), target.c_str(), aside.c_str());
    }
};

void replace_puts_the_new_content_in_place() {
    const struct {
        const char *name;
        const char *target;  // null: none there
        const char *aside;   // null: none there
    } cases[] = {
        {"over the old file", "old", nullptr},
        {"with no file there", nullptr, nullptr},
        {"beside a stale aside file", "old", "older"},
    };
    for (const auto &c : cases) {
        // SetUp has arranged a folder once, but every row puts the same names and put() refuses
        // existing ones, so each row starts over.
        contract::fresh();
        replacement r;
        put(r.work, "new");
        if (c.target)
            put(r.target, c.target);
        if (c.aside)
            put(r.aside, c.aside);
        EXPECT_EQ(r.run(), plat_ok) << c.name;
        EXPECT_EQ(content(r.target), "new") << c.name;
        EXPECT_EQ(content(r.work), missing) << c.name;
        // With a stale aside file there beforehand, what becomes of it is left open; in the other
        // rows nothing may remain under that name.
        if (!c.aside) {
            EXPECT_EQ(content(r.aside), missing) << c.name;
        }
        EXPECT_TRUE(plat_owner_kept()) << c.name;
    }
}

void replace_that_fails_leaves_the_target() {
    replacement r;
    put(r.target, "old");
    // No work file was put, so the replacement has nothing to move in. The old content must still
    // be under the target's name, not stranded under the aside name.
    EXPECT_EQ(r.run(), plat_failed);
    EXPECT_NE(reason(), "");
    EXPECT_EQ(content(r.target), "old");
    EXPECT_EQ(content(r.aside), missing);
}

void replace_refuses_a_read_only_target() {
    replacement r;
    put(r.work, "new");
    put(r.target, "old");
    // Set after both puts, because the target has to be written before it can refuse writing.
    contract::make_read_only(r.target);
    EXPECT_EQ(r.run(), plat_failed);
    EXPECT_NE(reason(), "");
    EXPECT_EQ(plat_reason_kind(), plat_cause_refused);
    EXPECT_EQ(content(r.target), "old");
    EXPECT_EQ(content(r.aside), missing);
}

// ---- Looks before writing, and after ------------------------------------------------------

void writable_sees_nothing_in_the_way() {
    put(name("VELMAR.DAT"), "data");
    for (bool replace : {false, true}) {
        EXPECT_EQ(plat_writable(name("VELMAR.DAT").c_str(), replace), plat_ok) << replace;
        // A file that is not there counts as nothing in the way, whether it would be written in
        // place or replaced.
        EXPECT_EQ(plat_writable(name("GONE.DAT").c_str(), replace), plat_ok) << replace;
    }
}

void writable_says_a_read_only_file() {
    put(name("VELMAR.DAT"), "data");
    contract::make_read_only(name("VELMAR.DAT"));
    EXPECT_EQ(plat_writable(name("VELMAR.DAT").c_str(), true), plat_read_only_file);
    EXPECT_EQ(content(name("VELMAR.DAT")), "data");
}

// Ten bytes are put: asked for 10 the file is whole, asked for 11 it is one short and reported as
// full, the same outcome as a short write. A file that is gone is a failure of its own kind.
void kept_is_full_when_the_file_holds_less() {
    put(name("VELMAR.DAT"), "1234567890");
    EXPECT_EQ(plat_kept(name("VELMAR.DAT").c_str(), 10), plat_ok);
    EXPECT_EQ(plat_kept(name("VELMAR.DAT").c_str(), 11), plat_full);
    EXPECT_NE(reason(), "");
    EXPECT_EQ(plat_reason_kind(), plat_cause_other);
    EXPECT_EQ(plat_kept(name("GONE.DAT").c_str(), 1), plat_failed);
    EXPECT_EQ(plat_reason_kind(), plat_cause_missing);
}

// ---- Reasons ---------------------------------------------------------------------------------

// A read that failed, its reason and kind noted; the file stays open.
struct failed_read {
    plat_file file = plat_no_file;
    std::string line;
    plat_cause kind = plat_cause_none;
};

// Puts VELMAR.DAT itself, so the calling case must not have made that name. It returns a value,
// and an ASSERT can only leave a void function, hence the EXPECTs throughout.
failed_read fail_a_read() {
    failed_read r;
    put(name("VELMAR.DAT"), "12345");
    r.file = plat_open(name("VELMAR.DAT").c_str(), plat_read_only);
    EXPECT_NE(r.file, plat_no_file);
    contract::fail_next_read();
    char buffer[8];
    uint16_t got;
    EXPECT_EQ(plat_read(r.file, buffer, sizeof buffer, &got), plat_failed);
    // Noted at once, before any other call, as the reference that the cases compare with after
    // their later calls.
    r.line = reason();
    r.kind = plat_reason_kind();
    EXPECT_NE(r.line, "");
    return r;
}

// An open that succeeds is left out: after it both real platforms say the
// system's own last code (errno, DOS's function 59h) until a failure is
// recorded again.
void later_calls_that_succeed_change_no_reason() {
    put(name("VELMAR.OLD"), "old");
    // Opened before the failing read, and VELMAR.OLD is put before it too: opening or putting them
    // afterwards would be a successful open, which this case must avoid.
    plat_file work = plat_open(name("VL112233.TMP").c_str(), plat_create_new);
    ASSERT_NE(work, plat_no_file);
    failed_read r = fail_a_read();
    uint32_t length;
    EXPECT_EQ(plat_seek(r.file, 0), plat_ok);
    EXPECT_EQ(plat_seek_end(r.file, &length), plat_ok);
    EXPECT_EQ(plat_close(r.file), plat_ok);
    EXPECT_EQ(plat_write(work, "new", 3), plat_ok);
    EXPECT_EQ(plat_sync(work), plat_ok);
    EXPECT_EQ(plat_close(work), plat_ok);
    EXPECT_EQ(plat_rename(name("VELMAR.OLD").c_str(), name("VELMAR.BAK").c_str()), plat_ok);
    EXPECT_EQ(plat_delete(name("VELMAR.BAK").c_str()), plat_ok);
    plat_close_all();
    EXPECT_EQ(reason(), r.line);
    EXPECT_EQ(plat_reason_kind(), r.kind);
}

void calls_on_a_failed_file_record_nothing() {
    failed_read r = fail_a_read();
    // The second failure has another cause where the adapter names one (on POSIX ENOLINK, after
    // the read's EIO), so a close that recorded its own would show.
    contract::fail_next_close();
    EXPECT_EQ(plat_close(r.file), plat_failed);
    EXPECT_EQ(reason(), r.line);
    EXPECT_EQ(plat_reason_kind(), r.kind);
}

// A replacement is left out: the DOS one, by renaming aside, looks for its
// files with opens, and an open that fails always records. The program
// replaces only once everything before went well.
void names_after_a_failure_record_nothing_until_an_open_succeeds() {
    failed_read r = fail_a_read();
    plat_close(r.file);
    // Both names are missing, so these calls fail with a cause of their own; the reason must
    // nevertheless stay that of the read, the failure that came first.
    EXPECT_EQ(plat_delete(name("GONE.TMP").c_str()), plat_failed);
    EXPECT_EQ(plat_rename(name("GONE.OLD").c_str(), name("GONE.DAT").c_str()), plat_failed);
    EXPECT_EQ(reason(), r.line);
    EXPECT_EQ(plat_reason_kind(), r.kind);
    // The turning point of the case: after this open the same deletion of GONE.TMP, which recorded
    // nothing above, records its missing file.
    plat_file f = plat_open(name("VELMAR.DAT").c_str(), plat_read_only);
    ASSERT_NE(f, plat_no_file);
    plat_close(f);
    EXPECT_EQ(plat_delete(name("GONE.TMP").c_str()), plat_failed);
    EXPECT_EQ(plat_reason_kind(), plat_cause_missing);
}

void an_open_that_fails_always_records() {
    failed_read r = fail_a_read();
    plat_close(r.file);
    // Unlike the delete and rename of the case before, this needs no successful open in between:
    // the kind changes from the read's to missing straight away.
    EXPECT_EQ(plat_kept(name("GONE.DAT").c_str(), 1), plat_failed);
    EXPECT_EQ(plat_reason_kind(), plat_cause_missing);
}

// ---- The lock ----------------------------------------------------------------------------------

void lock_made_bears_its_mark_and_is_confirmed() {
    lock_file lock = board_lock();
    EXPECT_EQ(make_lock(&lock, mark_a), plat_ok);
    std::string bytes;
    EXPECT_EQ(lock_content(lock, &bytes), plat_ok);
    EXPECT_EQ(bytes, text_of(mark_a));
    EXPECT_EQ(confirm_lock(&lock, mark_a), plat_ok);
    // Read a second time because confirming must leave the mark as it was made.
    EXPECT_EQ(lock_content(lock, &bytes), plat_ok);
    EXPECT_EQ(bytes, text_of(mark_a));
}

void confirm_waits_the_pause_since_the_making() {
    lock_file lock = board_lock();
    // Taken before the making, so the measured time can only be longer than the pause and never
    // shorter.
    int64_t start = contract::clock_ms();
    EXPECT_EQ(make_lock(&lock, mark_a), plat_ok);
    EXPECT_EQ(confirm_lock(&lock, mark_a), plat_ok);
    // Only a lower bound, since real time may add to it. By the DOS adapter's clock one tick is 54
    // ms and two are 109 ms, so at least two ticks must have passed.
    EXPECT_GE(contract::clock_ms() - start, 100);
}

void lock_that_is_there_is_busy_and_untouched() {
    lock_file lock = board_lock();
    EXPECT_EQ(make_lock(&lock, mark_a), plat_ok);
    // Made through the same lock_file with another mark: the refusal must leave both the file and
    // the handle of the first making alone.
    EXPECT_EQ(make_lock(&lock, mark_b), plat_busy);
    std::string bytes;
    EXPECT_EQ(lock_content(lock, &bytes), plat_ok);
    EXPECT_EQ(bytes, text_of(mark_a));
}

void lock_that_cannot_be_filled_fails_and_leaves_no_file() {
    lock_file lock = board_lock();
    contract::next_lock_unfilled();
    EXPECT_EQ(make_lock(&lock, mark_a), plat_failed);
    // The fault is taken away before the last making, which has to succeed and so shows that the
    // failed one left nothing in its way.
    contract::disk_fixed();
    EXPECT_NE(reason(), "");
    std::string bytes;
    EXPECT_EQ(lock_content(lock, &bytes), plat_missing);
    EXPECT_EQ(make_lock(&lock, mark_a), plat_ok);
}

void lock_with_a_folder_in_its_place_fails_and_leaves_it() {
    lock_file lock = board_lock();
    contract::folder_named(lock.name);
    // Failed and not busy: a folder is no other run's lock. Reading it fails as well, where a
    // folder that had been removed would give plat_missing.
    EXPECT_EQ(make_lock(&lock, mark_a), plat_failed);
    EXPECT_NE(reason(), "");
    std::string bytes;
    EXPECT_EQ(lock_content(lock, &bytes), plat_failed);
}

// Another run whose create went through in the same moment writes over the
// file by name.
void overwrite(const lock_file &lock, const std::string &bytes) {
    // Update never creates, so the lock must exist. The file is opened by name while the lock_file
    // keeps its own handle, as a second run would do it.
    plat_file f = plat_open(lock.name.c_str(), plat_update);
    ASSERT_NE(f, plat_no_file);
    // Emptied first, so that nothing of the old mark is left behind shorter bytes; with empty
    // bytes the file stays at length 0.
    EXPECT_EQ(plat_truncate(f, 0), plat_ok);
    if (!bytes.empty()) {
        EXPECT_EQ(plat_write(f, bytes.data(), static_cast<uint16_t>(bytes.size())), plat_ok);
    }
    EXPECT_EQ(plat_close(f), plat_ok);
}

void confirm_finds_a_racers_mark_busy_and_leaves_it() {
    lock_file lock = board_lock();
    EXPECT_EQ(make_lock(&lock, mark_a), plat_ok);
    overwrite(lock, text_of(mark_b));
    // The making went well, yet the file now bears mark_b, so confirming must look at the content
    // again. The loser may not delete the file, which belongs to the winner.
    EXPECT_EQ(confirm_lock(&lock, mark_a), plat_busy);
    std::string bytes;
    EXPECT_EQ(lock_content(lock, &bytes), plat_ok);
    EXPECT_EQ(bytes, text_of(mark_b));
}

void confirm_removes_a_lock_that_holds_nothing() {
    lock_file lock = board_lock();
    EXPECT_EQ(make_lock(&lock, mark_a), plat_ok);
    overwrite(lock, "");
    // An empty file names no owner, so this is a failure and not busy, and the file is removed so
    // that it blocks no later making.
    EXPECT_EQ(confirm_lock(&lock, mark_a), plat_failed);
    EXPECT_NE(reason(), "");
    std::string bytes;
    EXPECT_EQ(lock_content(lock, &bytes), plat_missing);
}

void renew_writes_over_its_own_mark_only() {
    lock_file lock = board_lock();
    EXPECT_EQ(make_lock(&lock, mark_a), plat_ok);
    EXPECT_EQ(renew_lock(&lock, mark_a, mark_b), plat_ok);
    std::string bytes;
    EXPECT_EQ(lock_content(lock, &bytes), plat_ok);
    EXPECT_EQ(bytes, text_of(mark_b));
    // The file holds mark_b since the first renewal, so a renewal that claims mark_a finds
    // another's mark. mark_c must not be written, which the content below shows.
    EXPECT_EQ(renew_lock(&lock, mark_a, mark_c), plat_busy);
    EXPECT_EQ(lock_content(lock, &bytes), plat_ok);
    EXPECT_EQ(bytes, text_of(mark_b));
}

// A life file that a break removed is not made again by its renewal.
void renew_never_makes_the_file() {
    lock_file life(name("VL112233.LIV"));
    EXPECT_EQ(make_lock(&life, mark_a), plat_ok);
    // Deleted by name while the handle of the making is still held, so the renewal has to notice
    // that the name is gone.
    EXPECT_EQ(plat_delete(life.name.c_str()), plat_ok);
    EXPECT_EQ(renew_lock(&life, mark_a, mark_b), plat_missing);
    std::string bytes;
    EXPECT_EQ(lock_content(life, &bytes), plat_missing);
}

// The look at this run's own lock: its mark, another's, or none.
void check_tells_own_from_another_and_gone() {
    lock_file lock = board_lock();
    EXPECT_EQ(make_lock(&lock, mark_a), plat_ok);
    EXPECT_EQ(check_lock(&lock, mark_a), plat_ok);
    // From here the same handle and mark are asked twice more: plat_busy with mark_b in the file,
    // then plat_missing once the file is deleted.
    overwrite(lock, text_of(mark_b));
    EXPECT_EQ(check_lock(&lock, mark_a), plat_busy);
    EXPECT_EQ(plat_delete(lock.name.c_str()), plat_ok);
    EXPECT_EQ(check_lock(&lock, mark_a), plat_missing);
}

void lock_content_tells_missing_from_failed() {
    lock_file lock = board_lock();
    std::string bytes;
    EXPECT_EQ(lock_content(lock, &bytes), plat_missing);
    EXPECT_EQ(make_lock(&lock, mark_a), plat_ok);
    // Arranged only after the lock exists, so that the failure cannot be mistaken for the missing
    // file seen above.
    contract::lock_unreadable(lock.name);
    EXPECT_EQ(lock_content(lock, &bytes), plat_failed);
    EXPECT_NE(reason(), "");
}

void lock_given_back_is_gone_and_made_again() {
    lock_file lock = board_lock();
    EXPECT_EQ(make_lock(&lock, mark_a), plat_ok);
    EXPECT_EQ(confirm_lock(&lock, mark_a), plat_ok);
    EXPECT_EQ(give_back(&lock), plat_ok);
    std::string bytes;
    EXPECT_EQ(lock_content(lock, &bytes), plat_missing);
    // The second making uses another mark, so content left over from the first would show in the
    // comparison at the end.
    EXPECT_EQ(make_lock(&lock, mark_b), plat_ok);
    EXPECT_EQ(confirm_lock(&lock, mark_b), plat_ok);
    EXPECT_EQ(lock_content(lock, &bytes), plat_ok);
    EXPECT_EQ(bytes, text_of(mark_b));
}

// ---- The table ---------------------------------------------------------------------------------

struct contract_case {
    // Taken from the function's own name by CASE. It selects the rows of not_applicable and
    // becomes the last part of the test's name.
    const char *name;
    void (*run)();
};

// GoogleTest finds this by argument lookup and prints the case's name in its messages; without it
// the struct would be shown as raw bytes.
void PrintTo(const contract_case &c, std::ostream *os) {
    *os << c.name;
}

// Writes the name once for both the string and the function, so renaming a function keeps the two
// in step. The strings in not_applicable are not covered and must be changed by hand.
#define CASE(name) \
    { #name, name }
// A case runs only if it is listed here.
const contract_case cases[] = {
    CASE(read_only_of_a_missing_file_fails_as_missing),
    CASE(update_never_creates),
    CASE(update_writes_in_place),
    CASE(create_new_refuses_an_existing_file),
    CASE(create_new_makes_an_empty_file),
    CASE(append_creates_and_writes_at_the_end),
    CASE(read_at_the_end_is_ok_with_fewer_bytes),
    CASE(read_error_is_a_failure_never_an_end),
    CASE(short_write_is_full_and_the_cut_takes_it_back),
    CASE(seek_and_seek_end_position_the_file),
    CASE(rename_never_replaces),
    CASE(rename_moves_the_file_to_a_free_name),
    CASE(delete_removes_and_a_missing_file_fails_as_missing),
    CASE(replace_puts_the_new_content_in_place),
    CASE(replace_that_fails_leaves_the_target),
    CASE(replace_refuses_a_read_only_target),
    CASE(writable_sees_nothing_in_the_way),
    CASE(writable_says_a_read_only_file),
    CASE(kept_is_full_when_the_file_holds_less),
    CASE(later_calls_that_succeed_change_no_reason),
    CASE(calls_on_a_failed_file_record_nothing),
    CASE(names_after_a_failure_record_nothing_until_an_open_succeeds),
    CASE(an_open_that_fails_always_records),
    CASE(lock_made_bears_its_mark_and_is_confirmed),
    CASE(confirm_waits_the_pause_since_the_making),
    CASE(lock_that_is_there_is_busy_and_untouched),
    CASE(lock_that_cannot_be_filled_fails_and_leaves_no_file),
    CASE(lock_with_a_folder_in_its_place_fails_and_leaves_it),
    CASE(confirm_finds_a_racers_mark_busy_and_leaves_it),
    CASE(confirm_removes_a_lock_that_holds_nothing),
    CASE(renew_writes_over_its_own_mark_only),
    CASE(renew_never_makes_the_file),
    CASE(check_tells_own_from_another_and_gone),
    CASE(lock_content_tells_missing_from_failed),
    CASE(lock_given_back_is_gone_and_made_again),
};
#undef CASE

// What a platform cannot arrange: the case is skipped there, for the reason
// given. Every other case runs on every platform.
const struct {
    const char *platform;
    // Must equal the case's name exactly. A row that matches nothing has no effect, and the case
    // then runs on that platform.
    const char *name;
    const char *reason;
} not_applicable[] = {
    {"quiet", "read_error_is_a_failure_never_an_end",
     "the bench's files are the real POSIX layer without a fault injector (the posix run fails a read)"},
    {"quiet", "later_calls_that_succeed_change_no_reason", "as above: no read can be failed"},
    {"quiet", "calls_on_a_failed_file_record_nothing", "as above: no read or close can be failed"},
    {"quiet", "names_after_a_failure_record_nothing_until_an_open_succeeds",
     "as above: no read can be failed"},
    {"quiet", "an_open_that_fails_always_records", "as above: no read can be failed"},
    {"quiet", "confirm_waits_the_pause_since_the_making",
     "the bench's pause waits nothing, so that a benchmark times the work and not the lock's pause"},
    {"mem", "replace_refuses_a_read_only_target", "no file of the in-memory platform is read-only"},
    {"mem", "writable_says_a_read_only_file", "as above"},
    {"mem", "lock_with_a_folder_in_its_place_fails_and_leaves_it", "the in-memory platform has files only"},
    {"dos", "lock_with_a_folder_in_its_place_fails_and_leaves_it",
     "the stubbed services keep files only (DOSBox and FreeDOS runs meet real folders)"},
};

// Gives each case a platform with no files open and nothing armed. GoogleTest calls TearDown after
// a failed or skipped case too, so one case's faults and files do not reach the next.
class platform_contract : public testing::TestWithParam<contract_case> {
protected:
    void SetUp() override {
        contract::fresh();
    }
    void TearDown() override {
        contract::finish();
    }
};

TEST_P(platform_contract, holds) {
    // Looks for a row that has both this platform and this case. GTEST_SKIP returns from the test
    // body, so the case itself is not run, and its reason appears in the output.
    for (const auto &n : not_applicable) {
        if (strcmp(n.platform, contract::platform) == 0 && strcmp(n.name, GetParam().name) == 0)
            GTEST_SKIP() << n.reason;
    }
    GetParam().run();
}

// GoogleTest wants unique names of letters, digits and underscores here, which distinct function
// names are.
std::string case_name(const testing::TestParamInfo<contract_case> &c) {
    return c.param.name;
}

// Makes one test per row of cases, named for instance
// case/platform_contract.holds/update_never_creates, so a single case can be picked with a filter.
INSTANTIATE_TEST_SUITE_P(case, platform_contract, testing::ValuesIn(cases), case_name);

}  // namespace
