// The strong check of a file just measured: its companion entry against
// what the file is now. One policy for checking one file (F) and testing
// them all (T): which fields differ, when the seal fails, and what is left
// unchecked; each command tells the outcome in its own words.
#pragma once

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

}  // namespace crcfile
