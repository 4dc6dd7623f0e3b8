// Arbitrary bytes as the CRC data file: T, Q and V run over them, a search,
// a delete and an append work on them, and the grid of records must hold.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "batch/test_all.h"
#include "batch/view_list.h"
#include "crcfile/data_file.h"
#include "crcfile/record.h"
#include "crcfile/record_file.h"
#include "dosfs/dos_paths.h"
#include "screen/boxes.h"
#include "terminal/headless_console.h"
#include "terminal/text_screen.h"

namespace {

// The program's state, as the driver hands it to each command.
batch::program_state program;

std::string root;

std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void check(bool condition) {
    if (!condition) __builtin_trap();
}

void set_up() {
    char pattern[] = "/tmp/sumwatch-fuzz-XXXXXX";
    root = mkdtemp(pattern);
    // The tree goes when the fuzzer ends its run.
    std::atexit([] { std::filesystem::remove_all(root); });
    setenv("SUMWATCH_DRIVE_C", root.c_str(), 1);
    if (chdir(root.c_str()) != 0) std::abort();
    for (const char* name : {"A.TXT", "B.TXT", "C D.TXT"}) {
        std::ofstream(root + "/" + name) << name;
    }
    mkdir((root + "/DIR").c_str(), 0755);
    platform::reload_drive_map();
    static platform::headless_console console;
    console.keep_snapshots(false);
    console.on_idle_wait([] { return 27; });
    platform::install_console(console);
    screen::init_screen();
    screen::set_colour_scheme(15, 1, 14, 15);
    batch::use_data_file_name(program, "C:\\CRC.DAT");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (root.empty()) set_up();
    const std::string path = root + "/CRC.DAT";
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    batch::test_all_files(program);
    batch::quick_check_all_files(program);
    batch::view_file_list(program);
    std::int64_t offset = 0;
    crcfile::data_file data_file("C:\\CRC.DAT");
    const int found = crcfile::find_record(data_file, "C:\\A.TXT", offset);
    check(found >= -2 && found <= 1);
    check(offset % crcfile::record_length == 0);
    check(read_all(path) == bytes);  // looking never writes

    // An append lands on the grid, in the first free slot (a deleted record,
    // never damage), after a short tail padded to a deleted slot, and changes
    // nothing else; a file in which no slot is a record is never written.
    static const std::string line = [] {
        crcfile::crc_record r{};
        crcfile::build_record_line(r.data(), {"C:\\NEW.TXT", 1, 2, 2000, 3, 4, 6, 7, 1, 2, 3});
        return std::string(r.data(), crcfile::record_length);
    }();
    std::memcpy(data_file.current_record.data(), line.data(), crcfile::record_length);
    const std::size_t whole = bytes.size() / crcfile::record_length * crcfile::record_length;
    bool any_record = false;
    std::size_t at = std::string::npos;
    for (std::size_t i = 0; i < whole; i += crcfile::record_length) {
        const crcfile::slot_content content = crcfile::content_of_slot(bytes.data() + i);
        any_record = any_record || content != crcfile::slot_content::damage;
        if (content == crcfile::slot_content::deleted && at == std::string::npos) at = i;
    }
    const int appended = crcfile::append_record(data_file);
    const std::string after = read_all(path);
    if (!bytes.empty() && !any_record) {
        check(appended == -1);
        check(after == bytes);
        return 0;
    }
    check(appended == 0);
    std::string expected = bytes;
    if (whole < bytes.size()) {
        std::string padded = "N" + std::string(crcfile::record_length - 3, ' ') + "\r\n";
        padded.replace(1, bytes.size() - whole - 1, bytes, whole + 1, bytes.size() - whole - 1);
        expected.replace(whole, std::string::npos, padded);
    }
    if (at == std::string::npos) at = expected.size();
    expected.replace(at, crcfile::record_length, line);
    check(after == expected);
    crcfile::delete_record(data_file, "C:\\NEW.TXT");
    const int recorded = crcfile::record_file(data_file, "C:\\B.TXT");
    check(recorded == 0 || recorded == 1 || recorded == -1);
    return 0;
}
