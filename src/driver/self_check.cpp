#include "driver/self_check.h"

#include <cstring>

#include "checksum/checksums.h"
#include "platform/dos_files.h"
#include "screen/message.h"

namespace driver {

self_check_result check_program_file(int handle) {
    const std::int64_t length = platform::dos_file_length(handle);
    self_check_trailer trailer;
    if (length < static_cast<std::int64_t>(sizeof trailer) ||
        platform::dos_seek(handle, length - static_cast<std::int64_t>(sizeof trailer)) != 0 ||
        platform::dos_read(handle, &trailer, sizeof trailer) != sizeof trailer)
        return self_check_result::unverifiable;
    if (trailer.magic != self_check_magic) return self_check_result::unverifiable;
    const std::int64_t covered = length - static_cast<std::int64_t>(sizeof trailer);
    if (static_cast<std::int64_t>(trailer.length) != covered) return self_check_result::altered;
    std::uint16_t crc1 = 0, crc2 = 0;
    if (platform::dos_seek(handle, 0) != 0 ||
        checksum::compute_prefix_crcs(handle, covered, crc1, crc2) != 0)
        return self_check_result::unverifiable;
    return crc1 == trailer.crc1 && crc2 == trailer.crc2 ? self_check_result::sound
                                                        : self_check_result::altered;
}

void verify_own_executable() {
    int handle = -1;
    self_check_result result = self_check_result::unverifiable;
    if (platform::dos_open_own_executable(handle) == 0) {
        result = check_program_file(handle);
        platform::dos_close(handle);
    }
    switch (result) {
        case self_check_result::sound:
            break;
        case self_check_result::altered:
            screen::show_message("Warning: the program file has been altered since it was built.");
            break;
        case self_check_result::unverifiable:
            screen::show_message("Warning: the program file could not be verified.");
            break;
    }
}

}  // namespace driver
