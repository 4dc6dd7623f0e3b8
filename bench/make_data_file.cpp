// Writes a CRC data file of many records for the scale benchmarks, with the
// record format of the system itself.
//
//   sumwatch_make_data_file FILE COUNT LIVE-EVERY NAME
//
// Record i names NAME, or NAME with i appended when NAME ends in '#'; every
// LIVE-EVERY-th record is live, the others deleted.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "crcfile/record.h"

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s FILE COUNT LIVE-EVERY NAME\n", argv[0]);
        return 2;
    }
    std::FILE* out = std::fopen(argv[1], "wb");
    if (out == nullptr) return 1;
    const long count = std::atol(argv[2]);
    const long live_every = std::max(1L, std::atol(argv[3]));
    std::string name = argv[4];
    const bool numbered = !name.empty() && name.back() == '#';
    if (numbered) name.pop_back();
    std::vector<char> block;
    block.reserve(crcfile::record_length * 4096);
    crcfile::crc_record line;
    for (long i = 0; i < count; ++i) {
        const std::string this_name = numbered ? name + std::to_string(i) : name;
        crcfile::build_record_line(line.data(),
                                   {this_name.c_str(), 1, 1, 2000, 0, 0, 0, 1, 0xfffe, 1, 1});
        if (i % live_every != 0) line[0] = crcfile::deleted_flag;
        block.insert(block.end(), line.begin(), line.begin() + crcfile::record_length);
        if (block.size() >= crcfile::record_length * 4000) {
            std::fwrite(block.data(), 1, block.size(), out);
            block.clear();
        }
    }
    std::fwrite(block.data(), 1, block.size(), out);
    return std::fclose(out) == 0 ? 0 : 1;
}
