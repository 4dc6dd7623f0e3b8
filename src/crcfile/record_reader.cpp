#include "crcfile/record_reader.h"

#include <algorithm>
#include <cstring>

#include "dosfs/dos_io.h"

namespace crcfile {

namespace {

// Makes at least one whole record stand in the block, unless the file ends
// first. False when a read failed.
bool fill(record_reader& reader) {
    if (reader.failed) return false;
    if (reader.filled - reader.at >= static_cast<std::size_t>(record_length) || reader.ended)
        return true;
    const std::size_t left = reader.filled - reader.at;
    std::memmove(reader.block.data(), reader.block.data() + reader.at, left);
    reader.filled = left;
    reader.at = 0;
    // A read may return less than asked; only the end of the file ends a record early.
    while (reader.filled < static_cast<std::size_t>(record_length) && !reader.ended) {
        const long got = platform::dos_read(reader.handle, reader.block.data() + reader.filled,
                                            reader.block.size() - reader.filled);
        if (got < 0) {
            reader.failed = true;
            return false;
        }
        if (got == 0) reader.ended = true;
        reader.filled += static_cast<std::size_t>(got);
    }
    return true;
}

}  // namespace

void start_reading(record_reader& reader, int handle) {
    reader.handle = handle;
    reader.filled = reader.at = 0;
    reader.ended = false;
    reader.failed = false;
}

long next_record(record_reader& reader, char* into) {
    if (!fill(reader)) return -1;
    const std::size_t n = std::min<std::size_t>(record_length, reader.filled - reader.at);
    std::memcpy(into, reader.block.data() + reader.at, n);
    reader.at += n;
    return static_cast<long>(n);
}

std::int64_t skip_deleted_records(record_reader& reader, char* into) {
    std::int64_t skipped = 0;
    const char* last = nullptr;
    while (fill(reader)) {
        const char* end = reader.block.data() + reader.filled;
        const char* at = reader.block.data() + reader.at;
        while (end - at >= record_length && content_of_slot(at) == slot_content::deleted) {
            last = at;
            at += record_length;
        }
        const auto passed = static_cast<std::size_t>(at - (reader.block.data() + reader.at));
        skipped += static_cast<std::int64_t>(passed);
        reader.at += passed;
        if (last != nullptr) {
            // Kept before the next fill moves the block.
            std::memcpy(into, last, record_length);
            last = nullptr;
        }
        if (end - at >= record_length || reader.ended) break;
    }
    return skipped;
}

std::int64_t count_checked_slots(int handle, slot_block& block) {
    std::int64_t count = 0, at = 0;
    for (;;) {
        const long got = platform::dos_read_at(handle, at, block.data(), block.size());
        if (got < 0) return -1;
        if (got == 0) return count;
        // A read may end within a slot: only the end of the file ends one early.
        const long whole = got - got % record_length;
        for (long i = 0; i < whole; i += record_length) {
            const slot_content content = content_of_slot(block.data() + i);
            if (content == slot_content::live || content == slot_content::damage) ++count;
        }
        if (whole == 0) return count + 1;  // the short tail
        at += whole;
    }
}

}  // namespace crcfile
