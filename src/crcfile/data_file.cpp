#include "crcfile/data_file.h"

#include <cstring>

#include "checksum/checked_open.h"
#include "crcfile/record.h"
#include "crcfile/record_reader.h"
#include "platform/dos_files.h"
#include "screen/message.h"

namespace crcfile {

std::array<char, 81> crc_data_path{};
int crc_file_handle = -1;

namespace {

constexpr int read_failed = 1;

void close_data_file() { checksum::close_checked_file(crc_file_handle); }

void search_key(const char* name, std::array<char, record_name_length>& key) {
    key.fill(' ');
    for (int i = 0; i < record_name_length && name[i] != '\0'; ++i) {
        const char c = name[i];
        key[i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
}

record_reader reader;

}  // namespace

int open_crc_data_file() {
    return platform::dos_open_data_file(crc_data_path.data(), crc_file_handle);
}

int find_record(const char* name, std::int32_t& offset) {
    offset = 0;
    if (open_crc_data_file() != 0) {
        screen::show_message("Error opening CRC data file.");
        return -1;
    }
    std::array<char, record_name_length> key;
    search_key(name, key);
    int result = -1;
    if (platform::dos_seek(crc_file_handle, 0) != 0) {
        screen::show_message("Error reading CRC file.");
        close_data_file();
        return read_failed;
    }
    start_reading(reader, crc_file_handle);
    for (;;) {
        const long got = next_record(reader, current_record.data());
        offset += record_length;
        if (got == 0) {
            result = -1;
            break;
        }
        if (got < 0) {
            screen::show_message("Error reading CRC file.");
            result = read_failed;
            break;
        }
        if (current_record[0] != live_flag) continue;
        if (!record_is_sound(current_record.data())) {
            screen::show_message("%s Warning:  Existing CRC table entry fails CRC check.", name);
            result = -2;
            break;
        }
        if (std::memcmp(key.data(), current_record.data() + name_span.offset, key.size()) == 0) {
            result = 0;
            break;
        }
    }
    offset -= record_length;
    close_data_file();
    return result;
}

int write_record_at(std::int32_t offset) {
    if (open_crc_data_file() != 0) {
        screen::show_message("Error opening CRC data file.");
        return -1;
    }
    int result = 0;
    if (platform::dos_seek(crc_file_handle, offset) != 0) {
        screen::show_message("An error occurred finding a CRC record at a given offset.");
        result = -1;
    } else if (platform::dos_write(crc_file_handle, current_record.data(), record_length) !=
               record_length) {
        screen::show_message("An error occurred writing a CRC record.");
        result = -1;
    }
    close_data_file();
    return result;
}

int append_record() {
    if (open_crc_data_file() != 0) {
        screen::show_message("An error occurred opening the CRC file.");
        return crc_open_failed;
    }
    std::int32_t write_offset = 0;
    int result = 0;
    if (platform::dos_seek(crc_file_handle, 0) != 0) {
        screen::show_message("Error reading CRC file.");
        close_data_file();
        return -1;
    }
    static crc_record slot;
    start_reading(reader, crc_file_handle);
    for (;;) {
        const long got = next_record(reader, slot.data());
        if (got == 0) break;
        if (got < 0) {
            screen::show_message("Error reading CRC file.");
            close_data_file();
            return -1;
        }
        if (slot[0] != live_flag) break;
        write_offset += record_length;
    }
    if (platform::dos_seek(crc_file_handle, write_offset) != 0) {
        screen::show_message("An error occurred positioning for the write.");
        result = -1;
    } else if (platform::dos_write(crc_file_handle, current_record.data(), record_length) !=
               record_length) {
        screen::show_message("An error occurred writing a CRC record.");
        result = -1;
    }
    close_data_file();
    return result;
}

int delete_record(const char* name) {
    std::int32_t offset = 0;
    const int found = find_record(name, offset);
    if (found == 0 || found == -2) {
        current_record[0] = deleted_flag;
        if (write_record_at(offset) == 0) return 0;
        screen::show_message("%s Error: CRC entry HAS NOT been deleted.", name);
        return -1;
    }
    screen::show_message("%s Error: Record in the CRC file was not found.", name);
    return -1;
}

}  // namespace crcfile
