// The CRC data file: open, find the live record of a name, overwrite a
// record, append one into the first free slot, delete one. Each operation
// opens the file, works, and closes it; what it keeps between its calls is
// in the caller's data_file.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "crcfile/companion_file.h"
#include "crcfile/companion_mark.h"
#include "crcfile/long_names.h"
#include "crcfile/record.h"
#include "crcfile/record_index.h"
#include "crcfile/record_reader.h"
#include "dosfs/dos_files.h"
#include "dosfs/name_limits.h"
#include "report/messages.h"

namespace crcfile {

constexpr int crc_open_failed = -512;

// The CRC data file's name: the driver holds it (batch::program_state) and
// hands it to each command, which makes its data_file for it.
using data_file_name = std::array<char, platform::longest_data_file_name + 1>;

// One use of the data file, from its first open to its last close: the
// caller (a command, a run) makes it, hands it to each operation of this
// file, and drops it when it is done. Each operation opens the file, works,
// and closes it; what it leaves for its caller or the next operation is
// here, in plain sight.
struct data_file {
    explicit data_file(const char* name);
    data_file(const data_file&) = delete;
    data_file& operator=(const data_file&) = delete;

    data_file_name crc_data_path{};
    // The handle while an operation has it open; -1 after a failed open.
    int crc_file_handle = -1;
    // The record buffer: a look-up leaves here the record it found or read
    // last; write_record_at, append_record and replace_record write it.
    crc_record current_record{};
    // The operations' record-by-record reads (a search, a scan for a name's
    // live records, a free slot).
    record_reader reader{};
    // A name's live records, as the write that replaces them finds them.
    std::vector<std::int64_t> live;
    // The block of slots of the looks over the whole file
    // (holds_records, find_companion_mark).
    slot_block block;
    // Many look-ups in one open (begin_lookups ... end_lookups).
    struct {
        bool open = false;
        index_state state = index_state::unusable;
        // The look-ups' boxes wait until the lock is let go.
        std::optional<report::boxes_after_unlock> boxes;
    } lookups;
};

// The index forgotten, as at start-up (tests).
void reset_data_file_state();
// Opens the data file for an operation: reading ones take a shared lock and
// work on a file that cannot be written; writing ones an exclusive lock.
int open_crc_data_file(data_file& file, platform::data_use use = platform::data_use::write);
// Tells the user, on the screen, that another process (named where the
// system tells it) holds the data file and this one waits for it; Escape
// gives up (the open then fails as when the file cannot be opened). For
// platform::set_lock_wait_notice.
bool show_lock_wait(const char* dos_path, platform::lock_wait_phase phase);
// After a failed open of the data file: why, when the program itself refused
// it (a symbolic link), then the operation's own message.
void show_open_failure(const data_file& file, const char* message);

// Whether the open data file is a CRC data file: empty, or at least one of
// its whole 117-byte slots is a record (a short tail alone is none). Nothing
// is shown; a read that fails answers true, and the operation's own reads
// then meet the fault and report it (an injected one is left to them).
bool holds_records(data_file& file);
// "%s is not a CRC data file." with the data file's name, as a problem with
// the data file.
void refuse_data_file(const data_file& file);
// For a command's start: true when the data file or its companion may not
// be used (file_trust.h), or the data file exists but is not a CRC data file
// (after refuse_data_file's message), so the command does not run.
bool data_file_refused(data_file& file);

// The mark of the companion the data file has had (companion_mark.h),
// looked for in every slot: false when it has none, or cannot be read.
bool find_companion_mark(data_file& file, companion_identity& identity);
// Writes the mark at the end of the open data file, durably: 0, or -1 after
// the write's message.
int append_companion_mark(data_file& file, const companion_identity& identity);

// Creates the data file empty when it is missing, silently, so that a run
// that lists the data file's directory afterwards finds it there.
void create_data_file_if_missing(data_file& file);
// 0 found, -1 not found (the whole file was read), crc_open_failed the file
// cannot be opened, -2 a live record failed its check, 1 a read failed. The
// offset is that of the last record read, which current_record holds.
// A name longer than a record's name field is found through the companion
// entries of its keys' records (long_names.h).
int find_record(data_file& file, const char* name, std::int64_t& offset);
// The key the record of a long name has, or is to have when it has none:
// the first of its keys that no other name's live record has. 0, or -1
// when the data file could not be read (after its message) or every key is
// taken.
int long_key_for(data_file& file, const char* name, long_key& key);
// Many look-ups in one run (--new): the data file is opened once, under its
// shared lock, and its index made once; each look-up answers as find_record
// does, with no open of its own. begin_lookups: 0, crc_open_failed, or 1
// (not a CRC data file, or a read failed), each after its message. Boxes a
// look-up meets wait until end_lookups lets the lock go, so the run ends its
// look-ups before any key wait.
int begin_lookups(data_file& file);
int look_up_record(data_file& file, const char* name, std::int64_t& offset);
void end_lookups(data_file& file);
int write_record_at(data_file& file, std::int64_t offset);
// Writes current_record into the first free slot, with `entry` (when given)
// as its companion entry: 0, -1, or crc_open_failed.
int append_record(data_file& file, const pending_entry* entry = nullptr);
int delete_record(data_file& file, const char* name);
// Gives the file named in current_record the line in current_record as its
// one live record, so that no moment leaves it without one: the line goes
// where an append after deleting its live records would put it (the first
// free slot, its first live record's slot counted as free); into that
// record's own slot it is one write, into an earlier slot it is written
// first. Every other live record of the name is marked deleted after.
// 0, -1 (the new line not written), 1 (written, but an old record not marked
// deleted), or crc_open_failed.
//
// Of several live records of one name, the first in the file is the newest
// and the one that counts: this order of writes only ever puts a new line
// before the live records it replaces, so a crash between its writes leaves
// the new line first. Searches find it, a test checks it, and the next write
// of the name keeps it in place and retires the others.
//
// A line whose name field is a long name's key is given `long_name`: the
// records it replaces are those its companion entries name so, not every
// record of the key. `entry`, when given, is the companion entry that goes
// with the new line, written after it; a line whose entry cannot be written
// is taken back (-1).
int replace_record(data_file& file, const char* long_name, const pending_entry* entry);

}  // namespace crcfile
