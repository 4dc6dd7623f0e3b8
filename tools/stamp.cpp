// Appends the self-check trailer to the finished program file: the CRC1 and
// CRC2 of everything before it and its length. A trailer already there is
// replaced, so stamping twice gives the same file.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "checksum/checksums.h"
#include "driver/self_check.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: sumwatch_stamp PROGRAM\n");
        return 2;
    }
    const int fd = open(argv[1], O_RDWR);
    if (fd < 0) {
        std::perror(argv[1]);
        return 1;
    }
    off_t length = lseek(fd, 0, SEEK_END);
    driver::self_check_trailer trailer;
    if (length >= static_cast<off_t>(sizeof trailer) &&
        pread(fd, &trailer, sizeof trailer, length - sizeof trailer) == sizeof trailer &&
        trailer.magic == driver::self_check_magic &&
        trailer.length == static_cast<std::uint64_t>(length - sizeof trailer)) {
        length -= sizeof trailer;
        if (ftruncate(fd, length) != 0) {
            std::perror("ftruncate");
            return 1;
        }
    }
    lseek(fd, 0, SEEK_SET);
    std::uint16_t crc1 = 0, crc2 = 0;
    if (checksum::compute_prefix_crcs(fd, length, crc1, crc2) != 0) {
        std::fprintf(stderr, "%s: cannot be read\n", argv[1]);
        return 1;
    }
    std::memset(&trailer, 0, sizeof trailer);
    trailer.magic = driver::self_check_magic;
    trailer.crc1 = crc1;
    trailer.crc2 = crc2;
    trailer.length = static_cast<std::uint64_t>(length);
    if (pwrite(fd, &trailer, sizeof trailer, length) != sizeof trailer) {
        std::perror("pwrite");
        return 1;
    }
    close(fd);
    return 0;
}
