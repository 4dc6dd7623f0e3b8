// The companion file beside the CRC data file: one entry (companion_entry.h)
// for each slot of the data file, at the same index, after a header. It is
// written through the data file's own handle functions, under the data
// file's lock, always after the record line it belongs to is durable; an
// entry counts only while it matches its record's bytes, so whatever a crash
// or a full disk interrupts leaves each record with its own entry or none.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "crcfile/companion_entry.h"
#include "crcfile/companion_extension.h"
#include "crcfile/record.h"
#include "crcfile/record_set.h"
#include "dosfs/name_limits.h"

namespace crcfile {

struct data_file;

// The companion's DOS path: the data file's with its extension made SUM
// (CRC.DAT: CRC.SUM); a data file without one, or whose extension is SUM
// already, gets .SUM added.
using companion_name = std::array<char, platform::longest_data_file_name + 6>;
void companion_path(const char* data_path, companion_name& name);
// The data file's path with its extension made `extension` (or that added),
// as the companion's and the extension file's are made.
void sibling_path(const char* data_path, const char* extension, char* name, std::size_t capacity);

// The companion of the data file `file` names is there.
bool companion_in_use(const data_file& file);
// Creates it with its header when it is missing, silently (a failure leaves
// the records without entries, which the check tells).
void create_companion_if_missing(const data_file& file);

// Before a run that writes many records (M, N): the companion gets its
// header with an identity, and the data file its mark, each made durable in
// that order, so that the run's entries need neither (a crash between leaves
// a data file that says nothing of a companion). Silent: what fails here is
// met by the run's own writes.
void establish_companion(data_file& file);

// The companion opened for reading a whole run: -1 when there is none (or it
// cannot be opened, or its header is not a companion's).
int open_companion_for_reading(const data_file& file);
void close_companion(int handle);
// What a run that checks the records finds of the companion, judged by the
// data file's mark (companion_mark.h): a data file that has had a companion
// fails every record whose entry it should hold when the companion is
// missing, unreadable, another data file's, or cut short.
enum class companion_state : std::uint8_t { none, usable, missing, unreadable, foreign, cut_short };
struct companion_judgement {
    companion_state state = companion_state::none;
    std::int64_t length = 0;  // the companion's, for one cut short
    // Of a companion whose entries are used: its extension file, which a
    // problem of leaves the entries read as version 1.
    extension_state extension = extension_state::none;
};
// `handle` is the open_companion_for_reading one; `there`, whether a file
// stands at the companion's name.
companion_judgement judge_companion(data_file& file, int handle, bool there);
// Whether the record at `record_offset` has lost the entry it should have.
bool entry_lost(const companion_judgement& judgement, std::int64_t record_offset);
// The one line that says why: "the companion file C:\CRC.SUM is missing" ...
using companion_text = std::array<char, platform::longest_data_file_name + 64>;
void describe_companion(const data_file& file, const companion_judgement& judgement,
                        companion_text& text);

// With the key: the set of sealed records the companion's header holds,
// when its seal is the key's (record_set.h).
bool read_record_set(int handle, record_set& set);
// The entry of the slot at `record_offset` in the data file, when there is
// one and it was written for exactly the record line `record`: true with it.
bool read_entry(int handle, std::int64_t record_offset, const char* record, companion_entry& entry);
// The whole entry of the slot, bound to its record or not: false when there
// is none (never written, torn, cleared). For the long name a key stands for.
bool read_any_entry(int handle, std::int64_t record_offset, companion_entry& entry);

// The companion entry that goes with one record line on its way to the data
// file (make_entry): handed to the write of that line, which writes it after
// the line when the line is the one it was bound to. `encoded`, when set,
// holds it already sealed and encoded for exactly `line` (seal_and_encode),
// written as it is when that line is written.
struct pending_entry {
    companion_entry entry{};
    bool encoded = false;
    crc_record line{};
    entry_bytes bytes{};
};
// Seals the entry for `line` (when a key is loaded) and encodes it.
void seal_and_encode(companion_entry& entry, const char* line, entry_bytes& encoded);
// The pending entry, sealed and encoded ahead for exactly `line`.
void encode_pending_entry(pending_entry& pending, const char* line);
// Gives the pending entry the whole long name of a record whose name field
// is a key, bound again to its line `line` (which holds the key): false
// when the name does not fit the entry.
bool give_entry_long_name(pending_entry& pending, const char* name, const char* line);
// Told by the data file after each write of it was made durable: a live
// line gets `pending` (nullptr: none goes with it) bound to it, a slot that
// stops being live loses its entry. False when the entry of a live line
// could not be written: the line is then to be taken back with it.
bool note_data_file_write(data_file& file, std::int64_t offset, const char* bytes, int count,
                          const pending_entry* pending);

}  // namespace crcfile
