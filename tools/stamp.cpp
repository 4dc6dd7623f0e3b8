// Stamps the finished program file with the checksums that its start-up
// self-check verifies, inside its own read-only data. The stamp's bytes
// count as zeros, so stamping twice gives the same file.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>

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
    // The magic, spelled so that this tool's own file never holds it whole.
    std::array<char, 16> magic = {'S', 'U', 'M', 'W', 'A', 'T', 'C', 'H',
                                  '-', 'S', 'T', 'A', 'M', 'P', '-', '0'};
    magic[15] = '1';
    driver::program_measure measured;
    if (driver::measure_program_file(fd, magic, measured) != 0) {
        std::fprintf(stderr, "%s: no program with a self-check stamp\n", argv[1]);
        return 1;
    }
    driver::self_check_stamp stamp = measured.stamp;
    stamp.crc1 = measured.crc1;
    stamp.crc2 = measured.crc2;
    stamp.covered = measured.covered;
    stamp.stamped = 1;
    if (pwrite(fd, &stamp, sizeof stamp, measured.stamp_offset) != sizeof stamp) {
        std::perror("pwrite");
        return 1;
    }
    close(fd);
    return 0;
}
