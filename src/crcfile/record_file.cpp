#include "crcfile/record_file.h"

#include <cstring>

#include "checksum/checked_open.h"
#include "checksum/checksums.h"
#include "crcfile/companion_file.h"
#include "crcfile/data_file.h"
#include "crcfile/long_names.h"
#include "crcfile/measured_line.h"
#include "crcfile/record.h"
#include "dosfs/dos_files.h"
#include "report/messages.h"

namespace crcfile {
namespace {

// Holds the data file's lock for the whole of one recording, so that a
// second copy of the program cannot add the same file in between. Not held
// when the data file could not be opened, or the user gave up waiting for
// it: then nothing of the recording may touch the file.
struct data_file_lock {
    explicit data_file_lock(const data_file& file)
        : held(platform::dos_hold_data_file_lock(file.crc_data_path.data())) {}
    ~data_file_lock() {
        if (held) platform::dos_release_data_file_lock();
    }
    data_file_lock(const data_file_lock&) = delete;
    data_file_lock& operator=(const data_file_lock&) = delete;
    const bool held;
};

void explain(int error) {
    platform::dos_errno = error;
    checksum::explain_open_error();
}

// Measures the file into a fresh line in `line`, and its companion entry into
// `entry` (`has_entry` false when its descriptor could not be looked at): 0,
// -1 after its messages, or measuring_stopped (no message: the run is ending).
int measure_into(const char* name, crc_record& line, pending_entry& entry, bool& has_entry) {
    int handle = -1;
    if (checksum::open_checked_file(name, handle) != 0) {
        report::ring_bell();
        report::show_problem(report::problem_kind::file, "%s File error occurred during read.",
                             name);
        report::show_box(explain, platform::dos_errno);
        return -1;
    }
    measured_file file{.handle = handle};
    const int measured = checksum::compute_file_crcs(handle, file.values, &file.digest);
    if (measured == checksum::measuring_stopped) {
        checksum::close_checked_file(handle);
        return measured;
    }
    if (measured != 0) {
        report::ring_bell();
        report::show_problem(report::problem_kind::file,
                             "%s An error occurred during CRC computation.", name);
        checksum::close_checked_file(handle);
        return -1;
    }
    // The companion entry, from the descriptor just measured, goes with the
    // line; a descriptor that told nothing gives none.
    if (platform::dos_file_meta(handle, file.meta) != 0) file.meta = platform::file_meta{};
    has_entry = build_measured(name, file, nullptr, line, &entry.entry);
    checksum::close_checked_file(handle);
    return 0;
}

// Writes the measured line: a new record, or in place of the live one found
// at `old_offset` (-1: none; crc_open_failed: the look-up could not open the
// data file, so nothing is written), with `entry` (when given) as its
// companion entry. The result of record_file.
int write_line(data_file& file, const char* name, const crc_record& line, std::int64_t old_offset,
               const pending_entry* entry) {
    file.current_record = line;
    const char* long_name = is_long_name(name) ? name : nullptr;
    const bool update = old_offset >= 0;
    int written = crc_open_failed;
    if (old_offset == crc_open_failed) {
        // The append's message; why the file could not be opened has been said.
        report::show_problem(report::problem_kind::data_file,
                             "An error occurred opening the CRC file.");
    } else {
        // A name whose record lay behind a damaged one, or that a crash left
        // with two, still ends with one live record.
        written = replace_record(file, long_name, entry);
    }
    if (written == 1) {
        // The new line is recorded; the old one is still live after it.
        report::show_problem(report::problem_kind::data_file,
                             "%s Error: CRC entry HAS NOT been deleted.", name);
        written = 0;
    }
    if (written != 0) {
        report::ring_bell();
        report::show_problem(report::problem_kind::data_file,
                             "%s An error occurred while writing a CRC record.", name);
        return written;
    }
    return update ? 1 : 0;
}

// Puts the key of a long name in its measured line and the whole name in
// the line's entry (nullptr: it has none): false, after its message, when
// the name cannot be given a key or has no entry to hold it (then nothing is
// written: a key without its name would name no file).
bool give_long_name(data_file& file, const char* name, int lookup, crc_record& line,
                    pending_entry* entry) {
    long_key key;
    if (lookup == 0) {
        std::memcpy(key.data(), file.current_record.data() + name_span.offset, key.size());
    } else if (long_key_for(file, name, key) != 0) {
        report::ring_bell();
        report::show_problem(report::problem_kind::file, "%s The file name is too long to record.",
                             name);
        return false;
    }
    set_name_field(line.data(), key.data());
    if (entry != nullptr && give_entry_long_name(*entry, name, line.data())) return true;
    report::ring_bell();
    report::show_problem(report::problem_kind::file, "%s The file name is too long to record.",
                         name);
    return false;
}

// The look at whether `name` is there: its error, after the message, or 0.
int tell_if_missing(const char* name, int error) {
    if (error != 0)
        report::show_problem(report::problem_kind::file, "File: %s  Could not be found.", name);
    return error;
}

}  // namespace

int check_file_exists(const char* name, unsigned& attributes) {
    return tell_if_missing(name, platform::dos_get_attributes(name, attributes));
}

int record_file(data_file& file, const char* name, const measured_record* measured) {
    int result = 0;
    // Only whether the file is there counts: its attributes are not worked out.
    if (tell_if_missing(name, platform::dos_entry_exists(name)) != 0) {
        report::ring_bell();
        report::show_problem(report::problem_kind::file, "%s The file was not found.", name);
        result = -1;
    } else if (std::strlen(name) > static_cast<std::size_t>(platform::longest_recorded_name)) {
        // A cut name would name another file, or none.
        report::ring_bell();
        report::show_problem(report::problem_kind::file, "%s The file name is too long to record.",
                             name);
        result = -1;
    } else {
        // The old record is changed only once the new line is measured and
        // built, so a file that cannot be read keeps its record, and no crash
        // leaves the file without one. Only a look-up that read the whole
        // file may lead to an addition. The boxes wait once the lock is let go.
        const report::boxes_after_unlock boxes;
        const data_file_lock lock(file);
        std::int64_t offset = 0;
        int lookup = crc_open_failed;
        if (lock.held) {
            lookup = find_record(file, name, offset);
        } else {
            show_open_failure(file, "Error opening CRC data file.");
        }
        crc_record line{};
        // A line measured ahead came with its entry, when it has one.
        pending_entry entry{};
        bool has_entry = false;
        if (measured != nullptr) {
            line = measured->line;
            has_entry = measured->has_entry;
            if (has_entry) entry = measured->entry;
        }
        const int measuring = lookup > 0 || lookup == crc_open_failed || measured != nullptr
                                  ? 0
                                  : measure_into(name, line, entry, has_entry);
        pending_entry* const line_entry = has_entry ? &entry : nullptr;
        // A long name's line holds its key, and its entry the whole name.
        if (measuring == 0 && lookup <= 0 && lookup != crc_open_failed && is_long_name(name) &&
            !give_long_name(file, name, lookup, line, line_entry))
            lookup = 1;
        if (lookup == crc_open_failed) {
            result = write_line(file, name, line, crc_open_failed, line_entry);
        } else if (lookup > 0 || measuring == -1) {
            result = -1;
        } else if (measuring != 0) {
            result = measuring;  // stopped: the record stays as it was
        } else {
            result = write_line(file, name, line, lookup == 0 ? offset : -1, line_entry);
        }
    }
    return result;
}

}  // namespace crcfile
