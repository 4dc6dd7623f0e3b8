/*
 * Makes a test's path the program-wide data file path: the buffer is zeroed, then at most its size
 * minus one bytes are copied, leaving a terminator.
 */
#include "support/program_test.h"

#include <cstring>

#include "crcfile/data_file.h"

namespace test_support {

void use_data_file(const char* path) {
    crcfile::crc_data_path.fill('\0');
    std::strncpy(crcfile::crc_data_path.data(), path, crcfile::crc_data_path.size() - 1);
}

program_test::program_test() {
    s.prepare_program_screen();
    use_data_file("C:\\CRC.DAT");
}

void program_test::answer_waits() {
    s.console.on_idle_wait([] { return ' '; });
}

}  // namespace test_support
