// The extension file beside the companion: for each slot of the data file,
// the part of its entry that version 1's 1,024 bytes have no room for
// (version 2's, from byte extension_part_at on: the exact host path, the
// hash tree's fields, the extension's seal). The companion keeps every byte
// a version 1 program reads and writes; a version 1 program never opens
// this file. The companion's header says that it has one (`EXTENDED` at
// bytes 120-127), so that one missing, another companion's or cut short is
// told. doc/companion.md gives the bytes.
#pragma once

#include <array>
#include <cstdint>

#include "crcfile/companion_entry.h"
#include "crcfile/companion_mark.h"
#include "dosfs/name_limits.h"

namespace crcfile {

constexpr int extension_header_size = 1024;
// One slot a record: version 2's part, whole. (A version 3 would put its own
// part elsewhere, as version 2 does beside version 1: a slot's size is fixed
// for as long as any reader of it is.)
constexpr int extension_slot_size = 1024;
static_assert(extension_part_at + extension_slot_size >= extended_entry_size);

// The extension file's DOS path: the data file's with its extension made SXT
// (CRC.DAT: CRC.SXT); a data file without one, or whose extension is SXT
// already, gets .SXT added.
using extension_name = std::array<char, platform::longest_data_file_name + 6>;
void extension_path(const char* data_path, extension_name& name);

// Where the companion's header says that it has an extension file.
constexpr int extended_mark_at = 120;
// True when the companion open as `companion` says so.
bool companion_says_extended(int companion);
// Writes the companion's mark that it has an extension file: false when that failed.
bool mark_companion_extended(int companion);
// Puts the mark into a companion header about to be written whole.
void write_extended_mark(char* header);

// Gives the companion whose identity is `identity` its extension file, with
// its header, durably, when it has none (or another companion's): before a
// run that writes many records, so that it is there when the run begins.
bool establish_extension(const char* data_path, const companion_identity& identity);
// Writes version 2's part of `bytes` as the slot of the record at
// `record_offset`, durably, into the extension file (of the data file
// `data_path`) of the companion whose
// identity is `identity` (its header written first when it is new or
// another companion's). With `only_if_there`, a slot the file does not hold
// is left as it is (nothing there to clear). False when any step failed.
bool write_extension_part(const char* data_path, std::int64_t record_offset,
                          const entry_bytes& bytes, const companion_identity& identity,
                          bool only_if_there);

// What a run that reads the companion finds of its extension file.
enum class extension_state : std::uint8_t {
    none,        // the companion has none (written by version 1 alone)
    usable,      // there, the companion's, its slots whole
    missing,     // the companion says it has one, and there is none
    unreadable,  // not an extension file, or it cannot be read
    foreign,     // another companion's: its identity is not this one's
    cut_short,   // cut within a slot
};
// Opens the extension file of the companion open for reading as
// `companion`, when its header says it has one, and judges it; its slots
// are then read with that companion's entries.
void open_extension_beside(const char* data_path, int companion);
void close_extension_beside(int companion);
extension_state extension_state_beside(int companion);
// Reads the slot of `record_offset` into bytes [extension_part_at, ...) of
// `bytes`: false (those bytes zeros) when the extension holds no slot
// there, so that the entry is read as version 1.
bool read_extension_part(int companion, std::int64_t record_offset, entry_bytes& bytes);
// The line that says what is wrong: "the extension file C:\CRC.SXT is missing" ...
using extension_text = std::array<char, platform::longest_data_file_name + 64>;
void describe_extension(const char* data_path, extension_state state, extension_text& text);

}  // namespace crcfile
