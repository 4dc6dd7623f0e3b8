// Measuring files: the checksums, the date and time, the checked open and close.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <random>
#include <string>
#include <vector>

#include "checksum/checked_open.h"
#include "checksum/checksums.h"
#include "checksum/fold.h"
#include "platform/dos_files.h"
#include "support/fixture.h"
#include "support/session.h"

using namespace checksum;
using test_support::fixture_tree;
using test_support::session;

namespace {

struct byte_loop_result {
    std::uint16_t crc1, crc2, crc3;
};

// The checksums as the definition gives them: one byte at a time through
// 512-byte blocks.
byte_loop_result byte_loop(const std::string& data) {
    std::uint16_t sum = 0, crc2 = 0, crc3 = 0;
    for (std::size_t i = 0; i < data.size(); ++i) {
        sum = static_cast<std::uint16_t>(sum + static_cast<std::uint8_t>(data[i]));
        crc2 = rotxor16(crc2, static_cast<std::uint8_t>(data[i]));
        if (i + 1 == 512) crc3 = crc2;
    }
    if (data.size() < 512) crc3 = crc2;
    return {static_cast<std::uint16_t>(~sum), crc2, crc3};
}

struct measurement {
    int result;
    std::uint16_t crc1, crc2, crc3;
    std::int64_t size;
};

measurement measure(const char* path, bool quick = false) {
    int handle = -1;
    EXPECT_EQ(open_checked_file(path, handle), 0);
    measurement m{0, 0x1111, 0x2222, 0x3333, -5};
    m.result = quick ? compute_quick_crc(handle, m.crc1, m.crc2, m.crc3, m.size)
                     : compute_file_crcs(handle, m.crc1, m.crc2, m.crc3, m.size);
    EXPECT_EQ(close_checked_file(handle), 0);
    return m;
}

std::string random_bytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string out(n, '\0');
    for (char& c : out) c = static_cast<char>(rng());
    return out;
}

}  // namespace

TEST(Checksums, RotxorStepsOverAbc) {
    EXPECT_EQ(rotxor16(0, 'a'), 0x0061);
    EXPECT_EQ(rotxor16(0x0061, 'b'), 0x8052);
    EXPECT_EQ(rotxor16(0x8052, 'c'), 0x404a);
    EXPECT_EQ(rotxor16(0, 255), 0x00ff);  // never sign-extended
}

TEST(Checksums, WorkedExamplesOfTheFileChecksums) {
    fixture_tree tree;
    std::string hundred;
    for (int round = 0; round < 6; ++round)
        for (int b = 1; b <= 100; ++b) hundred += static_cast<char>(b);
    struct example {
        std::string name, contents;
        std::int64_t size;
        std::uint16_t crc1, crc2, crc3;
    };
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
        const measurement q = measure(path.c_str(), true);
        EXPECT_EQ(q.crc3, e.crc3);
        EXPECT_EQ(q.size, e.size);
        EXPECT_EQ(q.crc1, 0x1111);  // left exactly as the caller set them
        EXPECT_EQ(q.crc2, 0x2222);
    }
}

TEST(Checksums, CrcThreeCoversTheFirstBlockWhateverTheFileSize) {
    fixture_tree tree;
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
    ASSERT_EQ(open_checked_file("C:\\BIG", handle), 0);
    platform::inject_fault(platform::fault_op::read, 5, platform::fault_target::measured_file, 1);
    std::uint16_t a, b, c;
    std::int64_t size;
    EXPECT_EQ(compute_file_crcs(handle, a, b, c, size), -1);
    close_checked_file(handle);
    ASSERT_EQ(open_checked_file("C:\\BIG", handle), 0);
    platform::inject_fault(platform::fault_op::read, 5);
    EXPECT_EQ(compute_quick_crc(handle, a, b, c, size), -1);
    close_checked_file(handle);
}

TEST(Kernels, FastFoldsEqualTheByteLoopOnEveryLengthAndSplit) {
    const std::string data = random_bytes(4096 + 64, 99);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
    std::vector<std::size_t> lengths;
    for (std::size_t base : {0u, 16u, 32u, 128u, 512u, 4096u})
        for (std::size_t d = 0; d <= 40; ++d)
            if (base + d >= 20) lengths.push_back(base + d - 20);
    using kernel = void (*)(fold_state&, const std::uint8_t*, std::size_t);
    std::vector<std::pair<const char*, kernel>> kernels = {{"dispatch", fold}};
#if SUMWATCH_X86_KERNELS
    kernels.emplace_back("sse2", fold_sse2);
    if (processor_has_avx2()) kernels.emplace_back("avx2", fold_avx2);
#endif
    for (std::size_t n : lengths) {
        fold_state reference;
        fold_portable(reference, bytes, n);
        for (const auto& [name, k] : kernels) {
            for (std::size_t split : {std::size_t{0}, n / 3, n / 2, n > 0 ? n - 1 : 0}) {
                SCOPED_TRACE(std::string(name) + " length " + std::to_string(n) + " split " +
                             std::to_string(split));
                fold_state s;
                k(s, bytes, split);
                k(s, bytes + split, n - split);
                EXPECT_EQ(folded_crc1(s), folded_crc1(reference));
                EXPECT_EQ(folded_crc2(s), folded_crc2(reference));
                EXPECT_EQ(s.position, n);
            }
        }
    }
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
    tree.set_time("F", 2023, 7, 14, 23, 59, 59);
    int handle = -1;
    ASSERT_EQ(open_checked_file("C:\\F", handle), 0);
    std::int16_t d = 0, mo = 0, y = 0, h = 0, mi = 0, sec = 0;
    EXPECT_EQ(get_file_date_time(handle, d, mo, y, h, mi, sec), 0);
    EXPECT_EQ(std::vector<int>({d, mo, y, h, mi, sec}),
              std::vector<int>({14, 7, 2023, 23, 59, 58}));
    platform::inject_fault(platform::fault_op::file_time, 5);
    s.keys({' '});
    EXPECT_EQ(get_file_date_time(handle, d, mo, y, h, mi, sec), -1);
    EXPECT_EQ(s.messages(), std::vector<std::string>{"Error obtaining file date and time."});
    close_checked_file(handle);
}

TEST(CheckedOpen, TheExplanationBoxNamesEachError) {
    fixture_tree tree;
    tree.mkdir("DIR");
    tree.write("FILE", "x");
    mkfifo(tree.host("FIFO").c_str(), 0644);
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
        {"FIFO, refused without waiting", "C:\\FIFO", 0, eacces},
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

TEST(CheckedOpen, ClosingAnInvalidHandleShowsTheMessageOnce) {
    session s;
    s.prepare_program_screen();
    s.keys({' '});
    EXPECT_EQ(close_checked_file(-1), -1);
    EXPECT_EQ(s.messages(), std::vector<std::string>{
                                "An attempt was made to close a file with an invalid handle."});
}
