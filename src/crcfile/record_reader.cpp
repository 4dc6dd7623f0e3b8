#include "crcfile/record_reader.h"

#include <algorithm>
#include <cstring>

#include "platform/dos_files.h"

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
        const long got = platform::dos_read(reader.handle, reader.block.data() + left,
                                            reader.block.size() - left);
        if (got < 0) return -1;
        if (got == 0) reader.ended = true;
        reader.filled += static_cast<std::size_t>(got);
    }
    const std::size_t n = std::min<std::size_t>(record_length, reader.filled - reader.at);
    std::memcpy(into, reader.block.data() + reader.at, n);
    reader.at += n;
    return static_cast<long>(n);
}

}  // namespace crcfile
