#include "crcfile/data_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "checksum/checked_open.h"
#include "crcfile/companion_file.h"
#include "crcfile/companion_mark.h"
#include "crcfile/file_trust.h"
#include "crcfile/long_names.h"
#include "crcfile/record.h"
#include "crcfile/record_index.h"
#include "crcfile/record_reader.h"
#include "report/messages.h"
#include "report/user_stop.h"

namespace crcfile {

namespace {

constexpr int read_failed = 1;

void close_data_file(data_file& file) {
    checksum::close_checked_file(file.crc_file_handle);
}

void search_key(const char* name, std::array<char, record_name_length>& key) {
    // A name too long for the field is searched for by its first key; the
    // whole name then picks its own record among those of its keys.
    if (is_long_name(name)) {
        make_long_key(name, 0, key);
        return;
    }
    key.fill(' ');
    for (int i = 0; i < record_name_length && name[i] != '\0'; ++i) {
        const char c = name[i];
        key[i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
}

// Puts back what a failed write may have changed: the bytes that stood at
// the offset, and the file's old length. Its own failures are not told: the
// caller reports the write as failed whatever happens here and forgets the
// index, each step is still tried after one that failed, so that as much as
// can be is put back, and what stays changed is found when the file is next
// read (a line half put back fails its own CRC4 check, a longer tail is a
// short tail or a record more).
void undo_write(data_file& file, std::int64_t offset, const crc_record& before, long before_length,
                std::int64_t old_size) {
    if (before_length > 0) {
        if (platform::dos_seek(file.crc_file_handle, offset) == 0)
            platform::dos_write(file.crc_file_handle, before.data(), before_length);
    }
    platform::dos_truncate(file.crc_file_handle, old_size);
    platform::dos_commit(file.crc_file_handle);
}

// Writes `count` bytes of `bytes` at an offset of the open data file and
// makes them durable: 0, or -1 after the message for a failed positioning or
// a failed write. A write that fails, is short, or cannot be made durable
// leaves the file as it was. The index keeps the new record when it
// described the file before the write. `entry`, when given, is the companion
// entry that goes with a live line written.
int write_durably(data_file& file, std::int64_t offset, const char* bytes, int count,
                  const char* positioning_failed, bool indexed, const pending_entry* entry) {
    if (platform::dos_seek(file.crc_file_handle, offset) != 0) {
        report::show_problem(report::problem_kind::data_file, "%s", positioning_failed);
        return -1;
    }
    platform::file_identity old{};
    platform::dos_file_identity(file.crc_file_handle, old);
    // A batch keeps what its writes cover itself.
    const bool batched = platform::dos_write_will_be_batched(file.crc_file_handle);
    crc_record before{};
    const long before_length =
        batched ? 0 : platform::dos_read_at(file.crc_file_handle, offset, before.data(), count);
    // The record is durable before its companion entry follows it; a record
    // whose entry could not be written goes with it, never left without a
    // word (nor a long name's key without its name).
    if (platform::dos_write(file.crc_file_handle, bytes, count) != count ||
        platform::dos_commit(file.crc_file_handle) != 0 ||
        !note_data_file_write(file, offset, bytes, count, entry)) {
        forget_index();
        // In a batch, everything written since its last durable point goes
        // with it: the run reports those records as lost.
        if (platform::dos_write_batched(file.crc_file_handle)) {
            platform::dos_undo_write_batch();
        } else {
            undo_write(file, offset, before, before_length, old.size);
        }
        report::show_problem(report::problem_kind::data_file,
                             "An error occurred writing a CRC record.");
        return -1;
    }
    if (indexed && count == record_length) {
        index_note_write(file.crc_file_handle, offset, bytes);
    } else if (indexed) {
        // Only the flag changed: the index learns the whole line.
        crc_record line{};
        if (platform::dos_read_at(file.crc_file_handle, offset, line.data(), record_length) ==
            record_length) {
            index_note_write(file.crc_file_handle, offset, line.data());
        } else {
            forget_index();
        }
    } else {
        forget_index();
    }
    return 0;
}

int write_current_record(data_file& file, std::int64_t offset, const char* positioning_failed,
                         bool indexed, const pending_entry* entry) {
    return write_durably(file, offset, file.current_record.data(), record_length,
                         positioning_failed, indexed, entry);
}

// The search as the index answers it: the same result, offset, record and
// messages as the scan, reading back only the records it names.
int find_with_index(data_file& file, const char* name,
                    const std::array<char, record_name_length>& key, std::int64_t& offset) {
    const int handle = file.crc_file_handle;
    const index_answer answer = index_find(handle, key.data(), file.current_record.data());
    crc_record scratch{};
    const bool empty = answer.last_slot < 0;
    const std::int64_t at = answer.result == -1 ? answer.last_slot * record_length : answer.offset;
    // A record found was read last, as it was confirmed; any other end is read now.
    if (answer.result == read_failed ||
        (answer.result != 0 &&
         platform::dos_read_at(handle, empty ? 0 : at,
                               empty ? scratch.data() : file.current_record.data(),
                               record_length) < 0)) {
        report::show_problem(report::problem_kind::data_file, "Error reading CRC file.");
        return read_failed;
    }
    offset = answer.offset;
    if (answer.result == -2)
        report::show_problem(report::problem_kind::data_file,
                             "%s Warning:  Existing CRC table entry fails CRC check.", name);
    return answer.result;
}

int find_by_scanning(data_file& file, const char* name,
                     const std::array<char, record_name_length>& key, std::int64_t& offset) {
    int result = -1;
    start_reading(file.reader, file.crc_file_handle);
    for (;;) {
        const long got = next_record(file.reader, file.current_record.data());
        offset += record_length;
        if (got == 0) {
            result = -1;
            break;
        }
        if (got < 0) {
            report::show_problem(report::problem_kind::data_file, "Error reading CRC file.");
            result = read_failed;
            break;
        }
        // A short tail is no record; a slot flagged live that is not a sound
        // record is damage that stops the search, as a record failing its
        // check does.
        if (got < record_length || file.current_record[0] != live_flag) continue;
        if (content_of_slot(file.current_record.data()) != slot_content::live ||
            !record_is_sound(file.current_record.data())) {
            report::show_problem(report::problem_kind::data_file,
                                 "%s Warning:  Existing CRC table entry fails CRC check.", name);
            result = -2;
            break;
        }
        if (std::memcmp(key.data(), file.current_record.data() + name_span.offset, key.size()) ==
            0) {
            result = 0;
            break;
        }
    }
    offset -= record_length;
    return result;
}

// The first free slot of the open data file, as an append finds it: 0 with
// its offset, or -1 after "Error reading CRC file.". `state` is the index's.
int first_free_slot(data_file& file, index_state state, std::int64_t& at) {
    crc_record slot{};
    at = 0;
    bool read_ok = state != index_state::read_failed;
    if (state == index_state::ready) {
        at = index_first_free();
        read_ok = platform::dos_read_at(file.crc_file_handle, 0, slot.data(), record_length) >= 0;
    } else if (state == index_state::unusable) {
        start_reading(file.reader, file.crc_file_handle);
        for (;;) {
            const long got = next_record(file.reader, slot.data());
            if (got == 0) break;
            if (got < 0) {
                read_ok = false;
                break;
            }
            // Only a deleted record is free: damage is never written over.
            if (got < record_length || content_of_slot(slot.data()) == slot_content::deleted) break;
            at += record_length;
        }
    }
    if (read_ok) return 0;
    report::show_problem(report::problem_kind::data_file, "Error reading CRC file.");
    return -1;
}

// A short tail (the start of a line whose write never ended, or a cut
// copy) becomes a whole slot marked deleted, its bytes kept and the rest of
// a blank deleted line after them, so that the next record starts on a
// whole slot and nothing the tail held is lost. 0 with the padded slot's
// offset (-1: there was no tail), or -1 after the write's message.
int pad_short_tail(data_file& file, std::int64_t& padded_at) {
    padded_at = -1;
    platform::file_identity identity{};
    if (platform::dos_file_identity(file.crc_file_handle, identity) != 0) return 0;
    const auto tail = static_cast<long>(identity.size % record_length);
    if (tail == 0) return 0;
    const std::int64_t at = identity.size - tail;
    crc_record slot{};
    std::memset(slot.data(), ' ', record_length);
    if (platform::dos_read_at(file.crc_file_handle, at, slot.data(), tail) != tail) {
        report::show_problem(report::problem_kind::data_file, "Error reading CRC file.");
        return -1;
    }
    if (tail <= record_length - 2) slot[record_length - 2] = '\r';
    slot[record_length - 1] = '\n';
    slot[0] = deleted_flag;
    if (write_durably(file, at, slot.data(), record_length,
                      "An error occurred positioning for the write.", false, nullptr) != 0)
        return -1;
    padded_at = at;
    return 0;
}

// Opens the data file for a write and brings the index up to date: 0 with
// the index's state and where a short tail was padded (-1: none),
// crc_open_failed, or -1 when it is not a CRC data file or could not be
// positioned or padded (each after its message; the file is closed again then).
int open_for_writing(data_file& file, index_state& state, std::int64_t& padded_at) {
    padded_at = -1;
    if (open_crc_data_file(file) != 0) {
        show_open_failure(file, "An error occurred opening the CRC file.");
        return crc_open_failed;
    }
    // A file the index describes as it is now was looked at when the index
    // was made: it holds records, whole slots only.
    if (index_is_current(file.crc_file_handle)) {
        state = index_state::ready;
        return 0;
    }
    if (!holds_records(file)) {
        // A text file taken for the data file is never appended to.
        refuse_data_file(file);
        close_data_file(file);
        return -1;
    }
    if (pad_short_tail(file, padded_at) != 0) {
        close_data_file(file);
        return -1;
    }
    if (platform::dos_seek(file.crc_file_handle, 0) != 0) {
        report::show_problem(report::problem_kind::data_file, "Error reading CRC file.");
        close_data_file(file);
        return -1;
    }
    state = prepare_index(file.crc_file_handle, file.reader);
    return 0;
}

// The offsets of the live, sound records of the open data file whose name
// field is `key`, in file order: 0, or -1 after "Error reading CRC file.".
int live_records_of(data_file& file, index_state state, const char* key,
                    std::vector<std::int64_t>& offsets) {
    offsets.clear();
    // `state` is the index's as the operation's open found it, nothing written since.
    if (state == index_state::ready) {
        if (index_live_records(file.crc_file_handle, key, offsets)) return 0;
    } else if (platform::dos_seek(file.crc_file_handle, 0) == 0) {
        crc_record slot{};
        start_reading(file.reader, file.crc_file_handle);
        for (std::int64_t at = 0;; at += record_length) {
            const long got = next_record(file.reader, slot.data());
            if (got == 0) return 0;
            if (got < 0) break;
            if (got == record_length && content_of_slot(slot.data()) == slot_content::live &&
                record_is_sound(slot.data()) &&
                std::memcmp(slot.data() + name_span.offset, key, name_span.length) == 0)
                offsets.push_back(at);
        }
    }
    report::show_problem(report::problem_kind::data_file, "Error reading CRC file.");
    return -1;
}

bool same_name(const char* a, const char* b) {
    const auto up = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
    for (; *a != '\0' && *b != '\0'; ++a, ++b)
        if (up(*a) != up(*b)) return false;
    return *a == *b;
}

// The offsets of the live, sound records of a long name, in file order:
// those under one of its keys whose companion entry gives the whole name. A
// key's record whose entry is lost belongs to no name and is never found;
// those under `nameless_key` (a key of the name, or null) are counted in,
// so that the name's next write or deletion under that key takes them away
// (a crash between a record and its entry leaves them). 0, or -1 after
// "Error reading CRC file.".
int live_records_of_long_name(data_file& file, index_state state, const char* name,
                              std::vector<std::int64_t>& offsets,
                              const char* nameless_key = nullptr) {
    offsets.clear();
    std::vector<std::int64_t> under_key;
    crc_record slot;
    record_name whole;
    // Opened only for a key that has records: a name new to the file costs no open.
    int companion = -1;
    bool opened = false;
    int result = 0;
    for (int variant = 0; variant < long_key_variants && result == 0; ++variant) {
        long_key key;
        make_long_key(name, variant, key);
        result = live_records_of(file, state, key.data(), under_key);
        if (!under_key.empty() && !opened) {
            companion = open_companion_for_reading(file);
            opened = true;
        }
        for (const std::int64_t at : under_key) {
            if (platform::dos_read_at(file.crc_file_handle, at, slot.data(), record_length) !=
                record_length) {
                report::show_problem(report::problem_kind::data_file, "Error reading CRC file.");
                result = -1;
                break;
            }
            const name_found found = whole_name_of_record(companion, at, slot.data(), whole);
            if ((found == name_found::entry && same_name(whole.data(), name)) ||
                (found == name_found::lost && nameless_key != nullptr &&
                 std::memcmp(key.data(), nameless_key, key.size()) == 0))
                offsets.push_back(at);
        }
    }
    close_companion(companion);
    std::sort(offsets.begin(), offsets.end());
    return result;
}

// The live records of the name (a long one's through their entries, and the
// nameless ones under `key`, the key of its record).
int live_records_named(data_file& file, index_state state, const char* name, const char* key_field,
                       std::vector<std::int64_t>& offsets) {
    if (is_long_name(name)) return live_records_of_long_name(file, state, name, offsets, key_field);
    std::array<char, record_name_length> key;
    search_key(name, key);
    return live_records_of(file, state, key.data(), offsets);
}

// Marks deleted each of `offsets` but `kept`: 0, or 1 when one was not.
int retire_records(data_file& file, const std::vector<std::int64_t>& offsets, std::int64_t kept) {
    int result = 0;
    for (const std::int64_t at : offsets) {
        if (at == kept) continue;
        const char flag = deleted_flag;
        if (write_durably(file, at, &flag, 1,
                          "An error occurred finding a CRC record at a given offset.",
                          index_is_current(file.crc_file_handle), nullptr) != 0)
            result = 1;
    }
    return result;
}

// After D marked the record it found deleted (its name field `key_field`):
// the other live records of the name, which a crash between the two writes
// of a replacement leaves, go too. 0, or -1 after the message of what failed.
int retire_later_records(data_file& file, const char* name, const char* key_field) {
    const report::boxes_after_unlock boxes;
    if (open_crc_data_file(file) != 0) {
        show_open_failure(file, "Error opening CRC data file.");
        return -1;
    }
    const index_state state = platform::dos_seek(file.crc_file_handle, 0) == 0
                                  ? prepare_index(file.crc_file_handle, file.reader)
                                  : index_state::unusable;
    int result = live_records_named(file, state, name, key_field, file.live);
    if (result == 0) result = retire_records(file, file.live, -1) == 0 ? 0 : -1;
    close_data_file(file);
    return result;
}

}  // namespace

data_file::data_file(const char* name) {
    std::snprintf(crc_data_path.data(), crc_data_path.size(), "%s", name);
}

void reset_data_file_state() {
    forget_index();
}

int open_crc_data_file(data_file& file, platform::data_use use) {
    return platform::dos_open_data_file(file.crc_data_path.data(), file.crc_file_handle, use);
}

bool holds_records(data_file& file) {
    const int handle = file.crc_file_handle;
    // A look before the operation's own reads.
    const platform::preliminary_calls preliminary;
    crc_record first{};
    const long got = platform::dos_read_at(handle, 0, first.data(), record_length);
    if (got <= 0) return true;
    if (got < record_length) return false;  // a short tail alone
    if (content_of_slot(first.data()) != slot_content::damage) return true;
    // Only a file of damage is read further, until its first record.
    std::array<char, record_length* 560>& block = file.block;
    for (std::int64_t at = record_length;;) {
        const long read = platform::dos_read_at(handle, at, block.data(), block.size());
        if (read < 0) return true;
        for (long i = 0; i + record_length <= read; i += record_length)
            if (content_of_slot(block.data() + i) != slot_content::damage) return true;
        if (read < static_cast<long>(block.size())) return false;
        at += read;
    }
}

bool find_companion_mark(data_file& file, companion_identity& identity) {
    const int handle = file.crc_file_handle;
    // This look is the companion's: faults injected for the data file's own
    // reads are left to them.
    const bool before = platform::set_companion_calls(true);
    std::array<char, record_length* 560>& block = file.block;
    bool found = false;
    for (std::int64_t at = 0; !found;) {
        const long read = platform::dos_read_at(handle, at, block.data(), block.size());
        if (read <= 0) break;
        for (long i = 0; !found && i + record_length <= read; i += record_length)
            found = block[static_cast<std::size_t>(i)] == companion_mark_flag &&
                    read_companion_mark(block.data() + i, identity);
        if (read < static_cast<long>(block.size())) break;
        at += read;
    }
    platform::set_companion_calls(before);
    return found;
}

int append_companion_mark(data_file& file, const companion_identity& identity) {
    crc_record mark{};
    build_companion_mark(identity, mark.data());
    const std::int64_t end = platform::dos_file_length(file.crc_file_handle);
    if (end < 0) return -1;
    return write_durably(file, end - end % record_length, mark.data(), record_length,
                         "An error occurred positioning for the write.", false, nullptr);
}

void refuse_data_file(const data_file& file) {
    report::show_problem(report::problem_kind::data_file, "%s is not a CRC data file.",
                         file.crc_data_path.data());
}

bool data_file_refused(data_file& file) {
    if (data_files_refused_to_user(file, odd_companion::refused)) return true;
    // A data file that cannot be opened is told by the command's own open,
    // and one that another process holds waits there, once.
    if (open_crc_data_file(file, platform::data_use::peek) != 0) return false;
    const bool records = holds_records(file);
    close_data_file(file);
    if (!records) refuse_data_file(file);
    return !records;
}

bool show_lock_wait(const char* dos_path, platform::lock_wait_phase phase) {
    switch (phase) {
        case platform::lock_wait_phase::started: {
            std::array<char, 161> text;
            if (const long holder = platform::dos_lock_holder()) {
                std::snprintf(text.data(), text.size(),
                              "%s is locked by process %ld; waiting. Escape gives up.", dos_path,
                              holder);
            } else {
                std::snprintf(text.data(), text.size(),
                              "%s is locked by another process; waiting. Escape gives up.",
                              dos_path);
            }
            report::show_notice(text.data());
            return true;
        }
        case platform::lock_wait_phase::waiting:
            return !report::escape_typed();
        case platform::lock_wait_phase::ended:
            report::take_notice_away();
            return true;
    }
    return true;
}

void show_open_failure(const data_file& file, const char* message) {
    constexpr struct {
        int error;
        const char* text;
    } reasons[] = {
        {platform::dos_elink, "%s is a symbolic link; give the real path of the CRC data file."},
        {platform::dos_eforeign, "%s is owned by another user; it is not used."},
        {platform::dos_eshared, "%s may be written by others; it is not used."},
    };
    for (const auto& r : reasons)
        if (platform::dos_errno == r.error)
            report::show_problem(report::problem_kind::data_file, r.text,
                                 file.crc_data_path.data());
    report::show_problem(report::problem_kind::data_file, "%s", message);
    report::report_problem(report::problem_kind::data_file_unopened, file.crc_data_path.data());
}

void create_data_file_if_missing(data_file& file) {
    // Its companion too, so that a walk finds both from the start.
    create_companion_if_missing(file);
    unsigned attributes = 0;
    if (platform::dos_get_attributes(file.crc_data_path.data(), attributes) == 0) return;
    // A failure here is met, and reported, by the first operation that needs the file.
    if (open_crc_data_file(file) == 0) platform::dos_close(file.crc_file_handle);
    file.crc_file_handle = -1;
}

namespace {

// Looks a name's first key up in the open data file, whose index stands in
// `state`: the results of find_record.
int find_by_key(data_file& file, index_state state, const char* name, std::int64_t& offset) {
    offset = 0;
    std::array<char, record_name_length> key;
    search_key(name, key);
    switch (state) {
        case index_state::ready:
            return find_with_index(file, name, key, offset);
        case index_state::unusable:
            if (platform::dos_seek(file.crc_file_handle, 0) == 0)
                return find_by_scanning(file, name, key, offset);
            break;
        case index_state::read_failed:
            break;
    }
    report::show_problem(report::problem_kind::data_file, "Error reading CRC file.");
    return read_failed;
}

// Looks a name up in the open data file, whose index stands in `state`: the
// results of find_record. A long name's record is the first that its entry
// names, under any of its keys.
int find_in_open_file(data_file& file, index_state state, const char* name, std::int64_t& offset) {
    int result = find_by_key(file, state, name, offset);
    if (!is_long_name(name) || (result != 0 && result != -1)) return result;
    std::vector<std::int64_t> live;
    if (live_records_of_long_name(file, state, name, live) != 0) return read_failed;
    if (live.empty()) return -1;
    offset = live.front();
    result = platform::dos_read_at(file.crc_file_handle, offset, file.current_record.data(),
                                   record_length) == record_length
                 ? 0
                 : read_failed;
    if (result != 0)
        report::show_problem(report::problem_kind::data_file, "Error reading CRC file.");
    return result;
}

// Opens the data file to be read and brings its index up to date: 0 with
// the index's state, crc_open_failed, or read_failed (each after its
// message; the file is closed again then).
int open_for_finding(data_file& file, index_state& state) {
    if (open_crc_data_file(file, platform::data_use::read) != 0) {
        show_open_failure(file, "Error opening CRC data file.");
        return crc_open_failed;
    }
    if (index_is_current(file.crc_file_handle)) {
        state = index_state::ready;
        return 0;
    }
    if (!holds_records(file)) {
        refuse_data_file(file);
    } else if (platform::dos_seek(file.crc_file_handle, 0) != 0) {
        report::show_problem(report::problem_kind::data_file, "Error reading CRC file.");
    } else {
        state = prepare_index(file.crc_file_handle, file.reader);
        return 0;
    }
    close_data_file(file);
    return read_failed;
}

}  // namespace

int find_record(data_file& file, const char* name, std::int64_t& offset) {
    const report::boxes_after_unlock boxes;
    offset = 0;
    index_state state = index_state::unusable;
    if (const int opened = open_for_finding(file, state)) return opened;
    const int result = find_in_open_file(file, state, name, offset);
    close_data_file(file);
    return result;
}

int begin_lookups(data_file& file) {
    end_lookups(file);
    auto& lookups = file.lookups;
    lookups.boxes.emplace();
    const int opened = open_for_finding(file, lookups.state);
    lookups.open = opened == 0;
    if (!lookups.open) lookups.boxes.reset();
    return opened;
}

int look_up_record(data_file& file, const char* name, std::int64_t& offset) {
    offset = 0;
    const auto& lookups = file.lookups;
    if (!lookups.open) return crc_open_failed;
    return find_in_open_file(file, lookups.state, name, offset);
}

void end_lookups(data_file& file) {
    auto& lookups = file.lookups;
    if (!lookups.open) return;
    close_data_file(file);
    lookups.open = false;
    lookups.boxes.reset();
}

int long_key_for(data_file& file, const char* name, long_key& key) {
    const report::boxes_after_unlock boxes;
    index_state state = index_state::unusable;
    if (open_for_finding(file, state) != 0) return -1;
    int result = -1;
    std::vector<std::int64_t> live;
    if (live_records_of_long_name(file, state, name, live) == 0) {
        crc_record own;
        if (!live.empty()) {
            // Its own record's key.
            if (platform::dos_read_at(file.crc_file_handle, live.front(), own.data(),
                                      record_length) == record_length) {
                std::memcpy(key.data(), own.data() + name_span.offset, key.size());
                result = 0;
            }
        } else {
            // The first key that no other name's record has (a record
            // whose entry is lost is no name's: the write retires it).
            int companion = -1;
            bool opened = false;
            record_name whole;
            for (int variant = 0; variant < long_key_variants && result != 0; ++variant) {
                make_long_key(name, variant, key);
                if (live_records_of(file, state, key.data(), live) != 0) break;
                if (!live.empty() && !opened) {
                    companion = open_companion_for_reading(file);
                    opened = true;
                }
                bool taken = false;
                for (const std::int64_t at : live)
                    taken =
                        taken ||
                        platform::dos_read_at(file.crc_file_handle, at, own.data(),
                                              record_length) != record_length ||
                        whole_name_of_record(companion, at, own.data(), whole) != name_found::lost;
                if (!taken) result = 0;
            }
            close_companion(companion);
        }
    }
    close_data_file(file);
    return result;
}

int write_record_at(data_file& file, std::int64_t offset) {
    const report::boxes_after_unlock boxes;
    if (open_crc_data_file(file) != 0) {
        show_open_failure(file, "Error opening CRC data file.");
        return -1;
    }
    const int result = write_current_record(
        file, offset, "An error occurred finding a CRC record at a given offset.",
        index_is_current(file.crc_file_handle), nullptr);
    close_data_file(file);
    return result;
}

int append_record(data_file& file, const pending_entry* entry) {
    const report::boxes_after_unlock boxes;
    index_state state = index_state::unusable;
    std::int64_t padded_at = -1;
    if (const int opened = open_for_writing(file, state, padded_at)) return opened;
    std::int64_t write_offset = 0;
    if (first_free_slot(file, state, write_offset) != 0) {
        close_data_file(file);
        return -1;
    }
    if (write_offset == padded_at) write_offset += record_length;
    const int result =
        write_current_record(file, write_offset, "An error occurred positioning for the write.",
                             state == index_state::ready, entry);
    close_data_file(file);
    return result;
}

int delete_record(data_file& file, const char* name) {
    std::int64_t offset = 0;
    const int found = find_record(file, name, offset);
    if (found == 0 || found == -2) {
        file.current_record[0] = deleted_flag;
        long_key key_field;
        std::memcpy(key_field.data(), file.current_record.data() + name_span.offset,
                    key_field.size());
        if (write_record_at(file, offset) == 0 &&
            (found != 0 || retire_later_records(file, name, key_field.data()) == 0))
            return 0;
        report::show_problem(report::problem_kind::data_file,
                             "%s Error: CRC entry HAS NOT been deleted.", name);
        return -1;
    }
    report::show_problem(report::problem_kind::file,
                         "%s Error: Record in the CRC file was not found.", name);
    return -1;
}

int replace_record(data_file& file, const char* long_name, const pending_entry* entry) {
    const report::boxes_after_unlock boxes;
    index_state state = index_state::unusable;
    std::int64_t padded_at = -1;
    if (const int opened = open_for_writing(file, state, padded_at)) return opened;
    std::int64_t free_offset = 0;
    std::vector<std::int64_t>& live = file.live;
    // The free slot first: it is found from where the open left the file.
    if (first_free_slot(file, state, free_offset) != 0 ||
        (long_name != nullptr
             ? live_records_of_long_name(file, state, long_name, live,
                                         file.current_record.data() + name_span.offset)
             : live_records_of(file, state, file.current_record.data() + name_span.offset, live)) !=
            0) {
        close_data_file(file);
        return -1;
    }
    if (free_offset == padded_at) free_offset += record_length;
    const bool in_place = !live.empty() && free_offset >= live.front();
    const std::int64_t target = in_place ? live.front() : free_offset;
    int result = write_current_record(file, target, "An error occurred positioning for the write.",
                                      state == index_state::ready, entry);
    // The new line is on disk; only now do the old ones stop being live. In
    // a batch it is made durable first: a disk may write its blocks in any
    // order, and an old record marked deleted before its replacement
    // reached the disk would leave the file with none.
    const bool retiring = live.size() > (in_place ? 1u : 0u);
    if (result == 0 && retiring && platform::dos_write_batched(file.crc_file_handle) &&
        platform::dos_durable_point() != 0) {
        forget_index();
        report::show_problem(report::problem_kind::data_file,
                             "An error occurred writing a CRC record.");
        result = -1;
    }
    if (result == 0) result = retire_records(file, live, target);
    close_data_file(file);
    return result;
}

}  // namespace crcfile
