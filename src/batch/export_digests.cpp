/*
 * Walks the data file record by record and prints a checksum line for each sound live record whose
 * name, companion entry and host path can all be found. The record gives its offset and name, the
 * companion gives the digest for that offset, and checksum_line turns digest and path into text.
 * Errors met inside the loop set the result and break instead of returning, so both files are
 * closed at one place after it.
 */
#include "batch/export_digests.h"

#include <cstdio>
#include <string>

#include "checksum/checked_open.h"
#include "checksum/sha256.h"
#include "crcfile/companion_file.h"
#include "crcfile/data_file.h"
#include "crcfile/file_trust.h"
#include "crcfile/long_names.h"
#include "crcfile/record.h"
#include "crcfile/record_reader.h"
#include "dosfs/data_handles.h"
#include "dosfs/dos_paths.h"
#include "dosfs/output_kind.h"
#include "report/messages.h"
#include "report/output_blocks.h"
#include "terminal/cp437.h"

namespace batch {
namespace {

// The line sha256sum writes for a file of this digest and host path.
std::string checksum_line(const checksum::sha256_digest& digest, const char* path, bool raw) {
    checksum::sha256_text hex;
    checksum::digest_to_text(digest, hex);
    std::string name;
    bool escaped = false;
    for (const char* c = path; *c != '\0'; ++c) {
        switch (*c) {
            case '\\':
                name += "\\\\";
                escaped = true;
                break;
            case '\n':
                name += "\\n";
                escaped = true;
                break;
            case '\r':
                name += "\\r";
                escaped = true;
                break;
            default:
                name += *c;
        }
    }
    // Raw names keep their bytes, so a file or pipe gets the path as the host knows it.
    if (!raw) name = platform::cp437_to_locale(name.c_str());
    std::string line;
    // The path /srv/a\b gives a backslash, the digest, two spaces and /srv/a\\b; the leading
    // backslash tells the reader to undo the doubling.
    if (escaped) line += '\\';
    line.append(hex.data()).append("  ").append(name).append("\n");
    return line;
}

}  // namespace

int export_sha256(program_state& program) {
    // The digests are what others take as the truth.
    crcfile::data_file data(program.crc_data_path.data());
    if (crcfile::data_files_refused_to_user(data, crcfile::odd_companion::refused)) return -1;
    if (crcfile::open_crc_data_file(data, platform::data_use::read) != 0) {
        crcfile::show_open_failure(data, "Error opening CRC data file.");
        return -1;
    }
    const int companion = crcfile::open_companion_for_reading(data);
    crcfile::record_reader& reader = data.reader;
    crcfile::start_reading(reader, data.crc_file_handle);
    const bool raw = !platform::standard_output_is_terminal();
    crcfile::crc_record record{};
    crcfile::companion_entry entry{};
    int without_entry = 0, result = 0;
    // The step stands in the loop header so that a skipped slot advances the offset too: the third
    // slot is at 2 * record_length whatever the first two held. The companion is asked by this
    // offset.
    for (std::int64_t at = 0;; at += crcfile::record_length) {
        const long got = crcfile::next_record(reader, record.data());
        if (got == 0) break;
        if (got < 0) {
            report::show_problem(report::problem_kind::data_file, "Error reading CRC file.");
            result = -1;
            break;
        }
        // The length is tested first, so the other two tests look at a whole record only. Slots
        // dropped here are not counted as lacking an entry.
        if (got < crcfile::record_length ||
            crcfile::content_of_slot(record.data()) != crcfile::slot_content::live ||
            !crcfile::record_is_sound(record.data()))
            continue;
        crcfile::record_name name{};
        platform::host_path host;
        // A long name's whole name is in its entry, as the digest is.
        if (crcfile::whole_name_of_record(companion, at, record.data(), name) ==
                crcfile::name_found::lost ||
            !crcfile::read_entry(companion, at, record.data(), entry) ||
            platform::resolve_dos_path(name.data(), host) != 0) {
            ++without_entry;
            continue;
        }
        // A failed write ends the run with -1, as a read error does; lines already written stay.
        if (!report::write_standard_output(checksum_line(entry.content, host.data(), raw))) {
            report::show_problem(report::problem_kind::data_file, "write error");
            result = -1;
            break;
        }
    }
    crcfile::close_companion(companion);
    checksum::close_checked_file(data.crc_file_handle);
    if (without_entry > 0)
        report::show_problem(report::problem_kind::file,
                             "%d records have no companion entry and are not exported.",
                             without_entry);
    return result;
}

}  // namespace batch
