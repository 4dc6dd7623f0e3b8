/*
 * Connects read-ahead jobs to file_fold. set_up_measuring gives a job its callbacks and a fresh
 * ahead_measure; the callbacks fold what is read, either into one whole or into separate parts.
 * Once the job has succeeded, measured_values picks the right fold by job.parts.
 */
#include "checksum/measure_ahead.h"

namespace checksum {

void fold_read_ahead(void* context, const std::uint8_t* bytes, std::size_t n) {
    auto& m = *static_cast<ahead_measure*>(context);
    if (bytes == nullptr) {
        m.whole.zeros(n);
    } else {
        m.whole.bytes(bytes, n);
    }
}

void fold_part_read_ahead(void* context, int part, std::int64_t offset, const std::uint8_t* bytes,
                          std::size_t n) {
    auto& m = *static_cast<ahead_measure*>(context);
    const auto p = static_cast<std::size_t>(part);
    // Only a part's first chunk sets its place; later chunks must follow on in order, as their
    // offset is not looked at. The part number must be 0 to 15.
    if (!m.part_seen[p]) {
        m.part_seen[p] = true;
        m.parts[p].start_at(static_cast<std::uint64_t>(offset));
    }
    if (bytes == nullptr) {
        m.parts[p].zeros(n);
    } else {
        m.parts[p].bytes(bytes, n);
    }
}

void set_up_measuring(platform::read_ahead_job& job, ahead_measure& measure, bool quick,
                      bool digest) {
    // Clears what an earlier file left, above all part_seen, which would keep start_at from
    // running.
    measure = ahead_measure{};
    if (quick) {
        measure.whole = file_fold::first_block_only();
    } else if (digest) {
        measure.whole = file_fold::with_digest();
    }
    job.limit = quick ? crc3_block : -1;
    job.consume = fold_read_ahead;
    job.consume_part = measure.whole.takes_digest() ? nullptr : fold_part_read_ahead;
    job.split_from = platform::read_ahead_split_size();
    job.parts = 0;
    // The job keeps this pointer, so the measure must stay in place until the job is done.
    job.context = &measure;
}

void measured_values(const platform::read_ahead_job& job, const ahead_measure& measure,
                     crc_set& values) {
    values.size = job.result.size;
    if (job.parts <= 1) {
        measure.whole.finish(values);
        return;
    }
    // Joined into a local fold, so the measure stays unchanged and its values can be taken again.
    file_fold whole;
    for (int p = 0; p < job.parts; ++p)
        if (measure.part_seen[static_cast<std::size_t>(p)])
            whole.join(measure.parts[static_cast<std::size_t>(p)]);
    whole.finish(values);
}

bool measured_digest(ahead_measure& measure, sha256_digest& digest) {
    return measure.whole.finish_digest(digest);
}

}  // namespace checksum
