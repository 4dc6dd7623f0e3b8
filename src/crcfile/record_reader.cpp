#include "crcfile/record_reader.h"

#include <algorithm>
#include <cstring>

#include "dosfs/dos_files.h"

namespace crcfile {

void start_reading(record_reader& reader, int handle) {
    reader.handle = handle;
    reader.filled = reader.at = 0;
    reader.ended = false;
}

long next_record(record_reader& reader, char* into) {
    if (reader.filled - reader.at < static_cast<std::size_t>(record_length) && !reader.ended) {
        const std::size_t left = reader.filled - reader.at;
        std::memmove(reader.block.data(), reader.block.data() + reader.at, left);
        reader.filled = left;
        reader.at = 0;
        // A read may return less than asked; only the end of the file ends a record early.
        while (reader.filled < static_cast<std::size_t>(record_length) && !reader.ended) {
            const long got = platform::dos_read(reader.handle, reader.block.data() + reader.filled,
                                                reader.block.size() - reader.filled);
            if (got < 0) return -1;
            if (got == 0) reader.ended = true;
            reader.filled += static_cast<std::size_t>(got);
        }
    }
    const std::size_t n = std::min<std::size_t>(record_length, reader.filled - reader.at);
    std::memcpy(into, reader.block.data() + reader.at, n);
    reader.at += n;
    return static_cast<long>(n);
}

}  // namespace crcfile
