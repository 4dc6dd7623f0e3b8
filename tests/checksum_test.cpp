// Measuring files: the checksums, the date and time, the checked open and close.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "batch/test_all.h"
#include "checksum/checked_open.h"
#include "checksum/checksums.h"
#include "checksum/file_fold.h"
#include "checksum/fold.h"
#include "checksum/measure_ahead.h"
#include "checksum/sha256.h"
#include "crcfile/record_file.h"
#include "dosfs/dos_errors.h"
#include "dosfs/dos_paths.h"
#include "dosfs/fault_injection.h"
#include "dosfs/measured_files.h"
#include "dosfs/read_ahead.h"
#include "driver/command_line.h"
#include "screen/keys.h"
#include "support/fixture.h"
#include "support/other_user.h"
#include "support/program_test.h"
#include "support/records.h"
#include "support/session.h"
#include "terminal/keyboard.h"
#include "terminal/text_screen.h"

using namespace checksum;
using test_support::fixture_tree;
using test_support::session;
using test_support::strings;

namespace {

// Expected values worked out by byte_loop from the bytes in memory, apart from the fast folds,
// hole handling and workers being tested. Tests write a file into a fixture tree, measure it
// through the checked open or a worker pool, and compare the outcome with these three values.
// Later tests put the same measuring under stress with injected faults, low limits, a held read,
// SIGTERM and Escape, using hooks and settings that outlast a call and so have to be put back.
struct byte_loop_result {
    std::uint16_t crc1, crc2, crc3;
};

// The checksums as the definition gives them: one byte at a time through
// 512-byte blocks.
byte_loop_result byte_loop(const std::string& data) {
    std::uint16_t sum = 0, crc2 = 0, crc3 = 0;
    for (std::size_t i = 0; i < data.size(); ++i) {
        // The sum wraps modulo 65536. The cast to an unsigned byte matters where char is signed:
        // 0xff must add 255, not take away 1.
        sum = static_cast<std::uint16_t>(sum + static_cast<std::uint8_t>(data[i]));
        crc2 = rotxor16(crc2, static_cast<std::uint8_t>(data[i]));
        // CRC3 is the running CRC2 caught just after the 512th byte, so later bytes change CRC2
        // but no longer CRC3.
        if (i + 1 == 512) crc3 = crc2;
    }
    // A file shorter than one block never reaches the catch above, so its CRC3 is the whole CRC2.
    // For empty data this gives 0xffff, 0 and 0.
    if (data.size() < 512) crc3 = crc2;
    return {static_cast<std::uint16_t>(~sum), crc2, crc3};
}

// What one measuring call returned, together with the values it left in the caller's crc_set.
struct measurement {
    int result;
    std::uint16_t crc1, crc2, crc3;
    std::int64_t size;
};

// Opens the file through the checked open, measures it in full or by the quick check, and closes
// it again. The open and the close are themselves expected to succeed, so a caller only has to
// look at the measured values.
measurement measure(const char* path, bool quick = false) {
    int handle = -1;
    EXPECT_EQ(open_checked_file(path, handle), 0);
    // Recognisable starting values: a field the call does not write keeps its marker, and -5 can
    // never be a real size. The quick check is tested by finding 0x1111 and 0x2222 still in place.
    measurement m{0, 0x1111, 0x2222, 0x3333, -5};
    crc_set v{.size = m.size, .crc1 = m.crc1, .crc2 = m.crc2, .crc3 = m.crc3};
    m.result = quick ? compute_quick_crc(handle, v) : compute_file_crcs(handle, v);
    m = {m.result, v.crc1, v.crc2, v.crc3, v.size};
    EXPECT_EQ(close_checked_file(handle), 0);
    return m;
}

// The same seed gives the same bytes on each run, because the output of mt19937 is fixed by the
// standard. A failing length or layout can therefore be repeated exactly.
std::string random_bytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string out(n, '\0');
    for (char& c : out) c = static_cast<char>(rng());
    return out;
}

// "" when the two reports are the same, else the first line where they part.
std::string first_difference(const std::string& a, const std::string& b) {
    // The loop walks the common beginning of both texts and counts the newlines it passes, so line
    // is the 1-based number of the line where they part.
    std::size_t line = 1, at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at]) line += a[at++] == '\n' ? 1 : 0;
    // Only when both texts end here are they equal. If just one has ended it is a prefix of the
    // other, and that counts as a difference.
    if (at == a.size() && at == b.size()) return "";
    // Gives the whole line around the point of difference. The backward search starts at at - 1,
    // so a newline standing exactly at the difference still belongs to the line it ends. For
    // "x\ny" and "x\nz" the difference is at 2, the newline is found at 1, and the lines given are
    // "y" and "z".
    const auto line_at = [at](const std::string& t) {
        const std::size_t start = t.rfind('\n', at == 0 ? 0 : at - 1);
        const std::size_t from = start == std::string::npos || at == 0 ? 0 : start + 1;
        // On a last line without a newline, find gives npos and the count becomes huge; substr
        // cuts it to what is left of the text.
        return t.substr(from, t.find('\n', from) - from);
    };
    return "line " + std::to_string(line) + ": \"" + line_at(a) + "\" against \"" + line_at(b) +
           "\"";
}

}  // namespace

TEST(Checksums, RotxorStepsOverAbc) {
    // Each step rotates the old value right by one bit and then xors in the byte. From 0x0061 the
    // rotation gives 0x8030, and xor 0x62 gives 0x8052; that rotates to 0x4029, and xor 0x63 gives
    // 0x404a.
    EXPECT_EQ(rotxor16(0, 'a'), 0x0061);
    EXPECT_EQ(rotxor16(0x0061, 'b'), 0x8052);
    EXPECT_EQ(rotxor16(0x8052, 'c'), 0x404a);
    EXPECT_EQ(rotxor16(0, 255), 0x00ff);  // never sign-extended
}

TEST(Checksums, WorkedExamplesOfTheFileChecksums) {
    fixture_tree tree;
    // Six rounds of the bytes 1 to 100 make 600 bytes, enough to pass the first block so that CRC2
    // and CRC3 differ. Their sum is 6 * 5050 = 30300, or 0x765c, which inverted is the 0x89a3 in
    // the table.
    std::string hundred;
    for (int round = 0; round < 6; ++round)
        for (int b = 1; b <= 100; ++b) hundred += static_cast<char>(b);
    struct example {
        std::string name, contents;
        std::int64_t size;
        std::uint16_t crc1, crc2, crc3;
    };
    // The constants stand here as literals so that they check the definition without byte_loop.
    // For "abc" the sum is 97 + 98 + 99 = 294, or 0x0126, and its inverse is 0xfed9.
    const example examples[] = {
        {"EMPTY", "", 0, 0xffff, 0x0000, 0x0000},
        {"ABC", "abc", 3, 0xfed9, 0x404a, 0x404a},
        {"FF", "\xff", 1, 0xff00, 0x00ff, 0x00ff},
        {"HUNDRED", hundred, 600, 0x89a3, 0x4352, 0x65b6},
    };
    for (const example& e : examples) {
        SCOPED_TRACE(e.name);
        tree.write(e.name, e.contents);
        const std::string path = "C:\\" + e.name;
        const measurement m = measure(path.c_str());
        EXPECT_EQ(m.result, 0);
        EXPECT_EQ(m.size, e.size);
        EXPECT_EQ(m.crc1, e.crc1);
        EXPECT_EQ(m.crc2, e.crc2);
        EXPECT_EQ(m.crc3, e.crc3);
        // The same file by the quick check, which has to give the same CRC3 and size as the full
        // measurement.
        const measurement q = measure(path.c_str(), true);
        EXPECT_EQ(q.crc3, e.crc3);
        EXPECT_EQ(q.size, e.size);
        EXPECT_EQ(q.crc1, 0x1111);  // left exactly as the caller set them
        EXPECT_EQ(q.crc2, 0x2222);
    }
}

TEST(Checksums, CrcThreeCoversTheFirstBlockWhateverTheFileSize) {
    fixture_tree tree;
    // One byte either side of the block edge, an odd tail after 4096, and sizes over one and three
    // MiB that are no multiple of a block.
    for (std::size_t n : {511u, 512u, 513u, 4096u + 7u, (1u << 20) + 1000u, 3u * (1u << 20) + 5u}) {
        SCOPED_TRACE(n);
        const std::string data = random_bytes(n, static_cast<unsigned>(n));
        tree.write("F", data);
        const byte_loop_result expected = byte_loop(data);
        const measurement m = measure("C:\\F");
        EXPECT_EQ(m.crc1, expected.crc1);
        EXPECT_EQ(m.crc2, expected.crc2);
        EXPECT_EQ(m.crc3, expected.crc3);
        EXPECT_EQ(m.size, static_cast<std::int64_t>(n));
        // At exactly 512 bytes the first block is the whole file, so the two checksums have to
        // meet; this checks the edge without relying on byte_loop.
        if (n == 512) {
            EXPECT_EQ(m.crc3, m.crc2);
        }
        EXPECT_EQ(measure("C:\\F", true).crc3, expected.crc3);
    }
}

TEST(Checksums, AReadFailureInTheMiddleOfAFileGivesMinusOne) {
    fixture_tree tree;
    tree.write("BIG", random_bytes(3 << 20, 7));
    int handle = -1;
    // An assertion rather than an expectation: without an open handle the failure below would
    // prove nothing about reading.
    ASSERT_EQ(open_checked_file("C:\\BIG", handle), 0);
    platform::inject_fault(platform::fault_op::read, 5, platform::fault_target::measured_file, 1);
    crc_set values{};
    EXPECT_EQ(compute_file_crcs(handle, values), -1);
    close_checked_file(handle);
    // A newly opened handle reads from the start of the file again, so the quick check does not
    // depend on how far the failed measurement got.
    ASSERT_EQ(open_checked_file("C:\\BIG", handle), 0);
    platform::inject_fault(platform::fault_op::read, 5);
    EXPECT_EQ(compute_quick_crc(handle, values), -1);
    close_checked_file(handle);
}

// Splits one buffer into parts, folds each part on its own with its zeros passed as a length
// instead of bytes, and joins the parts in both orders. Each way must equal one pass over all
// bytes, which is what lets workers measure parts of a file separately and skip holes.
TEST(FileFold, PartsZerosAndTheFirstBlockGiveWhatTheByteLoopGives) {
    // Zeros where a hole would stand, so that a run of them can be folded unread.
    std::string data = random_bytes(5000, 3);
    // Bytes 700 to 2099 become zero, a run of 1400 that lies wholly after the first block.
    std::fill(data.begin() + 700, data.begin() + 2100, '\0');
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
    const byte_loop_result expected = byte_loop(data);
    struct split_case {
        std::vector<std::size_t> starts;  // where each part begins, none inside the first block
    };
    // The starts fall on and just after the end of the first block, on both edges of the zeros,
    // inside them at 1500, just past them at 2101, and on the last byte at 4999.
    const split_case cases[] = {
        {{0}}, {{0, 512}}, {{0, 513, 4999}}, {{0, 700, 1500, 2100}}, {{0, 2101, 3000}}};
    for (const split_case& c : cases) {
        for (const bool reversed : {false, true}) {
            SCOPED_TRACE(std::to_string(c.starts.size()) + " parts from " +
                         std::to_string(c.starts.back()) +
                         (reversed ? ", joined back to front" : ""));
            std::vector<file_fold> parts(c.starts.size());
            for (std::size_t p = 0; p < c.starts.size(); ++p) {
                const std::size_t from = c.starts[p];
                // A part ends where the next one begins, and the last part runs to the end of the
                // data.
                const std::size_t to = p + 1 < c.starts.size() ? c.starts[p + 1] : data.size();
                // The position is given before any bytes, since both the first block and a byte's
                // share of CRC2 depend on where in the file it stands.
                parts[p].start_at(from);
                // The zeros of the part as a hole, the rest as bytes.
                for (std::size_t at = from; at < to;) {
                    const bool zero = at >= 700 && at < 2100;
                    // The step ends at the next change between bytes and zeros, or at the end of
                    // the part if that comes first. The part from 0 to 2101 is folded as bytes 0
                    // to 700, zeros to 2100, and then one more byte.
                    const std::size_t end = std::min(to, zero       ? std::size_t{2100}
                                                         : at < 700 ? std::size_t{700}
                                                                    : to);
                    if (zero) {
                        parts[p].zeros(end - at);
                    } else {
                        parts[p].bytes(bytes + at, end - at);
                    }
                    at = end;
                }
            }
            // Parts may be joined in any order, so the result has to follow from the positions
            // they carry and not from the sequence of the join calls.
            if (reversed) std::reverse(parts.begin(), parts.end());
            file_fold whole;
            for (const file_fold& part : parts) whole.join(part);
            crc_set values{};
            whole.finish(values);
            EXPECT_EQ(values.crc1, expected.crc1);
            EXPECT_EQ(values.crc2, expected.crc2);
            EXPECT_EQ(values.crc3, expected.crc3);
        }
    }
    // The quick check's checksum: the first block alone, CRC1 and CRC2 untouched.
    file_fold quick = file_fold::first_block_only();
    // All 5000 bytes are handed over, yet only the first 512 may count.
    quick.bytes(bytes, data.size());
    crc_set values{.size = 0, .crc1 = 0x1111, .crc2 = 0x2222, .crc3 = 0};
    quick.finish(values);
    EXPECT_EQ(values.crc1, 0x1111);
    EXPECT_EQ(values.crc2, 0x2222);
    EXPECT_EQ(values.crc3, expected.crc3);
}

// Checks each available kernel against the portable fold over many lengths, each fed in two calls.
// Lengths close to powers of two bring out mistakes in the tails left after whole vectors.
TEST(Kernels, FastFoldsEqualTheByteLoopOnEveryLengthAndSplit) {
    // The longest length below is 4096 + 40 - 20 = 4116, which stays inside these 4160 bytes.
    const std::string data = random_bytes(4096 + 64, 99);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
    // Each base gives the lengths from 20 below it to 20 above it. The sizes are unsigned, so
    // combinations under 20 are left out before the subtraction could wrap: base 0 gives 0 to 20,
    // and base 16 gives 0 to 36.
    std::vector<std::size_t> lengths;
    for (std::size_t base : {0u, 16u, 32u, 128u, 512u, 4096u})
        for (std::size_t d = 0; d <= 40; ++d)
            if (base + d >= 20) lengths.push_back(base + d - 20);
    using kernel = void (*)(fold_state&, const std::uint8_t*, std::size_t);
    std::vector<std::pair<const char*, kernel>> kernels = {{"dispatch", fold}};
#if SUMWATCH_X86_KERNELS
    kernels.emplace_back("sse2", fold_sse2);
    // Running AVX2 instructions on a processor without them would end the whole test program, so
    // this kernel joins the list only after asking.
    if (processor_has_avx2()) kernels.emplace_back("avx2", fold_avx2);
#endif
    for (std::size_t n : lengths) {
        fold_state reference;
        fold_portable(reference, bytes, n);
        for (const auto& [name, k] : kernels) {
            // The split at 0 makes the first call an empty one, and n - 1 leaves a single byte for
            // the second. For n = 0 the guard keeps n - 1 from wrapping round.
            for (std::size_t split : {std::size_t{0}, n / 3, n / 2, n > 0 ? n - 1 : 0}) {
                SCOPED_TRACE(std::string(name) + " length " + std::to_string(n) + " split " +
                             std::to_string(split));
                // One state goes through both calls, so the second has to continue from the
                // position and partial sums the first left. The position check below confirms that
                // both calls were counted.
                fold_state s;
                k(s, bytes, split);
                k(s, bytes + split, n - split);
                EXPECT_EQ(folded_crc1(s), folded_crc1(reference));
                EXPECT_EQ(folded_crc2(s), folded_crc2(reference));
                EXPECT_EQ(s.position, n);
            }
        }
    }
    // The loop above compares kernels only with fold_portable. Here the dispatched fold is held to
    // the definition itself, so a mistake shared by all of them would still show.
    const byte_loop_result expected = byte_loop(data);
    fold_state all;
    fold(all, bytes, data.size());
    EXPECT_EQ(folded_crc1(all), expected.crc1);
    EXPECT_EQ(folded_crc2(all), expected.crc2);
}

TEST(FileDateTime, UnpacksTheWordsAndReportsAFailure) {
    session s;
    s.prepare_program_screen();
    fixture_tree tree;
    tree.write("F", "x");
    // DOS file times keep seconds in units of two, so the odd 59 is stored as 29 and comes back as
    // 58, which is what the expected list holds.
    tree.set_time("F", 2023, 7, 14, 23, 59, 59);
    int handle = -1;
    ASSERT_EQ(open_checked_file("C:\\F", handle), 0);
    std::int16_t d = 0, mo = 0, y = 0, h = 0, mi = 0, sec = 0;
    EXPECT_EQ(get_file_date_time(handle, d, mo, y, h, mi, sec), 0);
    EXPECT_EQ(std::vector<int>({d, mo, y, h, mi, sec}),
              std::vector<int>({14, 7, 2023, 23, 59, 58}));
    platform::inject_fault(platform::fault_op::file_time, 5);
    // The key has to be waiting before the call, because the failure shows a message that waits
    // for one.
    s.keys({' '});
    EXPECT_EQ(get_file_date_time(handle, d, mo, y, h, mi, sec), -1);
    EXPECT_EQ(s.messages(), std::vector<std::string>{"Error obtaining file date and time."});
    close_checked_file(handle);
}

TEST(CheckedOpen, TheExplanationBoxNamesEachError) {
    fixture_tree tree;
    tree.mkdir("DIR");
    tree.write("FILE", "x");
    const std::vector<std::string> eacces = {"The given path name is a directory or",
                                             "an attempt was made to open a read-only file for",
                                             "writing or a sharing violation occured."};
    const std::vector<std::string> enoent = {"File or path name not found."};
    struct explain_case {
        const char* what;
        const char* path;
        int injected;
        std::vector<std::string> lines;
    };
    const explain_case cases[] = {
        {"directory", "C:\\DIR", 0, eacces},
        {"missing file", "C:\\NONE.TXT", 0, enoent},
        {"missing directory", "C:\\NODIR\\FILE", 0, enoent},
        {"unmapped drive", "Q:\\FILE", 0, enoent},
        {"unreadable file", "C:\\FILE", platform::dos_eacces, eacces},
        {"too many open files",
         "C:\\FILE",
         platform::dos_emfile,
         {"No more file handles are available.", "Too many open files."}},
        {"invalid handle",
         "C:\\FILE",
         platform::dos_ebadf,
         {"The given handle is invalid, or the file",
          "is not open for reading, or the file is locked."}},
        {"exists",
         "C:\\FILE",
         platform::dos_eexist,
         {"The O_CREAT and O_EXCL flags are specified, but the", "named file already exists."}},
        {"invalid argument",
         "C:\\FILE",
         platform::dos_einval,
         {"An invalid oflag argument was given."}},
        {"an error outside the table", "C:\\FILE", 5, {"An unknown file error has occurred."}},
    };
    for (const explain_case& c : cases) {
        SCOPED_TRACE(c.what);
        session s;
        s.prepare_program_screen();
        if (c.injected != 0) platform::inject_fault(platform::fault_op::open, c.injected);
        int handle = 7;
        EXPECT_EQ(open_checked_file(c.path, handle), -1);
        EXPECT_EQ(handle, -1);
        const test_support::cells before = s.screen();
        s.keys({' '});
        EXPECT_EQ(explain_open_error(), 0);
        ASSERT_EQ(s.waits().size(), 1u);
        EXPECT_EQ(test_support::explanation_in(s.waits()[0].cells), c.lines);
        EXPECT_EQ(s.screen(), before);
    }
}

// The message list must hold exactly one entry, so an invalid handle is reported once and the call
// still returns -1.
TEST(CheckedOpen, ClosingAnInvalidHandleShowsTheMessageOnce) {
    session s;
    s.prepare_program_screen();
    s.keys({' '});
    EXPECT_EQ(close_checked_file(-1), -1);
    EXPECT_EQ(s.messages(), std::vector<std::string>{
                                "An attempt was made to close a file with an invalid handle."});
}

namespace {

// One stretch of a file: bytes written, or a hole left by seeking past it.
struct stretch {
    bool hole;
    std::int64_t length;
};

// Writes the layout as a sparse file and gives the bytes a full read gives.
std::string write_sparse(const std::string& host_path, const std::vector<stretch>& layout,
                         unsigned seed) {
    // O_TRUNC drops what an earlier layout left in the same file; otherwise old data could show
    // through where this layout has a hole.
    const int fd = ::open(host_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_GE(fd, 0);
    std::string content;
    for (const stretch& s : layout) {
        if (s.hole) {
            // Nothing is written for a hole. Only the expected content grows, and since its size
            // is the offset of the next write, that write lands beyond the gap.
            content.append(static_cast<std::size_t>(s.length), '\0');
            continue;
        }
        // The seed moves on with each stretch, so two stretches of the same length hold different
        // bytes and swapping them would be noticed.
        std::string data = random_bytes(static_cast<std::size_t>(s.length), seed++);
        for (char& c : data) c = c == 0 ? 1 : c;  // so each stretch of data is told from a hole
        EXPECT_EQ(pwrite(fd, data.data(), data.size(), static_cast<off_t>(content.size())),
                  static_cast<ssize_t>(data.size()));
        content += data;
    }
    // A hole at the end has no write after it to extend the file, so the length is set here. With
    // 5000 bytes and a 2 MiB hole the last write ends at 5000, and this brings the size to
    // 2102152.
    EXPECT_EQ(ftruncate(fd, static_cast<off_t>(content.size())), 0);
    close(fd);
    return content;
}

// True when the file holds at least one hole the file system reports.
bool has_hole(const std::string& host_path) {
    const int fd = ::open(host_path.c_str(), O_RDONLY);
    struct stat info;
    fstat(fd, &info);
    bool found = false;
    for (off_t at = 0; at < info.st_size && !found;) {
        const off_t hole = lseek(fd, at, SEEK_HOLE);
        // The end of a file counts as a hole for SEEK_HOLE, so a position at or past the size
        // means there is no real hole left.
        if (hole < 0 || hole >= info.st_size) break;
        // SEEK_DATA fails when nothing but hole follows. That negative result therefore counts as
        // a hole found, reaching to the end of the file.
        const off_t data = lseek(fd, hole, SEEK_DATA);
        found = data < 0 || data > hole;
        at = data < 0 ? info.st_size : data;
    }
    close(fd);
    return found;
}

// Gives a job the host path of its file. The context points to a std::string owned by the caller,
// which has to outlive the job. The copy is cut to the buffer and always terminated, and the
// callback makes no claim that the file is a regular one.
bool named_host_file(void* context, platform::host_path& path, bool& known_regular) {
    const auto* name = static_cast<const std::string*>(context);
    std::snprintf(path.data(), path.size(), "%s", name->c_str());
    known_regular = false;
    return true;
}

// The file measured on `workers` workers, read in parts when it is 4 KiB or larger.
measurement measure_on_workers(const std::string& host_path, int workers) {
    platform::set_read_ahead_split_size(4096);
    // Both objects are static and used again by each call, so two calls must never overlap.
    // set_up_measuring prepares them for the next file.
    static checksum::ahead_measure measure;
    static platform::read_ahead_job job;
    // Declared outside the pool's block, so the string the job points to is still there when the
    // last worker thread ends.
    std::string name = host_path;
    job.name_file = named_host_file;
    job.name_context = &name;
    checksum::set_up_measuring(job, measure, false);
    {
        // The pool lives in a block of its own: its threads are joined before the split size is
        // put back and the values are read.
        platform::read_ahead_pool pool(workers);
        pool.submit(job);
        pool.wake();
        EXPECT_TRUE(pool.wait(job));
    }
    // The split size is a setting that outlives this call, so it is put back for the tests that
    // follow.
    platform::set_read_ahead_split_size(0);
    EXPECT_TRUE(job.result.ok);
    checksum::crc_set values{};
    checksum::measured_values(job, measure, values);
    return {0, values.crc1, values.crc2, values.crc3, values.size};
}

// Atomic because the hook runs on whichever thread has read a block, and several workers may do so
// at once.
std::atomic<int> blocks_read{0};
void count_block() {
    ++blocks_read;
}

}  // namespace

TEST(Holes, EveryLayoutMeasuresAsAFullReadDoes) {
    constexpr std::int64_t page = 4096, mib = 1 << 20;
    // Each layout puts holes and data at another awkward place: the edge of the first block, the
    // ends of the file, the edges of pages and the end of the read buffer. Unless noted, true
    // marks a hole and false marks written bytes.
    const struct {
        const char* what;
        std::vector<stretch> layout;
    } cases[] = {
        {"empty", {}},
        {"all hole", {{true, 3 * mib}}},
        {"hole at the start, the first block inside it", {{true, mib}, {false, 1000}}},
        {"hole at the end", {{false, 5000}, {true, 2 * mib}}},
        {"hole in the middle", {{false, 513}, {true, mib}, {false, 777}}},
        // Files under 64 KiB are read whole, holes and all: a long hole at
        // the end makes these ones large enough to be looked at.
        {"first block ends in data after a hole", {{true, page}, {false, 1}, {true, 16 * page}}},
        {"data runs of odd lengths",
         {{false, 1},
          {true, 2 * page},
          {false, 3},
          {true, 5 * page},
          {false, page + 1},
          {true, 3 * page},
          {false, 17},
          {true, 16 * page}}},
        {"holes shorter than a page",
         {{false, 100},
          {true, 100},
          {false, 100},
          {true, 3000},
          {false, 7},
          {true, 511},
          {false, 1},
          {true, 16 * page}}},
        {"a small file with a hole, read whole", {{false, 10}, {true, 2 * page}, {false, 5}}},
        {"data across a read buffer's end", {{false, mib + 3}, {true, mib}, {false, 5}}},
        {"many holes", {}},
    };
    fixture_tree tree;
    // Ten of the eleven layouts contain a hole. The count guards against a file system that stores
    // the zeros as data, where all comparisons would pass without a hole ever being folded.
    int with_holes = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<stretch> layout = c.layout;
        // Both "empty" and "many holes" have no layout in the table, so the name tells them apart.
        // The second gets 40 runs of data, growing from 5 to 1448 bytes, each followed by a 64 KiB
        // hole.
        if (layout.empty() && std::string(c.what) == "many holes")
            for (int i = 0; i < 40; ++i)
                layout.insert(layout.end(), {{false, 37 * i + 5}, {true, 16 * page}});
        const std::string content = write_sparse(tree.host("F"), layout, 11);
        with_holes += has_hole(tree.host("F")) ? 1 : 0;
        const byte_loop_result expected = byte_loop(content);
        // 0 stands for reading in turn through the DOS path; the other numbers are pool sizes.
        for (int workers : {0, 1, 3, 8}) {
            SCOPED_TRACE(workers);
            const measurement m =
                workers == 0 ? measure("C:\\F") : measure_on_workers(tree.host("F"), workers);
            EXPECT_EQ(m.crc1, expected.crc1);
            EXPECT_EQ(m.crc2, expected.crc2);
            EXPECT_EQ(m.crc3, expected.crc3);
            EXPECT_EQ(m.size, static_cast<std::int64_t>(content.size()));
        }
    }
    // The file system made real holes, so the folding of holes was what ran.
    EXPECT_GE(with_holes, 8);
}

namespace {

// The string is built from a bare character pointer, so this relies on digest_to_text ending its
// text with a null.
std::string hex_of(const sha256_digest& digest) {
    sha256_text text;
    digest_to_text(digest, text);
    return text.data();
}

// The SHA-256 the one fold takes: in turn, or on `workers` workers with the
// split size at its smallest (a file with a digest is never split). -1
// workers: in turn.
std::string digest_measured(const std::string& host_path, const char* dos_path, int workers,
                            int& parts) {
    // Reading in turn has no job and so no parts; the count stays 0 on that path.
    parts = 0;
    sha256_digest digest{};
    if (workers < 0) {
        int handle = -1;
        EXPECT_EQ(open_checked_file(dos_path, handle), 0);
        crc_set v{};
        EXPECT_EQ(compute_file_crcs(handle, v, &digest), 0);
        close_checked_file(handle);
        return hex_of(digest);
    }
    platform::set_read_ahead_split_size(4096);
    static checksum::ahead_measure measure;
    static platform::read_ahead_job job;
    std::string name = host_path;
    job.name_file = named_host_file;
    job.name_context = &name;
    // The last argument asks for the digest along with the checksums. Without it measured_digest
    // has nothing to give, as a later test shows.
    checksum::set_up_measuring(job, measure, false, true);
    {
        platform::read_ahead_pool pool(workers);
        pool.submit(job);
        pool.wake();
        EXPECT_TRUE(pool.wait(job));
    }
    platform::set_read_ahead_split_size(0);
    EXPECT_TRUE(job.result.ok);
    parts = job.parts;
    EXPECT_TRUE(checksum::measured_digest(measure, digest));
    return hex_of(digest);
}

}  // namespace

TEST(Digest, TheFoldTakesTheSha256OfEveryByteHolesIncludedInTurnAndOnWorkers) {
    constexpr std::int64_t page = 4096, mib = 1 << 20;
    const struct {
        const char* what;
        std::vector<stretch> layout;
    } cases[] = {
        {"empty", {}},
        {"one byte", {{false, 1}}},
        {"across the read buffer", {{false, mib + 77}}},
        {"all hole", {{true, 2 * mib}}},
        {"hole in the middle", {{false, 513}, {true, mib}, {false, 777}}},
        {"hole at the end", {{false, 5000}, {true, 16 * page}}},
        {"large enough to be split", {{false, 3 * mib + 5}, {true, mib}, {false, 9}}},
    };
    fixture_tree tree;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string content = write_sparse(tree.host("F"), c.layout, 5);
        // The expected digest is taken over the whole content in memory, zeros of the holes
        // included, so a hole skipped without being hashed would give another value.
        const std::string expected = hex_of(sha256_of(content.data(), content.size()));
        for (int workers : {-1, 1, 3, 8}) {
            SCOPED_TRACE(workers);
            int parts = 0;
            EXPECT_EQ(digest_measured(tree.host("F"), "C:\\F", workers, parts), expected);
            // SHA-256 carries its state from each block into the next, so digests of separate
            // parts cannot be joined. The file therefore has to stay in one piece, even at 3 MiB
            // with a 4 KiB split size.
            EXPECT_LE(parts, 1);
        }
    }
    // The published value of "abc", so the digest is SHA-256 itself.
    tree.write("ABC", "abc");
    int parts = 0;
    EXPECT_EQ(digest_measured(tree.host("ABC"), "C:\\ABC", -1, parts),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// The counterpart to the test above: the file stays whole only because of the digest. A 64 KiB
// file is sixteen times the split size and has to be read in more than one part when no digest is
// asked for.
TEST(Digest, WithoutADigestALargeFileIsStillReadInParts) {
    fixture_tree tree;
    tree.write("BIG", random_bytes(64 * 1024, 3));
    platform::set_read_ahead_split_size(4096);
    static checksum::ahead_measure measure;
    static platform::read_ahead_job job;
    std::string name = tree.host("BIG");
    job.name_file = named_host_file;
    job.name_context = &name;
    checksum::set_up_measuring(job, measure, false);
    {
        platform::read_ahead_pool pool(4);
        pool.submit(job);
        pool.wake();
        EXPECT_TRUE(pool.wait(job));
    }
    platform::set_read_ahead_split_size(0);
    EXPECT_GT(job.parts, 1);
    sha256_digest digest{};
    // No digest was asked for, so the call has to say so and not present the zeroed one as a
    // result.
    EXPECT_FALSE(checksum::measured_digest(measure, digest));
}

TEST(Holes, ATebibyteSparseFileIsMeasuredFromItsDataAlone) {
    fixture_tree tree;
    constexpr std::int64_t tebibyte = std::int64_t{1} << 40;
    // A byte here and there, at places whose share of CRC2 differs.
    const std::int64_t places[] = {0, 511, 512, 4095, (std::int64_t{1} << 39) + 7, tebibyte - 1};
    const int fd = ::open(tree.host("HUGE").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // Setting the length stores no data, but a file system whose largest file is smaller refuses
    // it; then the test is skipped rather than failed.
    if (ftruncate(fd, tebibyte) != 0) GTEST_SKIP() << "no file system here holds a 1 TiB file";
    std::uint64_t sum = 0;
    std::uint16_t crc2 = 0, crc3 = 0;
    for (std::size_t k = 0; k < std::size(places); ++k) {
        // Six different bytes, 0x51, 0x5e, 0x6b, 0x78, 0x85 and 0x92, none of them zero, so a byte
        // left out or put in another's place shows in the sum or in CRC2.
        const auto byte = static_cast<std::uint8_t>(0x51 + 13 * k);
        ASSERT_EQ(pwrite(fd, &byte, 1, places[k]), 1);
        sum += byte;
        // By the definition: a byte is rotated right once for every byte after it.
        const auto rotate = [](std::uint16_t v, std::int64_t by) {
            by %= 16;
            return static_cast<std::uint16_t>(by == 0 ? v : (v >> by) | (v << (16 - by)));
        };
        // Zero bytes only rotate the value, so CRC2 is the xor of the separate shares. The last
        // byte is not rotated at all; the first has 2^40 - 1 bytes after it, which leaves 15
        // rotations.
        crc2 ^= rotate(byte, tebibyte - 1 - places[k]);
        // CRC3 stops after byte 511, so distances are counted from there. Only the places 0 and
        // 511 take part, rotated by 15 and by 0.
        if (places[k] < 512) crc3 ^= rotate(byte, 511 - places[k]);
    }
    close(fd);
    // Without real holes the measurements below would have to read a whole tebibyte, so the test
    // stops here instead.
    ASSERT_TRUE(has_hole(tree.host("HUGE")));
    platform::set_measured_block_hook(count_block);
    for (int workers : {0, 1, 4, 16}) {
        SCOPED_TRACE(workers);
        // Set back for each round, since the limit on blocks read applies to a single measurement.
        blocks_read = 0;
        const measurement m =
            workers == 0 ? measure("C:\\HUGE") : measure_on_workers(tree.host("HUGE"), workers);
        EXPECT_EQ(m.size, tebibyte);
        EXPECT_EQ(m.crc1, static_cast<std::uint16_t>(~sum));
        EXPECT_EQ(m.crc2, crc2);
        EXPECT_EQ(m.crc3, crc3);
        // Only the blocks that hold data were read: one per run of data at most.
        EXPECT_LE(blocks_read.load(), 2 * static_cast<int>(std::size(places)));
    }
    // The hook would otherwise go on counting in later tests.
    platform::set_measured_block_hook(nullptr);
}

namespace {

// The child's end of the pipe that tells the test its reading is held.
int held_pipe = -1;
// Several workers may reach the hook together; the exchange lets exactly one of them write to the
// pipe.
std::atomic<bool> held_once{false};

// After the first block: tells the test, then holds the reading (on whichever
// thread reads) until a request to end the program has come.
void hold_until_stop_request() {
    if (!held_once.exchange(true)) {
        const char c = 'h';
        if (write(held_pipe, &c, 1) != 1) _exit(90);
    }
    // Each thread that comes here waits, not only the one that told the test, so no worker can
    // finish a file before the request arrives. It looks again about every millisecond.
    while (platform::termination_requested() == 0) {
        const struct timespec pause = {0, 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
}

struct stopped_run {
    bool held;  // the reading was held inside a file when the signal was sent
    int status;
    std::vector<std::string> lines;  // the work lines it wrote
    // Bytes of files, read or a hole's zeros, measured in all and after the
    // stop request had come (all threads together).
    std::uint64_t taken = ~std::uint64_t{0}, taken_after_stop = ~std::uint64_t{0};
};

// When the run is given its SIGTERM.
enum class stop_point {
    first_block,  // by the test, the reading held after the first block
    in_the_hole,  // by the run itself, once the measuring is 1 MiB into the file
};

std::atomic<std::uint64_t> taken{0}, taken_after_stop{0};

void count_taken(std::uint64_t bytes) {
    if (platform::termination_requested() != 0) taken_after_stop += bytes;
    taken += bytes;
}

// Past the data of a sparse file, within its hole: the signal to the run's
// own process, and the reading (on whichever thread reads) held until the
// run has taken it.
void count_taken_and_signal_in_the_hole(std::uint64_t bytes) {
    count_taken(bytes);
    if (taken < (1u << 20) || held_once.exchange(true)) return;
    const char c = 'h';
    if (write(held_pipe, &c, 1) != 1) _exit(90);
    kill(getpid(), SIGTERM);
    while (platform::termination_requested() == 0) {
        const struct timespec pause = {0, 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
}

// Runs the command line in a child process of this test with `workers`
// (files of 4 KiB and more read in parts), gives it a real SIGTERM while it
// measures a file, and gives what it wrote.
stopped_run run_and_terminate(const fixture_tree& tree, std::vector<const char*> arguments,
                              int workers, stop_point when = stop_point::first_block) {
    const std::string out_path = tree.root() + ".out";
    int held[2];
    EXPECT_EQ(pipe(held), 0);
    const pid_t child = fork();
    if (child == 0) {
        close(held[0]);
        held_pipe = held[1];
        const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int null = ::open("/dev/null", O_WRONLY);
        if (out < 0 || null < 0 || dup2(out, 1) < 0 || dup2(null, 2) < 0) _exit(91);
        platform::set_read_ahead_workers(workers);
        platform::set_read_ahead_split_size(4096);
        if (when == stop_point::first_block) {
            platform::set_measured_block_hook(hold_until_stop_request);
            platform::set_measured_run_hook(count_taken);
        } else {
            platform::set_measured_run_hook(count_taken_and_signal_in_the_hole);
        }
        arguments.insert(arguments.begin(), "sumwatch");
        const driver::command_line line =
            driver::read_command_line(static_cast<int>(arguments.size()), arguments.data());
        const int status = driver::run_command(line);
        const std::array<std::uint64_t, 2> counts = {taken, taken_after_stop};
        if (write(held_pipe, counts.data(), sizeof counts) != sizeof counts) _exit(92);
        _exit(status);
    }
    close(held[1]);
    char c = 0;
    stopped_run r{read(held[0], &c, 1) == 1, -1, {}};
    if (r.held && when == stop_point::first_block) kill(child, SIGTERM);
    int status = 0;
    waitpid(child, &status, 0);
    std::array<std::uint64_t, 2> counts{};
    if (read(held[0], counts.data(), sizeof counts) == sizeof counts) {
        r.taken = counts[0];
        r.taken_after_stop = counts[1];
    }
    close(held[0]);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::FILE* in = std::fopen(out_path.c_str(), "r");
    std::array<char, 512> text;
    while (in != nullptr && std::fgets(text.data(), text.size(), in) != nullptr) {
        std::string line = text.data();
        if (!line.empty() && line.back() == '\n') line.pop_back();
        r.lines.push_back(line);
    }
    if (in != nullptr) std::fclose(in);
    std::remove(out_path.c_str());
    return r;
}

// A large file between two small ones, each recorded. On workers, a small
// file may still be in hand when the stop comes: the large one comes first
// there.
bool record_a_large_file_among_small_ones(fixture_tree& tree, int workers) {
    tree.write("A.TXT", "a");
    tree.write("BIG", random_bytes(3 << 20, 5));
    tree.write("C.TXT", "c");
    const std::vector<std::string> names =
        workers == 1 ? std::vector<std::string>{"C:\\A.TXT", "C:\\BIG", "C:\\C.TXT"}
                     : std::vector<std::string>{"C:\\BIG", "C:\\C.TXT"};
    for (const std::string& n : names)
        if (crcfile::record_file(test_support::test_data_file(), n.c_str()) != 0) return false;
    return true;
}

}  // namespace

TEST(StopRequest, SigtermWithinALargeFileEndsTheTestRunWithThatFileUnreported) {
    for (int workers : {1, 4}) {
        SCOPED_TRACE(workers);
        fixture_tree tree;
        test_support::use_data_file("C:\\CRC.DAT");
        ASSERT_TRUE(record_a_large_file_among_small_ones(tree, workers));
        const std::string before = data_file_records(tree, "CRC.DAT");
        const stopped_run r = run_and_terminate(tree, {"--test", "C:\\CRC.DAT"}, workers);
        ASSERT_TRUE(r.held);
        EXPECT_EQ(r.status, 128 + SIGTERM);
        std::vector<std::string> files;
        for (const std::string& l : r.lines)
            if (l.find("C:\\") != std::string::npos) files.push_back(l);
        EXPECT_EQ(files, workers == 1 ? strings({"PASSED:          C:\\A.TXT"}) : strings({}));
        EXPECT_EQ(data_file_records(tree, "CRC.DAT"), before);
    }
}

TEST(StopRequest, SigtermWithinALargeFileLeavesItsRecordAsItWas) {
    for (int workers : {1, 4}) {
        SCOPED_TRACE(workers);
        fixture_tree tree;
        test_support::use_data_file("C:\\CRC.DAT");
        tree.mkdir("D");
        tree.write("D/BIG", random_bytes(3 << 20, 5));
        ASSERT_EQ(crcfile::record_file(test_support::test_data_file(), "C:\\D\\BIG"), 0);
        // Changed since: a whole run would update its record.
        tree.write("D/BIG", random_bytes(3 << 20, 6));
        const std::string before = data_file_records(tree, "CRC.DAT");
        const stopped_run r =
            run_and_terminate(tree, {"--add", "C:\\D\\*.*", "C:\\CRC.DAT"}, workers);
        ASSERT_TRUE(r.held);
        EXPECT_EQ(r.status, 128 + SIGTERM);
        for (const std::string& l : r.lines)
            EXPECT_EQ(l.find("C:\\D\\BIG"), std::string::npos) << l;
        EXPECT_EQ(data_file_records(tree, "CRC.DAT"), before);
    }
}

TEST(StopRequest, SigtermWithinTheHoleOfAHugeSparseFileEndsItsMeasuringAtOnce) {
    // Three bytes near the start of 8 GiB, the rest a hole: its zeros cost
    // the strong digest seconds, though nothing of them is read. The run
    // gives itself a real SIGTERM once it has measured 1 MiB of the file,
    // and must end its measuring within the span it then looks for a stop
    // request again (64 MiB at the most).
    constexpr std::int64_t huge = std::int64_t{8} << 30;
    struct stop_case {
        std::vector<const char*> arguments;
        int workers;
    };
    const stop_case cases[] = {
        {{"--test", "C:\\CRC.DAT"}, 1},
        {{"--test", "C:\\CRC.DAT"}, 4},
        {{"--add", "C:\\D\\*.*", "C:\\CRC.DAT"}, 1},
        {{"--add", "C:\\D\\*.*", "C:\\CRC.DAT"}, 4},
        {{"--add-file", "C:\\D\\BIG.DAT", "C:\\CRC.DAT"}, 4},
    };
    for (const stop_case& c : cases) {
        SCOPED_TRACE(std::string(c.arguments[0]) + " on " + std::to_string(c.workers));
        fixture_tree tree;
        test_support::use_data_file("C:\\CRC.DAT");
        tree.mkdir("D");
        tree.write("D/BIG.DAT", std::string(100, '\0') + "abc");
        // Recorded before it grew: a whole run would fail or update it.
        ASSERT_EQ(crcfile::record_file(test_support::test_data_file(), "C:\\D\\BIG.DAT"), 0);
        ASSERT_EQ(truncate(tree.host("D/BIG.DAT").c_str(), huge), 0);
        ASSERT_TRUE(has_hole(tree.host("D/BIG.DAT")));
        const std::string data = tree.read("CRC.DAT"), companion = tree.read("CRC.SUM");
        const stopped_run r =
            run_and_terminate(tree, c.arguments, c.workers, stop_point::in_the_hole);
        ASSERT_TRUE(r.held);
        EXPECT_EQ(r.status, 128 + SIGTERM);
        for (const std::string& l : r.lines) EXPECT_EQ(l.find("BIG.DAT"), std::string::npos) << l;
        EXPECT_EQ(tree.read("CRC.DAT"), data);
        EXPECT_TRUE(tree.read("CRC.SUM") == companion) << "the companion changed";
        EXPECT_LE(r.taken, std::uint64_t{64} << 20);
        EXPECT_EQ(r.taken_after_stop, 0u);
    }
}

namespace {

// Makes one shell word of any text. A single quote cannot be escaped inside single quotes, so the
// word is closed, an escaped quote is added, and it is opened again: it's becomes 'it'\''s'.
std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Runs the real program with `arguments` over the tree with `workers`,
// under the limits (`ulimit` options) set in the child that becomes it; its
// work lines and then its exit status.
std::string run_under_limits(const fixture_tree& tree, const std::string& limits, int workers,
                             const std::string& program, const std::string& arguments) {
    const std::string command =
        "cd " + quoted(tree.root()) + " && env -i PATH=/usr/bin:/bin ASAN_OPTIONS=detect_leaks=0 " +
        "SUMWATCH_DRIVE_C=" + quoted(tree.root()) + " SUMWATCH_WORKERS=" + std::to_string(workers) +
        " bash -c " + quoted("ulimit " + limits + " && exec \"$0\" \"$@\"") + " " +
        quoted(program) + " " + arguments + " 2>/dev/null </dev/null";
    std::FILE* out = popen(command.c_str(), "r");
    if (out == nullptr) return "";
    std::string text;
    std::array<char, 4096> buffer;
    for (std::size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), out)) > 0;)
        text.append(buffer.data(), n);
    const int status = pclose(out);
    return text + "status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + "\n";
}

// The same with `--test` over the tree's data file.
std::string test_under_limits(const fixture_tree& tree, const std::string& limits, int workers,
                              const std::string& program = SUMWATCH_BINARY) {
    return run_under_limits(tree, limits, workers, program, "--test 'C:\\CRC.DAT'");
}

// A tree of `directories` x `files` small files, all recorded in C:\CRC.DAT.
void record_many(fixture_tree& tree, int directories, int files) {
    test_support::use_data_file("C:\\CRC.DAT");
    tree.mkdir("T");
    for (int d = 0; d < directories; ++d) {
        const std::string dir = "T/D" + std::to_string(d);
        tree.mkdir(dir);
        for (int f = 0; f < files; ++f) {
            tree.write(dir + "/F" + std::to_string(f) + ".TXT", std::to_string(d * files + f));
            const std::string name =
                "C:\\T\\D" + std::to_string(d) + "\\F" + std::to_string(f) + ".TXT";
            ASSERT_EQ(crcfile::record_file(test_support::test_data_file(), name.c_str()), 0);
        }
    }
}

}  // namespace

TEST(WorkerLimits, UnderALowOpenFileLimitWorkersReportWhatOneDoes) {
    fixture_tree tree;
    record_many(tree, 20, 100);
    for (const char* limit : {"-n 8", "-n 12", "-n 24", "-n 40"}) {
        SCOPED_TRACE(limit);
        const std::string one = test_under_limits(tree, limit, 1);
        EXPECT_EQ(one.substr(one.size() - 9), "status 0\n") << one.substr(0, 2000);
        EXPECT_EQ(one.find("OPEN ERROR"), std::string::npos);
        EXPECT_EQ(first_difference(test_under_limits(tree, limit, 16), one), "");
    }
}

TEST(WorkerLimits, APoolThatCannotStartItsThreadsRunsWithThoseItGot) {
    test_support::user_ids user{};
    if (!test_support::other_user(user)) GTEST_SKIP() << "no user other than root";
    fixture_tree tree;
    record_many(tree, 4, 50);
    chmod(tree.root().c_str(), 0755);
    const std::string one = test_under_limits(tree, "-n 1024", 1);
    ASSERT_EQ(one.substr(one.size() - 9), "status 0\n");
    // Root's alone; shared on purpose here, the companion with it (a run of
    // root's own would make them its alone again).
    chmod(tree.host("CRC.DAT").c_str(), 0644);
    chmod(tree.host("CRC.SUM").c_str(), 0644);
    chmod(tree.host("CRC.SXT").c_str(), 0644);
    // As that user, with at most N processes and threads: from none to a few
    // of the workers start.
    const std::string program = test_support::program_for(user, SUMWATCH_BINARY);
    for (const char* limit : {"-u 1", "-u 3", "-u 4", "-u 5", "-u 7"}) {
        SCOPED_TRACE(limit);
        const std::string seen = test_support::run_as(
            user, [&tree, limit, &program] { return test_under_limits(tree, limit, 8, program); });
        EXPECT_EQ(first_difference(seen, one), "");
    }
}

TEST(WorkerLimits, UnderALowMemoryLimitAPoolRunsWithTheWorkersItCanGiveMemory) {
    // M and T with 16 workers over 2,000 files under a limit on the address
    // space that holds the program and a few workers' stacks and heaps at
    // most: the runs must record and check every file as one worker with no
    // limit does.
    fixture_tree tree;
    tree.mkdir("T");
    for (int f = 0; f < 2000; ++f)
        tree.write("T/F" + std::to_string(f) + ".TXT", std::to_string(f));
    const std::string add = "--add 'C:\\T\\*.*' 'C:\\CRC.DAT'";
    const std::string one =
        run_under_limits(tree, "-v unlimited", 1, SUMWATCH_UNSANITIZED_BINARY, add);
    ASSERT_EQ(one.substr(one.size() - 9), "status 0\n");
    const std::string records = data_file_records(tree, "CRC.DAT");
    ASSERT_EQ(records.size(), 2000u * crcfile::record_length);
    const std::string checked =
        test_under_limits(tree, "-v unlimited", 1, SUMWATCH_UNSANITIZED_BINARY);
    ASSERT_EQ(checked.substr(checked.size() - 9), "status 0\n");
    for (const char* limit : {"-v 40000", "-v 60000", "-v 100000", "-v 200000", "-v 400000"}) {
        SCOPED_TRACE(limit);
        ASSERT_EQ(std::remove(tree.host("CRC.DAT").c_str()), 0);
        ASSERT_EQ(std::remove(tree.host("CRC.SUM").c_str()), 0);
        const std::string seen =
            run_under_limits(tree, limit, 16, SUMWATCH_UNSANITIZED_BINARY, add);
        EXPECT_EQ(first_difference(seen, one), "");
        EXPECT_TRUE(data_file_records(tree, "CRC.DAT") == records) << "the data file differs";
        // And T checks them all as one worker does.
        EXPECT_EQ(first_difference(test_under_limits(tree, limit, 16, SUMWATCH_UNSANITIZED_BINARY),
                                   checked),
                  "");
    }
}

namespace {

// Set by the thread that owns the pool and read by the workers in the hook, hence atomic. While it
// is null the hook holds nothing.
std::atomic<const platform::read_ahead_pool*> pool_at_limit{nullptr};
std::atomic<int> workers_started{0};

// Holds each file a worker has open until some worker has met the limit and
// ended, so that more files are wanted at once than may be open.
void hold_until_a_worker_ends() {
    const platform::read_ahead_pool* pool = pool_at_limit;
    // Ends as soon as the pool counts fewer workers than it started with. The 10000 rounds of a
    // millisecond each are a bound of about ten seconds, so if no worker ever ends the test fails
    // and does not hang.
    for (int i = 0; pool != nullptr && pool->workers() >= workers_started && i < 10000; ++i) {
        const struct timespec pause = {0, 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
}

// The lowest descriptor above every one in use, once the free ones below it
// are taken (with /dev/null), so that a limit set from it leaves exactly the
// room it says, whatever descriptors the test was started with.
int first_descriptor_past_those_in_use() {
    int highest = 2;
    if (DIR* listing = opendir("/proc/self/fd")) {
        // The listing has a descriptor of its own, which is closed again below, so it must not
        // count as one in use.
        const int own = dirfd(listing);
        while (const dirent* entry = readdir(listing)) {
            const int fd = std::atoi(entry->d_name);
            if (entry->d_name[0] != '.' && fd != own) highest = std::max(highest, fd);
        }
        closedir(listing);
    }
    for (;;) {
        // open gives the lowest free number, so the fillers close the gaps one by one and stay
        // open on purpose. With 0, 1, 2 and 5 in use, the fillers take 3 and 4; the next gets 6,
        // which is closed again, and 6 is returned.
        const int filler = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (filler < 0) return highest + 1;
        if (filler > highest) {
            close(filler);
            return highest + 1;
        }
    }
}

}  // namespace

TEST(WorkerLimits, AWorkerThatMeetsTheOpenFileLimitLeavesItsFileToItsTurn) {
    fixture_tree tree;
    constexpr int files = 300;
    std::vector<byte_loop_result> expected;
    for (int i = 0; i < files; ++i) {
        // The lengths run from 100 to 399 and the seed changes with each file, so a result stored
        // under the wrong file does not match.
        const std::string data = random_bytes(static_cast<std::size_t>(100 + i), i);
        tree.write("F" + std::to_string(i), data);
        expected.push_back(byte_loop(data));
    }
    {
        // The sanitizers check a thread's start once and need a descriptor
        // for it: done here, while there are descriptors to spare.
        const platform::read_ahead_pool warm_up(2);
    }
    // So does its check of the console's type, the first time the screen is
    // kept live during a read.
    platform::present_now();
    // And its check of a directory listing's type, the first time one is
    // read: the directory is read here and forgotten again.
    platform::host_path host;
    ASSERT_EQ(platform::resolve_dos_path("C:\\F0", host), 0);
    // Resolving the path was only meant to read the directory once, so what it left in the caches
    // is dropped before the fork.
    platform::forget_path_caches();
    // The child's checks cannot reach the parent's test result, so it sends its findings as text
    // through this pipe.
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t child = fork();
    if (child == 0) {
        // In the child: eight workers started, then the limit lowered so far
        // that at most two files can be open beside what is open now. The
        // pool ends (its threads joined) before the child does.
        const auto measure_all = [&tree, &expected] {
            static std::array<checksum::ahead_measure, files> measures;
            static std::array<platform::read_ahead_job, files> jobs;
            std::vector<std::string> hosts;
            // All paths are in place before the jobs take pointers to them. Adding more later
            // could move the strings and leave the jobs pointing at freed memory. The vector also
            // stands before the pool, so it outlives the threads.
            for (int i = 0; i < files; ++i) hosts.push_back(tree.host("F" + std::to_string(i)));
            platform::set_read_ahead_split_size(0);
            platform::read_ahead_pool pool(8);
            // Counted before the limit is lowered, so this number tells the workers that started
            // from those that ended later.
            const int started = pool.workers();
            workers_started = started;
            pool_at_limit = &pool;
            platform::set_measured_block_hook(hold_until_a_worker_ends);
            // The limit is one above the highest number allowed. If 6 is the first free
            // descriptor, a limit of 8 leaves 6 and 7, which is room for two.
            const struct rlimit low = {
                static_cast<rlim_t>(first_descriptor_past_those_in_use() + 2), 1024};
            if (setrlimit(RLIMIT_NOFILE, &low) != 0) return std::string("no limit");
            for (int i = 0; i < files; ++i) {
                jobs[i].name_file = named_host_file;
                jobs[i].name_context = &hosts[i];
                checksum::set_up_measuring(jobs[i], measures[i], false);
                pool.submit(jobs[i]);
            }
            pool.wake();
            int in_turn = 0, wrong = 0, open_errors = 0;
            for (int i = 0; i < files; ++i) {
                // Waits in the order of the files, as a run would take them. A job that a worker
                // had to give up comes back without ok and is measured here on the child's own
                // thread.
                pool.wait(jobs[i]);
                checksum::crc_set v{};
                if (jobs[i].result.ok) {
                    checksum::measured_values(jobs[i], measures[i], v);
                } else {
                    ++in_turn;
                    int handle = -1;
                    const std::string name = "C:\\F" + std::to_string(i);
                    if (open_checked_file(name.c_str(), handle) != 0) {
                        ++open_errors;
                        continue;
                    }
                    compute_file_crcs(handle, v);
                    close_checked_file(handle);
                }
                const byte_loop_result& e = expected[static_cast<std::size_t>(i)];
                // A file counts once, however many of its three checksums are wrong.
                wrong += v.crc1 != e.crc1 || v.crc2 != e.crc2 || v.crc3 != e.crc3 ? 1 : 0;
            }
            // How many workers end and how many files fall to this thread varies from run to run,
            // so both are reduced to 0 or 1. That lets the parent compare the whole text exactly.
            const std::string report = "started " + std::to_string(started) + ", shrunk " +
                                       std::to_string(pool.workers() < started ? 1 : 0) +
                                       ", in turn " + std::to_string(in_turn > 0 ? 1 : 0) +
                                       ", open errors " + std::to_string(open_errors) + ", wrong " +
                                       std::to_string(wrong);
            platform::set_measured_block_hook(nullptr);
            pool_at_limit = nullptr;
            return report;
        };
        const std::string report = measure_all();
        if (write(out[1], report.data(), report.size()) < 0) _exit(93);
        _exit(0);
    }
    // The parent's copy has to be closed, or the read loop below would never see the end of the
    // pipe after the child is done.
    close(out[1]);
    std::string report;
    std::array<char, 256> buffer;
    for (ssize_t n; (n = read(out[0], buffer.data(), buffer.size())) > 0;)
        report.append(buffer.data(), n);
    close(out[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(report, "started 8, shrunk 1, in turn 1, open errors 0, wrong 0");
}

namespace {

// With one worker escape_reached notes that the key was typed. With several it says that a worker
// is inside a file, and escape_given lets that worker go on.
std::atomic<bool> escape_reached{false}, escape_given{false};

// On the run's own thread: Escape is typed once the first block is read.
void type_escape_after_first_block() {
    // The hook runs after each block, but the exchange lets only the first one type the key.
    // Further Escapes would stay queued and answer later waits.
    if (!escape_reached.exchange(true)) platform::push_key_code(screen::key_escape);
}

// On a worker: the file is held until the run has been given the Escape.
void hold_until_escape_given() {
    // Set before the waiting starts, because the poll handler types nothing until it sees this
    // flag; the other way round, both sides would wait for each other.
    escape_reached = true;
    while (!escape_given) {
        const struct timespec pause = {0, 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
}

}  // namespace

TEST(StopRequest, EscapeWithinALargeFileEndsTheTestRunAsEscapeBetweenFilesDoes) {
    for (int workers : {1, 4}) {
        SCOPED_TRACE(workers);
        session s;
        s.prepare_program_screen();
        fixture_tree tree;
        test_support::use_data_file("C:\\CRC.DAT");
        ASSERT_TRUE(record_a_large_file_among_small_ones(tree, workers));
        escape_reached = escape_given = false;
        platform::set_read_ahead_workers(workers);
        platform::set_read_ahead_split_size(4096);
        s.console.on_idle_wait([] { return ' '; });
        if (workers == 1) {
            platform::set_measured_block_hook(type_escape_after_first_block);
        } else {
            // The run is given the Escape while it waits for the held file.
            platform::set_measured_block_hook(hold_until_escape_given);
            s.console.on_poll([&s](long poll) {
                if (!escape_reached || escape_given) return;
                s.console.press_at_poll(poll, screen::key_escape);
                escape_given = true;
            });
        }
        batch::test_all_files(test_support::program());
        platform::set_measured_block_hook(nullptr);
        s.console.on_poll(nullptr);
        platform::set_read_ahead_workers(0);
        platform::set_read_ahead_split_size(0);
        ASSERT_GE(s.waits().size(), 2u);
        EXPECT_EQ(test_support::work_lines(s.waits()[s.waits().size() - 2].cells),
                  workers == 1 ? strings({"PASSED:          C:\\A.TXT"}) : strings({}));
        EXPECT_EQ(s.messages().back(), "All files passed CRC check.");
        const std::string summary = test_support::screen_text(s.waits().back().cells);
        EXPECT_NE(
            summary.find(workers == 1 ? "Files Checked    :     1" : "Files Checked    :     0"),
            std::string::npos)
            << summary;
    }
}

namespace {

std::atomic<std::uint64_t> taken_before_escape{0}, taken_after_escape{0};

// On the run's own thread: Escape is typed once 1 MiB of the file is
// measured, past its data and into its hole.
void type_escape_in_the_hole(std::uint64_t bytes) {
    if (escape_reached) {
        taken_after_escape += bytes;
        return;
    }
    taken_before_escape += bytes;
    if (taken_before_escape < (1u << 20)) return;
    escape_reached = true;
    platform::push_key_code(screen::key_escape);
}

}  // namespace

TEST(StopRequest, EscapeWithinTheHoleOfAHugeSparseFileEndsTheTestRunAtOnce) {
    session s;
    s.prepare_program_screen();
    fixture_tree tree;
    test_support::use_data_file("C:\\CRC.DAT");
    tree.write("BIG.DAT", std::string(100, '\0') + "abc");
    ASSERT_EQ(crcfile::record_file(test_support::test_data_file(), "C:\\BIG.DAT"), 0);
    ASSERT_EQ(truncate(tree.host("BIG.DAT").c_str(), std::int64_t{8} << 30), 0);
    ASSERT_TRUE(has_hole(tree.host("BIG.DAT")));
    const std::string data = tree.read("CRC.DAT");
    escape_reached = false;
    taken_before_escape = taken_after_escape = 0;
    platform::set_read_ahead_workers(1);
    platform::set_measured_run_hook(type_escape_in_the_hole);
    s.console.on_idle_wait([] { return ' '; });
    batch::test_all_files(test_support::program());
    platform::set_measured_run_hook(nullptr);
    platform::set_read_ahead_workers(0);
    ASSERT_TRUE(escape_reached);
    EXPECT_LE(taken_before_escape.load(), std::uint64_t{64} << 20);
    EXPECT_EQ(taken_after_escape.load(), 0u);
    ASSERT_GE(s.waits().size(), 2u);
    EXPECT_EQ(test_support::work_lines(s.waits()[s.waits().size() - 2].cells), strings({}));
    const std::string summary = test_support::screen_text(s.waits().back().cells);
    EXPECT_NE(summary.find("Files Checked    :     0"), std::string::npos) << summary;
    EXPECT_EQ(tree.read("CRC.DAT"), data);
}
