#include "batch/entries_ahead.h"

#include <algorithm>

#include "batch/work_ahead.h"
#include "crcfile/companion_file.h"
#include "crcfile/data_file.h"
#include "crcfile/measured_line.h"
#include "dosfs/dos_files.h"
#include "dosfs/dos_paths.h"

namespace batch {
namespace {

// On a worker, before the file is opened: its path resolved as recording it
// in turn resolves it.
bool name_entry_file(void* context, platform::host_path& path, bool& known_regular) {
    const auto& entry = *static_cast<const run_entry*>(context);
    unsigned char type = 0;
    if (platform::resolve_dos_path(entry.path.data(), path, &type) != 0) return false;
    known_regular = type == platform::listed_regular_file;
    return true;
}

// On the worker, once the file is read: its line and its companion entry,
// sealed and encoded, so that recording it costs the run only its writes.
void prepare_entry(void* context) {
    auto& entry = *static_cast<run_entry*>(context);
    crcfile::measured_file file{.date = entry.job.result.date,
                                .time = entry.job.result.time,
                                .meta = entry.job.result.meta};
    checksum::measured_values(entry.job, entry.measure, file.values);
    // A file whose descriptor told nothing, or without its digest, has no
    // entry to record.
    crcfile::measured_record& record = entry.record;
    record.has_entry = file.meta.known && checksum::measured_digest(entry.measure, file.digest);
    crcfile::build_measured(entry.path.data(), file, nullptr, record.line,
                            record.has_entry ? &record.entry.entry : nullptr);
    if (record.has_entry) crcfile::encode_pending_entry(record.entry, record.line.data());
    entry.prepared = true;
}

void start_measuring(run_entry& entry, platform::read_ahead_pool& pool,
                     const platform::excluded_file& data_file,
                     const platform::excluded_file& companion,
                     const platform::excluded_file& extension) {
    entry.measured = false;
    entry.prepared = false;
    entry.submitted = entry.measurable;
    if (!entry.submitted) return;
    entry.job.name_file = name_entry_file;
    entry.job.name_context = &entry;
    entry.job.finish = prepare_entry;
    entry.job.finish_context = &entry;
    entry.job.excluded = data_file;
    entry.job.also_excluded = companion;
    entry.job.extension_excluded = extension;
    checksum::set_up_measuring(entry.job, entry.measure, false, true);
    pool.submit(entry.job);
}

// Waits for the entry's measurement; a failed one is measured again in turn,
// the ordinary way, so every error shows as it always has. False when a stop
// request came meanwhile: the entry is left unmeasured.
bool finish_measuring(run_entry& entry, platform::read_ahead_pool& pool) {
    if (!entry.submitted) return true;
    if (!pool.wait(entry.job)) return false;
    if (!entry.job.result.ok || !entry.prepared) return true;
    entry.measured = true;
    return true;
}

void take_in_turn(entry_producer produce, entry_taker take, void* context) {
    static run_entry entry;
    for (;;) {
        if (produce(context, entry) != produced::entry) return;
        entry.measured = false;
        if (!take(context, entry)) return;
    }
}

// Entries produced up to `window_size` ahead of the one taken, their files
// measured meanwhile; one file open on each worker at the most. What is
// still ahead when the run ends is dropped, no file left open.
void take_ahead(const crcfile::data_file& data, entry_producer produce, entry_taker take,
                void* context, int workers) {
    constexpr int most_ahead = 256;
    static work_ahead<run_entry, most_ahead> ring;
    const int window_size = std::min(most_ahead, 16 * workers);
    ring.start(window_size, window_size / 2);
    platform::excluded_file data_file;
    platform::file_identity identity{};
    if (platform::dos_path_identity(data.crc_data_path.data(), identity) == 0)
        data_file = {true, identity.device, identity.inode};
    // Its companion changes as the run records, so it too is measured in its turn.
    platform::excluded_file companion;
    crcfile::companion_name companion_name;
    crcfile::companion_path(data.crc_data_path.data(), companion_name);
    if (platform::dos_path_identity(companion_name.data(), identity) == 0)
        companion = {true, identity.device, identity.inode};
    platform::excluded_file extension;
    crcfile::extension_name extension_name;
    crcfile::extension_path(data.crc_data_path.data(), extension_name);
    if (platform::dos_path_identity(extension_name.data(), identity) == 0)
        extension = {true, identity.device, identity.inode};
    platform::read_ahead_pool pool(workers);
    bool stopped = false;
    for (;;) {
        const bool topped_up = ring.top_up([&](run_entry& entry) {
            const produced p = produce(context, entry);
            if (p != produced::entry) {
                stopped = p == produced::stop;
                return filled::none;
            }
            start_measuring(entry, pool, data_file, companion, extension);
            return filled::more;
        });
        if (topped_up) pool.wake();
        if (stopped || ring.empty()) return;
        run_entry& entry = ring.take_front();
        if (!finish_measuring(entry, pool) || !take(context, entry)) return;
    }
}

}  // namespace

void take_entries(const crcfile::data_file& data, entry_producer produce, entry_taker take,
                  void* context) {
    const int workers = platform::read_ahead_workers();
    if (workers > 1) {
        take_ahead(data, produce, take, context, workers);
    } else {
        take_in_turn(produce, take, context);
    }
}

}  // namespace batch
