// What the CRC data file holds, kept in memory between operations so that
// finding a record or a free slot costs the same however long the file is.
// It is used only while the file is provably the one this process last saw
// (same device, inode, size, modification and change times, checked under
// the lock at every open) and is rebuilt from the file otherwise. Results,
// messages and the bytes on disk are those of a plain scan.
//
// It costs about nine bytes a record: a kind byte for each slot and, for each
// live record, a 32-bit hash of its name with its slot. A hit is confirmed by
// reading the record back from the file, so two names with one hash are
// never confused.
#pragma once

#include <cstdint>
#include <vector>

#include "crcfile/record.h"
#include "crcfile/record_reader.h"

namespace crcfile {

// Off: every operation scans the file (tests compare the two).
extern bool record_index_enabled;

enum class index_state { ready, unusable, read_failed };
// Brings the index up to date with the open data file, which stands at its
// start (a rebuild reads it from there, through `reader`).
index_state prepare_index(int handle, record_reader& reader);
// True when the index describes the open file as it is now.
bool index_is_current(int handle);

struct index_answer {
    int result;           // 0 found, -1 not found, -2 a damaged live record first, 1 a read failed
    std::int64_t offset;  // of the record that ended the search, or the end
    std::int64_t last_slot;  // the last record a scan reads, or -1 for an empty file
};
// key: 64 bytes, as find_record builds it; candidates are read back from
// `handle` into `record`, which holds the record found when the result is 0.
index_answer index_find(int handle, const char* key, char* record);
std::int64_t index_first_free();
// The offsets of every live, sound record whose name field is `key`, in file
// order, each confirmed by reading it back: false when a read failed.
bool index_live_records(int handle, const char* key, std::vector<std::int64_t>& offsets);
// After a successful write of a record at an offset: the file is stamped and
// its new identity kept with the record's place.
void index_note_write(int handle, std::int64_t offset, const char* record);
void forget_index();

}  // namespace crcfile
