// The strong check of a file just measured: its companion entry against
// what the file is now. One policy for checking one file (F) and testing
// them all (T): which fields differ, when the seal fails, and what is left
// unchecked; each command tells the outcome in its own words.
#pragma once

#include <array>
#include <cstdint>

#include "crcfile/companion_entry.h"

namespace crcfile {

// Whether a check compares companion entries at all: a companion is there,
// or a key is given, so that a companion taken away leaves every record's
// seal failing, never a pass.
bool strong_check_applies(bool companion_there);

struct strong_verdict {
    bool has_entry = false;       // an entry written for exactly this record
    unsigned differing = 0;       // strong_bit()s, the seal's among them
    bool seal_held = false;       // checked with the key, and it holds
    bool seal_unchecked = false;  // the entry is sealed, but no key is given
    companion_entry stored{};     // with has_entry: the entry as written
};

// Checks the entry of a file as measured now (build_measured) against the
// one, in the companion open as `companion` (-1: none), of the record
// `record` at `record_offset` of the data file. With the key, a record
// without its sealed entry was rewritten by someone who lacks the key: its
// seal fails.
void check_strong(int companion, std::int64_t record_offset, const char* record,
                  const companion_entry& measured, strong_verdict& verdict);

// The entry of a record as a run read it once, for its strong check and
// for the host path its reports name it by.
struct recorded_entry {
    bool has_entry = false;  // written for exactly this record (read_entry)
    companion_entry entry{};
};
void read_recorded_entry(int companion, std::int64_t record_offset, const char* record,
                         recorded_entry& recorded);
// check_strong against the entry already read.
void check_strong_against(const recorded_entry& recorded, const char* record,
                          const companion_entry& measured, strong_verdict& verdict);
// The host path the reports name a record's file by: the one its entry
// holds, the bytes the host gave when it was recorded; with the key only
// from an entry whose seal holds, so that no one without the key makes a
// report name another file. False (an empty path) when there is none.
bool recorded_host_path(const recorded_entry& recorded, const char* record,
                        std::array<char, entry_host_path_room>& path);

}  // namespace crcfile
