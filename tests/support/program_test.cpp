#include "support/program_test.h"

#include <cstdio>

#include "crcfile/data_file.h"

namespace test_support {

batch::program_state& program() {
    static batch::program_state state;
    return state;
}

void use_data_file(const char* path) {
    batch::use_data_file_name(program(), path);
}

crcfile::data_file& test_data_file() {
    // One object for the whole test program, too large for a test's stack
    // many times over; its name follows the program's, which a test may
    // change between operations.
    static crcfile::data_file file(program().crc_data_path.data());
    std::snprintf(file.crc_data_path.data(), file.crc_data_path.size(), "%s",
                  program().crc_data_path.data());
    return file;
}

program_test::program_test() {
    s.prepare_program_screen();
    use_data_file("C:\\CRC.DAT");
}

void program_test::answer_waits() {
    s.console.on_idle_wait([] { return ' '; });
}

}  // namespace test_support
