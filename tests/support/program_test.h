// The base of the tests that run commands: the headless session with the
// program's colours, a fixture tree as C:, and C:\CRC.DAT as the data file.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "batch/program_state.h"
#include "crcfile/data_file.h"
#include "support/fixture.h"
#include "support/records.h"
#include "support/session.h"

namespace test_support {

struct program_test : ::testing::Test {
    session s;
    fixture_tree tree;
    program_test();
    // The data file's bytes.
    std::string data() const { return without_companion_mark(tree.read("CRC.DAT")); }
    // Every key wait with no scripted key left is answered with a space.
    void answer_waits();
};

// The program's state as the driver would hand it to each command: the
// tests' own, one for the test program.
batch::program_state& program();
// Makes `path` the CRC data file.
void use_data_file(const char* path);
// The tests' use of the data file, as a command makes one and hands it to
// each operation (crcfile::data_file): named as program() names it now.
crcfile::data_file& test_data_file();

}  // namespace test_support
