/*
 * Measures an ELF program file on disk and compares the result with a stamp stored inside it. The
 * program headers give the byte ranges to cover, a search through those ranges finds the stamp,
 * and a second pass folds the same ranges into two checksums with the stamp's bytes zeroed. The
 * verdict compares both checksums and the byte count with the stamp's own fields. Search and
 * measuring share one static buffer, so they must run one after the other on one thread.
 */
#include "driver/self_check.h"

#include <elf.h>

#include <algorithm>
#include <cstring>

#include "checksum/fold.h"
#include "dosfs/dos_io.h"
#include "dosfs/own_executable.h"
#include "report/messages.h"
#include "screen/message.h"

namespace driver {

// The program's own stamp. Its magic is written out only here, so the stamp
// is the one place in the program file where these bytes stand.
extern const self_check_stamp program_stamp;
__attribute__((used)) const self_check_stamp program_stamp = {
    {'S', 'U', 'M', 'W', 'A', 'T', 'C', 'H', '-', 'S', 'T', 'A', 'M', 'P', '-', '1'}, 0, 0, 0, 0};

namespace {

constexpr std::size_t chunk_size = 1 << 20;
alignas(64) std::array<std::uint8_t, chunk_size> chunk;

struct covered_segment {
    std::int64_t from, to;  // file offsets
};

// A short read counts as a failure, so callers must clip n to the range they are reading.
bool read_at(int handle, std::int64_t offset, void* into, std::size_t n) {
    return platform::dos_seek(handle, offset) == 0 &&
           platform::dos_read(handle, into, n) == static_cast<long>(n);
}

// The file ranges that are loaded and never written, without the ELF header.
int covered_segments(int handle, std::array<covered_segment, 16>& segments, int& count) {
    Elf64_Ehdr header;
    if (!read_at(handle, 0, &header, sizeof header) ||
        std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_phentsize != sizeof(Elf64_Phdr))
        return -1;
    count = 0;
    for (int i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr segment;
        if (!read_at(handle, static_cast<std::int64_t>(header.e_phoff) + i * sizeof segment,
                     &segment, sizeof segment))
            return -1;
        if (segment.p_type != PT_LOAD || (segment.p_flags & PF_W) != 0) continue;
        // A seventeenth range is an error and is not dropped, since the measure would otherwise
        // silently leave out part of the file.
        if (count == static_cast<int>(segments.size())) return -1;
        // A segment that starts at file offset 0 is cut to start after the ELF header: with
        // e_ehsize 64 the range begins at 64. Later segments keep their own offset.
        const auto from = std::max<std::int64_t>(segment.p_offset, header.e_ehsize);
        const auto to = static_cast<std::int64_t>(segment.p_offset + segment.p_filesz);
        if (to > from) segments[count++] = {from, to};
    }
    return count > 0 ? 0 : -1;
}

// The offset of the first `magic` inside the covered ranges, or -1.
std::int64_t find_stamp(int handle, const std::array<covered_segment, 16>& segments, int count,
                        const std::array<char, 16>& magic) {
    for (int s = 0; s < count; ++s) {
        // Chunks overlap by the magic's length, so none is missed at a seam.
        for (std::int64_t at = segments[s].from; at < segments[s].to;
             at += chunk_size - magic.size()) {
            const auto n =
                static_cast<std::size_t>(std::min<std::int64_t>(chunk_size, segments[s].to - at));
            if (!read_at(handle, at, chunk.data(), n)) return -1;
            const auto* found = std::search(
                chunk.begin(), chunk.begin() + n, magic.begin(), magic.end(),
                [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); });
            if (found != chunk.begin() + n) return at + (found - chunk.begin());
            // A chunk shorter than chunk_size has reached the segment's end. Without the break, a
            // tail of up to 15 bytes that was already searched could be read again.
            if (n < chunk_size) break;
        }
    }
    return -1;
}

}  // namespace

int measure_program_file(int handle, const std::array<char, 16>& magic, program_measure& out) {
    std::array<covered_segment, 16> segments;
    int count = 0;
    if (covered_segments(handle, segments, count) != 0) return -1;
    out.stamp_offset = find_stamp(handle, segments, count, magic);
    if (out.stamp_offset < 0 || !read_at(handle, out.stamp_offset, &out.stamp, sizeof out.stamp))
        return -1;
    const std::int64_t stamp_end = out.stamp_offset + static_cast<std::int64_t>(sizeof out.stamp);
    checksum::fold_state state;
    out.covered = 0;
    for (int s = 0; s < count; ++s) {
        // These chunks must not overlap, unlike those of find_stamp, because each one is folded
        // into the running checksums.
        for (std::int64_t at = segments[s].from; at < segments[s].to; at += chunk_size) {
            const auto n =
                static_cast<std::size_t>(std::min<std::int64_t>(chunk_size, segments[s].to - at));
            if (!read_at(handle, at, chunk.data(), n)) return -1;
            // The stamp counts as zeros, so stamping changes nothing it covers.
            const std::int64_t zero_from = std::max(at, out.stamp_offset);
            // The stamp may straddle two chunks. If it begins 6 bytes before a chunk's end, this
            // round zeroes 6 bytes and the next round the remaining 26; in other chunks zero_from
            // is not below zero_to and nothing is cleared.
            const std::int64_t zero_to = std::min(at + static_cast<std::int64_t>(n), stamp_end);
            if (zero_from < zero_to)
                std::memset(chunk.data() + (zero_from - at), 0, zero_to - zero_from);
            checksum::fold(state, chunk.data(), n);
            out.covered += n;
        }
    }
    out.crc1 = checksum::folded_crc1(state);
    out.crc2 = checksum::folded_crc2(state);
    return 0;
}

self_check_result check_program_file(int handle) {
    std::array<char, 16> magic;
    // Read from the object in memory, which the compiler may not fold away.
    const void* stamp_address = &program_stamp;
    // Hides the pointer's origin from the optimizer. Otherwise the copy could become constants in
    // the code, a second place with the magic that find_stamp might meet first.
    asm volatile("" : "+r"(stamp_address));
    std::memcpy(magic.data(), stamp_address, magic.size());
    program_measure measured;
    // A file whose stamp was never filled in is unverifiable, not altered: its zero checksums say
    // nothing about its bytes.
    if (measure_program_file(handle, magic, measured) != 0 || measured.stamp.stamped != 1)
        return self_check_result::unverifiable;
    const bool same = measured.crc1 == measured.stamp.crc1 &&
                      measured.crc2 == measured.stamp.crc2 &&
                      measured.covered == measured.stamp.covered;
    return same ? self_check_result::sound : self_check_result::altered;
}

self_check_result check_own_executable() {
    int handle = -1;
    if (platform::dos_open_own_executable(handle) != 0) return self_check_result::unverifiable;
    const self_check_result result = check_program_file(handle);
    platform::dos_close(handle);
    return result;
}

const char* self_check_warning(self_check_result result) {
    constexpr struct {
        self_check_result result;
        const char* warning;
    } warnings[] = {
        {self_check_result::altered,
         "Warning: the program file has been altered since it was built."},
        {self_check_result::unverifiable, "Warning: the program file could not be verified."},
    };
    // A sound verdict has no row, so the loop falls through to nullptr. The texts are literals and
    // stay valid after the return.
    for (const auto& w : warnings)
        if (w.result == result) return w.warning;
    return nullptr;
}

void verify_own_executable() {
    if (const char* warning = self_check_warning(check_own_executable()))
        report::show_message("%s", warning);
}

}  // namespace driver
