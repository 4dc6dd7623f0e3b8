// A key wait inside a run that reads the data file (T, Q, V). No lock is
// held across a key wait: the data file's lock is let go before it and
// taken again after, so others may record files while the user reads. What
// became of the file meanwhile decides how the run goes on.
#pragma once

#include <cstdint>

#include "crcfile/data_file.h"
#include "screen/keys.h"

namespace batch {

enum class after_wait {
    same,       // not written meanwhile: the run goes on with what it has read
    changed,    // the same file, written, at least as long: read again from where the run stands
    replaced,   // its name names another file now, or none
    cut_short,  // shorter than where the run stands
    not_taken,  // the lock was not had again (the wait for it given up)
};

// press_any_key with the lock of `data` (open) let go across it; `resume_at` is
// the offset the run reads from next. Without a screen nothing waits and the
// lock is kept.
after_wait wait_unlocked(const crcfile::data_file& data, std::int64_t resume_at,
                         screen::key_value& key);
// Whether wait_unlocked lets the lock of `data` go (and so the companion's
// too): with a screen, and the data file open. Without one nothing waits.
bool wait_lets_lock_go(const crcfile::data_file& data);
// True when the run cannot go on; the run then tells why_run_stops.
bool run_stops(after_wait outcome);
const char* why_run_stops(after_wait outcome);
// The label of that line, aligned like the runs' other labels.
constexpr const char* stopped_label = "CRC FILE CHANGED:";

}  // namespace batch
