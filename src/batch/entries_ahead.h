// The entries an adding run takes in turn (from the walk or a directory
// search), with the files among them measured ahead on workers while the run
// records the ones before them. The producer and the run both stay on the
// main thread, in order; only opening, reading and closing the files moves.
#pragma once

#include <array>

#include "batch/walk.h"
#include "checksum/measure_ahead.h"
#include "crcfile/data_file.h"
#include "crcfile/record_file.h"
#include "dosfs/read_ahead.h"

namespace batch {

struct run_entry {
    walk_result found = walk_result::file;  // what the walk gave (a search gives files)
    walk_skip reason = walk_skip::none;     // why the walk passed it over
    unsigned attributes = 0;                // the search's attributes
    std::array<char, walk_path_capacity> path{};
    bool measurable = false;  // set by the producer: a file the run will record
    // The file's line, when it was measured ahead, with its companion entry
    // when there is one, sealed and encoded for that line.
    bool measured = false;
    crcfile::measured_record record{};
    bool prepared = false;  // the line and entry made on the worker
    // The measurement on a worker.
    bool submitted = false;
    checksum::ahead_measure measure;
    platform::read_ahead_job job;
};

enum class produced {
    entry,  // an entry to take
    end,    // none: the run ends once the entries before are taken
    stop,   // none: the run ends now, the entries ahead dropped (Escape in the walk)
};
using entry_producer = produced (*)(void* context, run_entry& entry);
// Takes one entry; false ends the run.
using entry_taker = bool (*)(void* context, run_entry& entry);

// Produces and takes entries until one of them ends the run, which records
// into `data` (its file and companion are never measured ahead). With one worker,
// or an injected fault pending, each entry is produced just before it is
// taken, and its file is measured when it is recorded.
void take_entries(const crcfile::data_file& data, entry_producer produce, entry_taker take,
                  void* context);

}  // namespace batch
